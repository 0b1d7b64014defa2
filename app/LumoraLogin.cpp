/*
 * Handles logging on against the "Pristup" table. The seed is read from the INI file, the typed
 * password is XOR-scrambled with it, and the scrambled bytes are looked up either through the
 * "Password" index or by a full scan. The user's name, configuration and rights are then taken
 * from the matching record. Each copy of a password is wiped through TSecretGuard or WipeSecret.
 * BuildPermittedWarehouses collects the warehouse numbers of the user's configuration from
 * "UserSkl" in the same way: an index seek when the index exists, else a scan.
 */
#include "LumoraLogin.h"

#include <charconv>

#include "CZCnvStr.h"
#include "LumoraTables.h"
#include "Platform.h"

// ---- Password scrambling --------------------------------------------------------------------

namespace {

// Only spaces and tabs are removed.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

std::optional<uint8_t> ParseSeed(std::string_view v) {
  int base = 10;
  // A prefix needs at least one digit after it. The whole rest must parse, so "12a" and "256" are
  // rejected, while "0x1F" gives 31 and "$ff" gives 255.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    v.remove_prefix(2);
    base = 16;
  } else if (v.size() > 1 && v[0] == '$') {
    v.remove_prefix(1);
    base = 16;
  }
  unsigned n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  if (ec != std::errc() || end != v.data() + v.size() || n > 255) return std::nullopt;
  return static_cast<uint8_t>(n);
}

}  // namespace

uint8_t ReadPasswordSeed(const std::string& iniFile) {
  const std::string value = Trim(plat::IniRead(iniFile, kLoginSection, kPasswordSeedKey, ""));
  if (value.empty()) return kDefaultPasswordSeed;
  if (auto seed = ParseSeed(value)) return *seed;
  // The offending value is appended to the message.
  throw EAppError(std::string(kMsgBadPasswordSeed) + value);
}

std::string ScramblePassword(std::string_view text, uint8_t seed) {
  if (text.size() > 255) text = text.substr(0, 255);
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // The key wraps modulo 256: with seed 250, byte 10 uses key 4.
    const auto key = static_cast<uint8_t>(seed + i);
    out[i] = static_cast<char>(static_cast<uint8_t>(text[i]) ^ key);
  }
  return out;
}

void WipeSecret(std::string& s) {
  // Writing through a volatile pointer keeps the zeroing stores from being dropped as dead before
  // clear.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// ---- Login --------------------------------------------------------------------------------------

namespace {

// Wipes a secret when the scope ends, also on an exception.
struct TSecretGuard {
  // Holds a reference, so the string must be declared before its guard and outlive it.
  std::string& s;
  ~TSecretGuard() { WipeSecret(s); }
};

// Positions "Pristup" on the first record, in the order of the "Password"
// index, whose stored password is exactly `scrambled`. Without that index
// the table is searched in record order.
bool FindPassword(uint8_t passwordIndex, const TBFField& password, const std::string& scrambled) {
  const TBFTable t = kTabPristup;
  const size_t size = static_cast<size_t>(password.Size());
  // A scrambled text longer than the field can never equal a stored value.
  if (scrambled.size() > size) return false;  // the field could not hold it
  auto exact = [&] {
    std::string stored = password.AsString();
    const bool same = stored == scrambled;
    WipeSecret(stored);
    return same;
  };
  if (passwordIndex == kBFNoIndex) {
    // On success the table is left on the matching record, and LoginUser reads the user's fields
    // from there.
    for (int r = BFTop(t); r == 0; r = BFNext(t)) {
      if (exact()) return true;
    }
    return false;
  }
  // Only an exact seek grade continues. The walk then starts from the record the seek found (r =
  // 0) and checks exact bytes first on each record.
  if (BFSeekKey(t, TBFSeekValue::Str(scrambled)) != kBFMatchExact) return false;
  // Entries with the same collation key lie together; one of them may hold
  // the exact bytes.
  std::string wanted = CzKey(scrambled, size);
  TSecretGuard wipeWanted{wanted};
  for (int r = 0; r == 0; r = BFNext(t)) {
    if (exact()) return true;
    std::string stored = password.AsString();
    const bool sameKey = CzKey(stored, size) == wanted;
    WipeSecret(stored);
    // The walk stops at the first record whose collation key differs from the wanted one, so only
    // the run of equal keys is examined.
    if (!sameKey) return false;
  }
  return false;
}

}  // namespace

TLoginResult LoginUser(TLumoraConfig& cfg, TLoginUi& ui, uint8_t seed) {
  if (BFOpen(kTabPristup) != 0) throw EAppError(kMsgCannotOpenAccess);
  // Closes "Pristup" on every return and also when an exception leaves.
  TBFCloser close(BFTables({kTabPristup}));

  const uint8_t passwordIndex = SetIndexByFields(kTabPristup, {fld::kPassword});
  const TBFField password = FieldByName(kTabPristup, fld::kPassword);

  TLoginResult res;
  for (int attempt = 1;; ++attempt) {
    // The count is read again for each attempt.
    const int32_t count = BFRecCount(kTabPristup);
    // A count that fails must not pass for an empty table, which logs on
    // without a password.
    if (count < 0) throw EAppError(kMsgCannotOpenAccess);
    if (count == 0) {
      cfg.SetUserName(kNoNameUser);
      cfg.SetKonfigName(kDefaultKonfig);
      res.Outcome = TLoginOutcome::NoPasswordTable;
      // ChangeAgendaAction stays nullopt here, so the window keeps its current state.
      res.AccessRightsAction = false;
      return res;
    }

    std::string typed;
    TSecretGuard wipeTyped{typed};
    // Attempts counts the dialog showing even when it is then cancelled.
    ++res.Attempts;
    if (!ui.AskPassword(typed)) {
      res.Outcome = TLoginOutcome::Cancelled;
      res.ExitReason = kMsgLoginCancelled;
      return res;
    }
    std::string scrambled = ScramblePassword(typed, seed);
    TSecretGuard wipeScrambled{scrambled};
    // The plain text is wiped as soon as its scrambled form exists; its guard wipes it again at
    // the end of the iteration.
    WipeSecret(typed);

    if (FindPassword(passwordIndex, password, scrambled)) {
      cfg.SetUserName(FieldByName(kTabPristup, fld::kJmeno).AsString());
      cfg.SetKonfigName(FieldByName(kTabPristup, fld::kKonfigName).AsString());
      // UserName and KonfigName are set before the stock right is checked, so NoStockRight also
      // leaves them filled.
      const bool noStock = FieldByName(kTabPristup, fld::kZasoby).AsString() == "N";
      res.AccessRightsAction = FieldByName(kTabPristup, fld::kPristupova).AsString() == "A";
      res.ChangeAgendaAction = FieldByName(kTabPristup, fld::kZmenAgenda).FirstByte() != 0;
      if (noStock) {
        res.Outcome = TLoginOutcome::NoStockRight;
        res.ExitReason = kMsgNoStockRight;
      } else {
        res.Outcome = TLoginOutcome::LoggedOn;
      }
      return res;
    }
    // The third wrong password ends the loop without a message box; the first two show
    // kMsgWrongPassword and ask again.
    if (attempt >= 3) {
      res.Outcome = TLoginOutcome::TooManyAttempts;
      res.ExitReason = kMsgTooManyAttempts;
      return res;
    }
    ui.ShowInfo(kMsgWrongPassword, kCaptionInfo);
  }
}

TLoginResult LoginUser(TLumoraConfig& cfg, TLoginUi& ui) {
  // A bad seed raises its error before "Pristup" is opened.
  return LoginUser(cfg, ui, ReadPasswordSeed(ProgramIniFile()));
}

// ---- Permitted warehouses -------------------------------------------------------------------

bool IsDefaultKonfig(std::string_view konfigName) { return konfigName == kDefaultKonfig; }

bool WarehousePermitted(std::string_view konfigName, const TPermittedWarehouses& list, int32_t w) {
  if (IsDefaultKonfig(konfigName)) return true;
  // Compared as decimal text, so w = 5 matches "5" but not "05"; the list is built with
  // std::to_string, which writes the same form.
  const std::string text = std::to_string(w);
  for (const std::string& s : list) {
    if (s == text) return true;
  }
  return false;
}

void BuildPermittedWarehouses(const TLumoraConfig& cfg, TPermittedWarehouses& list) {
  // For "Default" the list is not cleared and keeps whatever it held.
  if (IsDefaultKonfig(cfg.KonfigName())) return;
  list.clear();
  if (BFOpen(kTabUserSkl) != 0) throw EAppError(kMsgCannotOpenAccess);
  TBFCloser close(BFTables({kTabUserSkl}));

  const std::string agenda = cfg.AgendaCode();
  // A KonfigName shorter than 8 characters is taken whole.
  const std::string konfig = cfg.KonfigName().substr(0, 8);
  const TBFField fAgenda = FieldByName(kTabUserSkl, fld::kAgenda);
  const TBFField fKonfig = FieldByName(kTabUserSkl, fld::kKonfigName);
  const TBFField fSklad = FieldByName(kTabUserSkl, fld::kSklad);
  auto isMine = [&] { return fAgenda.AsString() == agenda && fKonfig.AsString() == konfig; };
  auto add = [&] { list.push_back(std::to_string(fSklad.AsInt())); };

  const uint8_t idx = SetIndexByFields(kTabUserSkl, {fld::kAgenda, fld::kKonfigName});
  if (idx == kBFNoIndex) {
    for (int r = BFTop(kTabUserSkl); r == 0; r = BFNext(kTabUserSkl)) {
      if (isMine()) add();
    }
    return;
  }
  const int grade = BFSeekFirst(kTabUserSkl, {TBFSeekValue::Str(agenda), TBFSeekValue::Str(konfig)});
  // A grade of zero or below means no matching record, and the list stays empty.
  if (grade <= 0) return;
  // The index compares through the Czech collation, where "SKLAD" and
  // "Sklad" are one key and their records interleave: walk the whole run of
  // equal keys and take the exact matches.
  const std::string agendaKey = CzKey(agenda, static_cast<size_t>(fAgenda.Size()));
  const std::string konfigKey = CzKey(konfig, static_cast<size_t>(fKonfig.Size()));
  // Starts on the record the seek found and leaves at the first one whose keys differ from the
  // wanted ones.
  for (int r = 0; r == 0; r = BFNext(kTabUserSkl)) {
    if (CzKey(fAgenda.AsString(), static_cast<size_t>(fAgenda.Size())) != agendaKey ||
        CzKey(fKonfig.AsString(), static_cast<size_t>(fKonfig.Size())) != konfigKey)
      break;
    if (isMine()) add();
  }
}
