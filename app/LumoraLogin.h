// Logging on with Vexal's own passwords: the password loop over the
// access-rights table "Pristup", the user's rights, and the warehouses the
// user's configuration may see in the current agenda ("UserSkl").
//
// The password dialog and the message box are reached through TLoginUi, so
// the window supplies them and tests script them. Passwords are never
// written anywhere: the typed text and its scrambled form are wiped once the
// lookup is done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraDefs.h"

// ---- Texts (code page 1250) -----------------------------------------------------------

inline constexpr char kMsgCannotOpenAccess[] =
    "Nelze otev\370\355t datab\341zi s p\370\355stupov\375mi pr\341vy!";  // Nelze otevřít databázi s přístupovými právy!
inline constexpr char kMsgWrongPassword[] =
    "Zadan\351 heslo je chybn\351! Zadejte pros\355m znovu.";  // Zadané heslo je chybné! Zadejte prosím znovu.
inline constexpr char kNoNameUser[] = "U\236ivatel beze jm\351na";  // Uživatel beze jména
inline constexpr char kPwdCaption[] =
    "Ov\354\370en\355 p\370\355stupov\375ch pr\341v";  // Ověření přístupových práv
inline constexpr char kPwdReasonLogin[] = "P\370ihl\341\232en\355 do programu";  // Přihlášení do programu
inline constexpr char kPwdReasonRelogin[] = "P\370ehl\341\232en\355 u\236ivatele";  // Přehlášení uživatele
inline constexpr char kPwdPrompt[] =
    "Zadejte pros\355m heslo, kter\351 pou\236\355v\341te k p\370ihl\341\232en\355 do Vexal.";  // Zadejte prosím heslo, které používáte k přihlášení do Vexal.
// "Lumora.ini" holds a seed that cannot be used: the value follows.
inline constexpr char kMsgBadPasswordSeed[] =
    "Chybn\341 hodnota kl\355\350e PasswordSeed v souboru Lumora.ini: ";  // Chybná hodnota klíče PasswordSeed v souboru Lumora.ini:

// ---- Password scrambling ----------------------------------------------------------------

// The one-byte seed of the scrambling is a setting of the program: key
// "PasswordSeed" in section "Login" of "Lumora.ini", a number 0..255 in
// decimal, "0x" hex or "$" hex. It must equal the seed with which Vexal
// stored the passwords of the installation.
inline constexpr char kLoginSection[] = "Login";
inline constexpr char kPasswordSeedKey[] = "PasswordSeed";
inline constexpr uint8_t kDefaultPasswordSeed = 0x5C;

// The seed from iniFile; kDefaultPasswordSeed when the file or the key is
// missing or empty. A value that is not a number 0..255 raises EAppError
// (kMsgBadPasswordSeed + the value), so a mistyped seed is not mistaken for
// wrong passwords.
uint8_t ReadPasswordSeed(const std::string& iniFile);

// Byte k (1-based) of the result is byte k of text XOR (seed + k - 1) mod
// 256; the text is code page 1250 bytes and at most 255 of them are used.
std::string ScramblePassword(std::string_view text, uint8_t seed);

// Overwrites the bytes of s before clearing it, so no copy of a password
// outlives its use in freed memory.
void WipeSecret(std::string& s);

// ---- Login ----------------------------------------------------------------------------------

// What the login needs from the window.
class TLoginUi {
 public:
  virtual ~TLoginUi() = default;
  // The password dialog: empties and focuses the edit, returns false when
  // cancelled. password receives the typed text in code page 1250.
  virtual bool AskPassword(std::string& password) = 0;
  // An information box.
  virtual void ShowInfo(const std::string& text, const std::string& caption) = 0;
};

enum class TLoginOutcome {
  LoggedOn,         // a user's record was found and the user may view stock
  NoPasswordTable,  // "Pristup" is empty: anonymous user, configuration "Default"
  Cancelled,        // the dialog was cancelled
  TooManyAttempts,  // three wrong passwords
  NoStockRight,     // the user's "Zasoby" is "N"
};

struct TLoginResult {
  TLoginOutcome Outcome = TLoginOutcome::Cancelled;
  // Non-empty when the program must end: the exit reason (Lumora texts).
  std::string ExitReason;
  // New enabled states of the actions "Přístupová práva" and "Vybrat
  // agenda"; nullopt = keep the state they have.
  std::optional<bool> AccessRightsAction;
  std::optional<bool> ChangeAgendaAction;
  int Attempts = 0;  // passwords asked for
};

// The login loop. Opens "Pristup" (slot 14, assigned by AssignTables),
// raising EAppError kMsgCannotOpenAccess when that fails, and closes it again
// on every way out. Sets cfg's UserName and KonfigName when a user is found
// (also for NoStockRight) or the table is empty.
//
// A password matches only a record whose stored "Password" holds exactly the
// scrambled bytes: the index seek compares through the Czech collation (case
// and accents folded, values cut to the field), so its match is checked byte
// for byte and the next records with an equal collation key are tried too.
TLoginResult LoginUser(TLumoraConfig& cfg, TLoginUi& ui, uint8_t seed);
// The same with the seed of the program's "Lumora.ini".
TLoginResult LoginUser(TLumoraConfig& cfg, TLoginUi& ui);

// ---- Permitted warehouses ------------------------------------------------------------------

// Decimal numbers of the warehouses the current configuration may see in the
// current agenda. Consulted only while KonfigName is not exactly "Default".
using TPermittedWarehouses = std::vector<std::string>;

// KonfigName is exactly "Default" (all warehouses).
bool IsDefaultKonfig(std::string_view konfigName);
// Warehouse w may be shown: "Default", or its decimal number is in the list.
bool WarehousePermitted(std::string_view konfigName, const TPermittedWarehouses& list, int32_t w);

// For "Default" nothing happens. Otherwise the list is emptied and filled
// with the "Sklad" of every "UserSkl" record whose "Agenda" is the link's
// agenda code and whose "KonfigName" is the first 8 characters of cfg's
// KonfigName (both compared exactly). Raises EAppError kMsgCannotOpenAccess
// when "UserSkl" cannot be opened.
void BuildPermittedWarehouses(const TLumoraConfig& cfg, TPermittedWarehouses& list);
