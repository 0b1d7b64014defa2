/*
 * A fixed-size Qt dialog for choosing a directory from a tree, with a drive list and an optional
 * file list, plus a wrapper that runs it on code page 1250 paths with backslashes. Clicking in the
 * tree and picking a drive both lead to Show, which sets current_, the path label and the file
 * list's root. SetDirectory is how a path from outside gets in. TDirectoryDialog::Execute sets up
 * the form, runs it modally and copies the current directory back.
 */
#include "DirDlg.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeView>

#include "Platform.h"
#include "WinUi.h"

// Converts the cp1250 bytes to UTF-8 before building the QString, then turns backslashes into
// slashes, so "C:\Data" becomes "C:/Data".
QString WinPathToQt(const std::string& winPath) {
  QString s = QString::fromStdString(plat::Cp1250ToUtf8(winPath));
  s.replace('\\', '/');
  return s;
}

std::string QtPathToWin(const QString& path) {
  QString s = QDir::cleanPath(path);
  s.replace('/', '\\');
  return plat::Utf8ToCp1250(s.toStdString());
}

TFormDirDialog::TFormDirDialog(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint);
  setFont(winui::MsSansSerif8());

  LabelDir = new QLabel(QString::fromUtf8("Adesář"), this);
  LabelDir->setGeometry(8, 8, 150, 15);
  LabelCurrent = new QLabel(this);
  LabelCurrent->setGeometry(8, 24, 150, 15);
  DirTree = new QTreeView(this);
  DirTree->setGeometry(8, 42, 150, 190);
  dirs_ = new QFileSystemModel(this);
  // The tree lists directories only, without the "." and ".." entries, while the file model set up
  // below lists files only.
  dirs_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  dirs_->setRootPath(QDir::rootPath());
  DirTree->setModel(dirs_);
  // Only the name column stays visible in the tree.
  for (int c = 1; c < dirs_->columnCount(); ++c) DirTree->hideColumn(c);
  DirTree->header()->hide();
  LabelDrives = new QLabel(QString::fromUtf8("Jednotky"), this);
  LabelDrives->setGeometry(8, 238, 150, 15);
  DriveBox = new QComboBox(this);
  DriveBox->setGeometry(8, 254, 150, 21);
  // Volumes that are not ready, and the /proc and /sys pseudo file systems, are left out of the
  // drive list.
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
    if (v.isValid() && v.isReady() && !v.rootPath().startsWith("/proc") && !v.rootPath().startsWith("/sys"))
      DriveBox->addItem(v.rootPath());
  // The file system root is always offered, and it goes first when it was not among the mounted
  // volumes.
  if (DriveBox->findText(QDir::rootPath()) < 0) DriveBox->insertItem(0, QDir::rootPath());
  FileList = new QListView(this);
  FileList->setGeometry(164, 42, 148, 233);
  files_ = new QFileSystemModel(this);
  files_->setFilter(QDir::Files);
  FileList->setModel(files_);
  FileList->hide();

  BtnOk = new QPushButton(QString::fromUtf8("OK"), this);
  BtnZpet = new QPushButton(QString::fromUtf8("Zpět"), this);
  BtnHelp = new QPushButton(QString::fromUtf8("Nápověda"), this);
  BtnOk->setDefault(true);
  BtnHelp->hide();
  connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnZpet, &QPushButton::clicked, this, &QDialog::reject);
  connect(BtnHelp, &QPushButton::clicked, this, [this] { winui::ShowHelpTopic(help_); });
  // Every change of the tree's current item, whether the user or SetDirectory makes it, updates
  // current_ through Show.
  connect(DirTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& i) { Show(dirs_->filePath(i)); });
  // A chosen drive goes through SetDirectory, so a root that the model cannot index is ignored.
  connect(DriveBox, &QComboBox::activated, this, [this](int i) { SetDirectory(DriveBox->itemText(i)); });
  SetFileListVisible(false);
}

// With the list shown, the buttons move to the right of it and the fixed width grows from 261 to
// 418.
void TFormDirDialog::SetFileListVisible(bool visible) {
  FileList->setVisible(visible);
  const int left = visible ? 320 : 165;
  BtnOk->setGeometry(left, 42, 88, 25);
  BtnZpet->setGeometry(left, 72, 88, 25);
  BtnHelp->setGeometry(left, 102, 88, 25);
  setFixedSize(visible ? 418 : 261, 284);
}

void TFormDirDialog::SetHelpContext(int topic) {
  help_ = topic;
  // Topic 0 means no help, and the button stays hidden.
  BtnHelp->setVisible(topic != 0);
}

void TFormDirDialog::SetDirectory(const QString& dir) {
  const QFileInfo info(dir);
  // An empty or non-directory path leaves the current selection as it is.
  if (dir.isEmpty() || !info.isDir()) return;
  const QModelIndex i = dirs_->index(QDir::cleanPath(info.absoluteFilePath()));
  if (!i.isValid()) return;
  DirTree->setCurrentIndex(i);
  DirTree->scrollTo(i);
  // setCurrentIndex runs Show only when the index actually changes, so this call covers a
  // directory that was already current.
  Show(QDir::cleanPath(info.absoluteFilePath()));
}

void TFormDirDialog::Show(const QString& dir) {
  current_ = dir;
  // A long path is elided in the middle to fit the 150-pixel label, and the tooltip keeps the
  // whole path.
  LabelCurrent->setText(fontMetrics().elidedText(dir, Qt::ElideMiddle, LabelCurrent->width()));
  LabelCurrent->setToolTip(dir);
  // setRootPath returns the directory's index in the file model, and that index becomes the list's
  // root.
  FileList->setRootIndex(files_->setRootPath(dir));
}

QString TFormDirDialog::Directory() const { return current_; }

bool TDirectoryDialog::Execute(QWidget* parent) {
  TFormDirDialog form(parent);
  form.setWindowTitle(QString::fromStdString(plat::Cp1250ToUtf8(TitleDialog)));
  form.SetHelpContext(HelpContext);
  form.SetFileListVisible(FileListVisible);
  form.SetDirectory(WinPathToQt(Directory));
  const bool ok = form.exec() == QDialog::Accepted;
  // The directory is written back whenever one was current, after OK and after Zpět alike. Only
  // the return value tells the two apart.
  if (!form.Directory().isEmpty()) Directory = QtPathToWin(form.Directory());
  return ok;
}
