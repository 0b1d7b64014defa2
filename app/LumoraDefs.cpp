#include "LumoraDefs.h"

#include <charconv>
#include <cstdlib>
#include <random>

#include "Platform.h"
#include "bfbase.h"

// ---- Configuration -----------------------------------------------------------

TLumoraConfig& LumoraConfig() {
  static TLumoraConfig config;
  return config;
}

// ---- Program folders ---------------------------------------------------------

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// An environment value usable as a cp1250 file name, or nullopt.
std::optional<std::string> Cp1250Value(const std::optional<std::string>& utf8) {
  if (!utf8 || utf8->empty()) return std::nullopt;
  std::string cp = plat::Utf8ToCp1250(*utf8);
  if (plat::Cp1250ToUtf8(cp) != *utf8) return std::nullopt;
  return cp;
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string s(dir);
  if (!s.empty() && !IsSep(s.back())) s += '/';
  s += name;
  return s;
}

// An installed build lies in a folder the user cannot write to; a file that
// can be created and deleted there tells. The name is random so that two
// stations starting at once do not meet.
bool CanCreateFileIn(std::string_view dir) {
  std::random_device rd;
  const std::string probe = Join(dir, ".lumora-probe-" + std::to_string(rd()) + std::to_string(rd()));
  plat::Handle h = plat::FileCreate(probe);
  if (h == plat::kInvalidHandle) return false;
  plat::FileClose(h);
  plat::FileDelete(probe);
  return true;
}

std::optional<TProgramDirs> gProgramDirs;

}  // namespace

std::string ToWindowsDir(std::string_view dir) {
  if (dir.empty()) return ".\\";
  std::string s(dir);
  for (char& c : s)
    if (c == '/') c = '\\';
  if (s.back() != '\\') s += '\\';
  return s;
}

bool ForceDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  std::string path;
  size_t i = 0;
  while (i < dir.size() && IsSep(dir[i])) {
    path += '/';
    ++i;
  }
  while (i < dir.size()) {
    size_t j = i;
    while (j < dir.size() && !IsSep(dir[j])) ++j;
    const std::string_view comp(dir.data() + i, j - i);
    path += comp;
    if (!comp.empty() && comp != "." && comp != ".." && !plat::IsDirectory(path)) {
      if (!plat::CreateDir(path) && !plat::IsDirectory(path)) return false;
    }
    if (j < dir.size()) path += '/';
    i = j + 1;
  }
  return plat::IsDirectory(dir);
}

TProgramDirs TProgramDirs::Under(std::string_view programDir) {
  TProgramDirs d;
  d.Program = ToWindowsDir(programDir);
  d.Tmp = d.Program + "Tmp\\";
  d.Brows = d.Program + "Brows\\";
  return d;
}

TProgramDirSources TProgramDirSources::FromProcess() {
  TProgramDirSources s;
  s.ExeDir = plat::ExeDir();
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  s.LumoraHome = env("LUMORA_HOME");
  s.XdgDataHome = env("XDG_DATA_HOME");
  s.Home = env("HOME");
  return s;
}

std::string ResolveProgramDir(const TProgramDirSources& src) {
  if (auto home = Cp1250Value(src.LumoraHome)) {
    ForceDirectories(*home);  // a failure shows later as a file that cannot be written
    return ToWindowsDir(*home);
  }
  if (!src.ExeDir.empty() && CanCreateFileIn(src.ExeDir)) return ToWindowsDir(src.ExeDir);

  std::optional<std::string> base;
  if (auto xdg = Cp1250Value(src.XdgDataHome); xdg && IsSep(xdg->front())) {
    base = *xdg;  // relative values are to be ignored
  } else if (auto home = Cp1250Value(src.Home)) {
    base = Join(Join(*home, ".local"), "share");
  }
  if (base) {
    const std::string dir = Join(*base, "lumora");
    if (ForceDirectories(dir)) return ToWindowsDir(dir);
  }
  return ToWindowsDir(src.ExeDir);
}

const TProgramDirs& ProgramDirs() {
  if (!gProgramDirs) gProgramDirs = TProgramDirs::Under(ResolveProgramDir(TProgramDirSources::FromProcess()));
  return *gProgramDirs;
}

const std::string& ProgramDir() { return ProgramDirs().Program; }
const std::string& TmpDir() { return ProgramDirs().Tmp; }
const std::string& BrowsDir() { return ProgramDirs().Brows; }

void SetProgramDir(std::string_view programDir) { gProgramDirs = TProgramDirs::Under(programDir); }

// ---- "Lumora.ini" --------------------------------------------------------------

std::string ProgramIniFile() { return ProgramDir() + kProgramIniName; }

void SetDefaultLink(TVexUtilConfig& cfg) {
  cfg.SetDataPath(kDefaultDataPath);
  cfg.SetAgendaDir(kDefaultAgendaDir);
  cfg.SetRokDir(kDefaultRokDir);
}

bool LoadProgramConfig(TLumoraConfig& cfg, const std::string& iniFile) {
  if (vexcfg::IsFile(iniFile)) return cfg.LoadFrom(iniFile);
  SetDefaultLink(cfg);
  return false;
}

bool SaveProgramConfig(TLumoraConfig& cfg, const std::string& iniFile) { return cfg.SaveTo(iniFile); }

std::optional<int32_t> ParsePageBuffers(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  if (n < kBFMinPageBuffers || n > kBFMaxPageBuffers) return std::nullopt;
  return static_cast<int32_t>(n);
}

int32_t ReadPageBuffers(const std::string& iniFile) {
  const std::string value = plat::IniRead(iniFile, kEngineSection, kPageBuffersKey, "");
  if (value.find_first_not_of(" \t") == std::string::npos) return kBFDefaultPageBuffers;
  if (auto n = ParsePageBuffers(value)) return *n;
  throw EAppError(std::string(kMsgBadPageBuffers) + value);
}

// ---- Start-up sequence ---------------------------------------------------------

namespace {
constexpr char kUnknownError[] = "nezn\341m\341 chyba";  // neznámá chyba
}

TStartupSequence::TStartupSequence(TStartupHost& host, TLumoraConfig& cfg, TProgramDirs programDirs)
    : host_(host), cfg_(cfg), dirs_(std::move(programDirs)) {}

template <class F>
void TStartupSequence::Guarded(const char* prefix, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    SetExit(prefix + std::string(e.what()));
  } catch (...) {
    SetExit(prefix + std::string(kUnknownError));
  }
}

void TStartupSequence::SetExit(std::string reason) {
  exitReason_ = std::move(reason);
  exitPending_ = true;
}

void TStartupSequence::Create() {
  netPosition_ = -1;
  // The engine's size is fixed when the table layer starts, before anything
  // else of "Lumora.ini" is read. A bad value ends the program with its
  // reason; the table layer still starts (with the default) so that closing
  // runs as always.
  std::string badSetting;
  try {
    BFPageBuffers = ReadPageBuffers(dirs_.Program + kProgramIniName);
  } catch (const EAppError& e) {
    BFPageBuffers = kBFDefaultPageBuffers;
    badSetting = e.what();
  }
  host_.InitTableLayer();
  tablesUp_ = true;
  exitPending_ = false;
  step_ = StepNone;
  if (!badSetting.empty()) SetExit(kExitPrefix + badSetting);
}

void TStartupSequence::Register() {
  netPosition_ = -1;
  int position = -1;
  std::string message;
  if (host_.RegisterStation(position, message) && position != -1) netPosition_ = position;
  else SetExit(std::move(message));
}

void TStartupSequence::Show() {
  if (state_ != TState::Created) return;  // a window shown again starts nothing
  state_ = TState::Shown;
  // One level each; a failure surfaces later when the work table cannot be made.
  plat::CreateDir(dirs_.Tmp);
  plat::CreateDir(dirs_.Brows);
  LoadProgramConfig(cfg_, dirs_.Program + kProgramIniName);
  // Nothing may escape into the UI loop here, and a failed registration or
  // table assignment must not leave the window waiting for nothing.
  Guarded(kExitPrefix, [&] {
    host_.CloseDataView();
    if (cfg_.IsLinked()) {
      if (!exitPending_) {
        Register();
        host_.AssignTables();
      }
      step_ = StepLogin;
    } else {
      step_ = StepLink;
    }
  });
}

void TStartupSequence::RunStep() {
  switch (step_) {
    case StepLink:
      step_ = StepNone;
      host_.ShowInfo(kMsgLinkNeeded, kCaptionInfo);
      host_.LinkToData();
      if (!exitPending_) {
        Register();
        host_.AssignTables();
      }
      step_ = StepLogin;
      break;
    case StepLogin:
      step_ = StepNone;
      host_.LoginUser();
      if (!exitPending_ && netPosition_ != -1) host_.WriteNetUser(netPosition_);
      step_ = StepOpen;
      break;
    case StepOpen:
      step_ = StepNone;
      viewOpenedOnce_ = true;
      host_.OpenDataView();
      break;
    case StepNone: break;
  }
}

void TStartupSequence::Idle() {
  if (state_ != TState::Shown) return;
  try {
    if (exitPending_) {
      exitPending_ = false;
      step_ = StepNone;
      host_.ShowInfo(exitReason_, kCaptionExit);
      host_.CloseMainWindow();
      if (state_ != TState::Shown) return;  // closed right away: nothing left to align
    }
  } catch (const std::exception& e) {
    host_.ShowError(e.what(), kCaptionException);
  } catch (...) {
    host_.ShowError(kUnknownError, kCaptionException);
  }
  Guarded(kExitPrefix, [&] { RunStep(); });
  try {
    host_.AlignTotalsStrip();
  } catch (const std::exception& e) {
    host_.ShowError(e.what(), kCaptionException);
  } catch (...) {
    host_.ShowError(kUnknownError, kCaptionException);
  }
}

void TStartupSequence::Close() {
  const bool wasShown = state_ == TState::Shown;
  state_ = TState::Closed;
  // Closed before it was ever shown: "Lumora.ini" was not read, so writing
  // it would replace the user's link with empty values.
  if (!wasShown) return;
  std::string firstError;
  bool failed = false;
  auto run = [&](auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      if (!failed) firstError = e.what();
      failed = true;
    } catch (...) {
      if (!failed) firstError = kUnknownError;
      failed = true;
    }
  };
  // Before the view was first opened the placement stores are not yet set
  // for a user; saving then would overwrite the "Default" files.
  if (viewOpenedOnce_) run([&] { host_.SaveSizes(); });
  run([&] { host_.CloseDataView(); });
  if (netPosition_ != -1) run([&] { host_.ReleaseStation(netPosition_); });
  if (netPosition_ != -1) run([&] { host_.ClearNetUser(netPosition_); });
  netPosition_ = -1;
  SaveProgramConfig(cfg_, dirs_.Program + kProgramIniName);
  if (failed) run([&] { host_.ShowError(firstError, kCaptionException); });
}

void TStartupSequence::Destroy() {
  if (!tablesUp_) return;
  tablesUp_ = false;
  try {
    host_.DoneTableLayer();
  } catch (...) {
    // Process end: nothing is left to tell.
  }
}
