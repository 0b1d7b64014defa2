/*
 * Implements the shared helpers of the robustness tests: scale and seed from the environment, a
 * scratch directory made and removed around each test, conversion of a Row to and from the table's
 * edit buffer or one line of hex text, whole-table checks, and child processes. BuildTestTable
 * starts and stops the table layer itself, while ReadAll, FindCislo and TableSound need a table
 * already open. A Child forks and re-executes this same binary, and its standard output arrives
 * through a pipe into a buffer that Line and Available split at newlines.
 */
#include "RobustUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BFFields.h"
#include "NumKey32.h"
#include "Platform.h"
#include "TableHooks.h"

namespace robust {

namespace fs = std::filesystem;

int Scale() {
  const char* s = std::getenv("LUMORA_ROBUST_SCALE");
  // atoi gives 0 for text that is not a number, so "abc" or "0" both end up as 1.
  int v = s ? std::atoi(s) : 1;
  return v < 1 ? 1 : v;
}

uint32_t Seed() {
  // Computed once per process and printed to stderr, so a failing run can be repeated by setting
  // the variable; text that strtoul cannot read gives seed 0.
  static const uint32_t seed = [] {
    const char* s = std::getenv("LUMORA_ROBUST_SEED");
    uint32_t v = s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : std::random_device{}();
    std::fprintf(stderr, "robust: seed %u (LUMORA_ROBUST_SEED)\n", v);
    return v;
  }();
  return seed;
}

void RobustTest::SetUp() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp rewrites the XXXXXX in place, hence the writable data(); an empty TMPDIR falls back to
  // /tmp like an unset one.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumora-robust-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl + "/";
  BFMode = 0;
}

void RobustTest::TearDown() {
  plat::FaultInjectAt(0, 0);
  plat::CrashAt(0, plat::CrashKind::PowerCut, 0);
  BFDone();
  testtables::ResetTableLayerHooks();
  FilerReset();
  std::error_code ec;
  // A failed test keeps its directory for inspection and prints where it is.
  if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_, ec);
  if (HasFailure()) std::fprintf(stderr, "robust: files kept in %s\n", dir_.c_str());
}

// ---- The test table ----------------------------------------------------------------

void DefineTestTable() {
  BFDefField("Cislo", 'L');
  BFDefField("Nazev", 'C', 12);
  BFDefField("Cena", 'E');
  BFDefField("Kod", 'L');
  BFDefField("Popis", 'C', 30);
  BFDefIndex({fCislo}, false);
  BFDefIndex({fNazev}, true);
  BFDefIndex({fKod, fCislo}, false);
  BFDefIndex({fCena}, true);
}

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.cislo << " '" << r.nazev << "' " << static_cast<double>(r.cena) << " " << r.kod
            << " '" << r.popis << "'}";
}

Row RandomRow(std::mt19937& rng, int32_t cislo) {
  // Names repeat across rows, so the duplicates index on Nazev gets equal keys; about half the
  // rows get a numeric suffix as well.
  static const char* const names[] = {"Nov\341k",  "Dvo\370\341k", "Chalupa",  "hora",    "\212imon", "Zeman",
                                      "\216\341k", "Adam",         "Ba\232ta", "\310ech", "chata",    "Hrad"};
  Row r;
  r.cislo = cislo;
  r.nazev = names[rng() % (sizeof names / sizeof *names)];
  if (rng() % 2) r.nazev += std::to_string(rng() % 100);
  // An integer in [-100000, 100000] divided by 16, e.g. 0 gives -6250; multiples of 1/16 are exact
  // in long double, so Row's == can compare prices exactly.
  r.cena = static_cast<long double>(static_cast<int>(rng() % 200001) - 100000) / 16;
  // Kod values 0..499 collide often, but index 2 stays unique because it also holds the unique
  // Cislo.
  r.kod = static_cast<int32_t>(rng() % 500);
  r.popis = "popis " + std::to_string(rng());
  return r;
}

void SetRow(TBFTable t, const Row& r) {
  // Cleared first, so nothing from the record last in the buffer survives into the new one.
  BFClearBuffer(t);
  BFSetInt(t, fCislo, r.cislo);
  BFSetStr(t, fNazev, r.nazev);
  BFSetExt(t, fCena, r.cena);
  BFSetInt(t, fKod, r.kod);
  BFSetStr(t, fPopis, r.popis);
}

Row GetRow(TBFTable t) {
  Row r;
  r.cislo = static_cast<int32_t>(BFGetInt(t, fCislo));
  r.nazev = BFGetStr(t, fNazev);
  r.cena = BFGetExt(t, fCena);
  r.kod = static_cast<int32_t>(BFGetInt(t, fKod));
  r.popis = BFGetStr(t, fPopis);
  return r;
}

namespace {
// Two lowercase digits per byte, high nibble first: byte 0x4E becomes "4e".
std::string Hex(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<const unsigned char*>(p)[i];
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}
// An odd length is refused; an empty string gives an empty result and true.
bool Unhex(const std::string& s, std::string& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return true;
}
}  // namespace

// Each string is hex followed by '-', so an empty name still yields a token that >> can read and
// spaces inside a name cannot split the line; Cena travels as its 10 raw bytes and so comes back
// bit for bit.
std::string RowText(const Row& r) {
  unsigned char e[10];
  ExtToBytes(r.cena, e);
  return std::to_string(r.cislo) + " " + Hex(r.nazev.data(), r.nazev.size()) + "- " + Hex(e, 10) + " " +
         std::to_string(r.kod) + " " + Hex(r.popis.data(), r.popis.size()) + "-";
}

bool RowFromText(const std::string& s, Row& r) {
  std::istringstream in(s);
  std::string nazev, cena, popis;
  if (!(in >> r.cislo >> nazev >> cena >> r.kod >> popis)) return false;
  std::string e;
  // substr drops the '-' that RowText appended to each string token.
  if (!Unhex(nazev.substr(0, nazev.size() - 1), r.nazev) ||
      !Unhex(popis.substr(0, popis.size() - 1), r.popis) || !Unhex(cena, e) || e.size() != 10)
    return false;
  r.cena = ExtFromBytes(reinterpret_cast<const unsigned char*>(e.data()));
  return true;
}

bool ReadAll(TBFTable t, Rows& out, std::string* why) {
  out.clear();
  if (BFSetIdx(t, kBFNoIndex) == 255) {
    if (why) *why = "no record order (error " + std::to_string(FilerError) + ")";
    return false;
  }
  int r = BFTop(t);
  // A move answers 0 while on a record and 1 at the end; anything else left in r after the loop is
  // reported as a failure.
  while (r == 0) {
    Row row = GetRow(t);
    // Keyed on Cislo, so a second live record with the same Cislo is an error rather than an
    // overwrite.
    if (!out.emplace(row.cislo, row).second) {
      if (why) *why = "Cislo " + std::to_string(row.cislo) + " twice";
      return false;
    }
    r = BFNext(t);
  }
  if (r != 1) {
    if (why) *why = "a move failed: " + std::to_string(r) + " error " + std::to_string(FilerError);
    return false;
  }
  return true;
}

bool FindCislo(TBFTable t, int32_t cislo) {
  if (BFSetIdx(t, 0) == 255) return false;
  return BFSeek(t, {TBFSeekValue::Int(cislo)}, 7) == 7;
}

::testing::AssertionResult TableSound(TBFTable t) {
  // Fileblock 0 must be open; fileblock 1 is checked only when the table has one.
  for (uint8_t f = 0; f < 2; ++f) {
    TFileBlock* fb = BFNativeFileBlock(t, f);
    if (fb == nullptr) {
      if (f == 0) return ::testing::AssertionFailure() << "table not open";
      continue;
    }
    // Records are stored scrambled: the copy is unscrambled with the block's key and its key built
    // as the table builds it, so FbVerify compares each index entry with the record it points to.
    TFilerVerifyReport rep = FbVerify(fb, [](TFileBlock* b, const uint8_t* stored, int key, TKeyStr& out) {
      std::vector<uint8_t> plain(stored, stored + b->recLen());
      BFScramble(plain.data(), b->recLen(), b->scrambleKey);
      out = BFBuildKey(b, plain.data(), key);
      return true;
    });
    // Clears the filer error state the verify may leave, so the walks below are not judged by it.
    FilerReset();
    if (!rep.ok()) {
      auto fail = ::testing::AssertionFailure() << "fileblock " << int(f) << ": error " << rep.error;
      for (size_t i = 0; i < rep.problems.size() && i < 10; ++i) fail << "\n  " << rep.problems[i];
      return fail;
    }
  }
  const int32_t count = BFRecCount(t);
  if (count < 0) return ::testing::AssertionFailure() << "no record count, error " << FilerError;
  // i = -1 is record-number order, then each index; both directions must visit exactly BFRecCount
  // records and end on 1.
  for (int i = -1; i < BFIndexCount(t); ++i) {
    const uint8_t idx = i < 0 ? kBFNoIndex : static_cast<uint8_t>(i);
    if (BFSetIdx(t, idx) == 255) return ::testing::AssertionFailure() << "index " << i << " not chosen";
    for (int dir = 0; dir < 2; ++dir) {
      int n = 0;
      int r = dir == 0 ? BFTop(t) : BFBot(t);
      while (r == 0) {
        ++n;
        r = dir == 0 ? BFNext(t) : BFPrev(t);
      }
      if (r != 1 || n != count)
        return ::testing::AssertionFailure()
               << "index " << i << (dir ? " backwards" : " forwards") << " walks " << n << " records of "
               << count << " (last move " << r << ", error " << FilerError << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RowsMatch(const Rows& found, const Rows& must, const std::vector<Maybe>& maybe) {
  // Matched rows are erased from a copy, so whatever remains at the end was neither required nor
  // allowed.
  Rows rest = found;
  for (const auto& [cislo, row] : must) {
    auto it = rest.find(cislo);
    if (it == rest.end()) return ::testing::AssertionFailure() << "row " << row << " is missing";
    if (!(it->second == row))
      return ::testing::AssertionFailure() << "row " << it->second << " should be " << row;
    rest.erase(it);
  }
  for (const Maybe& m : maybe) {
    auto it = rest.find(m.cislo);
    if (it == rest.end()) {
      // An absent maybe row is accepted only when one of its states is nullopt.
      if (m.a && m.b) return ::testing::AssertionFailure() << "row " << *m.a << " is missing in both states";
      continue;
    }
    const bool okA = m.a && it->second == *m.a;
    const bool okB = m.b && it->second == *m.b;
    if (!okA && !okB) return ::testing::AssertionFailure() << "row " << it->second << " is in neither state";
    rest.erase(it);
  }
  if (!rest.empty()) return ::testing::AssertionFailure() << "unexpected row " << rest.begin()->second;
  return ::testing::AssertionSuccess();
}

void BuildTestTable(const std::string& dir, int netMode, int rows, Rows& model) {
  fs::create_directories(dir);
  ASSERT_EQ(BFInit(netMode, 8), 0);
  ASSERT_EQ(BFAssign(0, dir + "T", DefineTestTable), 0);
  ASSERT_EQ(BFOpen(0), 0) << FilerError;
  // A fixed seed makes the same rows on every run; Cislo runs 10, 20, 30 and so on.
  std::mt19937 rng(4242);
  for (int i = 1; i <= rows; ++i) {
    Row r = RandomRow(rng, i * 10);
    SetRow(0, r);
    ASSERT_EQ(BFAppend(0), 0) << FilerError;
    model[r.cislo] = r;
  }
  ASSERT_EQ(BFClose(0), 0);
  ASSERT_EQ(BFDone(), 0);
}

void CopyDir(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    fs::copy_file(e.path(), fs::path(to) / e.path().filename());
}

void MarkDirty(const std::string& datFile) {
  std::fstream f(datFile, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char h[2];
  // Reads a little-endian 16-bit header size and sets the byte 20 past it: bytes {0x40, 0x00} give
  // 64, so byte 84 becomes 1.
  f.seekg(5);
  f.read(reinterpret_cast<char*>(h), 2);
  const int hdr = h[0] | (h[1] << 8);
  f.seekp(hdr + 20);
  f.put(1);
}

// ---- Child processes ----------------------------------------------------------------------

Child::Child(const std::string& role, const std::vector<std::string>& args) {
  int out[2];
  // The ends are close-on-exec, so the child keeps only the copy that dup2 places on descriptor 1,
  // which dup2 leaves without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  std::vector<std::string> all = {"test_robust", role};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    // Runs this same executable again, where main dispatches on the role; 127 reports an exec that
    // failed.
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once the child's output closes, which ends
  // Line.
  close(out[1]);
  fd_ = out[0];
}

Child::~Child() {
  Kill();
  if (fd_ >= 0) close(fd_);
}

bool Child::Fill(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // False on timeout, error or end of output; each call appends at most 4096 bytes.
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char b[4096];
  ssize_t k = read(fd_, b, sizeof b);
  if (k <= 0) return false;
  buf_.append(b, static_cast<size_t>(k));
  return true;
}

std::optional<std::string> Child::Line(int timeoutMs) {
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return l;
    }
    // A trailing piece without a newline is never returned.
    if (fd_ < 0 || !Fill(timeoutMs)) return std::nullopt;
  }
}

std::vector<std::string> Child::Available() {
  std::vector<std::string> lines;
  // Drains everything pending with a zero timeout before splitting.
  while (fd_ >= 0 && Fill(0)) {
  }
  size_t nl;
  while ((nl = buf_.find('\n')) != std::string::npos) {
    lines.push_back(buf_.substr(0, nl));
    buf_.erase(0, nl + 1);
  }
  return lines;
}

void Child::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Reaped at once so no zombie stays; the status is kept for a later Wait.
  waitpid(pid_, &status_, 0);
  pid_ = -1;
}

int Child::Wait(int timeoutMs) {
  if (pid_ <= 0) return status_;
  // Polls every 10 ms, counting sleeps rather than measured time; on timeout pid_ stays set, so
  // the destructor still kills the child.
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      return status_;
    }
    usleep(10000);
  }
  return -1;
}

}  // namespace robust
