// lumora-screenshot OUTDIR [NAME...]
// Renders windows of the program offscreen into OUTDIR/NAME.png, with a
// drawn frame and caption, so that anyone can see what a user sees without a
// display. Without names every scene is rendered; --list prints the names.
#include "GMessDlg.h"
#include "WinUi.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// One named scene: make builds a fresh top-level widget on each call, and main owns it only for
// the one grab.
struct Scene {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
};

// Every scene lambda returns the same unique_ptr<QWidget> through this wrapper; the text is taken
// as UTF-8 and the last dialog argument is always 0.
std::unique_ptr<QWidget> Msg(const char* text, int kind, TMsgButtons buttons) {
  return std::make_unique<TVexMessageDlg>(QString::fromUtf8(text), kind, buttons, 0);
}

// Scene names serve both as output file names (NAME.png) and as the words matched against the
// command line, so renaming a scene changes both.
std::vector<Scene> Scenes() {
  return {
      {"msg-warning-ok",
       [] {
         return Msg("Kritická chyba na 12B4: 00A2. Systém je v nestabilním stavu. Ukončete "
                    "program a restartujte počítač.",
                    mkWarning, MsgButtons({BtnOk}));
       }},
      {"msg-error-ok", [] { return Msg("Row out of range!!", mkError, MsgButtons({BtnOk})); }},
      {"msg-error-zpet",
       [] { return Msg("Rok je mimo rozsah.", mkError, MsgButtons({BtnCancel})); }},
      {"msg-info-ok",
       [] {
         return Msg("Je označen maximální možný počet záznamů, tj. 16000 . Další záznamy není "
                    "možno označit.",
                    mkInformation, MsgButtons({BtnOk}));
       }},
      {"msg-confirm-yes-no",
       [] {
         return Msg("Opravdu si přejete vymazat označené sklady?", mkConfirmation,
                    MsgButtons({BtnYes, BtnNo}));
       }},
      {"msg-confirm-yes-no-cancel-help",
       [] {
         return Msg("Uložit změny v nastavení skladů?", mkConfirmation,
                    MsgButtons({BtnYes, BtnNo, BtnCancel, BtnHelp}));
       }},
      {"msg-five-buttons",
       [] {
         return Msg("Soubor je uzamčen.", mkWarning,
                    MsgButtons({BtnAbort, BtnRetry, BtnIgnore, BtnAll, BtnClose}));
       }},
      {"msg-continue-close",
       [] {
         return Msg("Data nejsou úplná.\nPokračovat v práci?", mkInformation,
                    MsgButtons({BBContinue, BtnClose}));
       }},
      {"msg-all-buttons",
       [] {
         // Passes a mask with the low kMsgButtonCount bits set, not a list built by MsgButtons, so
         // this scene follows the number of buttons.
         return Msg("Všechna tlačítka dialogu.", mkConfirmation, (1u << kMsgButtonCount) - 1);
       }},
  };
}

// The client area inside a classic dialog frame with a caption bar.
QImage Framed(QWidget& w) {
  // grab() captures only the widget's own area; the frame and caption are painted around it below.
  const QPixmap client = w.grab();
  const int border = 3, caption = 18;
  // Example: a 300x120 client gives a 306x145 image: 3 pixels of border on each side, plus an
  // 18-pixel caption and one pixel between caption and client.
  const QSize size(client.width() + 2 * border, client.height() + 2 * border + caption + 1);
  QImage img(size, QImage::Format_RGB32);
  using winui::SysColor;
  using winui::SysColorRole;
  // Nothing else paints the one-pixel row between caption and client, so it keeps this button-face
  // colour.
  img.fill(SysColor(SysColorRole::BtnFace));
  QPainter p(&img);
  const int r = size.width(), b = size.height();
  // Raised window edge.
  winui::LineTo(p, 0, b - 1, 0, 0, SysColor(SysColorRole::BtnFace));
  winui::LineTo(p, 0, 0, r - 1, 0, SysColor(SysColorRole::BtnFace));
  winui::LineTo(p, r - 1, 0, r - 1, b, QColor(64, 64, 64));
  winui::LineTo(p, 0, b - 1, r - 1, b - 1, QColor(64, 64, 64));
  winui::LineTo(p, 1, b - 2, 1, 1, SysColor(SysColorRole::BtnHighlight));
  winui::LineTo(p, 1, 1, r - 2, 1, SysColor(SysColorRole::BtnHighlight));
  winui::LineTo(p, r - 2, 1, r - 2, b - 1, SysColor(SysColorRole::BtnShadow));
  winui::LineTo(p, 1, b - 2, r - 2, b - 2, SysColor(SysColorRole::BtnShadow));
  // Caption bar.
  const QRect bar(border, border, client.width(), caption);
  // The gradient runs left to right across the bar, from the active caption colour to a fixed
  // light blue.
  QLinearGradient grad(bar.topLeft(), bar.topRight());
  grad.setColorAt(0, SysColor(SysColorRole::ActiveCaption));
  grad.setColorAt(1, QColor(166, 202, 240));
  p.fillRect(bar, grad);
  p.setFont(winui::MsSansSerif8(true));
  p.setPen(SysColor(SysColorRole::CaptionText));
  // The title is inset 4 pixels from each end of the bar and centred vertically.
  p.drawText(bar.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, w.windowTitle());
  // In the 300x120 example the client lands at (3, 22): border, then caption, then the spare row.
  p.drawPixmap(border, border + caption + 1, client);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  // This must happen before QApplication is constructed, because the platform is chosen then; a
  // value already in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Installed before any scene widget is built, so every dialog is created with this look.
  winui::InstallLook(app);

  // Drops the program name, leaving OUTDIR and the scene names.
  const QStringList args = app.arguments().mid(1);
  const std::vector<Scene> scenes = Scenes();
  // --list anywhere on the line wins over everything else and writes no files.
  if (args.contains(QStringLiteral("--list"))) {
    for (const Scene& s : scenes) std::printf("%s\n", s.name);
    return 0;
  }
  // An option in the first place is treated as a usage error, not as a directory name.
  if (args.isEmpty() || args.first().startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr, "usage: lumora-screenshot OUTDIR [NAME...] | --list\n");
    return 2;
  }
  const QString outDir = args.first();
  const QStringList wanted = args.mid(1);
  // mkpath also succeeds for an existing directory; PNGs of the same names in it are overwritten.
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "lumora-screenshot: cannot create %s\n", qPrintable(outDir));
    return 1;
  }
  int written = 0;
  for (const Scene& s : scenes) {
    const QString name = QString::fromUtf8(s.name);
    // An empty list selects every scene; otherwise scenes run in table order, not in command-line
    // order.
    if (!wanted.isEmpty() && !wanted.contains(name)) continue;
    std::unique_ptr<QWidget> w = s.make();
    w->show();
    // Lets the shown widget be laid out and polished before it is grabbed.
    QApplication::processEvents();
    const QString file = QDir(outDir).filePath(name + QStringLiteral(".png"));
    // A failed save stops the run at once; images written before it stay on disk.
    if (!Framed(*w).save(file)) {
      std::fprintf(stderr, "lumora-screenshot: cannot write %s\n", qPrintable(file));
      return 1;
    }
    w->hide();
    std::printf("%s\n", qPrintable(file));
    ++written;
  }
  // Unmatched names show up only here, after all matching scenes were written; e.g. "msg-info-ok
  // bogus" writes one file and then exits with 2.
  if (written < wanted.size()) {
    std::fprintf(stderr, "lumora-screenshot: unknown scene name (see --list)\n");
    return 2;
  }
  return 0;
}
