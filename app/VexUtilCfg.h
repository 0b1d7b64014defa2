// Where Vexal's data lie: the data directory, the agenda and the fiscal year
// the program is linked to, the paths made from them, the descriptive texts
// of agenda and year from Vexal's own INI files, and whether the link is
// complete.
//
// All strings are code page 1250 bytes, as Vexal keeps them (see LumoraDefs.h
// for how Czech literals are written). Paths keep the Windows form: "\" as
// separator and a trailing backslash on directories; platform/ maps them.
// Nothing here raises or reports an error: missing files and keys give the
// documented defaults.
#pragma once

#include <string>
#include <string_view>

class TVexUtilConfig {
 public:
  // The INI file a Load or Save works on; exists only while LoadFrom/SaveTo
  // runs, so descendants read and write their own keys through it.
  class TIniFile {
   public:
    explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
    const std::string& FileName() const { return fileName_; }
    std::string ReadString(std::string_view section, std::string_view key, std::string_view deflt) const;
    // Line breaks in the value would split it into forged keys; they are
    // written as spaces.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);

   private:
    std::string fileName_;
  };

  TVexUtilConfig() = default;
  TVexUtilConfig(const TVexUtilConfig&) = default;
  TVexUtilConfig& operator=(const TVexUtilConfig&) = default;
  virtual ~TVexUtilConfig() = default;

  // Empty stays empty; otherwise a trailing backslash is added unless the
  // path already ends with a separator ("\" or "/").
  void SetDataPath(std::string_view path);
  const std::string& DataPath() const { return dataPath_; }
  // Directory names only, such as "Agenda.001" and "Rok.001".
  void SetAgendaDir(std::string_view dir) { agendaDir_ = dir; }
  const std::string& AgendaDir() const { return agendaDir_; }
  void SetRokDir(std::string_view dir) { rokDir_ = dir; }
  const std::string& RokDir() const { return rokDir_; }

  // DataPath + AgendaDir, with a trailing backslash.
  std::string AgendaPath() const;
  // AgendaPath + RokDir, with a trailing backslash.
  std::string YearPath() const;
  // Extension of AgendaDir without the dot: "Agenda.001" -> "001", "AGENDA" -> "".
  std::string AgendaCode() const;
  // Read anew on every call (Vexal may rename the company meanwhile).
  std::string CompanyName() const;  // agenda.ini, or "<bez názvu>"
  std::string YearLabel() const;    // rok.ini, or "----"

  bool HasAccessFile() const;  // "pristup.dat" in DataPath
  bool HasAgendaFile() const;  // "agenda.ini" in AgendaPath
  bool HasYearFile() const;    // "rok.ini" in YearPath
  // All three, tested in that order; stops at the first missing one.
  bool IsLinked() const;

  // Runs Load on the file; returns whether the file existed. A missing file
  // reads as empty keys.
  bool LoadFrom(const std::string& file);
  // Runs Save on the file (created when missing); returns false when a key
  // could not be written. Callers of the start-up sequence ignore it.
  bool SaveTo(const std::string& file);

 protected:
  // Read or write the link in section "Directory" of IniFile().
  virtual void Save();
  virtual void Load();
  // The file of the running LoadFrom/SaveTo; null outside them.
  TIniFile* IniFile() const { return ini_; }
  // Set by Save when a write failed; reported by SaveTo.
  void NoteWriteFailure() { writeFailed_ = true; }

 private:
  TIniFile* ini_ = nullptr;
  bool writeFailed_ = false;
  std::string dataPath_;
  std::string agendaDir_;
  std::string rokDir_;
};

// Names and texts of Vexal's files that this unit reads (code page 1250).
namespace vexcfg {
inline constexpr char kAccessFile[] = "pristup.dat";
inline constexpr char kAgendaIni[] = "agenda.ini";
inline constexpr char kRokIni[] = "rok.ini";
inline constexpr char kAgendaSection[] = "\332daje o firm\354";   // Údaje o firmě
inline constexpr char kAgendaNameKey[] = "N\341zev-obchodn\355";  // Název-obchodní
inline constexpr char kNoCompanyName[] = "<bez n\341zvu>";        // <bez názvu>
inline constexpr char kRokSection[] = "Global";
inline constexpr char kRokLabelKey[] = "\332\350etn\355 rok";  // Účetní rok
inline constexpr char kNoYearLabel[] = "----";
// The program's own INI file keeps the link here.
inline constexpr char kDirSection[] = "Directory";
inline constexpr char kDataPathKey[] = "DataPath";
inline constexpr char kAgendaDirKey[] = "AgendaDir";
inline constexpr char kRokDirKey[] = "RokDir";

// A path ends with a separator ("\" or "/"; platform/ takes both).
bool EndsWithSeparator(std::string_view path);
// The path with a trailing backslash unless it already ends with a separator.
std::string WithTrailingBackslash(std::string_view path);
// A file that exists and is not a directory.
bool IsFile(const std::string& name);
}  // namespace vexcfg
