// Private-profile INI files: reading rules, edits that keep the rest of the
// file byte for byte, code page 1250 names and values, hostile content.
#include <filesystem>

#include "Platform.h"
#include "PlatformTestUtil.h"

using namespace plat;
using plattest::Station;

namespace {

std::string W(const std::string& utf8) { return Utf8ToCp1250(utf8); }

// UTF-16LE with its byte-order mark, as Windows writes a Unicode INI file.
std::string U16(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// A literal with its NUL bytes.
template <size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

class Ini : public plattest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = P("test.ini");
  }
  std::string Disk() { return ReadBytes(file_); }
  std::string file_;
};

TEST_F(Ini, CzechSectionKeyAndValueRoundTrip) {
  ASSERT_TRUE(IniWrite(file_, W("Údaje o firmě"), W("Název-obchodní"), W("Žluťoučký kůň, s.r.o.")));
  EXPECT_EQ(Disk(), W("[Údaje o firmě]\r\nNázev-obchodní=Žluťoučký kůň, s.r.o.\r\n"))
      << "a new file is cp1250 with CR LF";
  EXPECT_EQ(IniRead(file_, W("ÚDAJE O FIRMĚ"), W("NÁZEV-OBCHODNÍ"), "x"), W("Žluťoučký kůň, s.r.o."));
  EXPECT_EQ(IniRead(file_, W("udaje o firme"), W("Název-obchodní"), "<bez názvu>"), "<bez názvu>")
      << "accents are not case";
  ASSERT_TRUE(IniWrite(file_, W("údaje o FIRMĚ"), W("název-OBCHODNÍ"), W("Nová")));
  EXPECT_EQ(Disk(), W("[Údaje o firmě]\r\nNázev-obchodní=Nová\r\n")) << "the key keeps its spelling";
}

#ifdef _WIN32
// Our reading of a file against GetPrivateProfileString on the same file.
// Names and values here are the same bytes in code pages 1250 and 1252 (Š š
// Ž ž), so the answer does not depend on the ANSI code page Windows (or Wine)
// runs with.
TEST_F(Ini, ReadsAsGetPrivateProfileStringDoes) {
  struct Case {
    const char *text, *section, *key, *deflt;
    bool nonAsciiFold;  // the section or key is found only by folding a letter above ASCII
  } cases[] = {
      {"[S]\r\nk=v\r\n", "S", "k", "d", false},
      {"[Sec]\r\nKey=v\r\n", "sEC", "KEY", "d", false},
      {"[S]\r\nk=  spaced value  \r\n", "S", "k", "d", false},
      {"[S]\r\nk=\"quoted\"\r\n", "S", "k", "d", false},
      {"[S]\r\nk='single'\r\n", "S", "k", "d", false},
      {"[S]\r\nk=first\r\nk=second\r\n", "S", "k", "d", false},
      {"[S]\r\n;k=comment\r\n", "S", "k", "dflt", false},
      {"[S]\r\nk=1 ;not a comment\r\n", "S", "k", "d", false},
      {"[S]\nk=lf only\n", "S", "k", "d", false},
      {"[S]\r\nother=1\r\n", "S", "k", "trailing   ", false},
      {"[\x8A\x9Eal]\r\n\x8Eena=1\r\n", "\x8A\x9Eal", "\x8Eena", "d", false},
      {"[\x8A\x9Eal]\r\n\x8Eena=1\r\n", "\x9A\x9Eal", "\x9Eena", "d", true},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(i++));
    WriteBytes(file_, c.text);
    const std::string ours = IniRead(file_, c.section, c.key, c.deflt);
    const std::string windows = plattest::WindowsProfileString(file_, c.section, c.key, c.deflt);
    if (c.nonAsciiFold && plattest::ProfileNamesFoldOnlyAscii()) {
      EXPECT_EQ(windows, c.deflt) << "Wine folds only ASCII letters";
      EXPECT_EQ(ours, "1") << "we fold as Windows does";
    } else {
      EXPECT_EQ(ours, windows);
    }
  }
}
#endif

const char kSample[] =
    "; comment line\r\n"
    "[Global]\r\n"
    "\xDA\xE8\x65tn\xED rok = 2024 \r\n"  // "Účetní rok" in cp1250
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"abc'\r\n"
    "OnlyQuote=\"\r\n"
    "Inline=1 ; not a comment\r\n"
    "Dup=first\r\n"
    "DUP=second\r\n"
    "NoEquals\r\n"
    "\t Indented = yes\t\r\n"
    "=novalue\r\n"
    "Empty=\r\n"
    ";Hidden=comment\r\n"
    "A=b=c\r\n"
    "\r\n"
    "[ global ]\r\n"
    "Later=hidden\r\n"
    "[Other]\r\n"
    "Key=other\r\n";

TEST_F(Ini, ReadingRules) {
  WriteBytes(file_, kSample);
  struct Case {
    std::string section, key, expected;
  } cases[] = {
      {"Global", W("Účetní rok"), "2024"},
      {"GLOBAL", W("ÚČETNÍ ROK"), "2024"},
      {" Global ", "Quoted", "  spaced  "},
      {"Global", "Single", "x"},
      {"Global", "Mismatched", "\"abc'"},
      {"Global", "OnlyQuote", "\""},
      {"Global", "Inline", "1 ; not a comment"},
      {"Global", "dup", "first"},
      {"Global", "NoEquals", "def"},
      {"Global", "Indented", "yes"},
      {"Global", "Empty", ""},
      {"Global", "Hidden", "def"},
      {"Global", ";Hidden", "def"},
      {"Global", "A", "b=c"},
      {"Global", "Later", "def"},  // the first section of a name counts
      {"Other", "Key", "other"},
      {"Other", "Quoted", "def"},
      {"Missing", "Key", "def"},
  };
  for (const Case& c : cases) EXPECT_EQ(IniRead(file_, c.section, c.key, "def"), c.expected) << c.key;
  std::vector<std::string> keys = {W("Účetní rok"), "Quoted", "Single",   "Mismatched", "OnlyQuote",
                                   "Inline",        "Dup",    "Indented", "Empty",      "A"};
  EXPECT_EQ(IniKeys(file_, "global"), keys);
  EXPECT_TRUE(IniKeys(file_, "nothing").empty());

  SetLastError(0);
  EXPECT_EQ(IniRead(P("missing.ini"), "Global", "Key", "----"), "----");
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
  EXPECT_TRUE(IniKeys(P("missing.ini"), "Global").empty());
}

TEST_F(Ini, EditsKeepEverythingElseByteForByte) {
  const std::string original =
      "; Lumora\n"
      "[Directory]\n"
      "DataPath = C:\\Vexal\\Data\\   \n"
      "  ; note kept\n"
      "AgendaDir=Agenda.001\n"
      "\n"
      "[Users on net]\n"
      "3=Novák (Prohlížení stavů zásob)\n";
  WriteBytes(file_, W(original));
  std::string expected = W(original);
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t p = expected.find(W(from));
    ASSERT_NE(p, std::string::npos) << from;
    expected.replace(p, W(from).size(), W(to));
  };

  // Replacing a value changes its line only (LF stays LF).
  ASSERT_TRUE(IniWrite(file_, "directory", "DATAPATH", W("D:\\Data\\")));
  replace("DataPath = C:\\Vexal\\Data\\   \n", "DataPath=D:\\Data\\\n");
  EXPECT_EQ(Disk(), expected);

  // A new key goes after the section's last line, before the blank line.
  ASSERT_TRUE(IniWrite(file_, "Directory", "RokDir", "Rok.001"));
  replace("AgendaDir=Agenda.001\n", "AgendaDir=Agenda.001\nRokDir=Rok.001\n");
  EXPECT_EQ(Disk(), expected);

  // Clearing a network users entry keeps the key with an empty value.
  ASSERT_TRUE(IniWrite(file_, "Users on net", "3", ""));
  replace("3=Novák (Prohlížení stavů zásob)\n", "3=\n");
  EXPECT_EQ(Disk(), expected);
  EXPECT_EQ(IniRead(file_, "Users on net", "3", "def"), "");

  // A new section is appended with the file's own line ends.
  ASSERT_TRUE(IniWrite(file_, "LumoraMainForm", "Left", "10"));
  expected += "[LumoraMainForm]\nLeft=10\n";
  EXPECT_EQ(Disk(), expected);

  // Deleting a key removes its line; deleting a missing one changes nothing.
  ASSERT_TRUE(IniWrite(file_, "Directory", "AgendaDir", std::nullopt));
  replace("AgendaDir=Agenda.001\n", "");
  EXPECT_EQ(Disk(), expected);
  ASSERT_TRUE(IniWrite(file_, "Directory", "Nothing", std::nullopt));
  ASSERT_TRUE(IniWrite(file_, "No section", "Nothing", std::nullopt));
  EXPECT_EQ(Disk(), expected);

  // Deleting a section takes its lines up to the next section.
  ASSERT_TRUE(IniDeleteSection(file_, "DIRECTORY"));
  replace("[Directory]\nDataPath=D:\\Data\\\n  ; note kept\nRokDir=Rok.001\n\n", "");
  EXPECT_EQ(Disk(), expected);
  EXPECT_EQ(Disk(), W("; Lumora\n[Users on net]\n3=\n[LumoraMainForm]\nLeft=10\n"));
}

TEST_F(Ini, DuplicatesAreRemovedTogether) {
  WriteBytes(file_, "[A]\nk=1\nK=2\nx=0\n[a]\nk=3\n[B]\nk=4\n");
  ASSERT_TRUE(IniWrite(file_, "A", "k", "9"));
  EXPECT_EQ(Disk(), "[A]\nk=9\nK=2\nx=0\n[a]\nk=3\n[B]\nk=4\n") << "the first one is the key";
  ASSERT_TRUE(IniWrite(file_, "A", "k", std::nullopt));
  EXPECT_EQ(Disk(), "[A]\nx=0\n[a]\nk=3\n[B]\nk=4\n") << "no hidden duplicate comes to light";
  ASSERT_TRUE(IniDeleteSection(file_, "a"));
  EXPECT_EQ(Disk(), "[B]\nk=4\n");
}

TEST_F(Ini, FilesWithoutTrailingLineEnd) {
  WriteBytes(file_, "[A]\r\nk=1");
  ASSERT_TRUE(IniWrite(file_, "A", "k2", "2"));
  EXPECT_EQ(Disk(), "[A]\r\nk=1\r\nk2=2\r\n");
  WriteBytes(file_, "[A]");
  ASSERT_TRUE(IniWrite(file_, "A", "k", "1"));
  EXPECT_EQ(Disk(), "[A]\r\nk=1\r\n") << "a lone header without line end";
  WriteBytes(file_, "x=1");
  ASSERT_TRUE(IniWrite(file_, "B", "k", "1"));
  EXPECT_EQ(Disk(), "x=1\r\n[B]\r\nk=1\r\n");
  WriteBytes(file_, "");
  ASSERT_TRUE(IniWrite(file_, "B", "k", "1"));
  EXPECT_EQ(Disk(), "[B]\r\nk=1\r\n");
}

TEST_F(Ini, MissingFileAndFolder) {
  ASSERT_TRUE(IniWrite(file_, "S", "k", std::nullopt));
  EXPECT_FALSE(FileExists(file_)) << "deleting from a missing file creates nothing";
  ASSERT_TRUE(IniDeleteSection(file_, "S"));
  EXPECT_FALSE(FileExists(file_));
  EXPECT_FALSE(IniWrite(P("nodir/x.ini"), "S", "k", "v"));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);
  // Names of INI files resolve ignoring case, as all file names do.
  WriteBytes(P("Lumora.ini"), "[Directory]\r\nRokDir=Rok.002\r\n");
  EXPECT_EQ(IniRead(P("LUMORA.INI"), "Directory", "RokDir"), "Rok.002");
  ASSERT_TRUE(IniWrite(P("lumora.INI"), "Directory", "RokDir", "Rok.003"));
  EXPECT_EQ(ReadBytes(P("Lumora.ini")), "[Directory]\r\nRokDir=Rok.003\r\n");
}

TEST_F(Ini, RefusesWritesThatWouldBreakTheFile) {
  const std::string before = "[S]\r\nk=1\r\n";
  WriteBytes(file_, before);
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"S", "k", "two\r\nlines"}, {"S", "k", "cr\ronly"}, {"S", "k", B("nul\0x")}, {"S]x", "k", "v"},
      {"S\n", "k", "v"},          {"", "k", "v"},         {"S", "", "v"},          {"S", "a=b", "v"},
      {"S", ";k", "v"},           {"S", "[k", "v"},       {"S", "k\n", "v"},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(IniWrite(file_, c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_EQ(GetLastError(), kErrInvalidParameter);
  }
  EXPECT_EQ(Disk(), before);
}

TEST_F(Ini, HostileContent) {
  // (Not the UTF-16 byte-order mark FF FE: that makes a Unicode file.)
  std::string junk =
      B("\xFE\xFF\xFE[Bin\x01"
        "ary]\x00\x00=\x00\r\r\n[S]\r");
  junk += "Long=" + std::string(1 << 20, 'x') + "\r\n";
  junk += B("Nul=ab\0cd\r\n");
  junk += "[unterminated\r\n";
  junk += "]]]\r\n[[S]]\r\nEnd=1\r\n";
  junk += std::string(3000, '\n');
  junk += "Tail=\x80\x81\x9F";
  WriteBytes(file_, junk);
  EXPECT_EQ(IniRead(file_, "S", "Long").size(), size_t{1} << 20);
  EXPECT_EQ(IniRead(file_, "S", "Nul"), "ab") << "the value ends at a NUL, as a C string";
  EXPECT_EQ(IniRead(file_, "S", "[unterminated", "d"), "d");
  EXPECT_EQ(IniRead(file_, "[S", "End", "d"), "1") << "'[[S]]' names the section '[S'";
  EXPECT_EQ(IniRead(file_, "[S", "Tail", "d"), "\x80\x81\x9F");

  // A write changes one line and leaves all the junk as it was.
  ASSERT_TRUE(IniWrite(file_, "S", "Nul", "ok"));
  std::string expected = junk;
  expected.replace(expected.find(B("Nul=ab\0cd")), 9, "Nul=ok");
  EXPECT_EQ(Disk(), expected);

  // An oversized file is refused rather than read or rewritten.
  std::string huge(17 << 20, ';');
  WriteBytes(file_, huge);
  EXPECT_EQ(IniRead(file_, "S", "k", "d"), "d");
  EXPECT_FALSE(IniWrite(file_, "S", "k", "v"));
  EXPECT_EQ(std::filesystem::file_size(file_), uintmax_t{17 << 20});
}

TEST_F(Ini, TwoProcessesWritingAtOnceLoseNothing) {
  Station st;
  const int n = 40;
  st.Send("inimany\t" + file_ + "\tUsers on net\tst\t" + std::to_string(n));
  for (int i = 0; i < n; ++i) ASSERT_TRUE(IniWrite(file_, "Users on net", "me" + std::to_string(i), "x"));
  EXPECT_EQ(st.Receive(), "ok 0");
  std::vector<std::string> keys = IniKeys(file_, "Users on net");
  EXPECT_EQ(keys.size(), size_t{2 * n});
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(IniRead(file_, "users on net", "me" + std::to_string(i)), "x");
    EXPECT_EQ(IniRead(file_, "users on net", "st" + std::to_string(i)), "y");
  }
}

// A file that begins with the UTF-16LE byte-order mark is Unicode: read and
// written as such, names and values converted from and to cp1250 at the
// call; text cp1250 lacks reads as "?" and stays in the file as it was.
TEST_F(Ini, UnicodeFilesAreReadAndWrittenAsUnicode) {
  const std::u16string before =
      u"; \u03A9 stays\r\n[\u00DAdaje o firm\u011B]\r\nN\u00E1zev-obchodn\u00ED=Firma "
      u"s.r.o.\r\nOmega=\u03A9\r\n";
  WriteBytes(file_, U16(before));
  EXPECT_EQ(IniRead(file_, W("ÚDAJE O FIRMĚ"), W("název-obchodní"), "-"), "Firma s.r.o.");
  EXPECT_EQ(IniRead(file_, W("Údaje o firmě"), "Omega", "-"), "?");
  EXPECT_EQ(IniKeys(file_, W("Údaje o firmě")), (std::vector<std::string>{W("Název-obchodní"), "Omega"}));

  ASSERT_TRUE(IniWrite(file_, W("Údaje o firmě"), W("Název-obchodní"), W("Žluťoučký kůň")));
  ASSERT_TRUE(IniWrite(file_, W("Údaje o firmě"), W("Účetní"), "1"));
  ASSERT_TRUE(IniWrite(file_, "Global", "Rok", "2026"));
  EXPECT_EQ(Disk(),
            U16(u"; \u03A9 stays\r\n[\u00DAdaje o firm\u011B]\r\n"
                u"N\u00E1zev-obchodn\u00ED=\u017Dlu\u0165ou\u010Dk\u00FD k\u016F\u0148\r\nOmega=\u03A9\r\n"
                u"\u00DA\u010Detn\u00ED=1\r\n[Global]\r\nRok=2026\r\n"));
  EXPECT_EQ(IniRead(file_, W("údaje o firmě"), W("NÁZEV-OBCHODNÍ")), W("Žluťoučký kůň"));
  ASSERT_TRUE(IniWrite(file_, W("Údaje o firmě"), "Omega", std::nullopt));
  ASSERT_TRUE(IniDeleteSection(file_, "global"));
  EXPECT_EQ(Disk(), U16(u"; \u03A9 stays\r\n[\u00DAdaje o firm\u011B]\r\n"
                        u"N\u00E1zev-obchodn\u00ED=\u017Dlu\u0165ou\u010Dk\u00FD k\u016F\u0148\r\n"
                        u"\u00DA\u010Detn\u00ED=1\r\n"));

  // Text that is not valid UTF-16 (a lone surrogate, an odd last byte) is
  // read as far as it goes, but the file is never rewritten.
  const std::string broken = U16(u"[S]\r\nk=\xD800x\r\n") + "\x41";
  WriteBytes(file_, broken);
  EXPECT_EQ(IniRead(file_, "S", "k"), "?x");
  SetLastError(0);
  EXPECT_FALSE(IniWrite(file_, "S", "k", "v"));
  EXPECT_EQ(GetLastError(), kErrInvalidData);
  EXPECT_EQ(Disk(), broken);
}

// The default loses its trailing spaces, as GetPrivateProfileString does;
// values found in the file are trimmed as before.
TEST_F(Ini, DefaultLosesTrailingBlanks) {
  WriteBytes(file_, "[S]\r\nk=v  \r\n");
  struct Case {
    std::string section, key, deflt, expected;
  } cases[] = {
      {"S", "missing", "abc  ", "abc"},     {"Missing", "k", "<bez názvu> ", "<bez názvu>"},
      {"S", "missing", "  lead", "  lead"}, {"S", "missing", "tab\t ", "tab\t"},
      {"S", "missing", "   ", ""},          {"S", "k", "d  ", "v"},
  };
  for (const Case& c : cases) EXPECT_EQ(IniRead(file_, c.section, c.key, c.deflt), c.expected) << c.deflt;
  EXPECT_EQ(IniRead(P("missing.ini"), "S", "k", "----  "), "----");
}

// Windows lets a station write an INI file that another station holds open
// for reading or writing; so does this implementation, without waiting.
TEST_F(Ini, WriteWhileAnotherStationHoldsTheFileOpen) {
  WriteBytes(file_, "[Users on net]\r\nold=1\r\n");
  Station st;
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "held for reading" : "held for writing");
    const long h = st.Open(file_, readOnly, true);
    ASSERT_GT(h, 0);
    const std::string key = readOnly ? "r" : "w";
    SetLastError(0);
    ASSERT_TRUE(IniWrite(file_, "Users on net", key, "1")) << GetLastError();
    EXPECT_EQ(IniRead(file_, "Users on net", key), "1");
    EXPECT_EQ(st.Read(h, 0, 100), static_cast<long>(Disk().size())) << "the holder reads the new contents";
    EXPECT_EQ(st.Close(h), 0);
  }
  EXPECT_EQ(Disk(), "[Users on net]\r\nold=1\r\nr=1\r\nw=1\r\n");
}

// netacc.ini is written by every station: two processes writing different
// keys at the same moment, while a third holds the file open, keep all keys.
TEST_F(Ini, TwoStationsWritingWhileAThirdHoldsTheFileKeepEveryKey) {
  const std::string netacc = P("netacc.ini");
  WriteBytes(netacc, "[Users on net]\r\n");
  Station holder, writer;
  const long h = holder.Open(netacc, true, true);
  ASSERT_GT(h, 0);
  const int n = 40;
  writer.Send("inimany\t" + netacc + "\tUsers on net\tst\t" + std::to_string(n));
  for (int i = 0; i < n; ++i) ASSERT_TRUE(IniWrite(netacc, "Users on net", "me" + std::to_string(i), "x"));
  EXPECT_EQ(writer.Receive(), "ok 0");
  EXPECT_EQ(IniKeys(netacc, "Users on net").size(), size_t{2 * n});
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(IniRead(netacc, "Users on net", "me" + std::to_string(i)), "x");
    EXPECT_EQ(IniRead(netacc, "Users on net", "st" + std::to_string(i)), "y");
  }
  EXPECT_EQ(holder.Close(h), 0);
}

// A reader in another process never finds a file half written: while this
// process keeps rewriting a value between 6000 bytes and one, every read
// finds exactly one of the two complete files (a short file with the end of
// the long one behind it would show a key "x", or lose "last").
TEST_F(Ini, ReaderNeverSeesAHalfWrittenFile) {
  std::string longMid;
  for (int i = 0; i < 3000; ++i) longMid += "x=";
  ASSERT_TRUE(IniWrite(file_, "S", "first", "1"));
  ASSERT_TRUE(IniWrite(file_, "S", "mid", "s"));
  ASSERT_TRUE(IniWrite(file_, "S", "last", "1"));
  Station reader;
  reader.Send("inicheck\t" + file_ + "\tS\t3000");
  const uint32_t until = TickCount() + 2500;
  int writes = 0;
  while (static_cast<int32_t>(until - TickCount()) > 0) {
    ASSERT_TRUE(IniWrite(file_, "S", "mid", writes % 2 ? "s" : longMid)) << GetLastError();
    ++writes;
  }
  const std::string answer = reader.Receive();
  EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  EXPECT_GT(writes, 10);
}

}  // namespace
