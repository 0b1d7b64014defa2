/*
 * Converts setting values to and from stored text by a one-letter type, and keeps them as records
 * keyed by configuration, section and name in one table slot. Configure sets the slot and key.
 * SelectSection opens the table and remembers the section, and pairs with ReleaseSection through a
 * stack of open results, so nested sections close only what they opened. Reads and writes seek the
 * record by its three key fields; the Get functions return their default when a read fails, and
 * the Set functions report whether the write succeeded.
 */
#include "LumoraSettings.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "LumoraTables.h"
#include "PREVDtTm.h"

// ---- Text forms ----------------------------------------------------------------------------

namespace {

template <class T>
const T* As(const TSettingValue& v) {
  return std::get_if<T>(&v);
}

std::string Quoted(std::string_view text, const char* msg) { return "'" + std::string(text) + msg; }

// Decimal integer in [lo, hi]; "" counts as 0.
int64_t ParseInteger(std::string_view text, int64_t lo, int64_t hi) {
  if (text.empty()) return 0;
  std::string_view t = text;
  // A lone "+" is kept and fails the parse, while "+12" parses as 12.
  if (t.size() > 1 && t[0] == '+') t.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // Trailing characters, overflow and values outside [lo, hi] all raise ESettingConvert, such as
  // "300" for a byte.
  if (ec != std::errc() || end != t.data() + t.size() || n < lo || n > hi)
    throw ESettingConvert(Quoted(text, kMsgNotInteger));
  return n;
}

long double ParseReal(std::string_view text) {
  std::string t(text);
  // A comma is taken as the decimal point, so "1,5" reads as 1.5.
  for (char& c : t)
    if (c == ',') c = '.';
  long double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Empty text is an error here, unlike in ParseInteger, where it gives 0.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw ESettingConvert(Quoted(text, kMsgNotNumber));
  return v;
}

template <class T>
std::string RealText(T v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // When the buffer is too small the text falls back to "0".
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

}  // namespace

bool SettingText(char letter, const TSettingValue& value, std::string& text) {
  switch (letter) {
    case 'B':
      if (auto b = As<bool>(value)) return text = *b ? "true" : "false", true;
      return false;
    case 'C':
      if (auto s = As<std::string>(value)) return text = *s, true;
      return false;
    case 'I':
    case 'L':
      if (auto i = As<int32_t>(value)) return text = std::to_string(*i), true;
      return false;
    case 'V':
      if (auto b = As<uint8_t>(value)) return text = std::to_string(*b), true;
      return false;
    case 'W':
      if (auto w = As<uint16_t>(value)) return text = std::to_string(*w), true;
      return false;
    case 'E':
      if (auto e = As<long double>(value)) return text = RealText(*e), true;
      return false;
    case 'D':
      if (auto d = As<TSettingDate>(value)) return text = DateText(d->day, '.'), true;
      return false;
    case 'T':
      if (auto t = As<TSettingTime>(value)) return text = TimeText(t->minutes, false, ':'), true;
      return false;
    default:  // R is read only; other letters are no setting types
      return false;
  }
}

// Unlike SettingText, this accepts R and reads it as a double. B takes only the exact words, and a
// number that does not parse throws ESettingConvert instead of returning false.
bool SettingFromText(char letter, std::string_view text, TSettingValue& value) {
  switch (letter) {
    case 'B':
      if (text == "true") return value = true, true;
      if (text == "false") return value = false, true;
      return false;
    case 'C': value = std::string(text); return true;
    case 'I':
    case 'L':
      value = static_cast<int32_t>(
          ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
      return true;
    case 'V': value = static_cast<uint8_t>(ParseInteger(text, 0, 255)); return true;
    case 'W': value = static_cast<uint16_t>(ParseInteger(text, 0, 65535)); return true;
    case 'E': value = ParseReal(text); return true;
    case 'R': value = static_cast<double>(ParseReal(text)); return true;
    case 'D': value = TSettingDate{ParseDate(text)}; return true;
    case 'T': value = TSettingTime{ParseTime(text)}; return true;
    default: return false;
  }
}

// ---- Store -----------------------------------------------------------------------------------

TSettingsStore& SettingsStore() {
  static TSettingsStore store;
  return store;
}

// The configuration name is cut to kSettingsKeyLen characters, so names that share that prefix
// share settings.
void TSettingsStore::Configure(TBFTable slot, std::string_view konfigName) {
  slot_ = slot;
  key_ = std::string(konfigName.substr(0, kSettingsKeyLen));
}

// The open result is pushed even when opening fails, so each SelectSection needs one
// ReleaseSection, which closes the table only if the open succeeded.
bool TSettingsStore::SelectSection(std::string_view section) {
  const bool ok = BFOpen(slot_) == 0;
  opened_.push_back(ok);
  if (ok) {
    const uint8_t idx = SetIndexByFields(slot_, {fld::kSetupVarsU, fld::kSekce, fld::kProm});
    // Without the three-field index, the table's first index is used instead.
    if (idx == kBFNoIndex) BFSetIdx(slot_, 0);
  }
  section_ = std::string(section.substr(0, kSettingsNameLen));
  return ok;
}

void TSettingsStore::ReleaseSection() {
  if (opened_.empty()) return;
  const bool opened = opened_.back();
  opened_.pop_back();
  if (opened) BFClose(slot_);
}

// A negative grade reports an error. Only a grade equal to the 7 passed in counts as found, and
// any other non-negative grade as not found.
bool TSettingsStore::Seek(std::string_view name, bool& error) {
  error = false;
  const int grade = BFSeek(slot_,
                           {TBFSeekValue::Str(key_), TBFSeekValue::Str(section_),
                            TBFSeekValue::Str(name.substr(0, kSettingsNameLen))},
                           7);
  if (grade < 0) {
    error = true;
    return false;
  }
  return grade == 7;
}

bool TSettingsStore::WriteSetting(std::string_view name, char letter, const TSettingValue& value) {
  // The write fails when the value does not match the letter or its text is longer than
  // kSettingsTextLen.
  if (!Selected()) return false;
  std::string text;
  if (!SettingText(letter, value, text) || text.size() > kSettingsTextLen) return false;
  bool error = false;
  const bool found = Seek(name, error);
  if (error) return false;
  try {
    // The record is filled before it is stored, so a failed write leaves no
    // half-made record behind.
    if (!found) BFClearBuffer(slot_);
    FieldByName(slot_, fld::kSetupVarsU).SetString(key_);
    FieldByName(slot_, fld::kSekce).SetString(section_);
    FieldByName(slot_, fld::kProm).SetString(name.substr(0, kSettingsNameLen));
    FieldByName(slot_, fld::kTyp).SetString(std::string(1, letter));
    FieldByName(slot_, fld::kStr).SetString(text);
  } catch (const EAppError&) {
    return false;  // not a settings table
  }
  // An existing record is overwritten and a new one appended; a negative result means failure.
  return (found ? BFPut(slot_) : BFAppend(slot_)) >= 0;
}

// Only the record's own type letter is accepted, except that an E read also takes an R record,
// converted below from double to long double.
bool TSettingsStore::ReadSetting(std::string_view name, char letter, TSettingValue& value) {
  if (!Selected()) return false;
  bool error = false;
  if (!Seek(name, error)) return false;
  std::string typ, text;
  try {
    typ = FieldByName(slot_, fld::kTyp).AsString();
    text = FieldByName(slot_, fld::kStr).AsString();
  } catch (const EAppError&) {
    return false;
  }
  // A type field that is empty or longer than one character is rejected.
  if (typ.size() != 1) return false;
  const char stored = typ[0];
  if (stored != letter && !(letter == 'E' && stored == 'R')) return false;
  TSettingValue v;
  // The conversion uses the stored letter. A text that does not parse throws ESettingConvert out
  // of ReadSetting.
  if (!SettingFromText(stored, text, v)) return false;
  if (auto d = std::get_if<double>(&v); d && letter == 'E') v = static_cast<long double>(*d);
  // value changes only on success, which lets the Get functions keep their default.
  value = std::move(v);
  return true;
}

// The default is placed in v first, so any failed read returns it. A successful C read always
// stores a string, so std::get finds one.
std::string TSettingsStore::GetString(std::string_view name, std::string_view deflt) {
  TSettingValue v = std::string(deflt);
  ReadSetting(name, 'C', v);
  return std::get<std::string>(v);
}

bool TSettingsStore::GetBool(std::string_view name, bool deflt) {
  TSettingValue v = deflt;
  ReadSetting(name, 'B', v);
  return std::get<bool>(v);
}

int32_t TSettingsStore::GetInt(std::string_view name, int32_t deflt) {
  TSettingValue v = deflt;
  ReadSetting(name, 'I', v);
  return std::get<int32_t>(v);
}

// A stored byte outside 0..255 makes ParseInteger throw rather than return the default.
uint8_t TSettingsStore::GetByte(std::string_view name, uint8_t deflt) {
  TSettingValue v = deflt;
  ReadSetting(name, 'V', v);
  return std::get<uint8_t>(v);
}

// The Set functions return false when no section is selected, the seek reports an error or the
// write fails.
bool TSettingsStore::SetString(std::string_view name, std::string_view value) {
  return WriteSetting(name, 'C', std::string(value));
}
bool TSettingsStore::SetBool(std::string_view name, bool value) { return WriteSetting(name, 'B', value); }
bool TSettingsStore::SetInt(std::string_view name, int32_t value) { return WriteSetting(name, 'I', value); }
bool TSettingsStore::SetByte(std::string_view name, uint8_t value) { return WriteSetting(name, 'V', value); }
