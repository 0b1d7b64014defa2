// A table's files at its first open: creation, restructuring to a changed
// definition, rebuild of damaged, dirty or half-rebuilt files, the
// duplicate-key log, progress, the hooks that may refuse or abort, and a
// writer killed in the middle of its appends.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Platform.h"
#include "TablesTestUtil.h"

namespace tabtest {
namespace {

namespace fs = std::filesystem;

std::string Native(const std::string& p) { return plat::NativePath(p); }

std::string ReadAll(const std::string& p) {
  std::ifstream f(Native(p), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteAll(const std::string& p, const std::string& bytes) {
  std::ofstream f(Native(p), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets the dirty flag of a data file, as a station that died would leave it.
void MakeDirty(const std::string& dat) {
  std::string b = ReadAll(dat);
  ASSERT_GT(b.size(), 40u);
  size_t h = static_cast<uint8_t>(b[5]) | (static_cast<uint8_t>(b[6]) << 8);
  ASSERT_GT(b.size(), h + 20);
  b[h + 20] = 1;
  WriteAll(dat, b);
}

class Files : public TablesTest {
 protected:
  std::vector<int> events_;
  void Hooks() {
    BFEventHook = [this](int kind, TBFTable, uint8_t) {
      events_.push_back(kind);
      return false;
    };
  }
  // "std" table 3 at base with rows Cislo 1..n (Nazev "N<i % 5>", Kod i),
  // then record `del` deleted (0: none); closed again.
  void MakeStd(const std::string& base, int n, std::vector<int> del = {}) {
    Start();
    Assign(3, base, "std");
    ASSERT_EQ(BFOpen(3), 0);
    for (int i = 1; i <= n; ++i)
      ASSERT_EQ(AddStd(3, i, "N" + std::to_string(i % 5), static_cast<int16_t>(i)), 0);
    for (int d : del) {
      ASSERT_EQ(BFGo(3, d), 0);
      ASSERT_GE(BFDelete(3), 0);
    }
    ASSERT_EQ(BFClose(3), 0);
    ASSERT_EQ(BFDone(), 0);
  }
  std::vector<int32_t> Cisla(TBFTable t, uint8_t index) {
    BFSetIdx(t, index);
    return Walk(t, true);
  }
};

TEST_F(Files, MissingFilesAreCreatedFromTheDefinition) {
  Start();
  Hooks();
  int ends = 0;
  BFWaitEndHook = [&] { ++ends; };
  Assign(5, "NEW", "memo");
  ASSERT_EQ(BFOpen(5), 0);
  EXPECT_EQ(events_, (std::vector<int>{kBFEvCreate, kBFEvCreate}));  // main and memo
  EXPECT_EQ(ends, 2);
  for (const char* ext : {".DAT", ".DIX", ".MDT", ".MIX"}) EXPECT_TRUE(FileThere(Path("NEW") + ext)) << ext;
  EXPECT_EQ(BFRecCount(5), 0);
  EXPECT_EQ(BFTop(5), 1);
  // The header carries the definition, the layer's scramble key and the memo size.
  std::string b = ReadAll(Path("NEW.DAT"));
  EXPECT_EQ(b.substr(1, 4), "BF13");
  EXPECT_EQ(static_cast<uint8_t>(b[8]), 0xC7);
  EXPECT_EQ(static_cast<uint8_t>(b[9]), 40);
  EXPECT_EQ(BFGetIdx(5), 0);
}

TEST_F(Files, ApplicationExtensionsReachTheSameFiles) {
  // The engine names files "NEW.DAT"; the application tests and deletes
  // "NEW.dat", "NEW.dix", ... The names are one file either way.
  Start();
  Assign(3, "Tmp00001", "std");
  ASSERT_EQ(BFOpen(3), 0);
  ASSERT_EQ(BFClose(3), 0);
  for (const char* ext : {".dat", ".dix"}) {
    EXPECT_TRUE(plat::FileExists(Path("Tmp00001") + ext)) << ext;
    EXPECT_TRUE(plat::FileDelete(Path("Tmp00001") + ext)) << ext;
  }
  EXPECT_FALSE(plat::FileExists(Path("Tmp00001.DAT")));
  EXPECT_TRUE(fs::is_empty(Native(dir_))) << "only the application's deletes ran";
  // And the other way round: files made in lower case are opened.
  ASSERT_EQ(BFOpen(3), 0);
  ASSERT_EQ(AddStd(3, 1, "A", 1), 0);
  ASSERT_EQ(BFClose(3), 0);
  fs::rename(Native(Path("Tmp00001.DAT")), Native(dir_) + "/tmp00001.dat");
  fs::rename(Native(Path("Tmp00001.DIX")), Native(dir_) + "/tmp00001.dix");
  Hooks();
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(BFRecCount(3), 1);
}

TEST_F(Files, ChangedDefinitionRestructuresByFieldName) {
  Start();
  ASSERT_EQ(BFAssign(1, Path("RESTR"),
                     [] {
                       BFDefField("NAME", 'C', 10);
                       BFDefField("QTY", 'L');
                       BFDefField("NOTE", 'C', 10);
                       BFDefField("OLD", 'I');
                       BFDefIndex({0}, true);
                     }),
            0);
  ASSERT_EQ(BFOpen(1), 0);
  const char* names[] = {"ABCDEFGHIJ", "KLM", "NOPQRSTU"};
  for (int i = 0; i < 3; ++i) {
    BFClearBuffer(1);
    BFSetStr(1, 0, names[i]);
    BFSetInt(1, 1, (i + 1) * 1000);
    BFSetStr(1, 2, "note");
    BFSetInt(1, 3, -5 - i);
    ASSERT_EQ(BFAppend(1), 0);
  }
  ASSERT_GE(BFDelete(1), 0);  // the last one goes; records 1 and 2 stay
  ASSERT_EQ(BFClose(1), 0);

  // NAME narrower, QTY kept, DAY new, NOTE renamed to REMARK, OLD now an L,
  // a second index on QTY.
  ASSERT_EQ(BFAssign(1, Path("RESTR"),
                     [] {
                       BFDefField("NAME", 'C', 5);
                       BFDefField("QTY", 'L');
                       BFDefField("DAY", 'D');
                       BFDefField("REMARK", 'C', 10);
                       BFDefField("OLD", 'L');
                       BFDefIndex({0}, true);
                       BFDefIndex({1}, false);
                     }),
            0);
  Hooks();
  ASSERT_EQ(BFOpen(1), 0);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), kBFEvRebuild), 1);
  EXPECT_EQ(BFFieldSize(1, 0), 5);
  EXPECT_EQ(BFIndexCount(1), 2);
  EXPECT_EQ(BFRecCount(1), 2);
  BFSetIdx(1, 255);
  ASSERT_EQ(BFTop(1), 0);
  EXPECT_EQ(BFRecNo(1), 1);
  EXPECT_EQ(BFGetStr(1, 0), "ABCDE");
  EXPECT_EQ(BFGetInt(1, 1), 1000);
  EXPECT_EQ(BFGetInt(1, 2), 0);
  EXPECT_EQ(BFGetStr(1, 3), "");  // matched by name only: the note is gone
  EXPECT_EQ(BFGetInt(1, 4), -5);  // converted by value, sign and all
  ASSERT_EQ(BFNext(1), 0);
  EXPECT_EQ(BFGetStr(1, 0), "KLM");
  EXPECT_EQ(BFGetInt(1, 4), -6);
  EXPECT_TRUE(IndexesConsistent(1));
  BFSetIdx(1, 1);
  EXPECT_EQ(BFSeekFirst(1, {TBFSeekValue::Int(2000)}), 7);
  EXPECT_FALSE(FileThere(Path("RESTR.DSV")));
  // The next open finds nothing to do.
  ASSERT_EQ(BFClose(1), 0);
  events_.clear();
  ASSERT_EQ(BFOpen(1), 0);
  EXPECT_TRUE(events_.empty());
}

TEST_F(Files, DirtyTableIsRebuiltDenselyInItsOldOrder) {
  MakeStd("DIRTY", 8, {3, 6});
  MakeDirty(Path("DIRTY.DAT"));
  Start();
  Hooks();
  int overall = 0;
  std::vector<int> phases;
  BFProgressHook.overall = [&](int) { ++overall; };
  BFProgressHook.phase = [&](int v) { phases.push_back(v); };
  Assign(3, "DIRTY", "std");
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_EQ(events_, (std::vector<int>{kBFEvRebuild}));
  EXPECT_EQ(overall, 1 + 1 + 3);  // phases, the copy's steps, each index's steps
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(BFRecCount(3), 6);
  BFSetIdx(3, 255);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{1, 2, 4, 5, 7, 8}));
  EXPECT_EQ(BFRecNo(3), 6);  // dense: 1..6
  EXPECT_EQ(Cisla(3, 0), (std::vector<int32_t>{1, 2, 4, 5, 7, 8}));
  EXPECT_TRUE(IndexesConsistent(3));
  EXPECT_FALSE(FileThere(Path("DIRTY.DSV")));
  EXPECT_FALSE(FileThere(Path("DIRTY.DMS")));
}

TEST_F(Files, MissingIndexFileIsRebuilt) {
  MakeStd("NOIDX", 5);
  ASSERT_TRUE(plat::FileDelete(Path("NOIDX.DIX")));
  Start();
  Assign(3, "NOIDX", "std");
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_EQ(Cisla(3, 2), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(IndexesConsistent(3));
}

TEST_F(Files, SaveCopyAloneIsRebuilt) {
  MakeStd("SAVED", 5, {2});
  ASSERT_TRUE(plat::FileRename(Path("SAVED.DAT"), Path("SAVED.DSV")));
  Start();
  Assign(3, "SAVED", "std");
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_EQ(Cisla(3, 0), (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_FALSE(FileThere(Path("SAVED.DSV")));
}

TEST_F(Files, HalfBuiltTargetBesideTheSaveCopyIsNotTrusted) {
  // A rebuild that stopped right after creating its new files: clean, empty
  // data and index files beside the save copy that holds every record.
  MakeStd("EMPTY", 0);
  MakeStd("HALF", 6);
  ASSERT_TRUE(plat::FileRename(Path("HALF.DAT"), Path("HALF.DSV")));
  ASSERT_TRUE(plat::FileDelete(Path("HALF.DIX")));
  ASSERT_TRUE(plat::FileCopy(Path("EMPTY.DAT"), Path("HALF.DAT"), true));
  ASSERT_TRUE(plat::FileCopy(Path("EMPTY.DIX"), Path("HALF.DIX"), true));
  Start();
  Assign(4, "HALF", "std");
  ASSERT_EQ(BFOpen(4), 0);
  EXPECT_EQ(BFRecCount(4), 6);
  EXPECT_FALSE(FileThere(Path("HALF.DSV")));

  // Restructured into a wider record and stopped half-way: the partial data
  // file may be the larger one, and is still not trusted.
  ASSERT_EQ(BFClose(4), 0);
  ASSERT_EQ(BFDone(), 0);
  ASSERT_TRUE(plat::FileCopy(Path("HALF.DAT"), Path("HALF.DSV"), true));
  std::string wide = ReadAll(Path("HALF.DSV"));
  wide += std::string(4000, '\x01');  // a dirty, larger "target"
  WriteAll(Path("HALF.DAT"), wide);
  MakeDirty(Path("HALF.DAT"));
  Start();
  Assign(4, "HALF", "std");
  ASSERT_EQ(BFOpen(4), 0);
  EXPECT_EQ(BFRecCount(4), 6);
  EXPECT_TRUE(IndexesConsistent(4));
}

TEST_F(Files, DuplicatesOfANowUniqueIndexAreLoggedAndDropped) {
  // Nazev allows duplicates in "std"; a definition that makes it unique.
  MakeStd("DUPS", 7);  // Nazev N1 N2 N3 N4 N0 N1 N2
  auto unique = [] {
    BFDefField("Cislo", 'L');
    BFDefField("Nazev", 'C', 10);
    BFDefField("Cena", 'E');
    BFDefField("Den", 'D');
    BFDefField("Kod", 'I');
    BFDefIndex({fCislo}, false);
    BFDefIndex({fNazev}, false);
    BFDefIndex({fKod}, false);
  };
  Start();
  ASSERT_EQ(BFAssign(3, Path("DUPS"), unique), 0);
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_EQ(BFRecCount(3), 5);
  EXPECT_EQ(Cisla(3, 0), (std::vector<int32_t>{1, 2, 3, 4, 5}));  // the first of each kept
  EXPECT_TRUE(IndexesConsistent(3));
  std::string log = ReadAll(Path("DUPS.DMS"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find("Found duplicate key #1 for record #6 !\r\n"), 0u);
  EXPECT_NE(log.find("- This key's value is \""), std::string::npos);
  EXPECT_NE(log.find("- This record will be deleted ! (Record's dump follows.)\r\n"), std::string::npos);
  EXPECT_NE(log.find("Found duplicate key #1 for record #7 !\r\n"), std::string::npos);
  // Each entry: three lines, the dump of the record, an empty line.
  size_t second = log.find("Found duplicate key #1 for record #7");
  std::string first = log.substr(0, second);
  const int32_t recLen = BFRecLen(3);
  EXPECT_EQ(first.size(),
            std::string("Found duplicate key #1 for record #6 !\r\n").size() +
                std::string("- This key's value is \"\"\r\n").size() + 10 +
                std::string("- This record will be deleted ! (Record's dump follows.)\r\n").size() +
                static_cast<size_t>(recLen) + 4);
}

TEST_F(Files, DamagedHeaderIsNeverRebuiltAway) {
  MakeStd("BAD", 3);
  std::string b = ReadAll(Path("BAD.DAT"));
  b[45] ^= 0x20;  // a field name byte: the checksum no longer fits
  WriteAll(Path("BAD.DAT"), b);
  Start();
  Assign(3, "BAD", "std");
  EXPECT_EQ(BFOpen(3), -1);
  EXPECT_EQ(FilerError, kFbErrChecksum);
  EXPECT_EQ(ReadAll(Path("BAD.DAT")), b);  // left as it was for a human to look at
  EXPECT_FALSE(FileThere(Path("BAD.DSV")));
  // Garbage and a truncated file fail the same way, without a crash.
  WriteAll(Path("BAD.DAT"), std::string(5000, '\xA5'));
  EXPECT_EQ(BFOpen(3), -1);
  WriteAll(Path("BAD.DAT"), b.substr(0, 30));
  EXPECT_EQ(BFOpen(3), -1);
  EXPECT_EQ(ReadAll(Path("BAD.DAT")), b.substr(0, 30));
}

TEST_F(Files, TruncatedLastRecordIsDropped) {
  MakeStd("TRUNC", 4);
  std::string b = ReadAll(Path("TRUNC.DAT"));
  WriteAll(Path("TRUNC.DAT"), b.substr(0, b.size() - 5));
  MakeDirty(Path("TRUNC.DAT"));
  Start();
  Assign(3, "TRUNC", "std");
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_EQ(Cisla(3, 0), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(Files, RebuildRefusedOrAbortedKeepsTheRecords) {
  MakeStd("REF", 20);
  MakeDirty(Path("REF.DAT"));
  Start();
  Assign(3, "REF", "std");
  BFRebuildAllowHook = [] { return false; };
  EXPECT_EQ(BFOpen(3), -1);
  EXPECT_EQ(FilerError, kFbErrIndexOpen);  // the first open error
  EXPECT_TRUE(FileThere(Path("REF.DAT")));
  BFRebuildAllowHook = nullptr;
  // Aborted in the copy phase: the save copy keeps every record.
  int asked = 0;
  BFAbortHook = [&] { return ++asked == 10; };
  EXPECT_EQ(BFOpen(3), 0);  // the later attempts rebuild again from the save copy
  EXPECT_GE(asked, 10);
  BFAbortHook = nullptr;
  EXPECT_EQ(BFRecCount(3), 20);
  EXPECT_TRUE(IndexesConsistent(3));
  EXPECT_FALSE(FileThere(Path("REF.DSV")));
}

TEST_F(Files, RebuildOfTheMemoFile) {
  Start();
  Assign(5, "MEM", "memo");
  ASSERT_EQ(BFOpen(5), 0);
  TFileBlock* m = BFNativeFileBlock(5, 1);
  std::vector<uint8_t> rec(static_cast<size_t>(m->recLen()));
  for (int i = 1; i <= 3; ++i) {
    std::fill(rec.begin(), rec.end(), 0);
    BFRecSetInt(m, rec.data(), 0, i);
    BFRecSetStr(m, rec.data(), 2, "radek");
    BFScramble(rec.data(), m->recLen(), m->scrambleKey);
    FbAddRec(m, rec.data());
    ASSERT_TRUE(FilerOk);
  }
  ASSERT_EQ(BFClose(5), 0);  // rows without index entries
  MakeDirty(Path("MEM.MDT"));
  Hooks();
  ASSERT_EQ(BFOpen(5), 0);
  EXPECT_EQ(events_, (std::vector<int>{kBFEvRebuild}));
  EXPECT_TRUE(IndexesConsistent(5, 1));
  EXPECT_EQ(BFNativeFileBlock(5, 1)->descr[1].numKeys, 3);
}

// ---- A writer killed in the middle of its appends ------------------------------------------

TEST_F(Files, WriterKilledMidAppendsLeavesATableTheNextOpenRebuilds) {
  std::string last;
  {
    Station writer;
    ASSERT_EQ(writer.Num("init\t0"), 0);
    ASSERT_EQ(writer.Num("assign\t3\t" + Path("KILL") + "\tstd"), 0);
    ASSERT_EQ(writer.Num("open\t3"), 0);
    writer.Send("appendloop\t3\t1\t1000000");
    for (int i = 0; i < 400; ++i) {
      last = writer.Receive();
      ASSERT_EQ(last.rfind("ok ", 0), 0u) << last;
    }
    writer.Kill();
    for (const std::string& l : writer.Drain()) {
      if (l.rfind("ok ", 0) == 0) last = l;
    }
  }
  const long committed = std::stol(last.substr(3));
  ASSERT_GE(committed, 400);

  std::string b = ReadAll(Path("KILL.DAT"));
  size_t h = static_cast<uint8_t>(b[5]) | (static_cast<uint8_t>(b[6]) << 8);
  EXPECT_EQ(b[h + 20], 1) << "a killed writer leaves the dirty flag";

  Start();
  Hooks();
  Assign(3, "KILL", "std");
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), kBFEvRebuild), 1);
  const int32_t n = BFRecCount(3);
  EXPECT_GE(n, committed);
  EXPECT_LE(n, committed + 1);  // the one stored but not yet reported
  auto byCislo = Cisla(3, 0);
  ASSERT_EQ(static_cast<int32_t>(byCislo.size()), n);
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(byCislo[static_cast<size_t>(i)], i + 1);
  EXPECT_EQ(static_cast<int32_t>(Cisla(3, 1).size()), n);
  EXPECT_EQ(static_cast<int32_t>(Cisla(3, 2).size()), n);
  EXPECT_TRUE(IndexesConsistent(3));
  // And the table goes on working.
  ASSERT_EQ(AddStd(3, n + 1, "X", static_cast<int16_t>(n + 1)), 0);
  EXPECT_TRUE(IndexesConsistent(3));
}

}  // namespace
}  // namespace tabtest

namespace tabtest {
namespace {

TEST_F(Files, ExplicitRebuildOfAClosedTable) {
  MakeStd("EXPL", 5, {1});
  MakeDirty(Path("EXPL.DAT"));
  Start();
  Assign(3, "EXPL", "std");
  EXPECT_EQ(BFNativeRebuild(3), 0);
  EXPECT_EQ(BFNativeRebuild(200), -10);
  EXPECT_EQ(FilerError, 30445);  // in range but no name
  std::vector<int> events;
  BFEventHook = [&](int kind, TBFTable, uint8_t) {
    events.push_back(kind);
    return false;
  };
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(BFRecCount(3), 4);
  EXPECT_EQ(BFNativeRebuild(3), -1);
  EXPECT_EQ(FilerError, 30447);  // open
}

}  // namespace
}  // namespace tabtest

namespace tabtest {
namespace {

TEST_F(Files, ThreePartNameKeepsItsSaveCopyAtTheThirdName) {
  fs::create_directories(Native(dir_) + "/idx");
  fs::create_directories(Native(dir_) + "/save");
  const std::string name = Path("A") + ";" + Path("idx/B") + ";" + Path("save/C");
  Start();
  ASSERT_EQ(BFAssign(3, name, Definition("std")), 0);
  ASSERT_EQ(BFOpen(3), 0);
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(AddStd(3, i, "N", static_cast<int16_t>(i)), 0);
  ASSERT_EQ(BFClose(3), 0);
  EXPECT_TRUE(FileThere(Path("A.DAT")));
  EXPECT_TRUE(FileThere(Path("idx/B.DIX")));
  MakeDirty(Path("A.DAT"));
  // Interrupted after moving the data aside: only the save copy is left.
  ASSERT_TRUE(plat::FileRename(Path("A.DAT"), Path("save/C.DSV")));
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_EQ(BFRecCount(3), 4);
  EXPECT_FALSE(FileThere(Path("save/C.DSV")));
  EXPECT_TRUE(IndexesConsistent(3));
  EXPECT_EQ(BFTableName(3), name);
  ASSERT_EQ(BFAppend(3), -2);  // the buffer holds record 1: Cislo 1 again
  EXPECT_EQ(reports_.back(), "Base:A-0 BFAppendLow 06");
}

}  // namespace
}  // namespace tabtest
