// The settings store: typed values in the settings table "SetpVars", one
// record per user configuration, section and name, each kept as a type
// letter and a text.
//
//   letter  value            text written                 read back
//   B       bool             "true" / "false"             anything else: not found
//   C       string           the string (cp1250)          the string
//   I, L    int32_t          decimal                      decimal; "" counts as 0
//   V       uint8_t          decimal                      as I, 0..255
//   W       uint16_t         decimal                      as I, 0..65535
//   E       long double      shortest text that reads     a real ("." or ",")
//                            back to the same value
//   R       double           (never written)              a real; also read for E
//   D       TSettingDate     dd.mm.yyyy, keywords for     the same
//                            relative dates
//   T       TSettingTime     hh:mm                        the same
//
// Callers bracket reads and writes with SelectSection / ReleaseSection.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "LumoraDefs.h"
#include "bfbase.h"

struct TSettingDate {
  uint16_t day = 0;  // day number
  bool operator==(const TSettingDate&) const = default;
};
struct TSettingTime {
  uint32_t minutes = 0;  // after midnight
  bool operator==(const TSettingTime&) const = default;
};

// A value of one of the letters above: B bool, C string, I and L int32_t,
// V uint8_t, W uint16_t, E long double, R double, D TSettingDate,
// T TSettingTime.
using TSettingValue = std::variant<bool, std::string, int32_t, uint8_t, uint16_t, long double, double,
                                   TSettingDate, TSettingTime>;

// A stored text that does not convert to the number its letter promises.
class ESettingConvert : public EAppError {
 public:
  using EAppError::EAppError;
};
// "'<text>' není platné celé číslo" / "... platné číslo"
inline constexpr char kMsgNotInteger[] =
    "' nen\355 platn\351 cel\351 \350\355slo";                              // ' není platné celé číslo
inline constexpr char kMsgNotNumber[] = "' nen\355 platn\351 \350\355slo";  // ' není platné číslo

// Lengths of the key fields.
inline constexpr size_t kSettingsKeyLen = 8;
inline constexpr size_t kSettingsNameLen = 20;
inline constexpr size_t kSettingsTextLen = 255;

class TSettingsStore {
 public:
  // Slot of the settings table and the user configuration whose values are
  // read and written (its first 8 characters). Until configured: slot 2 and
  // "Default".
  void Configure(TBFTable slot, std::string_view konfigName);
  TBFTable Slot() const { return slot_; }
  const std::string& Key() const { return key_; }
  const std::string& Section() const { return section_; }

  // Opens the settings table (re-opening it when it is open, which saves its
  // position, index and filter), makes the index on "SetupVarsU"+"Sekce"+
  // "Prom" current and remembers the section (first 20 characters). True when
  // the open succeeded. Nestable.
  bool SelectSection(std::string_view section);
  // Undoes the matching SelectSection: closes the table when that open
  // succeeded (restoring the state a re-open saved), else does nothing.
  void ReleaseSection();

  // Stores the value under (key, section, first 20 characters of name) and
  // replaces a value stored there before. False when no section is selected,
  // the value does not fit the letter (or is an R), its text is longer than
  // 255 characters, or the table refused the write.
  bool WriteSetting(std::string_view name, char letter, const TSettingValue& value);
  // True when a value of that letter (an R for an E) is stored under the
  // name and converted; value then holds it in the letter's alternative.
  // Otherwise false and value untouched. A stored text that is not a number
  // of the kind the letter needs raises ESettingConvert.
  bool ReadSetting(std::string_view name, char letter, TSettingValue& value);

  std::string GetString(std::string_view name, std::string_view deflt);
  bool GetBool(std::string_view name, bool deflt);
  int32_t GetInt(std::string_view name, int32_t deflt);
  uint8_t GetByte(std::string_view name, uint8_t deflt);
  bool SetString(std::string_view name, std::string_view value);
  bool SetBool(std::string_view name, bool value);
  bool SetInt(std::string_view name, int32_t value);
  bool SetByte(std::string_view name, uint8_t value);

 private:
  // Seeks the record of name; true when positioned on it. error is set when
  // the seek itself failed.
  bool Seek(std::string_view name, bool& error);
  bool Selected() const { return !opened_.empty() && opened_.back(); }

  TBFTable slot_ = 2;
  std::string key_ = "Default";
  std::string section_;
  std::vector<bool> opened_;  // one entry per SelectSection: did it open?
};

// The program's store, configured by the data view for the current user.
TSettingsStore& SettingsStore();

// SelectSection for the length of a scope.
class TSettingsSection {
 public:
  TSettingsSection(TSettingsStore& store, std::string_view section)
      : store_(store), ok_(store.SelectSection(section)) {}
  ~TSettingsSection() { store_.ReleaseSection(); }
  TSettingsSection(const TSettingsSection&) = delete;
  TSettingsSection& operator=(const TSettingsSection&) = delete;
  bool Ok() const { return ok_; }

 private:
  TSettingsStore& store_;
  bool ok_;
};

// Text form of a value for its letter, and back (exposed for tests).
// SettingText: false when the value does not fit the letter.
bool SettingText(char letter, const TSettingValue& value, std::string& text);
// SettingFromText: by the stored letter; false for a B text that is neither
// "true" nor "false" or an unknown letter; raises ESettingConvert as above.
bool SettingFromText(char letter, std::string_view text, TSettingValue& value);
