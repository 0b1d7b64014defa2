/*
 * Holds the helpers for the platform tests and both ends of the second station. Wine detection,
 * the Windows reference calls and the scratch-folder setup and removal support the tests directly.
 * Started with "--station", main runs StationMain instead of the tests: it reads tab-separated
 * commands from stdin, runs each through Execute against plat, and writes one "ok <number>" or
 * "err <code>" line back. In the test process, Station drives such a child through StationProcess:
 * Cmd is Send then Receive, and the convenience methods build a command line and turn its answer
 * into a number with Num.
 */
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Platform.h"
#include "PlatformTestUtil.h"

namespace plattest {

bool RunningUnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // GetModuleHandleA only looks up a module that is already loaded, and only Wine's ntdll exports
  // wine_get_version.
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

#ifdef _WIN32
std::string WindowsProfileString(const std::string& file, const std::string& section, const std::string& key,
                                 const std::string& deflt) {
  char buf[4096];
  DWORD n =
      GetPrivateProfileStringA(section.c_str(), key.c_str(), deflt.c_str(), buf, sizeof buf, file.c_str());
  // The return value counts the characters copied without the terminator; a value longer than the
  // 4096-byte buffer comes back cut to 4095 characters.
  return std::string(buf, n);
}

namespace {
std::string Convert(const std::string& in, UINT from, UINT to) {
  // MultiByteToWideChar fails on a zero length, so empty input returns here.
  if (in.empty()) return {};
  // Each conversion runs twice: first with no buffer to get the size, then into a buffer of that
  // size.
  int n = MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()), w.data(), n);
  // Code page UTF-8 rejects WC_NO_BEST_FIT_CHARS, so the flag goes only to the code page 1250
  // direction.
  const DWORD flags = to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int m = WideCharToMultiByte(to, flags, w.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(to, flags, w.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}
}  // namespace

std::string WindowsCp1250ToUtf8(const std::string& cp1250) { return Convert(cp1250, 1250, CP_UTF8); }
std::string WindowsUtf8ToCp1250(const std::string& utf8) { return Convert(utf8, CP_UTF8, 1250); }
#endif

void TempDirTest::SetUp() {
#ifdef _WIN32
  // A fresh folder under the temporary folder, named as mkdtemp would.
  std::string base = std::filesystem::temp_directory_path().string();
  // Slashes replace backslashes so that Dir() ends in "/" on every platform.
  for (char& c : base)
    if (c == '\\') c = '/';
  if (!base.empty() && base.back() == '/') base.pop_back();
  // The number goes through a linear congruential sequence seeded by tick count XOR process id. A
  // taken name moves on to the next number, and any other error stops SetUp through the ASSERT.
  // For example, n = 1234567890 gives "lumora-plat-567890".
  for (unsigned n = GetTickCount() ^ GetCurrentProcessId();; n = n * 1103515245u + 12345u) {
    std::string tmpl = base + "/lumora-plat-" + std::to_string(n % 1000000u);
    if (CreateDirectoryA(tmpl.c_str(), nullptr)) {
      dir_ = tmpl + "/";
      return;
    }
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << tmpl;
  }
#else
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes its replacement for XXXXXX into tmpl in place.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumora-plat-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl + "/";
#endif
}

void TempDirTest::TearDown() {
  // dir_ stays empty when SetUp failed, so there is nothing to remove.
  if (dir_.empty()) return;
  std::error_code ec;
  // Owner rights come back first, so a test that took them away from the folder does not block
  // removal. Errors are dropped.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(dir_, ec);
}

void TempDirTest::WriteBytes(const std::string& nativePath, const std::string& bytes) {
  std::ofstream f(U8(nativePath), std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f) << nativePath;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDirTest::ReadBytes(const std::string& nativePath) {
  std::ifstream f(U8(nativePath), std::ios::binary);
  std::ostringstream s;
  // A file that did not open yields "".
  s << f.rdbuf();
  return s.str();
}

// ---- The second station ---------------------------------------------------------

namespace {

// Always gives at least one field: "" gives {""}, "a\t\tb" gives {"a", "", "b"}.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> f;
  size_t i = 0;
  for (;;) {
    size_t j = line.find('\t', i);
    f.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return f;
}

std::string Answer(bool ok, long value) {
  if (ok) return "ok " + std::to_string(value);
  // On failure the value is dropped and the error from plat::GetLastError is sent.
  return "err " + std::to_string(plat::GetLastError());
}

std::string Execute(const std::vector<std::string>& f) {
  const std::string& c = f[0];
  // A field missing from the end of the line reads as 0.
  auto num = [&](size_t i) { return i < f.size() ? std::stoll(f[i]) : 0LL; };
  if (c == "open") {
    // The fields are readOnly, shared, then path.
    plat::Handle h = plat::FileOpen(f[3], num(1) != 0, num(2) != 0);
    return Answer(h != plat::kInvalidHandle, h);
  }
  if (c == "create") {
    plat::Handle h = plat::FileCreate(f[1]);
    return Answer(h != plat::kInvalidHandle, h);
  }
  if (c == "lock")
    return Answer(plat::LockRegion(static_cast<plat::Handle>(num(1)), static_cast<uint32_t>(num(2)),
                                   static_cast<uint32_t>(num(3))),
                  0);
  if (c == "unlock")
    return Answer(plat::UnlockRegion(static_cast<plat::Handle>(num(1)), static_cast<uint32_t>(num(2)),
                                     static_cast<uint32_t>(num(3))),
                  0);
  if (c == "read") {
    // Only the count of bytes read goes back, not the bytes themselves.
    std::string buf(static_cast<size_t>(num(3)), '\0');
    uint32_t got = 0;
    bool ok = plat::FileReadAt(static_cast<plat::Handle>(num(1)), num(2), buf.data(),
                               static_cast<uint32_t>(buf.size()), &got);
    return Answer(ok, got);
  }
  if (c == "write") {
    uint32_t put = 0;
    bool ok = plat::FileWriteAt(static_cast<plat::Handle>(num(1)), num(2), f[3].data(),
                                static_cast<uint32_t>(f[3].size()), &put);
    return Answer(ok, put);
  }
  if (c == "close") return Answer(plat::FileClose(static_cast<plat::Handle>(num(1))), 0);
  if (c == "delete") return Answer(plat::FileDelete(f[1]), 0);
  if (c == "rename") return Answer(plat::FileRename(f[1], f[2]), 0);
  if (c == "copy") return Answer(plat::FileCopy(f[1], f[2], num(3) != 0), 0);
  if (c == "iniwrite") return Answer(plat::IniWrite(f[1], f[2], f[3], f[4]), 0);
  if (c == "inimany") {  // file, section, key prefix, count: keys prefix0.. = "y"
    for (long long i = 0; i < num(4); ++i)
      if (!plat::IniWrite(f[1], f[2], f[3] + std::to_string(i), "y")) return Answer(false, 0);
    return Answer(true, 0);
  }
  if (c == "inicheck") {  // file, section, ms: reads keys first, mid, last until ms passed
    // Every read must find exactly a state some complete write left:
    // first=1, last=1 and mid either "s" or the long value of the test.
    const std::string longMid = [] {
      std::string v;
      for (int i = 0; i < 3000; ++i) v += "x=";
      return v;
    }();
    const uint32_t until = plat::TickCount() + static_cast<uint32_t>(num(3));
    long reads = 0;
    // The signed difference keeps working across the tick wrap. With until = 5 and now =
    // 0xFFFFFFF0, 5 - now = 21, which is positive, so reading goes on.
    while (static_cast<int32_t>(until - plat::TickCount()) > 0) {
      std::vector<std::string> keys = plat::IniKeys(f[1], f[2]);
      std::string mid = plat::IniRead(f[1], f[2], "mid", "?");
      std::string last = plat::IniRead(f[1], f[2], "last", "?");
      if (keys != std::vector<std::string>{"first", "mid", "last"} || (mid != "s" && mid != longMid) ||
          last != "1") {
        std::string got;
        for (const std::string& k : keys) got += k + ",";
        // The code -2 is kept apart from Windows errors; the line adds the keys found, the length
        // of mid and last.
        return "err -2 keys " + got + " mid of " + std::to_string(mid.size()) + " last " + last;
      }
      ++reads;
    }
    return Answer(true, reads);
  }
#ifndef _WIN32
  if (c == "maxfiles") {  // lowers the descriptor limit to what is open now plus n
    long open = 0;
    // open ends as the highest open descriptor below 4096 plus one, so about n more can be opened
    // under the new limit that is sent back.
    for (int fd = 0; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) != -1) open = fd + 1;
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = static_cast<rlim_t>(open + num(1));
    return Answer(setrlimit(RLIMIT_NOFILE, &rl) == 0, static_cast<long>(rl.rlim_cur));
  }
#endif
  if (c == "seps") {
    const plat::Separators& s = plat::LocaleSeparators();
    std::ostringstream o;
    // Each separator goes out as an unsigned byte value, so 0xA0 is sent as 160.
    o << "ok " << int(static_cast<unsigned char>(s.date)) << ' ' << int(static_cast<unsigned char>(s.time))
      << ' ' << int(static_cast<unsigned char>(s.decimal)) << ' '
      << int(static_cast<unsigned char>(s.thousands));
    return o.str();
  }
  // An unknown command answers "err -1".
  return "err -1";
}

}  // namespace

int StationMain() {
#ifndef _WIN32
  // A station of another user, for tests about file permissions.
  if (const char* uid = getenv("PLATTEST_UID")) {
    auto id = static_cast<uid_t>(std::stoul(uid));
    // The group changes first, because after setuid the process may no longer change it. The same
    // number serves as both group and user.
    if (setgid(id) != 0 || setuid(id) != 0) return 3;
  }
#endif
  std::string line;
  while (std::getline(std::cin, line)) {
    // "quit" or the end of stdin ends the station.
    if (line == "quit") break;
    std::string reply = Execute(Split(line));
    // The flush after each line lets the parent see the answer at once through the pipe.
    std::cout << reply << '\n' << std::flush;
  }
  return 0;
}

Station::Station(const std::vector<std::string>& env) {
  // A failed start only records a failure; the later Send and Receive calls report again.
  if (!proc_.Start(teststation::SelfExe(), {"--station"}, env)) ADD_FAILURE() << "station not started";
}

Station::Station(const std::string& exe, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  if (!proc_.Start(exe, args, env)) ADD_FAILURE() << "station " << exe << " not started";
}

Station::~Station() = default;

std::string Station::Cmd(const std::string& line) {
  Send(line);
  return Receive();
}

void Station::Send(const std::string& line) {
  if (!proc_.Send(line)) ADD_FAILURE() << "station gone";
}

std::string Station::Receive() {
  std::string answer;
  bool timedOut = false;
  // The wait lasts 20 seconds. On failure the answer is "err -1", which Num turns into -1.
  if (proc_.ReceiveLine(answer, 20000, &timedOut)) return answer;
  ADD_FAILURE() << (timedOut ? "station does not answer" : "station ended");
  return "err -1";
}

long Station::Num(const std::string& a) {
  // rfind at position 0 tests for a prefix: "ok 5" gives 5 and "err 33" gives -33.
  if (a.rfind("ok ", 0) == 0) return std::stol(a.substr(3));
  if (a.rfind("err ", 0) == 0) return -std::stol(a.substr(4));
  ADD_FAILURE() << "bad answer " << a;
  return -99999;
}

long Station::Open(const std::string& path, bool readOnly, bool shared) {
  // std::to_string of a bool gives "1" or "0".
  return Num(Cmd("open\t" + std::to_string(readOnly) + "\t" + std::to_string(shared) + "\t" + path));
}
long Station::Create(const std::string& path) { return Num(Cmd("create\t" + path)); }
long Station::Lock(long h, uint32_t off, uint32_t len) {
  return Num(Cmd("lock\t" + std::to_string(h) + "\t" + std::to_string(off) + "\t" + std::to_string(len)));
}
long Station::Unlock(long h, uint32_t off, uint32_t len) {
  return Num(Cmd("unlock\t" + std::to_string(h) + "\t" + std::to_string(off) + "\t" + std::to_string(len)));
}
long Station::Read(long h, int64_t pos, uint32_t n) {
  return Num(Cmd("read\t" + std::to_string(h) + "\t" + std::to_string(pos) + "\t" + std::to_string(n)));
}
long Station::Write(long h, int64_t pos, const std::string& text) {
  // A tab in text would cut it short at the fourth field, and a newline would end the command.
  return Num(Cmd("write\t" + std::to_string(h) + "\t" + std::to_string(pos) + "\t" + text));
}
long Station::Close(long h) { return Num(Cmd("close\t" + std::to_string(h))); }

}  // namespace plattest

int main(int argc, char** argv) {
  // "--station" is checked before InitGoogleTest, so gtest never sees it.
  if (argc >= 2 && std::strcmp(argv[1], "--station") == 0) return plattest::StationMain();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
