// How the Windows user-interface services our windows were designed for map
// onto Qt 6 Widgets. Every window and control of the program uses these, so
// the look and the behaviour are settled in one place.
//
// Settled once, used everywhere:
// - Owner-drawn controls paint in paintEvent with a QPainter. GDI excludes the
//   end point of LineTo and the right/bottom edge of FillRect; the helpers
//   below keep those rules so pixel positions carry over unchanged.
// - System colours by role: SysColor() reads the application palette that
//   InstallLook() sets (the classic Windows scheme, the same on every
//   machine). Caption colours have no palette role and come from a table.
// - Fonts: WinFont() maps a Windows face name and point size to an installed
//   face of similar metrics, sized in pixels as Windows does at 96 DPI, so
//   layouts computed from text widths come out the same everywhere.
// - Window timers: QTimer (Qt::PreciseTimer for the short ones). Their ticks
//   are delivered between input events, as WM_TIMER is.
// - Mouse capture: Qt's implicit grab. A widget keeps receiving mouse moves
//   from the press of a button until its release; "holds the capture" means
//   a button pressed on it is still down.
// - Exclusive-or feedback (sizing lines, move markers): paint it as an
//   overlay in paintEvent and update() the old and the new strip; the
//   backing store makes erasing by repainting cheap.
// - Caret: Caret below, painted by the owning control itself.
// - Clipboard text: QGuiApplication::clipboard()->text() / setText().
// - Beep: Beep() below (QApplication::beep(), counted for tests).
// - Scroll bars: QScrollBar children or QAbstractScrollArea.
// - Modal dialogs: QDialog::exec(); done(n) sets the modal result. The
//   message dialog (GMessDlg.h) wraps its own.
// - Idle notification of the message loop: IdleNotifier below.
// - Cursor shapes, the hourglass: CursorOverride below (Screen.Cursor is the
//   top of Qt's override cursor stack).
// - Context help by topic number: ShowHelpTopic() / SetHelpHandler().
// - Bitmap resources with white as the transparent colour: WhiteTransparent().
// - System icons (message box icons): SystemIconPixmap().
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

class QApplication;
class QImage;
class QPainter;
class QTimer;
class QWidget;

namespace winui {

// ---- Look ------------------------------------------------------------------

// Fusion style, the classic Windows palette, "MS Sans Serif" 8 pt as the
// default font and the face substitutions of WinFont. Call once after the
// QApplication exists and before the first window is created.
void InstallLook(QApplication& app);

// System colours by the roles the windows paint with.
enum class SysColorRole {
  Window,  // background of text areas
  WindowText,
  Highlight,  // selection
  HighlightText,
  BtnFace,  // three-dimensional elements
  BtnShadow,
  BtnHighlight,
  BtnText,
  GrayText,  // disabled text
  ScrollBar,
  ActiveCaption,
  InactiveCaption,
  CaptionText,
  InactiveCaptionText,
};
QColor SysColor(SysColorRole role);

// ---- Fonts -----------------------------------------------------------------

// A Windows face at a point size: "MS Sans Serif" (also "Microsoft Sans
// Serif", "Arial", "Tahoma") becomes Liberation Sans, "System" Liberation Sans
// bold, "Courier New" Liberation Mono, "Times New Roman" Liberation Serif,
// anything else DejaVu Sans. The pixel size is pointSize * 96 / 72 rounded,
// as a font of that height is created on a 96 DPI screen. Face names compare
// without regard to case ("MS SANS SERIF").
QFont WinFont(const QString& face, int pointSize, bool bold = false);
QFont MsSansSerif8(bool bold = false);  // the dialogs' and grids' font
QFont System10();                       // the font captions are measured in

// Word-wrapped text as DrawText(DT_WORDBREAK) lays it out: lines break at
// spaces, a word wider than the width is broken where it must, and "\n"
// (also "\r\n") starts a new line. Each line's trailing spaces are dropped.
struct WrappedText {
  QStringList lines;
  int lineHeight = 0;
  int height() const { return static_cast<int>(lines.size()) * lineHeight; }
};
WrappedText WrapText(const QFont& font, const QString& text, int width);
// The width of the widest line of the text ("\n" separates lines).
int TextWidth(const QFont& font, const QString& text);
// Draws wrapped text centred line by line in rect, from its top.
void DrawWrappedCentred(QPainter& p, const QRect& rect, const WrappedText& wrapped);

// ---- GDI drawing rules ---------------------------------------------------------

// A rectangle given by its edges, right and bottom exclusive.
inline QRect RectLTRB(int left, int top, int right, int bottom) {
  return QRect(left, top, right - left, bottom - top);
}
// FillRect: fills left..right-1 x top..bottom-1.
void FillRectLTRB(QPainter& p, int left, int top, int right, int bottom, const QColor& c);
// MoveTo(x1, y1); LineTo(x2, y2) with a solid 1-pixel pen: the end point is
// not drawn. Horizontal, vertical and diagonal lines come out pixel-exact.
void LineTo(QPainter& p, int x1, int y1, int x2, int y2, const QColor& c);
// DrawFocusRect: a dotted frame that inverts what lies under it.
void DrawFocusRect(QPainter& p, const QRect& r);

// ---- Bitmaps ----------------------------------------------------------------

// A resource bitmap drawn with white as its transparent colour.
QPixmap WhiteTransparent(const QImage& image);

// The system's 32 x 32 message icons (LoadIcon IDI_EXCLAMATION, IDI_HAND,
// IDI_ASTERISK, IDI_QUESTION), drawn by us so they look the same everywhere.
enum class SystemIcon { Exclamation, Hand, Information, Question };
QPixmap SystemIconPixmap(SystemIcon icon);

// ---- Beep -------------------------------------------------------------------

// MessageBeep: QApplication::beep(). The count lets tests see a refused
// keystroke that changes nothing else.
void Beep();
int BeepCount();

// ---- Cursor ------------------------------------------------------------------

// Sets the screen cursor for its lifetime and restores the one before it
// (the hourglass during long work, the arrow inside a dialog shown meanwhile).
class CursorOverride {
 public:
  explicit CursorOverride(Qt::CursorShape shape);
  ~CursorOverride();
  CursorOverride(const CursorOverride&) = delete;
  CursorOverride& operator=(const CursorOverride&) = delete;
};
// Whether a screen cursor is set (the hourglass, for instance), and which.
bool HasCursorOverride();
Qt::CursorShape CurrentCursorOverride();  // Qt::ArrowCursor when none

// ---- Context help ----------------------------------------------------------

// Opens a topic of the application's help. The application installs the
// handler; without one nothing opens (there is no help viewer of our own).
using HelpHandler = std::function<void(int topic)>;
void SetHelpHandler(HelpHandler handler);
void ShowHelpTopic(int topic);

// ---- Idle notification -------------------------------------------------------

// The message loop's idle notification (Application.OnIdle): the handler runs
// when the event queue has become empty after something was processed. It
// returns "done": true waits for the next event before the next call, false
// asks to be called again as soon as the queue is empty once more.
//
// The handler runs as an ordinary queued call, never inside the dispatcher's
// about-to-block hook, so it may open modal dialogs; while it runs (and any
// modal loop it opens) it is not called again.
class IdleNotifier : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<bool()>;
  explicit IdleNotifier(Handler handler, QObject* parent = nullptr);
  ~IdleNotifier() override;

  // Calls so far (for tests and diagnostics).
  int calls() const { return calls_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void aboutToBlock();
  void run();

  Handler handler_;
  bool eventsSinceIdle_ = true;  // the first idle comes without an event
  bool again_ = false;
  bool queued_ = false;
  bool running_ = false;
  int calls_ = 0;
};

// ---- Caret -----------------------------------------------------------------

// The system caret of an owner-drawn control (CreateCaret, SetCaretPos,
// ShowCaret, HideCaret, DestroyCaret). It blinks at the system's rate while
// shown; the owner calls Paint at the end of its paintEvent.
class Caret : public QObject {
  Q_OBJECT
 public:
  explicit Caret(QWidget* owner);
  void Create(int width, int height);
  void Destroy();
  void SetPos(int x, int y);
  void Show();
  void Hide();
  bool IsShown() const { return created_ && shown_; }
  QRect Rect() const { return QRect(x_, y_, width_, height_); }
  void Paint(QPainter& p) const;

 private:
  void toggle();
  void restartBlink();
  void updateArea();

  QPointer<QWidget> owner_;
  QTimer* timer_;
  int x_ = 0, y_ = 0, width_ = 1, height_ = 0;
  bool created_ = false;
  bool shown_ = false;
  bool on_ = false;
};

}  // namespace winui
