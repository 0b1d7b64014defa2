/*
 * Implements the "levels" command, which prints one card's stock level in each warehouse the user
 * may see, plus a total row, without user interaction. ParseArgs builds a TArgs. Run converts the
 * names to code page 1250, checks the directories and starts the table layer and a read-only
 * session. RunTables assigns the tables, logs on through TToolLoginUi, fills the work table for
 * the card and hands its records to Print. Every failure is thrown as a TToolError or an engine
 * exception and turned into a stderr line and an exit status only in RunLevels.
 */
#include "Levels.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "LumoraDefs.h"
#include "LumoraLevels.h"
#include "LumoraLogin.h"
#include "LumoraTables.h"
#include "Platform.h"
#include "TableInspect.h"
#include "ToolUtil.h"

const char kLevelsUsage[] =
    "  levels --data DIR --agenda NAME --card N [--password-stdin] [--format text|csv|json]\n"
    "         [--wait SECONDS]\n"
    "                    Stock levels of card N in every warehouse the user may see,\n"
    "                    and the total row, computed as the program computes them after\n"
    "                    logging on. DIR is Vexal's data directory, NAME the agenda's\n"
    "                    directory in it (for example Agenda.001).\n"
    "                    The Vexal password: --password-stdin reads it as one line from\n"
    "                    standard input; otherwise it is taken from the environment\n"
    "                    variable LUMORA_PASSWORD. --password P also works, but every\n"
    "                    user of the machine can read it in the process list. No\n"
    "                    password is needed while Vexal's access table is empty.\n"
    "                    The user's warehouse configuration, the work table and the\n"
    "                    password seed (Lumora.ini) are those of the program folder\n"
    "                    (LUMORA_HOME when set).\n"
    "                    --wait: how long to wait for a table another station keeps\n"
    "                    locked (default 10 s).\n"
    "                    Exit status: 0 done, 1 data or table failure, 2 wrong usage,\n"
    "                    3 log-on refused.\n";

namespace {

enum class TFormat { Text, Csv, Json };

// These values are the exit statuses listed at the end of kLevelsUsage, so the two must change
// together.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLogin = 3;

struct TArgs {
  std::string data, agenda;  // UTF-8 as given
  // The card is optional so that a missing --card can be told apart from card 0.
  std::optional<int32_t> card;
  std::optional<std::string> password;
  bool passwordStdin = false;
  TFormat format = TFormat::Text;
  // The default of 10000 ms matches the 10 s that the usage text promises.
  uint32_t waitMs = 10000;
};

// A failure whose message is already UTF-8.
struct TToolError {
  int status;
  std::string message;
};

// Every TToolError reaches RunLevels, which prints the message and returns status as the process
// exit code.
[[noreturn]] void Fail(int status, std::string message) { throw TToolError{status, std::move(message)}; }

std::string Utf8(std::string_view cp1250) { return plat::Cp1250ToUtf8(cp1250); }

// UTF-8 text code page 1250 can hold, converted; nullopt otherwise.
std::optional<std::string> ToCp1250(const std::string& utf8) {
  std::string cp = plat::Utf8ToCp1250(utf8);
  if (plat::Cp1250ToUtf8(cp) != utf8) return std::nullopt;
  return cp;
}

// Writing through a volatile pointer keeps the compiler from dropping the stores. The string is
// zeroed in place up to its terminator, so its memory length stays the same.
void Wipe(char* s) {
  volatile char* p = s;
  while (*p) *p++ = 0;
}

TArgs ParseArgs(int argc, char** argv) {
  TArgs a;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    std::optional<std::string> inlineValue;
    // Only "--" options are split at '=': "--data=X" becomes opt "--data" with inline value "X".
    // An argument without "--" is kept whole and later rejected as unknown.
    if (opt.rfind("--", 0) == 0) {
      const size_t eq = opt.find('=');
      if (eq != std::string::npos) {
        inlineValue = opt.substr(eq + 1);
        opt.erase(eq);
      }
    }
    // The value of an option, taken from "--opt=value" or the next argument;
    // secret values are wiped from the argument memory the process list shows.
    auto value = [&](bool secret = false) -> std::string {
      if (inlineValue) {
        // opt.size() + 1 skips the option name and the '=', so only the value part is zeroed. For
        // "--password=abc", opt is 10 characters and wiping starts at offset 11.
        if (secret) Wipe(argv[i] + opt.size() + 1);
        return *inlineValue;
      }
      // A value taken from the next argument advances i, so the loop does not read that argument
      // again as an option.
      if (i + 1 >= argc) Fail(kExitUsage, opt + " needs a value");
      std::string v = argv[++i];
      if (secret) Wipe(argv[i]);
      return v;
    };
    if (opt == "--data") {
      a.data = value();
    } else if (opt == "--agenda") {
      a.agenda = value();
    } else if (opt == "--card") {
      const std::string v = value();
      int32_t n = 0;
      // from_chars accepts no leading '+' or spaces, and it reports overflow beyond int32 as an
      // error. The end check rejects trailing characters such as "12x".
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size())
        Fail(kExitUsage, "--card needs a card number, not '" + v + "'");
      a.card = n;
    } else if (opt == "--password") {
      a.password = value(true);
    } else if (opt == "--password-stdin" && !inlineValue) {
      a.passwordStdin = true;
    } else if (opt == "--wait") {
      const std::string v = value();
      const auto sec = tool::ParseInt(v, 0, 3600);
      if (!sec) Fail(kExitUsage, "--wait needs a number of seconds (0 to 3600), not '" + v + "'");
      // The range check keeps the product within uint32: 3600 s gives 3,600,000 ms.
      a.waitMs = static_cast<uint32_t>(*sec * 1000);
    } else if (opt == "--format") {
      const std::string v = value();
      if (v == "text") {
        a.format = TFormat::Text;
      } else if (v == "csv") {
        a.format = TFormat::Csv;
      } else if (v == "json") {
        a.format = TFormat::Json;
      } else {
        Fail(kExitUsage, "--format is text, csv or json, not '" + v + "'");
      }
    } else {
      Fail(kExitUsage, "unknown argument '" + std::string(argv[i]) + "'");
    }
  }
  if (a.data.empty()) Fail(kExitUsage, "--data DIR is required");
  if (a.agenda.empty()) Fail(kExitUsage, "--agenda NAME is required");
  if (!a.card) Fail(kExitUsage, "--card N is required");
  // This check runs only after the loop, so the order in which the two options appear does not
  // matter.
  if (a.password && a.passwordStdin) Fail(kExitUsage, "give the password one way only");
  return a;
}

// ---- Log-on ------------------------------------------------------------------------------

// The password dialog of the program answered once from the command line:
// a second request means the first password was wrong.
class TToolLoginUi : public TLoginUi {
 public:
  // It keeps a reference, not a copy, so that Take can move the password out of the arguments and
  // wipe what is left behind.
  explicit TToolLoginUi(TArgs& args) : args_(args) {}
  ~TToolLoginUi() override { WipeSecret(password_); }

  // RunTables reads these flags after a Cancelled outcome to choose between "no password given"
  // and "wrong password".
  bool noPassword = false;
  bool wrongPassword = false;

  bool AskPassword(std::string& password) override {
    // The post-increment lets only the first call through. Any later call returns false, which
    // ends the log-on as Cancelled.
    if (asked_++ > 0) {
      wrongPassword = true;
      return false;
    }
    if (!Take()) {
      noPassword = true;
      return false;
    }
    // The UTF-8 copy is wiped at once, whether the conversion succeeds or not.
    std::optional<std::string> cp = ToCp1250(password_);
    WipeSecret(password_);
    if (!cp) {  // no Vexal password holds such characters
      wrongPassword = true;
      return false;
    }
    password = std::move(*cp);
    WipeSecret(*cp);
    return true;
  }
  // Information messages of the log-on have no place in a command-line run and are dropped.
  void ShowInfo(const std::string&, const std::string&) override {}

 private:
  // The password from the arguments, standard input or the environment.
  bool Take() {
    // The sources are tried in a fixed order: the --password value first, then standard input,
    // then LUMORA_PASSWORD.
    if (args_.password) {
      password_ = std::move(*args_.password);
      WipeSecret(*args_.password);
      return true;
    }
    if (args_.passwordStdin) {
      // Only end of input with nothing read counts as no password. An empty line is an empty
      // password.
      if (!std::getline(std::cin, password_) && password_.empty()) return false;
      // This strips the CR from a CRLF line end, so input piped from Windows text still matches.
      if (!password_.empty() && password_.back() == '\r') password_.pop_back();
      return true;
    }
    // A variable that is set but empty still counts as a given, empty password.
    if (const char* env = std::getenv("LUMORA_PASSWORD")) {
      password_ = env;
      return true;
    }
    return false;
  }

  TArgs& args_;
  std::string password_;
  int asked_ = 0;
};

// ---- Output ---------------------------------------------------------------------------------

struct TOutField {
  std::string name;  // UTF-8
  // A text field is quoted in JSON and left-aligned in text output, while numbers are written bare
  // and right-aligned.
  bool text = false;
  std::string value;  // UTF-8 text, or the number as text
  // A field that is NaN or infinite is written as null in JSON.
  bool finite = true;
};
using TOutRecord = std::vector<TOutField>;

// Quantities as a person writes them (130.8, not 130.79999999999999999).
std::string NumberText(long double v) { return tool::ShortestExtended(v).value_or("null"); }

// The current work-table record, every field under its own name.
TOutRecord ReadRecord() {
  TOutRecord rec;
  // Fields are read in the work table's order, and the header built in RunTables follows the same
  // order, so the columns line up.
  const int n = BFFieldCount(kTabWork);
  for (int i = 0; i < n; ++i) {
    const auto f = static_cast<uint8_t>(i);
    TOutField out;
    out.name = Utf8(BFFieldName(kTabWork, f));
    // 'C' fields are read as strings and 'E'/'R' fields as extended floats. Any other type is read
    // through BFGetInt and printed as a decimal integer.
    switch (BFFieldType(kTabWork, f)) {
      case 'C':
        out.text = true;
        out.value = Utf8(BFGetStr(kTabWork, f));
        break;
      case 'E':
      case 'R': {
        const long double v = BFGetExt(kTabWork, f);
        out.finite = std::isfinite(v);
        out.value = NumberText(v);
        break;
      }
      default: out.value = std::to_string(BFGetInt(kTabWork, f)); break;
    }
    rec.push_back(std::move(out));
  }
  return rec;
}

// The record is written as a one-line JSON object whose keys are the field names. Non-finite
// numbers become null.
std::string JsonRecord(const TOutRecord& rec) {
  std::string out = "{";
  for (size_t i = 0; i < rec.size(); ++i) {
    const TOutField& f = rec[i];
    if (i) out += ", ";
    out += tool::JsonString(f.name) + ": ";
    out += f.text ? tool::JsonString(f.value) : (f.finite ? f.value : "null");
  }
  return out + "}";
}

// Quoting happens only when needed, and inner quotes are doubled: a"b becomes "a""b" and a,b
// becomes "a,b".
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Control characters would move a terminal's cursor or worse.
std::string Printable(const std::string& s) {
  // Bytes of 0x80 and above pass unchanged, so UTF-8 letters survive. Only the single-byte control
  // codes are replaced.
  std::string out = s;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

// Characters are counted by skipping UTF-8 continuation bytes (10xxxxxx). For example, "Č" is two
// bytes but counts as 1.
size_t Width(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void Print(TFormat format, int32_t card, const TOutRecord& names, const std::vector<TOutRecord>& rows,
           const std::optional<TOutRecord>& total) {
  // The total, when present, comes after the warehouse rows in the CSV and text output.
  std::vector<const TOutRecord*> all;
  for (const TOutRecord& r : rows) all.push_back(&r);
  if (total) all.push_back(&*total);

  if (format == TFormat::Json) {
    // JSON keeps the rows and the total apart, and writes "total": null when VisitLevels gave no
    // total row.
    std::string out = "{\"card\": " + std::to_string(card) + ", \"rows\": [";
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? ", " : "") + JsonRecord(rows[i]);
    out += "], \"total\": " + (total ? JsonRecord(*total) : std::string("null")) + "}\n";
    std::fputs(out.c_str(), stdout);
    return;
  }
  if (format == TFormat::Csv) {
    std::string out;
    // The CSV header uses the field names; rows end in CRLF. A non-finite number appears as the
    // text "null", which is the fallback of NumberText.
    for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + CsvField(names[i].name);
    out += "\r\n";
    for (const TOutRecord* r : all) {
      for (size_t i = 0; i < r->size(); ++i) out += (i ? "," : "") + CsvField((*r)[i].value);
      out += "\r\n";
    }
    std::fputs(out.c_str(), stdout);
    return;
  }
  // Text: aligned columns, texts to the left and numbers to the right.
  std::vector<size_t> width(names.size());
  for (size_t i = 0; i < names.size(); ++i) width[i] = Width(names[i].name);
  // Each column is as wide as the widest of its header and every value, measured after Printable.
  // Because of this, the padding computed from the same value is never negative.
  for (const TOutRecord* r : all)
    for (size_t i = 0; i < r->size() && i < width.size(); ++i)
      width[i] = std::max(width[i], Width(Printable((*r)[i].value)));
  auto line = [&](const TOutRecord& r, bool header) {
    std::string out;
    for (size_t i = 0; i < r.size() && i < width.size(); ++i) {
      const std::string v = header ? r[i].name : Printable(r[i].value);
      const std::string pad(width[i] - Width(v), ' ');
      if (i) out += "  ";
      // Header cells are always left-aligned, even above number columns.
      out += (r[i].text || header) ? v + pad : pad + v;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::string out = line(names, true);
  for (const TOutRecord* r : all) out += line(*r, false);
  std::fputs(out.c_str(), stdout);
}

// ---- The run ----------------------------------------------------------------------------------

struct TTableLayer {
  // Declared in Run before the session, the layer is shut down by BFDone after the session ends,
  // on a normal return and on any throw.
  TTableLayer() {
    if (BFInit(2, kTableSlots) != 0)
      Fail(kExitFailure, "the table layer cannot start (error " + std::to_string(FilerError) + ")");
  }
  ~TTableLayer() { BFDone(); }
};

// "(FILE: text (engine error N))" for a failure message.
std::string Cause(const std::string& cpFile, int32_t code, uint16_t os) {
  // The message has the form "(path: text (engine error 5, OS error 32))". The OS part is left out
  // when os is 0.
  std::string s = "(" + plat::NativePath(cpFile) + ": " + tool::EngineErrorText(code, os) +
                  " (engine error " + std::to_string(code);
  if (os != 0) s += ", OS error " + std::to_string(os);
  return s + "))";
}

int RunTables(TArgs& args, TLumoraConfig& cfg, uint8_t seed);

struct TWorkTableGuard {
  // It is declared right after CreateWorkTable, so the work table is dropped on every exit from
  // RunTables, including one by throw.
  ~TWorkTableGuard() { DropWorkTable(); }
};

int Run(TArgs& args) {
  TLumoraConfig cfg;
  const std::optional<std::string> data = ToCp1250(args.data);
  const std::optional<std::string> agenda = ToCp1250(args.agenda);
  // When only one name fails, the message names that one. When both fail, it names the data
  // directory.
  if (!data || !agenda)
    Fail(kExitUsage, "'" + (data ? args.agenda : args.data) +
                         "': code page 1250 cannot hold this name (Vexal's names are in it)");
  cfg.SetDataPath(*data);
  cfg.SetAgendaDir(*agenda);
  if (!plat::IsDirectory(cfg.DataPath())) Fail(kExitFailure, "no data directory " + args.data);
  if (!plat::IsDirectory(cfg.AgendaPath()))
    Fail(kExitFailure, "no agenda directory " + args.agenda + " in " + args.data);

  // The seed and the temporary folder come from the program folder, not the data directory, so
  // they are set up before any table is opened.
  const uint8_t seed = ReadPasswordSeed(ProgramIniFile());
  ForceDirectories(TmpDir());

  TTableLayer layer;
  // Vexal's tables are only read: the table layer creates and rebuilds
  // nothing of theirs here (the program's own tables it may, and says so).
  tool::TLayerSession session(
      args.waitMs, [](TBFTable t) { return t == kTabWork || t == kTabUserSkl || t == kTabSetpVars; },
      "the tables of " + args.data);
  try {
    return RunTables(args, cfg, seed);
  } catch (const EStockReadError& e) {
    Fail(kExitFailure,
         Utf8(kMsgCannotReadStock) + " " + Cause(session.FailedFile(e.Table), e.Code, e.OsError));
  } catch (const EAppError& e) {
    // Without a report from the layer there is nothing to add, so the exception goes on to the
    // general handler in RunLevels.
    if (session.LastReport().empty()) throw;
    // The table the layer reported, and what is wrong with its files.
    const int t = session.ReportedTable(kTableSlots);
    // When no table can be pointed out, the layer's own report text is appended instead of a file
    // description.
    if (t < 0 || session.LastCode() == 0)
      Fail(kExitFailure, Utf8(e.what()) + " (table layer: " + Utf8(session.LastReport()) + ")");
    const tool::TOpenFailure f =
        tool::DescribeOpenFailure(BFTableName(static_cast<TBFTable>(t)), session.ReportedMemo(),
                                  session.LastCode(), session.LastOs(), "levels");
    Fail(kExitFailure, Utf8(e.what()) + " (" + plat::NativePath(f.file) + ": " + f.text + " (engine error " +
                           std::to_string(f.code) +
                           (f.os != 0 ? ", OS error " + std::to_string(f.os) : std::string()) + "))" +
                           f.hint);
  }
}

int RunTables(TArgs& args, TLumoraConfig& cfg, uint8_t seed) {
  // Table assignment comes before LoginUser, which needs the access table.
  if (!AssignTables(cfg, ProgramDir())) Fail(kExitFailure, "the tables cannot be assigned");

  TToolLoginUi ui(args);
  const TLoginResult login = LoginUser(cfg, ui, seed);
  switch (login.Outcome) {
    case TLoginOutcome::LoggedOn:
    // A missing access table lets anyone on, and no password is asked.
    case TLoginOutcome::NoPasswordTable: break;
    case TLoginOutcome::Cancelled:
      // The wrongPassword case also covers a password that code page 1250 cannot hold.
      if (ui.noPassword) Fail(kExitLogin, "a password is needed: --password-stdin or LUMORA_PASSWORD");
      Fail(kExitLogin, Utf8(kMsgWrongPassword));
    default: Fail(kExitLogin, Utf8(login.ExitReason));
  }

  TPermittedWarehouses permitted;
  BuildPermittedWarehouses(cfg, permitted);
  // An empty set stops the run only under a non-default configuration. The exit status stays 0
  // because this is a valid answer and not a failure.
  if (!IsDefaultKonfig(cfg.KonfigName()) && permitted.empty()) {
    // Said, not shown as an empty table that looks like a card in no warehouse.
    std::fprintf(stderr, "lumora-tool: the user's warehouse configuration %s may see no warehouse of %s\n",
                 Utf8(cfg.KonfigName()).c_str(), args.agenda.c_str());
    return kExitOk;
  }

  // The levels grid's table, as the main window sets it up.
  CreateWorkTable(TmpDir());
  TWorkTableGuard dropWork;
  InstallLevelsRowFilter();
  SetIndexByFields(kTabWork, {fld::kNazevSkl});

  // The card grid's table, on the card.
  if (const int r = BFOpen(kTabSkSezZas); r != 0) {
    // The error codes are read straight after the failed open, before other table calls.
    const int32_t code = FilerError;
    const uint16_t os = FilerOsError;
    const tool::TOpenFailure f =
        tool::DescribeOpenFailure(BFTableName(kTabSkSezZas), r == -2, code, os, "levels");
    Fail(kExitFailure, Utf8(kMsgCannotOpenStock) + " (" + plat::NativePath(f.file) + ": " + f.text +
                           " (engine error " + std::to_string(f.code) +
                           (f.os != 0 ? ", OS error " + std::to_string(f.os) : std::string()) + "))" +
                           f.hint);
  }
  // The closer keeps SkSezZas open until RunTables returns, while the levels are computed.
  TBFCloser closeCards(BFTables({kTabSkSezZas}));
  const int32_t card = *args.card;
  const TBFField cislo = FieldByName(kTabSkSezZas, fld::kCislo);
  bool found = false;
  // With an index on the card number, a single seek finds the card. Only a result of 7 counts as
  // found, and a negative result is a read failure.
  if (SetIndexByFields(kTabSkSezZas, {fld::kCislo}) != kBFNoIndex) {
    const int g = BFSeekKey(kTabSkSezZas, TBFSeekValue::Int(card));
    if (g < 0) throw EStockReadError(kTabSkSezZas, FilerError, FilerOsError);
    found = g == 7;
  } else {
    // Without the index, the scan runs until BFTop/BFNext stop returning 0. A negative value is a
    // read error; any other value ends the scan without a match.
    int r = BFTop(kTabSkSezZas);
    for (; r == 0; r = BFNext(kTabSkSezZas)) {
      if (cislo.AsInt() == card) {
        found = true;
        break;
      }
    }
    if (r < 0) throw EStockReadError(kTabSkSezZas, FilerError, FilerOsError);
  }
  // At this point the SkSezZas record current is the card's own.
  if (!found) Fail(kExitFailure, "card " + std::to_string(card) + " is not in SkSezZas");

  ComputeStockLevels(true, cfg.KonfigName(), permitted);

  std::vector<TOutRecord> rows;
  std::optional<TOutRecord> total;
  // VisitLevels calls the first callback for each warehouse row and the second for the total row.
  // Its false result means the work table could not be walked.
  if (!VisitLevels([&] { rows.push_back(ReadRecord()); }, [&] { total = ReadRecord(); }))
    Fail(kExitFailure, "the work table cannot be read");
  TOutRecord names;
  // The header record takes only names from the work table's fields. Its values stay empty and are
  // never printed.
  for (int i = 0; i < BFFieldCount(kTabWork); ++i)
    names.push_back({Utf8(BFFieldName(kTabWork, static_cast<uint8_t>(i))), false, "", true});
  Print(args.format, card, names, rows, total);
  return kExitOk;
}

}  // namespace

// Argument errors also print the usage line, while run errors print only their message. EAppError
// text is converted from code page 1250 first. A Fail inside Run's own catch handlers throws a new
// TToolError, which arrives here as well.
int RunLevels(int argc, char** argv) {
  TArgs args;
  try {
    args = ParseArgs(argc, argv);
  } catch (const TToolError& e) {
    std::fprintf(stderr, "lumora-tool: %s\nlumora-tool: usage: %s (lumora-tool levels --help)\n",
                 e.message.c_str(), tool::CommandUsage("levels").c_str());
    return e.status;
  }
  try {
    return Run(args);
  } catch (const TToolError& e) {
    std::fprintf(stderr, "lumora-tool: %s\n", e.message.c_str());
    return e.status;
  } catch (const EAppError& e) {
    std::fprintf(stderr, "lumora-tool: %s\n", Utf8(e.what()).c_str());
    return kExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumora-tool: %s\n", e.what());
    return kExitFailure;
  }
}
