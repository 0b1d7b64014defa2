// Private-profile INI files as GetPrivateProfileString and
// WritePrivateProfileString treat them. The file is kept as bytes (code page
// 1250): a write replaces, inserts or removes single lines and leaves every
// other byte as it was.
//
// Reading rules: "[name]" starts a section (spaces inside the brackets are
// ignored); "key=value" is a key, split at the first "="; a line whose first
// non-blank character is ";" is a comment; any other line is ignored. Names
// compare case-insensitively in cp1250, values are trimmed of spaces and tabs
// and lose one pair of matching surrounding quotes. Of two sections or two
// keys with the same name the first one counts. No inline comments: "a=1 ;x"
// reads "1 ;x", as on Windows. Lines end with CR LF, LF or CR.
#include <algorithm>
#include <vector>

#include "PlatformInternal.h"

namespace plat {
namespace {

using detail::Fail;

constexpr int64_t kMaxIniSize = 16 * 1024 * 1024;  // far above any real INI file
constexpr int kBusyRetries = 100;                  // x 20 ms: another writer holds the file
constexpr uint32_t kBusySleepMs = 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

enum class Kind { Other, Section, Key };

struct Line {
  size_t start = 0, contentEnd = 0, end = 0;  // [contentEnd, end) is the line end
  Kind kind = Kind::Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key's value, trimmed, quotes kept
};

struct Doc {
  std::string data;
  std::vector<Line> lines;
  std::string eol = "\r\n";  // what the file uses; CR LF for a new file

  void Parse() {
    lines.clear();
    bool eolSeen = false;
    for (size_t i = 0; i < data.size();) {
      Line ln;
      ln.start = i;
      size_t j = data.find_first_of("\r\n", i);
      if (j == std::string::npos) j = data.size();
      ln.contentEnd = j;
      if (j < data.size()) {
        size_t k = (data[j] == '\r' && j + 1 < data.size() && data[j + 1] == '\n') ? j + 2 : j + 1;
        if (!eolSeen) {
          eol = data.substr(j, k - j);
          eolSeen = true;
        }
        j = k;
      }
      ln.end = j;
      Classify(ln);
      lines.push_back(ln);
      i = j;
    }
  }

  void Classify(Line& ln) const {
    std::string_view text = Trim(std::string_view(data).substr(ln.start, ln.contentEnd - ln.start));
    if (text.empty() || text[0] == ';') return;
    if (text[0] == '[') {
      size_t close = text.find(']');
      if (close != std::string_view::npos) {
        ln.kind = Kind::Section;
        ln.name = Trim(text.substr(1, close - 1));
        return;
      }
    }
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = Trim(text.substr(0, eq));
    if (key.empty()) return;
    ln.kind = Kind::Key;
    ln.name = key;
    ln.value = Trim(text.substr(eq + 1));
  }

  // First header of the section, or lines.size().
  size_t FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].kind == Kind::Section && Cp1250EqualNoCase(lines[i].name, section)) return i;
    return lines.size();
  }

  // One past the last line of the section whose header is at hdr.
  size_t SectionEnd(size_t hdr) const {
    size_t i = hdr + 1;
    while (i < lines.size() && lines[i].kind != Kind::Section) ++i;
    return i;
  }

  size_t FindKey(size_t hdr, std::string_view key) const {
    size_t end = SectionEnd(hdr);
    for (size_t i = hdr + 1; i < end; ++i)
      if (lines[i].kind == Kind::Key && Cp1250EqualNoCase(lines[i].name, key)) return i;
    return lines.size();
  }
};

std::string ValueOf(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  v = v.substr(0, v.find('\0'));  // the Windows call hands back a C string
  return std::string(v);
}

// Opens the file, waiting a while for another writer to finish with it.
Handle OpenRetrying(const std::string& file, bool update, bool create) {
  for (int attempt = 0;; ++attempt) {
    Handle h = update ? detail::OpenForUpdate(file, create) : FileOpen(file, true, true);
    if (h != kInvalidHandle) return h;
    uint32_t e = GetLastError();
    if ((e != kErrSharingViolation && e != kErrLockViolation) || attempt >= kBusyRetries) return h;
    Sleep(kBusySleepMs);
  }
}

bool ReadAll(Handle h, std::string* out) {
  int64_t size = 0;
  if (!FileSize(h, &size)) return false;
  if (size > kMaxIniSize) return Fail(kErrNotEnoughMemory);
  out->assign(static_cast<size_t>(size), '\0');
  uint32_t got = 0;
  if (size > 0 && !FileReadAt(h, 0, out->data(), static_cast<uint32_t>(size), &got)) return false;
  out->resize(got);
  return true;
}

// Loads the file for reading; false when it is missing or unreadable.
bool Load(const std::string& file, Doc* doc) {
  Handle h = OpenRetrying(file, false, false);
  if (h == kInvalidHandle) return false;
  bool ok = ReadAll(h, &doc->data);
  uint32_t err = GetLastError();
  FileClose(h);
  if (!ok) return Fail(err);
  doc->Parse();
  return true;
}

// Runs edit on the file's contents under an exclusive open and writes the
// result back when it differs. edit returns false to refuse (error set).
template <class Edit>
bool Update(const std::string& file, bool create, Edit edit) {
  Handle h = OpenRetrying(file, true, create);
  if (h == kInvalidHandle) {
    // Removing something from a file that does not exist changes nothing.
    return !create && GetLastError() == kErrFileNotFound;
  }
  Doc doc;
  bool ok = ReadAll(h, &doc.data);
  if (ok) {
    doc.Parse();
    std::string before = doc.data;
    ok = edit(doc);
    if (ok && doc.data != before) {
      uint32_t put = 0;
      int32_t pos = 0;
      ok = FileWriteAt(h, 0, doc.data.data(), static_cast<uint32_t>(doc.data.size()), &put) &&
           (put == doc.data.size() || Fail(kErrDiskFull)) &&
           FileSeek(h, static_cast<int32_t>(doc.data.size()), 0, &pos) && FileSetEnd(h);
    }
  }
  uint32_t err = GetLastError();
  FileClose(h);
  if (!ok) return Fail(err);
  return true;
}

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool ValidSection(std::string_view s) {
  return !Trim(s).empty() && !HasLineBreakOrNul(s) && s.find(']') == s.npos;
}

bool ValidKey(std::string_view k) {
  k = Trim(k);
  return !k.empty() && !HasLineBreakOrNul(k) && k.find('=') == k.npos && k[0] != ';' && k[0] != '[';
}

}  // namespace

std::string IniRead(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view deflt) {
  Doc doc;
  if (!Load(file, &doc)) return std::string(deflt);
  size_t hdr = doc.FindSection(Trim(section));
  if (hdr == doc.lines.size()) return std::string(deflt);
  size_t k = doc.FindKey(hdr, Trim(key));
  if (k == doc.lines.size()) return std::string(deflt);
  return ValueOf(doc.lines[k].value);
}

bool IniWrite(const std::string& file, std::string_view section, std::string_view key,
              std::optional<std::string_view> value) {
  // Line breaks would change the file's structure, not just this key.
  if (!ValidSection(section) || !ValidKey(key) || (value && HasLineBreakOrNul(*value)))
    return Fail(kErrInvalidParameter);
  section = Trim(section);
  key = Trim(key);
  return Update(file, value.has_value(), [&](Doc& doc) {
    std::string& d = doc.data;
    size_t hdr = doc.FindSection(section);
    if (hdr == doc.lines.size()) {
      if (!value) return true;
      std::string add;
      if (!d.empty() && doc.lines.back().contentEnd == doc.lines.back().end) add += doc.eol;
      add += "[" + std::string(section) + "]" + doc.eol;
      add += std::string(key) + "=" + std::string(*value) + doc.eol;
      d += add;
      return true;
    }
    size_t k = doc.FindKey(hdr, key);
    if (!value) {
      // Remove every line of the key in this section, last first, so that a
      // duplicate further down does not come to light.
      for (size_t i = doc.SectionEnd(hdr); i-- > hdr + 1;) {
        const Line& ln = doc.lines[i];
        if (ln.kind == Kind::Key && Cp1250EqualNoCase(ln.name, key)) d.erase(ln.start, ln.end - ln.start);
      }
      return true;
    }
    if (k != doc.lines.size()) {
      const Line& ln = doc.lines[k];
      std::string text = std::string(ln.name) + "=" + std::string(*value);  // keeps the key's spelling
      d.replace(ln.start, ln.contentEnd - ln.start, text);
      return true;
    }
    // New key: after the section's last non-blank line.
    size_t after = hdr;
    for (size_t i = hdr + 1; i < doc.SectionEnd(hdr); ++i)
      if (!Trim(std::string_view(d).substr(doc.lines[i].start, doc.lines[i].contentEnd - doc.lines[i].start))
               .empty())
        after = i;
    const Line& ln = doc.lines[after];
    std::string add;
    if (ln.contentEnd == ln.end) add += doc.eol;  // the file's last line had no line end
    add += std::string(key) + "=" + std::string(*value) + doc.eol;
    d.insert(ln.end, add);
    return true;
  });
}

bool IniDeleteSection(const std::string& file, std::string_view section) {
  if (!ValidSection(section)) return Fail(kErrInvalidParameter);
  section = Trim(section);
  return Update(file, false, [&](Doc& doc) {
    // Every section of that name goes, so no duplicate comes to light.
    for (size_t i = doc.lines.size(); i-- > 0;) {
      const Line& ln = doc.lines[i];
      if (ln.kind != Kind::Section || !Cp1250EqualNoCase(ln.name, section)) continue;
      size_t end = doc.SectionEnd(i);
      size_t to = end < doc.lines.size() ? doc.lines[end].start : doc.data.size();
      doc.data.erase(ln.start, to - ln.start);
    }
    return true;
  });
}

std::vector<std::string> IniKeys(const std::string& file, std::string_view section) {
  std::vector<std::string> keys;
  Doc doc;
  if (!Load(file, &doc)) return keys;
  size_t hdr = doc.FindSection(Trim(section));
  if (hdr == doc.lines.size()) return keys;
  for (size_t i = hdr + 1; i < doc.SectionEnd(hdr); ++i) {
    const Line& ln = doc.lines[i];
    if (ln.kind != Kind::Key) continue;
    bool dup = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return Cp1250EqualNoCase(k, ln.name); });
    if (!dup) keys.emplace_back(ln.name);
  }
  return keys;
}

}  // namespace plat
