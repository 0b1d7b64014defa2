/*
 * Maps the program's Windows-style look and behaviour onto Qt. InstallLook installs the Fusion
 * style, a classic grey palette and font substitutions, and SysColor reads system colours back
 * from whatever application palette is installed. WinFont turns Windows face names and point sizes
 * into available fonts at 96 DPI. The text helpers measure and wrap paragraphs so the message
 * dialog can size itself, then paint the same lines centred. The other helpers follow GDI drawing
 * rules, draw message icons by hand, count beeps, scope override cursors, hold one help handler,
 * run an idle handler when the event loop goes quiet, and emulate a blinking caret on a widget.
 */
#include "WinUi.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QStyleHints>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace winui {

namespace {

// The classic Windows scheme: what the forms were drawn against.
const QColor kBtnFace(212, 208, 200);
const QColor kBtnShadow(128, 128, 128);
const QColor kDkShadow(64, 64, 64);
const QColor kHighlight(10, 36, 106);
const QColor kGrayText(128, 128, 128);
const QColor kInactiveCaption(128, 128, 128);
const QColor kInactiveCaptionText(212, 208, 200);

// Every colour group gets the same scheme except Disabled, whose text is grey, whose input
// background is the button face and whose highlight is the shadow grey.
QPalette ClassicPalette() {
  QPalette pal;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor text = disabled ? kGrayText : QColor(Qt::black);
    pal.setColor(group, QPalette::Window, kBtnFace);
    pal.setColor(group, QPalette::WindowText, text);
    pal.setColor(group, QPalette::Base, disabled ? kBtnFace : QColor(Qt::white));
    pal.setColor(group, QPalette::AlternateBase, QColor(240, 240, 240));
    pal.setColor(group, QPalette::Text, text);
    pal.setColor(group, QPalette::Button, kBtnFace);
    pal.setColor(group, QPalette::ButtonText, text);
    pal.setColor(group, QPalette::BrightText, Qt::white);
    pal.setColor(group, QPalette::Light, Qt::white);
    pal.setColor(group, QPalette::Midlight, kBtnFace);
    pal.setColor(group, QPalette::Mid, QColor(160, 160, 160));
    pal.setColor(group, QPalette::Dark, kBtnShadow);
    pal.setColor(group, QPalette::Shadow, kDkShadow);
    pal.setColor(group, QPalette::Highlight, disabled ? kBtnShadow : kHighlight);
    pal.setColor(group, QPalette::HighlightedText, Qt::white);
    pal.setColor(group, QPalette::Link, QColor(0, 0, 255));
    pal.setColor(group, QPalette::LinkVisited, QColor(128, 0, 128));
    pal.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 225));
    pal.setColor(group, QPalette::ToolTipText, Qt::black);
    pal.setColor(group, QPalette::PlaceholderText, kGrayText);
  }
  return pal;
}

// A function-local static, so the handler exists on first use. It stays empty until SetHelpHandler
// is called.
HelpHandler& HelpHandlerSlot() {
  static HelpHandler handler;
  return handler;
}

}  // namespace

// ---- Look ------------------------------------------------------------------

void InstallLook(QApplication& app) {
  // Requests for these Windows face names fall back to Liberation Sans, then DejaVu Sans, when the
  // named fonts are not installed.
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("System"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(style);
  app.setPalette(ClassicPalette());
  app.setFont(MsSansSerif8());
}

QColor SysColor(SysColorRole role) {
  const QPalette pal = QGuiApplication::palette();
  switch (role) {
    // Each role is read from the application palette, so it follows any palette set after
    // InstallLook. The Window role here means the input background (Base), not Qt's Window role.
    case SysColorRole::Window: return pal.color(QPalette::Active, QPalette::Base);
    case SysColorRole::WindowText: return pal.color(QPalette::Active, QPalette::Text);
    case SysColorRole::Highlight: return pal.color(QPalette::Active, QPalette::Highlight);
    case SysColorRole::HighlightText: return pal.color(QPalette::Active, QPalette::HighlightedText);
    case SysColorRole::BtnFace: return pal.color(QPalette::Active, QPalette::Button);
    case SysColorRole::BtnShadow: return pal.color(QPalette::Active, QPalette::Dark);
    case SysColorRole::BtnHighlight: return pal.color(QPalette::Active, QPalette::Light);
    case SysColorRole::BtnText: return pal.color(QPalette::Active, QPalette::ButtonText);
    // GrayText comes from the Disabled group, where ClassicPalette puts kGrayText.
    case SysColorRole::GrayText: return pal.color(QPalette::Disabled, QPalette::Text);
    case SysColorRole::ScrollBar: return pal.color(QPalette::Active, QPalette::Midlight);
    // Qt has no caption roles: the window manager draws the captions.
    case SysColorRole::ActiveCaption: return pal.color(QPalette::Active, QPalette::Highlight);
    case SysColorRole::InactiveCaption: return kInactiveCaption;
    case SysColorRole::CaptionText: return pal.color(QPalette::Active, QPalette::HighlightedText);
    case SysColorRole::InactiveCaptionText: return kInactiveCaptionText;
  }
  // Reached only for a value outside the enumeration.
  return Qt::black;
}

// ---- Fonts -----------------------------------------------------------------

QFont WinFont(const QString& face, int pointSize, bool bold) {
  const QString f = face.trimmed().toLower();
  QStringList families;
  bool systemFace = false;
  // Faces are matched case-insensitively after trimming. Any unknown face gets DejaVu Sans first.
  if (f == u"ms sans serif" || f == u"microsoft sans serif" || f == u"arial" || f == u"tahoma" ||
      f == u"ms shell dlg" || f == u"ms shell dlg 2") {
    families = {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
  } else if (f == u"system") {
    families = {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
    systemFace = true;
  } else if (f == u"courier new" || f == u"courier" || f == u"fixedsys") {
    families = {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")};
  } else if (f == u"times new roman" || f == u"ms serif") {
    families = {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")};
  } else {
    families = {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")};
  }
  QFont font;
  font.setFamilies(families);
  // MulDiv(pointSize, 96, 72): the height Windows asks for on a 96 DPI screen.
  const int pt = std::abs(pointSize);
  // Rounds to the nearest pixel. 8 pt gives (768 + 36) / 72 = 11 pixels and 10 pt gives 996 / 72 =
  // 13. A negative size counts as its magnitude, and 0 still yields 1 pixel.
  font.setPixelSize(std::max(1, (pt * 96 + 36) / 72));
  // The "System" face is a bold face of its own.
  font.setBold(bold || systemFace);
  font.setItalic(false);
  font.setKerning(false);  // GDI does not kern
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont MsSansSerif8(bool bold) { return WinFont(QStringLiteral("MS Sans Serif"), 8, bold); }

QFont System10() { return WinFont(QStringLiteral("System"), 10); }

namespace {

QStringList SplitLines(const QString& text) {
  QString t = text;
  // Carriage returns are dropped, so \r\n and \n split into the same lines.
  t.remove(QLatin1Char('\r'));
  return t.split(QLatin1Char('\n'));
}

QString TrimRight(const QString& s) {
  qsizetype n = s.size();
  while (n > 0 && s.at(n - 1).isSpace()) --n;
  return s.left(n);
}

}  // namespace

int TextWidth(const QFont& font, const QString& text) {
  const QFontMetricsF fm(font);
  qreal widest = 0;
  for (const QString& line : SplitLines(text)) widest = std::max(widest, fm.horizontalAdvance(line));
  // The epsilon keeps a width that is whole apart from rounding noise, such as 40.0000004, at 40
  // instead of 41.
  return static_cast<int>(std::ceil(widest - 1e-6));
}

WrappedText WrapText(const QFont& font, const QString& text, int width) {
  WrappedText out;
  out.lineHeight = QFontMetrics(font).height();
  // A width below 1 is raised to 1. WrapAtWordBoundaryOrAnywhere splits a word wider than the line
  // instead of letting it overflow.
  const qreal lineWidth = std::max(width, 1);
  for (const QString& para : SplitLines(text)) {
    // An empty paragraph still takes one blank line, so blank lines in the text keep their height.
    if (para.isEmpty()) {
      out.lines << QString();
      continue;
    }
    QTextLayout layout(para, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(lineWidth);
      // Trailing spaces at a wrap point are trimmed so they do not shift the centred line.
      out.lines << TrimRight(para.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
  }
  return out;
}

void DrawWrappedCentred(QPainter& p, const QRect& rect, const WrappedText& wrapped) {
  // Each line is drawn centred in its own strip, lineHeight tall, going down from the rect's top.
  int y = rect.top();
  for (const QString& line : wrapped.lines) {
    p.drawText(QRect(rect.left(), y, rect.width(), wrapped.lineHeight),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, line);
    y += wrapped.lineHeight;
  }
}

// ---- GDI drawing rules ---------------------------------------------------------

void FillRectLTRB(QPainter& p, int left, int top, int right, int bottom, const QColor& c) {
  // An empty or inverted rectangle draws nothing.
  if (right <= left || bottom <= top) return;
  p.fillRect(RectLTRB(left, top, right, bottom), c);
}

void LineTo(QPainter& p, int x1, int y1, int x2, int y2, const QColor& c) {
  // As with GDI's LineTo, the start pixel is drawn and the end pixel is not: LineTo(p, 5, 0, 2, 0,
  // c) fills x 3..5. When both points are equal, nothing is drawn.
  if (y1 == y2) {
    if (x2 > x1) p.fillRect(QRect(x1, y1, x2 - x1, 1), c);
    else if (x2 < x1) p.fillRect(QRect(x2 + 1, y1, x1 - x2, 1), c);
    return;
  }
  if (x1 == x2) {
    if (y2 > y1) p.fillRect(QRect(x1, y1, 1, y2 - y1), c);
    else p.fillRect(QRect(x1, y2 + 1, 1, y1 - y2), c);
    return;
  }
  // Bresenham, the last point left out.
  const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  int x = x1, y = y1;
  // The loop stops on reaching (x2, y2) before painting it. err tracks the distance from the ideal
  // line, and a diagonal step changes both x and y.
  while (x != x2 || y != y2) {
    p.fillRect(QRect(x, y, 1, 1), c);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void DrawFocusRect(QPainter& p, const QRect& r) {
  // Every second pixel is inverted by XOR with white, so drawing the same rectangle twice erases
  // it.
  if (r.width() <= 0 || r.height() <= 0) return;
  p.save();
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  const QColor white(Qt::white);
  const int l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
  for (int x = l; x <= rt; x += 2) {
    p.fillRect(QRect(x, t, 1, 1), white);
    // On a rectangle one pixel high or wide, the opposite edge is the same pixel, and drawing it
    // again would XOR it back, hence these checks. The sides start at t + 2 to keep the dot
    // pattern of the top row and stop short of the bottom row.
    if (b != t) p.fillRect(QRect(x, b, 1, 1), white);
  }
  for (int y = t + 2; y < b; y += 2) {
    p.fillRect(QRect(l, y, 1, 1), white);
    if (rt != l) p.fillRect(QRect(rt, y, 1, 1), white);
  }
  p.restore();
}

// ---- Bitmaps ----------------------------------------------------------------

QPixmap WhiteTransparent(const QImage& image) {
  QImage img = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      // Any pixel that is pure white, whatever its alpha, becomes fully transparent.
      if ((row[x] & 0x00FFFFFFu) == 0x00FFFFFFu) row[x] = 0;
    }
  }
  return QPixmap::fromImage(img);
}

QPixmap SystemIconPixmap(SystemIcon icon) {
  // The icon is drawn by hand as a 32×32 antialiased pixmap on a transparent background, not taken
  // from the platform.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QFont glyph;
  glyph.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
  glyph.setBold(true);
  const QColor outline(64, 64, 64);
  switch (icon) {
    case SystemIcon::Exclamation: {
      const QPointF tri[3] = {{16, 2.5}, {30.5, 29.5}, {1.5, 29.5}};
      p.setPen(QPen(outline, 1.2));
      p.setBrush(QColor(255, 220, 0));
      p.drawPolygon(tri, 3);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      p.drawRoundedRect(QRectF(14.2, 10, 3.6, 12), 1.5, 1.5);
      p.drawEllipse(QRectF(14, 23.5, 4, 4));
      break;
    }
    case SystemIcon::Hand: {
      p.setPen(QPen(QColor(128, 0, 0), 1.2));
      p.setBrush(QColor(230, 0, 0));
      p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
      p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
      p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
      break;
    }
    // Information and Question share the white circle. Only the letter, its size and, for "i", a
    // serif face differ.
    case SystemIcon::Information:
    case SystemIcon::Question: {
      p.setPen(QPen(outline, 1.2));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
      glyph.setPixelSize(icon == SystemIcon::Information ? 22 : 21);
      if (icon == SystemIcon::Information)
        glyph.setFamilies({QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
      p.setFont(glyph);
      p.setPen(QColor(0, 0, 200));
      p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter,
                 icon == SystemIcon::Information ? QStringLiteral("i") : QStringLiteral("?"));
      break;
    }
  }
  return pm;
}

// ---- Beep -------------------------------------------------------------------

namespace {
int gBeeps = 0;
}

void Beep() {
  // The counter rises on every call, whether or not the platform makes a sound.
  ++gBeeps;
  QApplication::beep();
}

int BeepCount() { return gBeeps; }

// ---- Cursor ------------------------------------------------------------------

CursorOverride::CursorOverride(Qt::CursorShape shape) { QGuiApplication::setOverrideCursor(QCursor(shape)); }

// Each CursorOverride pushes one entry on Qt's override-cursor stack and pops the top one on
// destruction, so nested overrides must end in reverse order.
CursorOverride::~CursorOverride() { QGuiApplication::restoreOverrideCursor(); }

bool HasCursorOverride() { return QGuiApplication::overrideCursor() != nullptr; }

Qt::CursorShape CurrentCursorOverride() {
  const QCursor* c = QGuiApplication::overrideCursor();
  // Returns the arrow when no override is active.
  return c ? c->shape() : Qt::ArrowCursor;
}

// ---- Context help ----------------------------------------------------------

void SetHelpHandler(HelpHandler handler) { HelpHandlerSlot() = std::move(handler); }

void ShowHelpTopic(int topic) {
  // Does nothing when no handler is set.
  if (const HelpHandler& h = HelpHandlerSlot()) h(topic);
}

// ---- Idle notification -------------------------------------------------------

IdleNotifier::IdleNotifier(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
  // Filtering the events of every object through the application lets any event mark activity
  // since the last idle run.
  QCoreApplication::instance()->installEventFilter(this);
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) {
    connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &IdleNotifier::aboutToBlock);
  }
}

IdleNotifier::~IdleNotifier() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool IdleNotifier::eventFilter(QObject* watched, QEvent* event) {
  // Our own queued call is no outside event.
  (void)event;
  // Returns false so no event is swallowed.
  if (watched != this) eventsSinceIdle_ = true;
  return false;
}

void IdleNotifier::aboutToBlock() {
  // run is queued only when the loop is about to wait, one call at a time. It also needs outside
  // events since the last run or a handler that asked to run again; otherwise nothing happens
  // while the program idles.
  if (running_ || queued_ || !(eventsSinceIdle_ || again_)) return;
  queued_ = true;
  QMetaObject::invokeMethod(this, &IdleNotifier::run, Qt::QueuedConnection);
}

void IdleNotifier::run() {
  queued_ = false;
  // Guards against re-entering the handler.
  if (running_) return;
  running_ = true;
  eventsSinceIdle_ = false;
  again_ = false;
  ++calls_;
  // A handler that returns false is called again at the next idle moment, even without new events.
  // No handler at all counts as done.
  const bool done = handler_ ? handler_() : true;
  again_ = !done;
  running_ = false;
}

// ---- Caret -----------------------------------------------------------------

Caret::Caret(QWidget* owner) : QObject(owner), owner_(owner), timer_(new QTimer(this)) {
  connect(timer_, &QTimer::timeout, this, &Caret::toggle);
}

void Caret::Create(int width, int height) {
  // The old area is repainted before the size changes. A newly created caret starts hidden and not
  // blinking until Show is called.
  updateArea();
  // Width is at least 1. A height of 0 leaves a caret that Paint never draws.
  width_ = std::max(width, 1);
  height_ = std::max(height, 0);
  created_ = true;
  shown_ = false;
  on_ = false;
  timer_->stop();
}

void Caret::Destroy() {
  updateArea();
  created_ = shown_ = on_ = false;
  timer_->stop();
}

void Caret::SetPos(int x, int y) {
  // An unchanged position does nothing; otherwise both the old and the new area are repainted.
  if (x == x_ && y == y_) return;
  updateArea();
  x_ = x;
  y_ = y;
  if (IsShown()) {
    on_ = true;  // a moved caret shows at once, as the system caret does
    restartBlink();
  }
  updateArea();
}

void Caret::Show() {
  // Show before Create, or a second Show, does nothing; calls do not nest.
  if (!created_ || shown_) return;
  shown_ = true;
  on_ = true;
  restartBlink();
  updateArea();
}

void Caret::Hide() {
  if (!shown_) return;
  shown_ = false;
  on_ = false;
  timer_->stop();
  updateArea();
}

void Caret::Paint(QPainter& p) const {
  if (!IsShown() || !on_ || height_ <= 0) return;
  p.save();
  // XOR with white inverts whatever is under the caret, so it shows against any background.
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  p.fillRect(Rect(), Qt::white);
  p.restore();
}

void Caret::toggle() {
  // Each timer tick flips the caret and repaints only its rectangle.
  on_ = !on_;
  updateArea();
}

void Caret::restartBlink() {
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  // One blink phase lasts half the platform's flash time. A flash time of 0 or less stops the
  // timer and leaves the caret on.
  if (flash > 0) timer_->start(flash / 2);
  else timer_->stop();
}

void Caret::updateArea() {
  // Only the caret rectangle of the owner widget is repainted; the owner's paint handler must call
  // Paint for the caret to appear.
  if (owner_) owner_->update(Rect());
}

}  // namespace winui
