// Case-insensitive names, "\" separators, code page 1250 names and text,
// directory listing by pattern.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>

#include "Platform.h"
#include "PlatformInternal.h"
#include "PlatformTestUtil.h"

using namespace plat;

namespace {

std::string W(const std::string& utf8) { return Utf8ToCp1250(utf8); }

class Names : public plattest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* d : {"Data", "Data/Agenda.001", "Data/Agenda.001/Rok.001"})
      std::filesystem::create_directory(plattest::U8(P(d)));
    WriteBytes(P("Data/Agenda.001/SkSezZas.dat"), "cards");
    WriteBytes(P("Data/Agenda.001/Rok.001/rok.ini"), "year");
    WriteBytes(P("Data/Pristup.dat"), "rights");
  }
  bool OnDisk(const std::string& utf8) {
    return std::filesystem::exists(std::filesystem::symlink_status(plattest::U8(P(utf8))));
  }
};

TEST_F(Names, EveryComponentResolvesIgnoringCase) {
  struct Case {
    std::string asked, onDisk, content;
  } cases[] = {
      {"DATA\\AGENDA.001\\SKSEZZAS.DAT", "Data/Agenda.001/SkSezZas.dat", "cards"},
      {"data/agenda.001/rok.001/ROK.INI", "Data/Agenda.001/Rok.001/rok.ini", "year"},
      {"Data\\Agenda.001/Rok.001\\Rok.Ini", "Data/Agenda.001/Rok.001/rok.ini", "year"},
      {"data\\PRISTUP.DAT", "Data/Pristup.dat", "rights"},
      {"Data/Pristup.dat", "Data/Pristup.dat", "rights"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(NativePath(P(c.asked)), P(c.onDisk));
    EXPECT_TRUE(FileExists(P(c.asked)));
    Handle h = FileOpen(P(c.asked), true, true);
    ASSERT_NE(h, kInvalidHandle);
    char buf[16];
    uint32_t n = 0;
    ASSERT_TRUE(FileRead(h, buf, sizeof buf, &n));
    EXPECT_EQ(std::string(buf, n), c.content);
    FileClose(h);
  }
  EXPECT_TRUE(IsDirectory(P("DATA\\AGENDA.001\\ROK.001\\")));
  EXPECT_FALSE(FileExists(P("DATA\\AGENDA.002\\SKSEZZAS.DAT")));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);
}

TEST_F(Names, NewNamesKeepTheirCaseInResolvedFolders) {
  Handle h = FileCreate(P("DATA\\AGENDA.001\\NewFile.Tmp"));
  ASSERT_NE(h, kInvalidHandle);
  FileClose(h);
  EXPECT_TRUE(OnDisk("Data/Agenda.001/NewFile.Tmp"));
  ASSERT_TRUE(CreateDir(P("data\\Brows")));
  EXPECT_TRUE(OnDisk("Data/Brows"));
  ASSERT_TRUE(FileRename(P("DATA\\AGENDA.001\\NEWFILE.TMP"), P("data\\brows\\Default.INI")));
  EXPECT_TRUE(OnDisk("Data/Brows/Default.INI"));
  ASSERT_TRUE(FileCopy(P("DATA\\BROWS\\DEFAULT.INI"), P("DATA\\Brows\\Copy.Ini"), true));
  EXPECT_TRUE(OnDisk("Data/Brows/Copy.Ini"));
  // Creating an existing file under another case truncates that file.
  h = FileCreate(P("DATA\\AGENDA.001\\SKSEZZAS.DAT"));
  ASSERT_NE(h, kInvalidHandle);
  FileClose(h);
  EXPECT_EQ(ReadBytes(P("Data/Agenda.001/SkSezZas.dat")), "");
  ASSERT_TRUE(FileDelete(P("data/agenda.001/sksezzas.dat")));
  EXPECT_FALSE(OnDisk("Data/Agenda.001/SkSezZas.dat"));
}

// An open asks for several names that mostly do not exist; within a listing
// scope the folder is read once, yet what the process itself creates,
// renames or deletes in between is seen, case-insensitively, and outside a
// scope every question looks at the folder again.
TEST_F(Names, ListingScopeStillSeesNamesThatChange) {
  const std::string folder = "DATA\\AGENDA.001\\";
  {
    TFolderListingScope scope;
    EXPECT_FALSE(FileExists(P(folder + "SKSEZZAS.DSV")));
    EXPECT_EQ(GetLastError(), kErrFileNotFound);
    EXPECT_FALSE(FileExists(P(folder + "SKSEZZAS.DIA")));
    EXPECT_EQ(GetLastError(), kErrFileNotFound);
    EXPECT_TRUE(FileExists(P(folder + "SKSEZZAS.DAT")));  // "SkSezZas.dat" on disk
    EXPECT_FALSE(FileExists(P("DATA\\AGENDA.002\\SKSEZZAS.DSV")));
    EXPECT_EQ(GetLastError(), kErrPathNotFound);

    Handle h = FileCreate(P("Data/Agenda.001/sksezzas.dsv"));
    ASSERT_NE(h, kInvalidHandle);
    FileClose(h);
    EXPECT_TRUE(FileExists(P(folder + "SKSEZZAS.DSV")));
    EXPECT_EQ(NativePath(P(folder + "SKSEZZAS.DSV")), P("Data/Agenda.001/sksezzas.dsv"));
    ASSERT_TRUE(FileRename(P(folder + "SKSEZZAS.DSV"), P(folder + "sksezzas.Dia")));
    EXPECT_FALSE(FileExists(P(folder + "SKSEZZAS.DSV")));
    EXPECT_TRUE(FileExists(P(folder + "SKSEZZAS.DIA")));
    {
      TFolderListingScope inner;  // shares the outer listings
      EXPECT_TRUE(FileExists(P(folder + "SKSEZZAS.DIA")));
    }
    ASSERT_TRUE(FileDelete(P(folder + "SKSEZZAS.DIA")));
    EXPECT_FALSE(FileExists(P(folder + "SKSEZZAS.DIA")));
  }
  // Written past the platform layer, as another station would: seen at once.
  WriteBytes(P("Data/Agenda.001/sksezzas.dsv"), "saved");
  EXPECT_TRUE(FileExists(P(folder + "SKSEZZAS.DSV")));
  EXPECT_EQ(NativePath(P(folder + "SKSEZZAS.DSV")), P("Data/Agenda.001/sksezzas.dsv"));
  {
    TFolderListingScope scope;
    EXPECT_TRUE(FileExists(P(folder + "SKSEZZAS.DSV")));
    EXPECT_FALSE(FileExists(P(folder + "SKSEZZAS.DMS")));
    EXPECT_EQ(GetLastError(), kErrFileNotFound);
  }
  // A missing name next to a file, not a folder, is a missing path.
  EXPECT_FALSE(FileExists(P("Data/Pristup.dat/X.DAT")));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);
}

// An open and an existence question answer alike whether the name is found
// as given, under another case, or not at all, in a listing scope or
// outside one: a missing file in a folder that exists (under any case) is
// "file not found", a missing folder or a file taken for one "path not found".
TEST_F(Names, OpenAndExistsNameWhatIsMissing) {
  struct Case {
    std::string asked;
    uint32_t err;  // 0: found, content "cards"
  } cases[] = {
      {"Data/Agenda.001/SkSezZas.dat", 0},
      {"DATA\\AGENDA.001\\SKSEZZAS.DAT", 0},
      {"Data/Agenda.001/SKSEZZAS.DAT", 0},
      {"Data/Agenda.001/SkSezZas.DIA", kErrFileNotFound},
      {"DATA\\AGENDA.001\\SKSEZZAS.DIA", kErrFileNotFound},
      {"Data/Agenda.002/SkSezZas.dat", kErrPathNotFound},
      {"DATA\\AGENDA.002\\SKSEZZAS.DAT", kErrPathNotFound},
      {"Data/Pristup.dat/SkSezZas.dat", kErrPathNotFound},
  };
  for (const bool scoped : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.asked + (scoped ? " (listing scope)" : ""));
      std::optional<TFolderListingScope> scope;
      if (scoped) scope.emplace();
      SetLastError(0);
      EXPECT_EQ(FileExists(P(c.asked)), c.err == 0);
      if (c.err != 0) {
        EXPECT_EQ(GetLastError(), c.err);
      }
      for (const bool readOnly : {true, false}) {
        SetLastError(0);
        Handle h = FileOpen(P(c.asked), readOnly, true);
        EXPECT_EQ(h != kInvalidHandle, c.err == 0);
        if (c.err != 0) {
          EXPECT_EQ(GetLastError(), c.err);
          continue;
        }
        char buf[16];
        uint32_t n = 0;
        ASSERT_TRUE(FileRead(h, buf, sizeof buf, &n));
        EXPECT_EQ(std::string(buf, n), "cards");
        FileClose(h);
      }
    }
  }
}

#ifndef _WIN32  // symbolic links and FIFOs
// Names that lead nowhere or to no regular file: a dangling link is a missing
// file, a FIFO is refused at once (not waited on for a writer), and a file
// opened is left blocking for its transfers.
TEST_F(Names, OpenOfLinksFifosAndTheDescriptorItLeaves) {
  std::filesystem::create_symlink(P("Data/Agenda.001/Gone.dat"), P("Data/Agenda.001/Link.dat"));
  ASSERT_EQ(::mkfifo(P("Data/Agenda.001/Pipe.dat").c_str(), 0600), 0);
  for (const bool readOnly : {true, false}) {
    SetLastError(0);
    EXPECT_EQ(FileOpen(P("Data/Agenda.001/Link.dat"), readOnly, true), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrFileNotFound);
    SetLastError(0);
    EXPECT_EQ(FileOpen(P("DATA/AGENDA.001/LINK.DAT"), readOnly, true), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrFileNotFound);
    SetLastError(0);
    EXPECT_EQ(FileOpen(P("Data/Agenda.001/Pipe.dat"), readOnly, true), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrAccessDenied);
  }
  // The file's descriptor: found through /proc by its path.
  Handle h = FileOpen(P("DATA/AGENDA.001/SKSEZZAS.DAT"), false, false);
  ASSERT_NE(h, kInvalidHandle);
  const std::string path = P("Data/Agenda.001/SkSezZas.dat");
  int found = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    std::string key;
    unsigned long flags = 0;
    while (info >> key)
      if (key == "flags:") info >> std::oct >> flags;
    EXPECT_EQ(flags & O_NONBLOCK, 0u);
    EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_RDWR));
    ++found;
  }
  EXPECT_GE(found, 1);
  FileClose(h);
}
#endif

#ifndef _WIN32  // two names that differ only in case need a case-sensitive file system
TEST_F(Names, ExactNameFirstThenAStableChoice) {
  WriteBytes(P("a.dat"), "lower");
  WriteBytes(P("A.DAT"), "upper");
  EXPECT_EQ(NativePath(P("a.dat")), P("a.dat"));
  EXPECT_EQ(NativePath(P("A.DAT")), P("A.DAT"));
  EXPECT_EQ(NativePath(P("A.dat")), P("A.DAT"));
}
#endif

TEST_F(Names, Cp1250NamesBecomeUtf8OnDisk) {
  std::filesystem::create_directory(plattest::U8(P("Účetní")));
  WriteBytes(P("Účetní/Přístup.dat"), "ok");
  // The program passes cp1250 bytes in any case.
  std::string asked = Dir() + W("ÚČETNÍ\\PŘÍSTUP.DAT");
  EXPECT_EQ(NativePath(asked), P("Účetní/Přístup.dat"));
  Handle h = FileOpen(asked, true, true);
  ASSERT_NE(h, kInvalidHandle);
  FileClose(h);
  h = FileCreate(Dir() + W("účetní\\Nový soubor.txt"));
  ASSERT_NE(h, kInvalidHandle);
  FileClose(h);
  EXPECT_TRUE(OnDisk("Účetní/Nový soubor.txt"));
  auto list = ListDir(Dir() + W("ÚČETNÍ\\*.txt"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, W("Nový soubor.txt"));
}

TEST_F(Names, ListDirByPattern) {
  for (const char* d : {"Agenda.001", "AGENDA.002", "agenda", "AgendaX.001"})
    std::filesystem::create_directory(plattest::U8(P(d)));
  for (const char* f : {"Agenda.txt", "netacc.ini", "Lumora.INI"}) WriteBytes(P(f), "");
  auto names = [](const std::vector<DirEntry>& l) {
    std::string s;
    for (const DirEntry& e : l) s += e.name + (e.isDir ? "/ " : " ");
    return s;
  };
  struct Case {
    std::string pattern, expected;
  } cases[] = {
      {"AGENDA.*", "agenda/ Agenda.001/ AGENDA.002/ Agenda.txt "},
      {"*.ini", "Lumora.INI netacc.ini "},
      {"agenda.00?", "Agenda.001/ AGENDA.002/ "},
      {"*x.*", "AgendaX.001/ "},
      {"*", "agenda/ Agenda.001/ AGENDA.002/ Agenda.txt AgendaX.001/ Data/ Lumora.INI netacc.ini "},
      {"*.*", "agenda/ Agenda.001/ AGENDA.002/ Agenda.txt AgendaX.001/ Data/ Lumora.INI netacc.ini "},
      {"DATA\\*.DAT", "Pristup.dat "},
      {"data/AGENDA.001\\*", "Rok.001/ SkSezZas.dat "},
  };
  for (const Case& c : cases) EXPECT_EQ(names(ListDir(Dir() + c.pattern)), c.expected) << c.pattern;

  SetLastError(0);
  EXPECT_TRUE(ListDir(Dir() + "nomatch*").empty());
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
  EXPECT_TRUE(ListDir(Dir() + "nodir\\*").empty());
  EXPECT_EQ(GetLastError(), kErrPathNotFound);
}

TEST(Wildcards, Matching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"*", "abc", true},
      {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*.*", "noext", true},
      {"ROK.*", "rok", true},
      {"ROK.*", "rokx", false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"\xC8*",
       "\xE8"
       "ek",
       true},  // Č matches č
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// ---- Code page 1250 -------------------------------------------------------------

#ifdef _WIN32
// Our code page tables against Windows' own conversion, byte by byte, and
// some characters 1250 lacks.
TEST(CodePage, AgreesWithMultiByteToWideChar) {
  for (int b = 1; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Cp1250ToUtf8(byte);
    EXPECT_EQ(utf8, plattest::WindowsCp1250ToUtf8(byte)) << "byte " << b;
    EXPECT_EQ(Utf8ToCp1250(utf8), plattest::WindowsUtf8ToCp1250(utf8)) << "byte " << b;
  }
  for (const char* lacking : {"\u03A9", "\u00E6", "\u20BD"})
    EXPECT_EQ(Utf8ToCp1250(lacking), plattest::WindowsUtf8ToCp1250(lacking)) << lacking;
  // Beyond the 16-bit plane Windows puts one "?" per UTF-16 unit (two);
  // we put one per character, as Platform.h says.
  EXPECT_EQ(Utf8ToCp1250("\U0001F600"), "?");
  EXPECT_EQ(plattest::WindowsUtf8ToCp1250("\U0001F600"), "??");
}
#endif

TEST(CodePage, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  std::string utf8 = Cp1250ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1250(utf8), all);
  std::string exact;
  EXPECT_TRUE(detail::Utf8ToCp1250Exact(utf8, &exact));
  EXPECT_EQ(exact, all);
}

TEST(CodePage, CzechLettersAndSymbols) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x80, "€"}, {0x8A, "Š"}, {0x8D, "Ť"}, {0x8E, "Ž"},      {0x9A, "š"}, {0x9D, "ť"}, {0x9E, "ž"},
      {0xC1, "Á"}, {0xC8, "Č"}, {0xC9, "É"}, {0xCC, "Ě"},      {0xCD, "Í"}, {0xCF, "Ď"}, {0xD2, "Ň"},
      {0xD3, "Ó"}, {0xD8, "Ř"}, {0xD9, "Ů"}, {0xDA, "Ú"},      {0xDD, "Ý"}, {0xE1, "á"}, {0xE8, "č"},
      {0xEC, "ě"}, {0xEF, "ď"}, {0xF2, "ň"}, {0xF8, "ř"},      {0xF9, "ů"}, {0xFA, "ú"}, {0xFD, "ý"},
      {0x84, "„"}, {0x93, "“"}, {0x96, "–"}, {0xA0, "\u00A0"}, {0xA7, "§"}, {0xB0, "°"}, {0xFF, "˙"},
  };
  for (const Case& c : cases) {
    std::string b(1, static_cast<char>(c.byte));
    EXPECT_EQ(Cp1250ToUtf8(b), c.utf8) << int(c.byte);
    EXPECT_EQ(Utf8ToCp1250(c.utf8), b) << c.utf8;
  }
}

TEST(CodePage, CharactersOutsideTheCodePageAndBrokenUtf8) {
  struct Case {
    std::string utf8, cp;
  } cases[] = {
      {"日本", "##"},
      {"Ωa", "#a"},
      {"a\xC3", "a#"},               // cut short
      {"\xC0\xAF", "##"},            // overlong "/"
      {"\xED\xA0\x80x", "###x"},     // surrogate
      {"\xF4\x90\x80\x80", "####"},  // beyond U+10FFFF
      {"\xFF\xFEz", "##z"},
      {"😀ž", "#\x9E"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1250(c.utf8, '#'), c.cp);
  std::string out;
  EXPECT_FALSE(detail::Utf8ToCp1250Exact("Ω", &out));
}

// ASCII runs are taken as they are, whole or in front of other characters,
// zero bytes included.
TEST(CodePage, AsciiAloneAndInFrontOfOtherCharacters) {
  struct Case {
    std::string cp, utf8;
  } cases[] = {
      {"", ""},
      {"Data/Agenda.001/SkSezSkl.DAT", "Data/Agenda.001/SkSezSkl.DAT"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Agenda/\xDA\xE8"
       "etn\xED",
       "Agenda/Účetní"},
      {"x\x80", "x€"},
      {"\xE8"
       "ek",
       "ček"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1250ToUtf8(c.cp), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToCp1250(c.utf8), c.cp) << c.utf8;
  }
  EXPECT_EQ(Utf8ToCp1250("Data/\xC3", '#'), "Data/#");  // cut short after an ASCII run
}

TEST(CodePage, UpperAndLowerCase) {
  const std::string lower = W("abcxyzáčďéěíňóřšťúůýžľĺŕąęłńśźżăőű");
  const std::string upper = W("ABCXYZÁČĎÉĚÍŇÓŘŠŤÚŮÝŽĽĹŔĄĘŁŃŚŹŻĂŐŰ");
  ASSERT_EQ(lower.size(), upper.size());
  EXPECT_EQ(Cp1250UpperStr(lower), upper);
  for (size_t i = 0; i < lower.size(); ++i)
    EXPECT_EQ(Cp1250Lower(static_cast<unsigned char>(upper[i])), static_cast<unsigned char>(lower[i]));
  // No case: ß, µ, ÷ and ×, digits, punctuation.
  for (const char* same : {"ß", "µ", "÷", "×", "1", "@", "§"}) {
    std::string b = W(same);
    EXPECT_EQ(Cp1250UpperStr(b), b) << same;
    EXPECT_EQ(Cp1250Lower(static_cast<unsigned char>(b[0])), static_cast<unsigned char>(b[0])) << same;
  }
  EXPECT_TRUE(Cp1250EqualNoCase(W("ÚDAJE O FIRMĚ"), W("Údaje o firmě")));
  EXPECT_FALSE(Cp1250EqualNoCase(W("Údaje"), W("Udaje")));
  EXPECT_FALSE(Cp1250EqualNoCase("abc", "abcd"));
}

}  // namespace
