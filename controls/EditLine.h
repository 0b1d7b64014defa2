// TEditDateTime: a masked line for a date or a time, on Qt's single-line
// edit (QLineEdit draws the text, caret and selection). The line itself
// decides what every key does (DateTimeLineCore.h): QLineEdit's own editing,
// undo, drag and drop, context menu and paste are switched off, so nothing
// but digits in their places and the separators ever reaches the text.
//
// Errors are reported only in the situations configured: through OnError,
// and with the message dialog ("Chyba", button "Zpět") when AcceptMessage
// stays true. A check on leaving the line runs from a queued call, after Qt
// has finished moving the focus, and the focus then comes back to the wrong
// part.
#pragma once

#include <QLineEdit>
#include <cstdint>
#include <functional>

#include "DateTimeLineCore.h"

class TEditDateTime : public QLineEdit {
  Q_OBJECT
 public:
  explicit TEditDateTime(QWidget* parent = nullptr);

  // (Sender, ErrorCode, Aktion, AText, var AcceptMessage)
  std::function<void(TEditDateTime* sender, int errorCode, TEDTAktion aktion, const QString& text,
                     bool& acceptMessage)>
      OnError;

  TDTType DTType() const { return fmt_.type; }
  void setDTType(TDTType t);
  TDTInit InitVal() const { return initVal_; }
  void setInitVal(TDTInit v);
  bool InitValVisible() const { return initValVisible_; }
  void setInitValVisible(bool on);
  bool SecEnabled() const { return fmt_.seconds; }
  void setSecEnabled(bool on);
  bool TestLastExit() const { return testLastExit_; }
  void setTestLastExit(bool on) { testLastExit_ = on; }
  TSetEDTAktion OptCallEventE() const { return optCall_; }
  void setOptCallEventE(TSetEDTAktion s) { optCall_ = s; }
  TSetEDTAktion OptShowMessageE() const { return optShow_; }
  void setOptShowMessageE(TSetEDTAktion s) { optShow_ = s; }

  QString Value() const { return text(); }
  void setValue(const QString& v) { setText(v); }
  // The text checked (situation adGetDate) and encoded: 0 when invalid.
  uint16_t DateValue();
  // The text parsed as a time: minutes (seconds with SecEnabled) after
  // midnight; 1440 (8640000) when invalid.
  uint32_t TimeValue() const;

  const TDTFormat& Format() const { return fmt_; }
  // Checks the text in a situation; reports as configured. Returns the code.
  int Check(TEDTAktion aktion, bool focusOnError);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Rebuild();
  TDTLine Line() const;
  void Apply(const TDTLine& line);
  void Refuse();
  void Report(int code, TEDTAktion aktion, bool focusOnError);

  TDTFormat fmt_;
  TDTInit initVal_ = ivSpace;
  bool initValVisible_ = false;
  bool testLastExit_ = false;
  TSetEDTAktion optCall_ = EdtSet(adDoExit);
  TSetEDTAktion optShow_ = EdtSet(adDoExit);
};
