/*
 * Builds the link's paths by chaining the data path, the agenda directory and the year directory,
 * each ending in a backslash, and tests Vexal's marker files along them. LoadFrom and SaveTo
 * create a TIniFile on the stack and point ini_ at it only while the virtual Load or Save runs.
 * They set it back to null on return and on exception, so overrides reach the file only through
 * IniFile() during that call.
 */
#include "VexUtilCfg.h"

#include "Platform.h"

namespace vexcfg {

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

std::string WithTrailingBackslash(std::string_view path) {
  std::string s(path);
  // An empty path would become a lone backslash; SetDataPath keeps empty as empty for this reason.
  if (!EndsWithSeparator(s)) s += '\\';
  return s;
}

bool IsFile(const std::string& name) { return plat::FileExists(name) && !plat::IsDirectory(name); }

}  // namespace vexcfg

using namespace vexcfg;

std::string TVexUtilConfig::TIniFile::ReadString(std::string_view section, std::string_view key,
                                                 std::string_view deflt) const {
  return plat::IniRead(fileName_, section, key, deflt);
}

bool TVexUtilConfig::TIniFile::WriteString(std::string_view section, std::string_view key,
                                           std::string_view value) {
  std::string v(value);
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  return plat::IniWrite(fileName_, section, key, std::string_view(v));
}

void TVexUtilConfig::SetDataPath(std::string_view path) {
  dataPath_ = path.empty() ? std::string() : WithTrailingBackslash(path);
}

// With data path "D:\V\" and agenda "Agenda.001" this gives "D:\V\Agenda.001\"; with an empty data
// path the result is relative.
std::string TVexUtilConfig::AgendaPath() const { return WithTrailingBackslash(dataPath_ + agendaDir_); }

std::string TVexUtilConfig::YearPath() const { return WithTrailingBackslash(AgendaPath() + rokDir_); }

std::string TVexUtilConfig::AgendaCode() const {
  // The extension is what follows the last dot of the last path component.
  const size_t dot = agendaDir_.find_last_of(".\\/");
  if (dot == std::string::npos || agendaDir_[dot] != '.') return {};
  return agendaDir_.substr(dot + 1);
}

std::string TVexUtilConfig::CompanyName() const {
  return plat::IniRead(AgendaPath() + kAgendaIni, kAgendaSection, kAgendaNameKey, kNoCompanyName);
}

std::string TVexUtilConfig::YearLabel() const {
  return plat::IniRead(YearPath() + kRokIni, kRokSection, kRokLabelKey, kNoYearLabel);
}

bool TVexUtilConfig::HasAccessFile() const { return IsFile(dataPath_ + kAccessFile); }

bool TVexUtilConfig::HasAgendaFile() const { return IsFile(AgendaPath() + kAgendaIni); }

bool TVexUtilConfig::HasYearFile() const { return IsFile(YearPath() + kRokIni); }

bool TVexUtilConfig::IsLinked() const { return HasAccessFile() && HasAgendaFile() && HasYearFile(); }

bool TVexUtilConfig::LoadFrom(const std::string& file) {
  const bool existed = IsFile(file);
  TIniFile ini(file);
  ini_ = &ini;
  try {
    Load();
  } catch (...) {
    ini_ = nullptr;
    throw;
  }
  ini_ = nullptr;
  return existed;
}

bool TVexUtilConfig::SaveTo(const std::string& file) {
  TIniFile ini(file);
  ini_ = &ini;
  // Reset so that a failure from an earlier SaveTo is not reported again.
  writeFailed_ = false;
  try {
    Save();
  } catch (...) {
    ini_ = nullptr;
    throw;
  }
  ini_ = nullptr;
  return !writeFailed_;
}

void TVexUtilConfig::Save() {
  // Outside LoadFrom and SaveTo, ini_ is null and nothing is written.
  if (!ini_) return;
  // Each key is still tried after an earlier one fails; the failure is only noted for SaveTo's
  // result.
  if (!ini_->WriteString(kDirSection, kDataPathKey, dataPath_)) NoteWriteFailure();
  if (!ini_->WriteString(kDirSection, kAgendaDirKey, agendaDir_)) NoteWriteFailure();
  if (!ini_->WriteString(kDirSection, kRokDirKey, rokDir_)) NoteWriteFailure();
}

void TVexUtilConfig::Load() {
  if (!ini_) return;
  // Goes through SetDataPath so a loaded path gains its trailing backslash as a set one does; a
  // missing key reads as "" and stays empty.
  SetDataPath(ini_->ReadString(kDirSection, kDataPathKey, ""));
  agendaDir_ = ini_->ReadString(kDirSection, kAgendaDirKey, "");
  rokDir_ = ini_->ReadString(kDirSection, kRokDirKey, "");
}
