// Helpers shared by the lumora-tool commands.
#include "ToolUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Filer.h"
#include "Platform.h"
#include "bfbase.h"

namespace tool {

// ---- Command line -------------------------------------------------------------------

TArgs TArgs::Parse(int argc, char** argv, int first) {
  // Words and options come apart in one pass. For example, "dump T --index 3 --format=csv" gives
  // the words {"T"} and the options {index: "3", format: "csv"}.
  TArgs a;
  for (int i = first; i < argc; ++i) {
    std::string_view w = argv[i];
    // Only text longer than "--" that starts with it is an option, so a bare "--" or a one-dash
    // "-h" stays a positional word.
    if (w.size() > 2 && w.substr(0, 2) == "--") {
      std::string_view body = w.substr(2);
      size_t eq = body.find('=');
      if (eq != std::string_view::npos) {
        a.options.emplace_back(std::string(body.substr(0, eq)), std::string(body.substr(eq + 1)));
      } else if (i + 1 < argc) {
        a.options.emplace_back(std::string(body), argv[++i]);
      } else {
        // This can happen only at the last argument, so the loop ends right after; the error is
        // reported later by ArgsProblem.
        a.error = "option --" + std::string(body) + " needs a value";
      }
    } else {
      a.words.emplace_back(w);
    }
  }
  return a;
}

std::optional<std::string> TArgs::Opt(std::string_view name) const {
  std::optional<std::string> v;
  // Every occurrence is scanned, so "--wait 5 --wait=7" yields "7".
  for (const auto& [n, val] : options)
    if (n == name) v = val;
  return v;
}

std::vector<std::string> TArgs::Unknown(std::initializer_list<std::string_view> known) const {
  std::vector<std::string> r;
  // One entry per occurrence, so an unknown option given twice appears twice; ArgsProblem names
  // only the first.
  for (const auto& o : options) {
    bool ok = false;
    for (std::string_view k : known) ok = ok || o.first == k;
    if (!ok) r.push_back("--" + o.first);
  }
  return r;
}

// A UTF-8 name fits code page 1250 exactly when converting it there and back gives the same bytes;
// any character the code page lacks changes in the round trip.
bool Cp1250Holds(std::string_view utf8) { return ToUtf8(ToCp(utf8)) == utf8; }

std::string ArgsProblem(const TArgs& a, size_t words, std::initializer_list<std::string_view> known,
                        std::string_view wordName) {
  // The checks run in a fixed order and the first problem found is the one reported: a missing
  // option value, then an unknown option, then the word count, then each word, then the path-like
  // options.
  if (!a.error.empty()) return a.error;
  const std::vector<std::string> unknown = a.Unknown(known);
  if (!unknown.empty()) return "unknown option " + unknown.front();
  if (a.words.size() < words) return std::string(wordName) + " is missing";
  // With words = 1 and "dump A B", the message names 'B', the first word beyond the expected
  // count.
  if (a.words.size() > words) return "unexpected argument '" + a.words[words] + "'";
  for (const std::string& w : a.words) {
    if (w.empty()) return std::string(wordName) + " is empty";
    if (!Cp1250Holds(w)) return "'" + w + "': code page 1250 cannot hold this name (Vexal's names are in it)";
  }
  // Of the option values, only those of --program-dir, --data and --agenda get the code page test;
  // the others are numbers or keywords.
  for (const auto& [name, value] : a.options)
    if ((name == "program-dir" || name == "data" || name == "agenda") && !Cp1250Holds(value))
      return "'" + value + "': code page 1250 cannot hold this name (Vexal's names are in it)";
  return {};
}

std::string CommandUsage(std::string_view command) {
  if (command == "info") return "lumora-tool info TABLE";
  if (command == "dump") return "lumora-tool dump TABLE [--index N] [--format jsonl|csv] [--wait SECONDS]";
  if (command == "check") return "lumora-tool check TABLE [--wait SECONDS]";
  if (command == "repair") return "lumora-tool repair TABLE";
  if (command == "share-check") return "lumora-tool share-check DIR";
  if (command == "demo")
    return "lumora-tool demo DIR [--cards N] [--warehouses W] [--seed S] [--program-dir P] [--page-buffers "
           "B]";
  if (command == "levels")
    return "lumora-tool levels --data DIR --agenda NAME --card N [--password-stdin] [--format text|csv|json] "
           "[--wait SECONDS]";
  // Unknown commands get an empty text; main rejects them before any usage line is built.
  return {};
}

int UsageError(std::string_view command, std::string_view problem) {
  ReportError(problem);
  ReportError("usage: " + CommandUsage(command) + " (lumora-tool " + std::string(command) + " --help)");
  // 2 is the usage exit code every command shares.
  return 2;
}

std::optional<int64_t> ParseInt(std::string_view s, int64_t lo, int64_t hi) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars takes an optional leading '-' but no '+' or spaces; "12x" fails the end-pointer
  // test and "99999999999999999999" fails with an out-of-range error, both giving nullopt, as does
  // a value outside [lo, hi].
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || v < lo || v > hi) return std::nullopt;
  return v;
}

// ---- Names and text -----------------------------------------------------------------

std::string ToCp(std::string_view utf8) { return plat::Utf8ToCp1250(utf8); }
std::string ToUtf8(std::string_view cp) { return plat::Cp1250ToUtf8(cp); }

std::string TableName(std::string_view utf8Arg) {
  std::string name = ToCp(utf8Arg);
  // A name holding ';' is returned as converted, with no lookup of its files.
  if (name.find(';') != std::string::npos) return name;
  // The name as the files have it on disk, so that files made beside them
  // (the dialog file) get the same letter case.
  const std::string dat = FlForceExt(name, "DAT");
  // With no data file, or a directory in its place, the name keeps the letter case typed.
  if (!plat::FileExists(dat) || plat::IsDirectory(dat)) return name;
  std::string onDisk = ToCp(plat::NativePath(dat));
  int pos = 0;
  // The native path's extension and its dot are cut off; a name too short to hold both keeps the
  // typed form.
  if (!FlHasExt(onDisk, pos) || pos < 2) return name;
  return onDisk.substr(0, static_cast<size_t>(pos) - 1);
}

std::string Pad(std::string_view utf8, size_t width, bool right) {
  size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "Číslo" (6
  // bytes) counts 5 and Pad to 8 adds 3 spaces.
  for (unsigned char c : utf8) chars += (c & 0xC0) != 0x80;
  std::string fill(width > chars ? width - chars : 0, ' ');
  return right ? fill + std::string(utf8) : std::string(utf8) + fill;
}

std::string TableFile(std::string_view cpName, std::string_view ext) {
  std::string data, rest;
  // Only the data part of the split name gets the extension; the rest is dropped.
  FlSplitNames(cpName, data, rest);
  return FlForceExt(data, ext);
}

std::string FileKindProblem(std::string_view cpFile) {
  struct stat st;
  // A path stat cannot read (usually absent) yields no problem, leaving a missing file to the
  // caller's own open and its error.
  if (::stat(plat::NativePath(std::string(cpFile)).c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return "is a directory, not a file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file (a FIFO, device or socket)";
  return {};
}

std::string AccessProblem(std::string_view cpFile, bool write) {
  const std::string path = plat::NativePath(std::string(cpFile));
  // An existing file needs read access, plus write access when write is set.
  if (::access(path.c_str(), F_OK) == 0) {
    if (::access(path.c_str(), write ? (R_OK | W_OK) : R_OK) == 0) return {};
    return write ? "permission denied: this user may not write it"
                 : "permission denied: this user may not read it";
  }
  // A missing file counts as creatable when its folder (the path up to the last '/', "." for a
  // bare name) allows writing and searching.
  std::string folder =
      path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return {};
  return "cannot be created: this user may not write the folder " + folder;
}

// ---- Errors --------------------------------------------------------------------------

std::string EngineErrorText(int32_t code, uint32_t osError) {
  // A file another program keeps open alone, whatever step met it.
  if (osError == plat::kErrSharingViolation) return "the table is in use by another program";
  // The station-lock codes are tested before the OS lock violation, so a lock held by another
  // station keeps its own text even when the OS also reports a lock.
  switch (code) {
    case kFbErrWriteLock:
    case kFbErrReadLock:
    case kFbErrOpenRegion:
    case kFbErrTempLockOs: return "the table is locked by another station";
    default: break;
  }
  if (osError == plat::kErrLockViolation) return "locked by another program";
  switch (code) {
    case kFlErrPathNotFound: return "folder not found";
    case kFlErrTooManyFiles: return "too many open files";
    case kFlErrFileNotFound: return "table not found";
    case kFlErrInvalidHandle: return "invalid file handle";
    case kFlErrInvalidAccess: return "access denied";
    case kFlErrShortRead: return "file is truncated";
    case kFlErrShortWrite: return "cannot write the file";
    case kFlErrOs: return osError == plat::kErrAccessDenied ? "access denied" : "operating system error";
    case kFbErrIndexOpen: return "index file missing, or the table was not closed properly (rebuild needed)";
    case kFbErrKeyHdrPageSize:
    case kFbErrKeyHdrKeyLen:
    case kFbErrKeyHdrItems:
    case kFbErrKeyHdrMismatch: return "index file header is damaged";
    case kFbErrFreeChain: return "free chain is damaged";
    case kFbErrPageCorrupt:
    case kFbErrPageLink:
    case kFbErrTreeDepth: return "index page is damaged";
    case kFbErrFileTooLarge: return "file too large";
    case kFbErrJournal: return "dialog file journal is unreadable";
    case kFbErrNoStation: return "all 50 station positions of the table are taken";
    case kFbErrWriteLock:
    case kFbErrReadLock:
    case kFbErrOpenRegion:
    case kFbErrTempLockOs: return "the table is locked by another station";
    case kFbErrRecovery: return "the dialog file needs recovery while other stations use the table";
    case kFbErrOsShared: return "operating system error on a shared file";
    case kFbErrDialogMissing: return "dialog file missing or not ready (the table needs recovery)";
    case kFbErrMagic: return "not a table data file";
    case kFbErrChecksum: return "header checksum is wrong";
    case kFbErrDefsInconsistent: return "header definitions do not fit together";
    case kBFErrRebuildChecksum: return "header of the table is damaged";
    case kBFErrRebuildRefused: return "the table needs a rebuild, which this command does not do";
    case kFbErrFindExact: return "a record is missing from its index";
    case kFbErrSearchNone: return "index search failed";
    case kFbErrRecLocked: return "the record is locked by another program";
    default: return "engine error";
  }
}

void ReportEngineError(std::string_view cpFile, int32_t code, uint32_t osError, std::string_view text,
                       std::string_view hint) {
  std::string msg = plat::NativePath(std::string(cpFile)) + ": " +
                    (text.empty() ? EngineErrorText(code, osError) : std::string(text)) + " (engine error " +
                    std::to_string(code);
  // The OS part is left out when osError is 0.
  if (osError != 0) msg += ", OS error " + std::to_string(osError);
  msg += ")";
  // The hint follows the closing parenthesis directly, so it carries its own separator ("; ...").
  msg += hint;
  ReportError(msg);
}

void ReportError(std::string_view message) {
  std::fprintf(stderr, "lumora-tool: %.*s\n", static_cast<int>(message.size()), message.data());
}

// ---- Output ---------------------------------------------------------------------------

namespace {
// Only the first failure is kept, so a later error from the broken stream does not hide the cause.
int gOutErrno = 0;  // the cause of the first failed write
}

bool Out(std::string_view s) {
  // errno is cleared first so that a failure records this write's cause, not one left over from an
  // earlier call.
  errno = 0;
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), stdout);
  // The stream's error flag stays set, so after one failed write every later call returns false.
  if (std::ferror(stdout) == 0) return true;
  if (gOutErrno == 0) gOutErrno = errno;
  return false;
}

bool FinishOutput() {
  // The message is printed at most once per process, even if FinishOutput runs again.
  static bool reported = false;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed && gOutErrno == 0) gOutErrno = errno;
  const int err = gOutErrno;
  // Success needs both a working flush and no earlier write error; a failed flush also records its
  // errno when no write failed before.
  if (flushed && std::ferror(stdout) == 0) return true;
  if (reported) return false;
  reported = true;
  ReportError(std::string("cannot write the output") +
              (err != 0 ? std::string(": ") + std::strerror(err) : "") + " (what was written is incomplete)");
  return false;
}

// ---- Value forms ---------------------------------------------------------------------

std::string JsonString(std::string_view s) {
  std::string r = "\"";
  for (char c : s) {
    // Bytes of 0x80 and above pass through unchanged, so multibyte UTF-8 characters stay intact.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          r += buf;
        } else {
          r += c;
        }
    }
  }
  r += '"';
  return r;
}

std::optional<std::string> ShortestDouble(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  char buf[64];
  // to_chars without a precision gives the shortest text that reads back as the same double.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return std::nullopt;
  return std::string(buf, p);
}

std::optional<std::string> ShortestExtended(long double v) {
  if (!std::isfinite(v)) return std::nullopt;
  // Zero is settled here because the digit search below would otherwise produce "0" with a sign
  // for -0.
  if (v == 0) return std::string("0");  // also -0
  char buf[64];
  // The value rounded to 18 significant digits is the target, and the loop finds the fewest digits
  // that read back to it. For example, 130.79999999999999999 rounds to 130.800000000000000, and 4
  // digits ("130.8") already read back to that value, so digits = 4.
  std::snprintf(buf, sizeof buf, "%.18Lg", v);
  const long double kept = std::strtold(buf, nullptr);
  int digits = 1;
  for (; digits < 18; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*Lg", digits, v);
    if (std::strtold(buf, nullptr) == kept) break;
  }
  // Plain decimals as long as the number has at most 18 integer digits
  // (10, not 1e+01); an exponent only beyond.
  std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, v);
  // The exponent of the value written with the chosen digits decides the form. 130.8 gives
  // "1.308e+02", exponent 2, so %Lf with 4-1-2 = 1 decimal prints "130.8"; 0.00012 (2 digits,
  // exponent -4) gets 5 decimals, "0.00012".
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  if (exponent >= -5 && exponent < 18)
    std::snprintf(buf, sizeof buf, "%.*Lf", std::max(0, digits - 1 - exponent), v);
  else std::snprintf(buf, sizeof buf, "%.*Lg", digits, v);
  return std::string(buf);
}

std::string CsvField(std::string_view s) {
  // Fields without a comma, quote, CR or LF are written bare.
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string r = "\"";
  for (char c : s) {
    // Each quote is doubled, so a"b becomes "a""b".
    if (c == '"') r += '"';
    r += c;
  }
  r += '"';
  return r;
}

}  // namespace tool
