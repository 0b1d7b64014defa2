// The link dialog: Vexal's data directory, an agenda in it and a fiscal
// year of that agenda, shown by their descriptive texts. A view of
// TLinkChoice; the lists and the paths are the model's.
#pragma once

#include <QDialog>
#include <string>

#include "LumoraLink.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;
class QToolButton;

// A hint strip: a black badge with its number and a text on the info colour.
class THintPanel : public QWidget {
  Q_OBJECT
 public:
  THintPanel(const QString& badge, const QString& text, QWidget* parent);
  const QString& Text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString badge_, text_;
};

class TPathesForm : public QDialog, public TLinkUi {
  Q_OBJECT
 public:
  explicit TPathesForm(QWidget* parent = nullptr);

  // Off: the data directory can no longer be changed and the hints go.
  void SetDataPathEditable(bool editable);
  // Preselects data directory, agenda and year from a year path (an empty
  // path changes nothing).
  void Preset(const std::string& yearPath);
  // Presets from the year path, runs modally; true on "&Ok".
  bool ExecuteLink(const std::string& yearPath);
  // TLinkUi: the same, handing the confirmed choice over.
  bool ExecuteLink(const std::string& yearPath, TLinkChoice& choice) override;

  std::string DataPathText() const { return choice_.DataPathText(); }
  std::string SelectedAgendaDir() const { return choice_.SelectedAgendaDir(); }
  std::string SelectedYearDir() const { return choice_.SelectedYearDir(); }
  std::string SelectedAgendaPath() const { return choice_.SelectedAgendaPath(); }
  std::string SelectedYearPath() const { return choice_.SelectedYearPath(); }
  // Runs the directory chooser on EditDataPath's text; true on "OK".
  bool ChooseDirectory();
  const TLinkChoice& Choice() const { return choice_; }

  THintPanel* PanelHint1;
  QLabel* Label3;
  QLineEdit* EditDataPath;
  QToolButton* SpeedButton1;
  QLabel* Label1;
  QListWidget* ListBoxAgendy;
  QLabel* Label2;
  QListWidget* ListBoxRoky;
  THintPanel* PanelHint2;
  QPushButton* BtnZrusit;
  QPushButton* BtnOk;
  QStatusBar* StatusBar;

  // The chooser's caption ("Vyberte adresář s daty Vexal"), code page 1250.
  static const char kChooserTitle[];

 private:
  void RefreshAgendas(const std::string& dataPath);
  void ShowAgendas();
  void ShowYears();
  void UpdateState();
  TLinkChoice choice_;
};
