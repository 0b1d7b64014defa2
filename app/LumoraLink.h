// The link step: choosing Vexal's data directory, one agenda in it and one
// fiscal year of that agenda. Agendas and years are found by listing
// directories and shown by the descriptive texts of Vexal's own INI files.
// The link dialog (PathesFrm) is a view of TLinkChoice; LinkToData runs it
// through TLinkUi and adopts the result.
//
// Strings are code page 1250 bytes; paths keep the Windows form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "LumoraDefs.h"

// One agenda or year of the lists.
struct TAgendaRok {
  std::string Label;  // company name of the agenda, or label of the year
  std::string Dir;    // directory name as found on disk: "Agenda.001", "Rok.001"
  bool operator==(const TAgendaRok&) const = default;
};

// The directories matching "AGENDA.*" in dataDir, labelled by "Název-obchodní"
// of section "Údaje o firmě" of their "AGENDA.INI" ("<bez názvu>" when
// missing). Sorted by label in Czech order, as the dialog's list shows them.
std::vector<TAgendaRok> ListAgendas(std::string_view dataDir);
// The directories matching "ROK.*" in agendaPath, labelled by "Účetní rok" of
// section "Global" of their "ROK.INI" ("----" when missing). Sorted likewise.
std::vector<TAgendaRok> ListYears(std::string_view agendaPath);

// A year path split into what it preselects: the year directory (from "ROK."
// on, case-insensitively), then the agenda directory (from "AGENDA." on),
// each without its trailing backslash; the rest is the data directory as it
// stands. A path with neither is taken whole as the data directory.
struct TYearPathParts {
  std::string DataDir, AgendaDir, YearDir;
};
TYearPathParts SplitYearPath(std::string_view yearPath);

// The dialog's state: data directory, both lists and their selections.
// Index -1 = nothing selected.
class TLinkChoice {
 public:
  // Presets from a year path: data directory, agenda and year selected when
  // their directory names match (case-insensitively), else the first ones.
  void Preset(std::string_view yearPath);
  // A new data directory: the agendas are listed anew, the first selected.
  void SetDataPath(std::string_view dir);
  // Another agenda: its years are listed, the first selected.
  void SelectAgenda(int index);
  void SelectYear(int index);

  const std::string& DataPathText() const { return dataPath_; }
  const std::vector<TAgendaRok>& Agendas() const { return agendas_; }
  const std::vector<TAgendaRok>& Years() const { return years_; }
  int AgendaIndex() const { return agenda_; }
  int YearIndex() const { return year_; }

  std::string SelectedAgendaDir() const;
  std::string SelectedYearDir() const;
  // Data directory (with a trailing backslash) + agenda; empty when none.
  std::string SelectedAgendaPath() const;
  // Agenda path (with a trailing backslash) + year; empty when none.
  std::string SelectedYearPath() const;
  // "Ok" is possible exactly when both lists have entries.
  bool CanConfirm() const { return !agendas_.empty() && !years_.empty(); }

 private:
  void FillYears();
  std::string dataPath_;
  std::vector<TAgendaRok> agendas_, years_;
  int agenda_ = -1, year_ = -1;
};

// What the link step needs from the window: the link dialog, run modally on
// the year path; true and the choice when confirmed.
class TLinkUi {
 public:
  virtual ~TLinkUi() = default;
  virtual bool ExecuteLink(const std::string& yearPath, TLinkChoice& choice) = 0;
};

enum class TLinkOutcome {
  Linked,     // confirmed: the configuration holds the new link (assign the tables)
  Kept,       // cancelled: the old link stays
  NotLinked,  // cancelled, and the data directory holds no "pristup.dat": exit
};

// Runs the dialog on cfg's year path and adopts a confirmed choice into cfg.
TLinkOutcome LinkToData(TLumoraConfig& cfg, TLinkUi& ui);

// Texts of the link dialog (code page 1250).
inline constexpr char kMsgNoAgendas[] =
    "Vybran\375 adres\341\370 neobsahuje \236\341dn\351 agendy Vexal!";  // Vybraný adresář neobsahuje žádné agendy Vexal!
inline constexpr char kCaptionWarning[] = "Varov\341n\355";  // Varování
