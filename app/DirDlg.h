// A small directory chooser: a tree of directories with the drive (file
// system root) selector, an optional file list, and OK / Zpět / Nápověda.
// Directories go in and come out in the program's Windows form
// ("\" separators, code page 1250).
#pragma once

#include <QDialog>
#include <string>

class QComboBox;
class QFileSystemModel;
class QLabel;
class QListView;
class QPushButton;
class QTreeView;

class TFormDirDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TFormDirDialog(QWidget* parent = nullptr);
  void SetFileListVisible(bool visible);
  void SetHelpContext(int topic);
  // Invalid directories are ignored.
  void SetDirectory(const QString& dir);
  QString Directory() const;

  QLabel* LabelDir;      // "Adesář"
  QLabel* LabelCurrent;  // the current directory
  QTreeView* DirTree;
  QLabel* LabelDrives;  // "Jednotky"
  QComboBox* DriveBox;
  QListView* FileList;
  QPushButton* BtnOk;
  QPushButton* BtnZpet;
  QPushButton* BtnHelp;

 private:
  void Show(const QString& dir);
  QFileSystemModel* dirs_;
  QFileSystemModel* files_;
  QString current_;
  int help_ = 0;
};

class TDirectoryDialog {
 public:
  std::string TitleDialog;  // code page 1250
  bool FileListVisible = false;
  int HelpContext = 0;
  std::string Directory;  // in and out, Windows form, code page 1250
  // Runs the chooser modally; true when "OK" was pressed.
  bool Execute(QWidget* parent = nullptr);
};

// Between the program's path form and Qt's.
QString WinPathToQt(const std::string& winPath);
std::string QtPathToWin(const QString& path);
