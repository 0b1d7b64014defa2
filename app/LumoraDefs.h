// The program's definitions: its one configuration object, its folders,
// "Lumora.ini", the texts shared by the application units, and the start-up
// sequence that the main window drives from its idle notification.
//
// Text convention for every app/ unit: strings inside the program are code
// page 1250 bytes, as Vexal's files and INI texts are. Czech literals are
// written in the source as three-digit octal escapes of their cp1250 bytes
// (octal, because "\x" would swallow a following hex digit such as the "e" of
// "ukon\350en"), with the UTF-8 text in a comment beside them; a test checks
// every such constant against plat::Utf8ToCp1250 of that text. Conversion to
// UTF-8 happens only at the edges (Qt widgets, command-line output).
//
// Paths keep the Windows form: "\" separators, directories with a trailing
// backslash. ProgramDir is held entirely in that form.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "VexUtilCfg.h"

// ---- Configuration ---------------------------------------------------------

// The link of TVexUtilConfig plus the logged-on user. UserName and KonfigName
// are never stored in an INI file.
class TLumoraConfig : public TVexUtilConfig {
 public:
  const std::string& UserName() const { return userName_; }
  void SetUserName(std::string_view name) { userName_ = name; }
  // Only the first 8 characters are significant where tables and file names
  // use it; the whole name is kept here.
  const std::string& KonfigName() const { return konfigName_; }
  void SetKonfigName(std::string_view name) { konfigName_ = name; }

 private:
  std::string userName_;
  std::string konfigName_;
};

// The program's single configuration, created on first use and destroyed at
// program end.
TLumoraConfig& LumoraConfig();

// ---- Program folders ---------------------------------------------------------

struct TProgramDirs {
  std::string Program;  // "Lumora.ini", "UserSkl", "SetpVars"
  std::string Tmp;      // Program + "Tmp\"   (work tables)
  std::string Brows;    // Program + "Brows\" (window placement, grid columns)
  // The three folders under a program folder given in any separator form.
  static TProgramDirs Under(std::string_view programDir);
};

// What decides the program folder. Environment values are as the operating
// system gives them (UTF-8); nullopt or empty = not set.
struct TProgramDirSources {
  std::string ExeDir;                      // plat::ExeDir(): code page 1250, trailing separator
  std::optional<std::string> LumoraHome;   // LUMORA_HOME
  std::optional<std::string> XdgDataHome;  // XDG_DATA_HOME
  std::optional<std::string> Home;         // HOME
  static TProgramDirSources FromProcess();
};

// LUMORA_HOME when set; else the executable's folder when a file can be
// created there; else $XDG_DATA_HOME/lumora (an absolute XDG_DATA_HOME only),
// else $HOME/.local/share/lumora. A chosen folder other than the executable's
// is created (with missing parents). A value that code page 1250 cannot hold
// is passed over, since every file name inside the program is cp1250. Falls
// back to the executable's folder when nothing else is usable. Result in the
// Windows form with a trailing backslash.
std::string ResolveProgramDir(const TProgramDirSources& src);

// The process's folders, resolved from the process on first use.
const TProgramDirs& ProgramDirs();
const std::string& ProgramDir();
const std::string& TmpDir();
const std::string& BrowsDir();
// Fixes the folders (program entry with a known folder, tests).
void SetProgramDir(std::string_view programDir);

// A path in the Windows form: "/" becomes "\"; directories get a trailing "\".
std::string ToWindowsDir(std::string_view dir);
// Creates a directory with its missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& dir);

// ---- "Lumora.ini" --------------------------------------------------------------

inline constexpr char kProgramIniName[] = "Lumora.ini";
// The link used when "Lumora.ini" does not exist.
inline constexpr char kDefaultDataPath[] = "C:\\Program Files\\ORVANT\\Vexal\\Data\\";
inline constexpr char kDefaultAgendaDir[] = "Agenda.001";
inline constexpr char kDefaultRokDir[] = "Rok.001";

// ProgramDir() + "Lumora.ini".
std::string ProgramIniFile();
void SetDefaultLink(TVexUtilConfig& cfg);
// Reads the link from iniFile when it exists (a missing key reads as empty),
// otherwise sets the defaults above. Returns whether the file existed.
bool LoadProgramConfig(TLumoraConfig& cfg, const std::string& iniFile);
// Writes the three keys; false when the file could not be written.
bool SaveProgramConfig(TLumoraConfig& cfg, const std::string& iniFile);

// The engine's page buffers: key "PageBuffers" in section "Engine", a whole
// number from kBFMinPageBuffers to kBFMaxPageBuffers (bfbase.h); a missing
// file or key, or an empty value, gives kBFDefaultPageBuffers. Anything else
// raises EAppError (kMsgBadPageBuffers + the value): a mistyped value must
// neither start the engine with a surprise size nor be silently replaced.
inline constexpr char kEngineSection[] = "Engine";
inline constexpr char kPageBuffersKey[] = "PageBuffers";
inline constexpr char kMsgBadPageBuffers[] =
    "Chybn\341 hodnota kl\355\350e PageBuffers v souboru Lumora.ini (cel\351 \350\355slo 8 a\236 "
    "16384): ";  // Chybná hodnota klíče PageBuffers v souboru Lumora.ini (celé číslo 8 až 16384):
int32_t ReadPageBuffers(const std::string& iniFile);
// The number a value stands for, nullopt when it is not one (no default).
std::optional<int32_t> ParsePageBuffers(std::string_view value);

// ---- Shared texts (code page 1250) ---------------------------------------------

inline constexpr char kAppTitle[] =
    "Vexal - stavy z\341sob na vybran\375ch skladech";  // Vexal - stavy zásob na vybraných skladech
inline constexpr char kDefaultKonfig[] = "Default";     // all warehouses
inline constexpr char kCaptionExit[] = "Program bude ukon\350en";  // Program bude ukončen
inline constexpr char kCaptionInfo[] = "Informace";
inline constexpr char kCaptionException[] = "Do\232lo k v\375jimce";  // Došlo k výjimce
inline constexpr char kMsgLinkNeeded[] =
    "Nyn\355 je nutno prov\351st propojen\355 s Vexal";  // Nyní je nutno provést propojení s Vexal
// Exit reasons.
inline constexpr char kExitPrefix[] = "D\371vod ukon\350en\355: ";  // Důvod ukončení:
inline constexpr char kInitErrorPrefix[] =
    "Do\232lo k chyb\354 p\370i inicializaci: ";  // Došlo k chybě při inicializaci:
inline constexpr char kMsgLinkNotSet[] =
    "Propojen\355 s Vexal nebylo spr\341vn\354 nastaveno!";  // Propojení s Vexal nebylo správně nastaveno!
inline constexpr char kMsgLoginCancelled[] =
    "U\236ivatel stornoval p\370ihl\341\232en\355!";  // Uživatel stornoval přihlášení!
inline constexpr char kMsgTooManyAttempts[] =
    "P\370ekro\350en maxim\341ln\355 po\350et pokus\371 o p\370ihl\341\232en\355!";  // Překročen maximální počet pokusů o přihlášení!
inline constexpr char kMsgNoStockRight[] =
    "Nem\341te p\370\355stupov\341 pr\341va k prohl\355\236en\355 skladov\375ch z\341sob!";  // Nemáte přístupová práva k prohlížení skladových zásob!

// The application's exception: a Czech message in code page 1250.
class EAppError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Start-up sequence ---------------------------------------------------------

// What the sequence needs from the main window and the units below it. The
// main window implements it; the work of each operation is its unit's.
class TStartupHost {
 public:
  virtual ~TStartupHost() = default;
  // Table layer: BFInit for shared network operation (mode 2), 255 slots; BFDone.
  virtual void InitTableLayer() = 0;
  virtual void DoneTableLayer() = 0;
  // Network registration. On success true and the station's position; on
  // failure false and the message for the result (becomes the exit reason).
  virtual bool RegisterStation(int& position, std::string& message) = 0;
  virtual void ReleaseStation(int position) = 0;
  virtual void WriteNetUser(int position) = 0;  // user name into the users list
  virtual void ClearNetUser(int position) = 0;  // the station's entry emptied
  virtual void AssignTables() = 0;
  // Steps; each may call TStartupSequence::SetExit instead of throwing.
  virtual void LinkToData() = 0;
  virtual void LoginUser() = 0;
  virtual void OpenDataView() = 0;
  virtual void CloseDataView() = 0;
  virtual void SaveSizes() = 0;
  virtual void AlignTotalsStrip() = 0;
  // Window side.
  virtual void ShowInfo(const std::string& text, const std::string& caption) = 0;
  virtual void ShowError(const std::string& text, const std::string& caption) = 0;
  virtual void CloseMainWindow() = 0;
};

// The main window's start-up state and the order of its steps. Runs on the UI
// thread only. Steps may run nested UI loops (modal dialogs) that call Idle
// again: a step's number is cleared before it runs, so none runs twice.
class TStartupSequence {
 public:
  enum TStep : unsigned char { StepNone = 0, StepLink = 1, StepLogin = 2, StepOpen = 3 };
  enum class TState { Created, Shown, Closed };

  // cfg is the configuration the steps work on; programDirs where
  // "Lumora.ini", "Tmp" and "Brows" lie.
  TStartupSequence(TStartupHost& host, TLumoraConfig& cfg, TProgramDirs programDirs);

  // Main window created: not registered, table layer up, nothing pending.
  void Create();
  // Main window shown: folders, "Lumora.ini" or defaults, closed view, and
  // registration when the link is complete; then the first step is pending.
  void Show();
  // Idle notification while the main window is visible: a pending exit wins
  // over a pending step; the totals strip is re-aligned last. Does nothing
  // before Show and after Close. No exception leaves the sequence: a step's
  // becomes the exit reason, any other is shown with ShowError.
  void Idle();
  // Main window closing: sizes, view, registration, users list, "Lumora.ini".
  // Every step runs even when an earlier one throws; the first exception's
  // message is then shown with ShowError, captioned "Došlo k výjimce".
  void Close();
  // Main window destroyed: table layer down.
  void Destroy();

  // A step asks the program to end; the next Idle shows the reason and closes.
  void SetExit(std::string reason);
  bool ExitPending() const { return exitPending_; }
  const std::string& ExitReason() const { return exitReason_; }

  TStep StartupStep() const { return step_; }
  // Re-login sets StepLogin; the next Idle logs on and reopens the view.
  void SetStartupStep(TStep step) { step_ = step; }
  int NetPosition() const { return netPosition_; }
  TState State() const { return state_; }
  // The open step has run in this run (placement is only saved after that).
  bool ViewOpenedOnce() const { return viewOpenedOnce_; }
  const TProgramDirs& Dirs() const { return dirs_; }

 private:
  void Register();
  void RunStep();
  // Runs f; an exception becomes the exit reason prefix + its message.
  template <class F>
  void Guarded(const char* prefix, F&& f);

  TStartupHost& host_;
  TLumoraConfig& cfg_;
  TProgramDirs dirs_;
  TState state_ = TState::Created;
  TStep step_ = StepNone;
  bool exitPending_ = false;
  std::string exitReason_;
  int netPosition_ = -1;
  bool viewOpenedOnce_ = false;
  bool tablesUp_ = false;
};
