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
// reads "1 ;x", as on Windows. Lines end with CR LF, LF or CR. A default
// value loses its trailing spaces, as the Windows call documents.
//
// Unicode files: a file that begins with the UTF-16LE byte-order mark is
// text in UTF-16, as Windows takes it. It is edited as UTF-8 in memory (names
// compared after conversion to cp1250, as the ANSI calls compare them) and
// written back as UTF-16LE with its mark; the caller's cp1250 names and
// values are converted at the call. A Unicode file whose bytes are not valid
// UTF-16 is read as far as it goes but never rewritten, so a write cannot
// damage text it could not read.
//
// Sharing: Windows lets a station write an INI file that other stations hold
// open, and every station writes "netacc.ini". So the file is opened shared
// for reading and writing alike, and writers and readers of this program
// meet on a one-byte lock far beyond the end of the file (kIniLock): a writer
// holds it from reading the file until its new contents are written and the
// file is cut to their length, a reader while it reads. Two writers thus
// never lose each other's keys, and a reader never sees a file half written.
// The new contents are written in place, in one write, rather than to a new
// file renamed over the old one: a rename would replace the file under
// another station's open handle (and fails on a Windows share while one is
// open), would lose the file's permissions and owner on the share, and would
// leave a temporary file in Vexal's folder after a crash; the cost is that a
// crash in the middle of a write (between the write and the cut) can leave
// the end of the old contents behind the new ones. A reader that cannot take
// the lock (a file it may not write, on a read-only share) reads without it,
// and a lock still held after the busy wait does not stop a read either.
#include <algorithm>
#include <vector>

#include "PlatformInternal.h"

namespace plat {
namespace {

using detail::Fail;

constexpr int64_t kMaxIniSize = 16 * 1024 * 1024;  // far above any real INI file
constexpr int kBusyRetries = 100;                  // x 20 ms: another writer holds the file
constexpr uint32_t kBusySleepMs = 20;
constexpr uint32_t kIniLock = 0x7FFFFFF0;  // the readers' and writers' lock byte
constexpr char kUtf16Bom[] = "\xFF\xFE";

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
  std::string data;  // the file's bytes; UTF-8 for a Unicode file
  std::vector<Line> lines;
  std::string eol = "\r\n";  // what the file uses; CR LF for a new file
  bool unicode = false;      // the file is UTF-16LE with its byte-order mark
  bool exact = true;         // a Unicode file converted without loss

  // A name of the file against a cp1250 name of the caller.
  bool NameIs(std::string_view name, std::string_view cp1250) const {
    return Cp1250EqualNoCase(unicode ? Utf8ToCp1250(name) : std::string(name), cp1250);
  }
  // Caller's cp1250 text in the file's encoding, and back.
  std::string In(std::string_view cp1250) const {
    return unicode ? Cp1250ToUtf8(cp1250) : std::string(cp1250);
  }
  std::string Out(std::string_view text) const { return unicode ? Utf8ToCp1250(text) : std::string(text); }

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
      if (lines[i].kind == Kind::Section && NameIs(lines[i].name, section)) return i;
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
      if (lines[i].kind == Kind::Key && NameIs(lines[i].name, key)) return i;
    return lines.size();
  }
};

std::string ValueOf(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  v = v.substr(0, v.find('\0'));  // the Windows call hands back a C string
  return std::string(v);
}

// Opens the file shared, waiting a while for a station that holds it
// exclusively to let it go.
Handle OpenRetrying(const std::string& file, bool update, bool create) {
  for (int attempt = 0;; ++attempt) {
    Handle h = update ? detail::OpenForUpdate(file, create) : FileOpen(file, true, true);
    if (h != kInvalidHandle) return h;
    uint32_t e = GetLastError();
    if ((e != kErrSharingViolation && e != kErrLockViolation) || attempt >= kBusyRetries) return h;
    Sleep(kBusySleepMs);
  }
}

// Takes the lock byte, waiting a while for another reader or writer. False
// with the last error set when it was not had.
bool LockRetrying(Handle h) {
  for (int attempt = 0;; ++attempt) {
    if (LockRegion(h, kIniLock, 1)) return true;
    if (GetLastError() != kErrLockViolation || attempt >= kBusyRetries) return false;
    Sleep(kBusySleepMs);
  }
}

// UTF-16LE (after the mark) to UTF-8; false when some unit pair is not valid
// UTF-16 (it becomes U+FFFD) or a last byte is left over.
bool Utf16ToUtf8(std::string_view in, std::string* out) {
  bool exact = in.size() % 2 == 0;
  out->clear();
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(in[i]) | (static_cast<uint8_t>(in[i + 1]) << 8));
  };
  for (size_t i = 0; i + 1 < in.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < in.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
      exact = false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return exact;
}

// UTF-8 (as Utf16ToUtf8 made it, plus the caller's converted text) to
// UTF-16LE without the mark.
std::string Utf8ToUtf16(std::string_view in) {
  std::string out;
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<uint8_t>(in[i]);
    int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + static_cast<size_t>(n) > in.size()) n = 1;
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(in[i + static_cast<size_t>(k)]) & 0x3F);
    i += static_cast<size_t>(n);
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

bool ReadAll(Handle h, Doc* doc) {
  int64_t size = 0;
  if (!FileSize(h, &size)) return false;
  if (size > kMaxIniSize) return Fail(kErrNotEnoughMemory);
  std::string& out = doc->data;
  out.assign(static_cast<size_t>(size), '\0');
  uint32_t got = 0;
  if (size > 0 && !FileReadAt(h, 0, out.data(), static_cast<uint32_t>(size), &got)) return false;
  out.resize(got);
  doc->unicode = out.compare(0, 2, kUtf16Bom) == 0;
  if (doc->unicode) {
    std::string text;
    doc->exact = Utf16ToUtf8(std::string_view(out).substr(2), &text);
    out = std::move(text);
  }
  return true;
}

// Loads the file for reading; false when it is missing or unreadable.
bool Load(const std::string& file, Doc* doc) {
  Handle h = OpenRetrying(file, false, false);
  if (h == kInvalidHandle) return false;
  // Without the lock (it cannot be had, or a writer holds it too long) the
  // file is read all the same: reading is what matters to the caller.
  const bool locked = LockRetrying(h);
  bool ok = ReadAll(h, doc);
  uint32_t err = GetLastError();
  if (locked) UnlockRegion(h, kIniLock, 1);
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
  const bool locked = LockRetrying(h);
  bool ok = locked && ReadAll(h, &doc);
  // A Unicode file that did not convert without loss is not rewritten.
  if (ok && !doc.exact) ok = Fail(kErrInvalidData);
  if (ok) {
    doc.Parse();
    std::string before = doc.data;
    ok = edit(doc);
    if (ok && doc.data != before) {
      const std::string bytes = doc.unicode ? kUtf16Bom + Utf8ToUtf16(doc.data) : doc.data;
      uint32_t put = 0;
      int32_t pos = 0;
      ok = (bytes.size() <= static_cast<size_t>(kMaxIniSize) || Fail(kErrNotEnoughMemory)) &&
           FileWriteAt(h, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), &put) &&
           (put == bytes.size() || Fail(kErrDiskFull)) &&
           FileSeek(h, static_cast<int32_t>(bytes.size()), 0, &pos) && FileSetEnd(h);
    }
  }
  uint32_t err = GetLastError();
  if (locked) UnlockRegion(h, kIniLock, 1);
  FileClose(h);
  if (!ok) return Fail(err);
  return true;
}

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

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
  while (!deflt.empty() && deflt.back() == ' ') deflt.remove_suffix(1);
  Doc doc;
  if (!Load(file, &doc)) return std::string(deflt);
  size_t hdr = doc.FindSection(Trim(section));
  if (hdr == doc.lines.size()) return std::string(deflt);
  size_t k = doc.FindKey(hdr, Trim(key));
  if (k == doc.lines.size()) return std::string(deflt);
  return doc.Out(ValueOf(doc.lines[k].value));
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
      add += "[" + doc.In(section) + "]" + doc.eol;
      add += doc.In(key) + "=" + doc.In(*value) + doc.eol;
      d += add;
      return true;
    }
    size_t k = doc.FindKey(hdr, key);
    if (!value) {
      // Remove every line of the key in this section, last first, so that a
      // duplicate further down does not come to light.
      for (size_t i = doc.SectionEnd(hdr); i-- > hdr + 1;) {
        const Line& ln = doc.lines[i];
        if (ln.kind == Kind::Key && doc.NameIs(ln.name, key)) d.erase(ln.start, ln.end - ln.start);
      }
      return true;
    }
    if (k != doc.lines.size()) {
      const Line& ln = doc.lines[k];
      std::string text = std::string(ln.name) + "=" + doc.In(*value);  // keeps the key's spelling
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
    add += doc.In(key) + "=" + doc.In(*value) + doc.eol;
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
      if (ln.kind != Kind::Section || !doc.NameIs(ln.name, section)) continue;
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
    std::string name = doc.Out(ln.name);
    bool dup = std::any_of(keys.begin(), keys.end(),
                           [&](const std::string& k) { return Cp1250EqualNoCase(k, name); });
    if (!dup) keys.push_back(std::move(name));
  }
  return keys;
}

}  // namespace plat
