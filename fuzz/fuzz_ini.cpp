// INI files from arbitrary bytes: reading, listing keys, writing and deleting
// keys and sections. Beyond "no crash": a successful write reads back as
// written, leaves every other key's value alone and is idempotent; a refused
// edit leaves the file byte for byte as it was.
#include <map>
#include <optional>
#include <utility>

#include "FuzzCommon.h"
#include "Platform.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// How a value written reads back: trimmed, one pair of matching quotes off.
std::string ReadBack(std::string_view v) {
  v = Trim(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Section names as a reader of the file would find them (first spelling).
std::vector<std::string> Sections(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of("\r\n", i);
    if (j == std::string::npos) j = text.size();
    std::string_view line = Trim(std::string_view(text).substr(i, j - i));
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      if (close != std::string_view::npos) out.emplace_back(Trim(line.substr(1, close - 1)));
    }
    i = j + 1;
  }
  return out;
}

using Snapshot = std::map<std::pair<std::string, std::string>, std::string>;

Snapshot Take(const std::string& file, const std::vector<std::string>& sections) {
  Snapshot s;
  for (const std::string& sec : sections)
    for (const std::string& k : plat::IniKeys(file, sec))
      s[{sec, k}] = plat::IniRead(file, sec, k, "\x01missing");
  return s;
}

}  // namespace

LUMORA_FUZZ_TARGET(Ini) {
  fuzz::Reader in(data, size);
  const std::string section = in.Short();
  const std::string key = in.Short();
  const std::string value = in.Short();
  const uint8_t op = in.U8() % 3;  // 0 write, 1 delete key, 2 delete section
  const std::string text = in.Rest();

  const std::string file = fuzz::ScratchDir() + "t.ini";
  FUZZ_CHECK(fuzz::WriteFile(file, text), "cannot write the INI file");
  const int fds = fuzz::OpenFdCount();

  const std::vector<std::string> sections = Sections(text);
  const Snapshot before = Take(file, sections);
  // Reading a name taken from the input must not fail in any way either.
  (void)plat::IniRead(file, section, key, "d");
  (void)plat::IniKeys(file, section);

  bool ok = false;
  if (op == 0) ok = plat::IniWrite(file, section, key, value);
  if (op == 1) ok = plat::IniWrite(file, section, key, std::nullopt);
  if (op == 2) ok = plat::IniDeleteSection(file, section);
  const std::string after = fuzz::ReadFile(file);
  FUZZ_CHECK(fuzz::OpenFdCount() == fds, "an INI call left a descriptor open");

  if (!ok) {
    FUZZ_CHECK(after == text, "a refused INI edit changed the file");
    return 0;
  }
  const std::string_view sec = Trim(section);
  const std::string_view k = Trim(key);
  if (op == 0)
    FUZZ_CHECK(plat::IniRead(file, section, key, "\x01missing") == ReadBack(value),
               "a written key does not read back");
  if (op == 1)
    FUZZ_CHECK(plat::IniRead(file, section, key, "\x01missing") == "\x01missing",
               "a deleted key still reads");
  if (op == 2) FUZZ_CHECK(plat::IniKeys(file, section).empty(), "a deleted section still has keys");

  for (const auto& [where, v] : before) {
    const bool sameSection = plat::Cp1250EqualNoCase(where.first, sec);
    if (sameSection && (op == 2 || plat::Cp1250EqualNoCase(where.second, k))) continue;
    FUZZ_CHECK(plat::IniRead(file, where.first, where.second, "\x01missing") == v,
               "an edit changed another key: [" + where.first + "] " + where.second);
  }

  // The same edit again changes nothing.
  if (op == 0) plat::IniWrite(file, section, key, value);
  if (op == 1) plat::IniWrite(file, section, key, std::nullopt);
  if (op == 2) plat::IniDeleteSection(file, section);
  FUZZ_CHECK(fuzz::ReadFile(file) == after, "a repeated INI edit changed the file");
  return 0;
}
