/*
 * Lists the agenda and year directories under a data directory, labels them from each one's INI
 * file and sorts them the way the dialog's list shows them. TLinkChoice keeps the selection state,
 * and the order of calls matters: SetDataPath lists the agendas and selects the first, and each
 * agenda change refills the years through FillYears. Preset splits a stored year path and selects
 * the matching entries. LinkToData copies the three parts of a confirmed choice into the
 * configuration.
 */
#include "LumoraLink.h"

#include <algorithm>

#include "CZCnvStr.h"
#include "Platform.h"

namespace {

// Uppercases through the code page 1250 tables, so comparisons that go through it ignore case for
// accented letters as well.
std::string Upper(std::string_view s) { return plat::Cp1250UpperStr(s); }

bool SameText(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

// Strips every trailing separator of either kind, so "Agenda.001\\" gives "Agenda.001".
std::string WithoutTrailingSeparator(std::string s) {
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

// The order of a sorted list box: marks and spaces first, then digits, then
// letters in Czech order (CH after H, accents next to their letters, case
// ignored); equal texts in byte order.
std::vector<std::pair<int, int>> ListSortKey(std::string_view s) {
  // Each byte becomes a (class, value) pair: 0 for other bytes, 1 for digits, 2 for letters.
  // Vectors of pairs compare element by element, so the class decides before the value, and a key
  // that is a prefix of another sorts first.
  std::vector<std::pair<int, int>> key;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= '0' && c <= '9') {
      key.emplace_back(1, c);
    } else if (plat::Cp1250Upper(c) != plat::Cp1250Lower(c)) {
      const size_t n =
          (c == 'c' || c == 'C') && i + 1 < s.size() && (s[i + 1] == 'h' || s[i + 1] == 'H') ? 2 : 1;
      // A "ch" pair in any case is consumed as one element, keyed by the first byte of its
      // two-byte collation key.
      key.emplace_back(2, static_cast<unsigned char>(CzKey(s.substr(i, n), n)[0]));
      i += n - 1;
    } else {
      key.emplace_back(0, c);
    }
  }
  return key;
}

// Directories matching pattern under dir, labelled from an INI file in each.
std::vector<TAgendaRok> ListLabelled(std::string_view dir, const char* pattern, const char* ini,
                                     const char* section, const char* key, const char* deflt) {
  // The base ends in a backslash, so base + pattern and base + name + "\\" + ini are well-formed
  // paths.
  const std::string base = vexcfg::WithTrailingBackslash(dir);
  std::vector<TAgendaRok> out;
  for (const plat::DirEntry& e : plat::ListDir(base + pattern)) {
    // Files that match the pattern are skipped.
    if (!e.isDir) continue;
    out.push_back({plat::IniRead(base + e.name + "\\" + ini, section, key, deflt), e.name});
  }
  std::stable_sort(out.begin(), out.end(), [](const TAgendaRok& a, const TAgendaRok& b) {
    const auto ka = ListSortKey(a.Label), kb = ListSortKey(b.Label);
    // Labels with equal keys (for example ones differing only in case) are ordered by their bytes;
    // stable_sort keeps identical labels in listing order.
    return ka != kb ? ka < kb : a.Label < b.Label;
  });
  return out;
}

// Index of the first entry whose directory matches case-insensitively, or -1.
int FindDir(const std::vector<TAgendaRok>& list, std::string_view dir) {
  for (size_t i = 0; i < list.size(); ++i)
    if (SameText(list[i].Dir, dir)) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::vector<TAgendaRok> ListAgendas(std::string_view dataDir) {
  return ListLabelled(dataDir, "AGENDA.*", vexcfg::kAgendaIni, vexcfg::kAgendaSection, vexcfg::kAgendaNameKey,
                      vexcfg::kNoCompanyName);
}

std::vector<TAgendaRok> ListYears(std::string_view agendaPath) {
  return ListLabelled(agendaPath, "ROK.*", vexcfg::kRokIni, vexcfg::kRokSection, vexcfg::kRokLabelKey,
                      vexcfg::kNoYearLabel);
}

TYearPathParts SplitYearPath(std::string_view yearPath) {
  TYearPathParts parts;
  std::string rest(yearPath);
  // The year part is cut off before the agenda is searched for, so an "AGENDA." inside the year
  // part is never taken. Positions found in the uppercased copy are applied to the original, which
  // requires the uppercasing to keep one byte per byte. Example: "C:\\Data\\Agenda.001\\Rok.002\\"
  // gives YearDir "Rok.002", AgendaDir "Agenda.001" and DataDir "C:\\Data\\".
  if (const size_t p = Upper(rest).find("ROK."); p != std::string::npos) {
    parts.YearDir = WithoutTrailingSeparator(rest.substr(p));
    rest.erase(p);
  }
  if (const size_t p = Upper(rest).find("AGENDA."); p != std::string::npos) {
    parts.AgendaDir = WithoutTrailingSeparator(rest.substr(p));
    rest.erase(p);
  }
  parts.DataDir = rest;
  return parts;
}

void TLinkChoice::Preset(std::string_view yearPath) {
  if (yearPath.empty()) return;
  const TYearPathParts parts = SplitYearPath(yearPath);
  // SetDataPath first selects the first agenda. The year is then matched against the years of
  // whichever agenda ends up selected, so the agenda must be selected before the year.
  SetDataPath(parts.DataDir);
  if (const int a = FindDir(agendas_, parts.AgendaDir); a >= 0) SelectAgenda(a);
  if (const int y = FindDir(years_, parts.YearDir); y >= 0) SelectYear(y);
}

void TLinkChoice::SetDataPath(std::string_view dir) {
  dataPath_ = dir;
  agendas_ = ListAgendas(dataPath_);
  agenda_ = agendas_.empty() ? -1 : 0;
  FillYears();
}

void TLinkChoice::SelectAgenda(int index) {
  // An out-of-range index leaves the selection and the year list as they were.
  if (index < 0 || index >= static_cast<int>(agendas_.size())) return;
  agenda_ = index;
  FillYears();
}

void TLinkChoice::SelectYear(int index) {
  if (index >= 0 && index < static_cast<int>(years_.size())) year_ = index;
}

void TLinkChoice::FillYears() {
  years_.clear();
  // With no agenda selected the year list stays empty and year_ is -1.
  if (agenda_ >= 0) years_ = ListYears(SelectedAgendaPath());
  year_ = years_.empty() ? -1 : 0;
}

std::string TLinkChoice::SelectedAgendaDir() const {
  return agenda_ >= 0 ? agendas_[agenda_].Dir : std::string();
}

std::string TLinkChoice::SelectedYearDir() const { return year_ >= 0 ? years_[year_].Dir : std::string(); }

std::string TLinkChoice::SelectedAgendaPath() const {
  if (agenda_ < 0) return {};
  return vexcfg::WithTrailingBackslash(dataPath_) + agendas_[agenda_].Dir;
}

std::string TLinkChoice::SelectedYearPath() const {
  if (agenda_ < 0 || year_ < 0) return {};
  return vexcfg::WithTrailingBackslash(SelectedAgendaPath()) + years_[year_].Dir;
}

TLinkOutcome LinkToData(TLumoraConfig& cfg, TLinkUi& ui) {
  TLinkChoice choice;
  // The data path is stored as the dialog holds it, and the agenda and year as bare directory
  // names.
  if (ui.ExecuteLink(cfg.YearPath(), choice)) {
    cfg.SetDataPath(choice.DataPathText());
    cfg.SetAgendaDir(choice.SelectedAgendaDir());
    cfg.SetRokDir(choice.SelectedYearDir());
    return TLinkOutcome::Linked;
  }
  // A cancel keeps the old link only when the configuration reports its access file; otherwise the
  // caller treats the program as unlinked.
  return cfg.HasAccessFile() ? TLinkOutcome::Kept : TLinkOutcome::NotLinked;
}
