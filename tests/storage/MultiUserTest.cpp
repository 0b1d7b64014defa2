// Several stations on one fileblock: real helper processes (station/) beside
// the test process, which is a station of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Filer.h"
#include "StationProcess.h"
#include "TestTable.h"

namespace fs = std::filesystem;
using teststation::IsOk;
using teststation::StationProcess;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PatchAt(const std::string& path, long pos, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(pos);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadAt(const std::string& path, long pos, size_t n) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(pos);
  std::vector<uint8_t> b(n);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  return b;
}

uint16_t Word(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

class MultiUser : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lumora-mu-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    name_ = dir_ + "/STAV";
    dia_ = name_ + ".DIA";
    FilerInit(2, 10);
    ASSERT_TRUE(FilerOk) << FilerError;
    testtable::Create(name_);
    ASSERT_TRUE(FilerOk) << FilerError;
  }

  void TearDown() override {
    stations_.clear();
    FbCloseAll();
    FilerDone();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  TFileBlock* Open(bool readOnly = false) {
    FilerExt = kFilerExtMain;
    return FbOpen(name_, readOnly, true, false, false);
  }

  // With LUMORA_WIN32_BIN_DIR set, the other stations are the Windows
  // build's station program run by Wine (LUMORA_WINE, default
  // /usr/lib/wine/wine64): Linux and Windows stations on one table.
  StationProcess& Station() {
    stations_.push_back(std::make_unique<StationProcess>());
    StationProcess& s = *stations_.back();
    const char* win = std::getenv("LUMORA_WIN32_BIN_DIR");
    if (win && *win) {
      const char* wine = std::getenv("LUMORA_WINE");
      EXPECT_TRUE(s.Start(wine && *wine ? wine : "/usr/lib/wine/wine64",
                          {std::string(win) + "/lumora-test-station.exe"}, {"WINEDEBUG=-all"}));
    } else {
      EXPECT_TRUE(s.Start(std::string(LUMORA_BIN_DIR) + "/lumora-test-station"));
    }
    return s;
  }

  // Appends under the write lock, as a table append does.
  void Append(TFileBlock* fb, int32_t id) {
    FbLock(fb);
    ASSERT_TRUE(FilerOk) << FilerError;
    ASSERT_NE(testtable::Add(fb, id), 0) << FilerError;
    FbUnlock(fb);
    ASSERT_TRUE(FilerOk) << FilerError;
  }

  void ExpectConsistent(TFileBlock* fb, int64_t records) {
    TFilerVerifyReport r = FbVerify(fb, testtable::Builder);
    EXPECT_TRUE(r.ok()) << r.error << " " << (r.problems.empty() ? "" : r.problems.front());
    EXPECT_EQ(r.records, records);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0], records);
    EXPECT_EQ(r.entries[1], records);
  }

  std::string dir_, name_, dia_;
  std::vector<std::unique_ptr<StationProcess>> stations_;
};

TEST_F(MultiUser, FirstOpenLaysOutTheSlotArea) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk) << FilerError;
  ASSERT_NE(fb->net, nullptr);
  EXPECT_GE(fb->net->station, 1);
  EXPECT_LE(fb->net->station, 50);
  // Two keys: slots of (2 + 1) / 8 + 1 = 1 byte, 51 of them after the word.
  auto bytes = ReadAll(dia_);
  ASSERT_EQ(bytes.size(), 3u + 51u);
  EXPECT_EQ(Word(bytes, 1), 2000);
  for (size_t s = 0; s < 51; ++s) EXPECT_EQ(bytes[3 + s], 0x0F) << "slot " << s;
}

TEST_F(MultiUser, AppendOfOneStationIsSeenAtTheNextReadOfAnother) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(FbUsedRecs(fb), 0);
  EXPECT_EQ(testtable::Find(fb, 5), 0);  // caches the empty root of key 1
  EXPECT_FALSE(FbKeyChanged(fb, 1));

  StationProcess& b = Station();
  ASSERT_TRUE(IsOk(b.Call("open " + name_)));
  ASSERT_EQ(b.Call("append 5"), "ok");
  ASSERT_EQ(b.Call("append 6"), "ok");

  EXPECT_TRUE(FbKeyChanged(fb, 1));
  EXPECT_TRUE(FbKeyChanged(fb, 2));
  EXPECT_EQ(FbUsedRecs(fb), 2);  // its read lock applies the marks
  EXPECT_FALSE(FbKeyChanged(fb, 1));
  EXPECT_EQ(testtable::Find(fb, 6), 2);
  TKeyStr k("N005");
  int32_t rec = 0;
  FbSearchKey(fb, 2, rec, k);
  EXPECT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(rec, 1);

  // And back: the helper sees what this station appends.
  Append(fb, 7);
  EXPECT_EQ(b.Call("changed 1"), "ok 1");
  EXPECT_EQ(b.Call("count"), "ok 3");
  EXPECT_EQ(b.Call("find 7"), "ok 3");
  EXPECT_EQ(b.Call("changed 1"), "ok 0");
  ExpectConsistent(fb, 3);
}

TEST_F(MultiUser, ReadersExcludeAWriterAndAWriterExcludesEveryone) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk);
  StationProcess& b = Station();
  ASSERT_TRUE(IsOk(b.Call("open " + name_)));

  ASSERT_EQ(b.Call("readlock"), "ok");
  FbLock(fb);
  EXPECT_EQ(FilerError, kFbErrWriteLock);
  EXPECT_FALSE(FbIsLocked(fb));
  FbReadLock(fb);  // readers share
  EXPECT_TRUE(FilerOk) << FilerError;
  FbUnlock(fb);
  ASSERT_EQ(b.Call("unlock"), "ok");

  ASSERT_EQ(b.Call("lock"), "ok");
  FbReadLock(fb);
  EXPECT_EQ(FilerError, kFbErrReadLock);
  FbUsedRecs(fb);  // the temporary read lock of a read
  EXPECT_EQ(FilerError, kFbErrTempLockOs);
  EXPECT_EQ(FilerErrorClass(), 2);
  ASSERT_EQ(b.Call("add 1"), "ok 1");
  ASSERT_EQ(b.Call("unlock"), "ok");

  EXPECT_EQ(FbUsedRecs(fb), 1);
  EXPECT_TRUE(FilerOk);
  Append(fb, 2);
  EXPECT_EQ(b.Call("count"), "ok 2");
}

TEST_F(MultiUser, TheFiftyFirstStationFindsNoNumber) {
  StationProcess& b = Station();
  ASSERT_EQ(b.Call("openmany 50 " + name_), "ok");
  TFileBlock* fb = Open();
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(FilerError, kFbErrNoStation);
  EXPECT_EQ(FilerErrorClass(), 2);
  ASSERT_EQ(b.Call("close"), "ok");  // one station leaves
  fb = Open();
  ASSERT_TRUE(FilerOk) << FilerError;
  ASSERT_NE(fb, nullptr);
  Append(fb, 1);
  EXPECT_EQ(b.Call("count"), "ok 1");
}

TEST_F(MultiUser, RecoveryIsRefusedWhileAnotherStationIsThere) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk);
  StationProcess& b = Station();
  ASSERT_TRUE(IsOk(b.Call("open " + name_)));
  ASSERT_EQ(b.Call("readlock"), "ok");

  fs::resize_file(dia_, 1);  // the slot area is gone
  const auto damaged = ReadAll(dia_);

  FbReadLock(fb);  // needs every other slot, the helper holds its own
  EXPECT_EQ(FilerError, kFbErrWriteLock);
  EXPECT_FALSE(FbIsReadLocked(fb));
  EXPECT_EQ(ReadAll(dia_), damaged);

  TFileBlock* second = Open();  // a new open must find nobody present
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(FilerError, kFbErrRecovery);
  EXPECT_EQ(ReadAll(dia_), damaged);

  ASSERT_EQ(b.Call("unlock"), "ok");
  FbReadLock(fb);  // now it can repair the file
  EXPECT_TRUE(FilerOk) << FilerError;
  FbUnlock(fb);
  auto repaired = ReadAll(dia_);
  ASSERT_EQ(repaired.size(), 54u);
  EXPECT_EQ(Word(repaired, 1), 2000);
  EXPECT_EQ(b.Call("changed 1"), "ok 1");  // others reload everything
}

TEST_F(MultiUser, OpenWaitsForTheOpenRegionAndGivesUp) {
  // The open region is one byte; a helper holding the write lock covers it.
  StationProcess& b = Station();
  ASSERT_TRUE(IsOk(b.Call("open " + name_)));
  ASSERT_EQ(b.Call("lock"), "ok");
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(FilerError, kFbErrOpenRegion);
  ASSERT_EQ(b.Call("unlock"), "ok");
  EXPECT_NE(Open(), nullptr);
}

TEST_F(MultiUser, LockRegionRetriesUntilTheTimeoutWithoutFailingTheOperation) {
  StationProcess& b = Station();
  ASSERT_TRUE(IsOk(b.Call("open " + name_)));
  ASSERT_EQ(b.Call("lock"), "ok");  // holds the slot area of the dialog file
  plat::Handle h = plat::FileOpen(dia_, true, true);
  ASSERT_NE(h, plat::kInvalidHandle);

  struct Case {
    uint32_t delay, timeout;
    uint64_t attempts;
  };
  for (Case c : {Case{64, 768, 12}, Case{0, 0, 1}, Case{64, 0, 1}}) {
    FilerReset();
    plat::FaultInjectAt(0, 0);
    EXPECT_FALSE(FilerLockRegion(3, 1, h, c.delay, c.timeout));
    EXPECT_EQ(plat::FaultOperationCount(), c.attempts) << c.delay << "/" << c.timeout;
    EXPECT_TRUE(FilerOk);
    EXPECT_EQ(FilerError, 0);
    EXPECT_EQ(FilerOsError, plat::kErrLockViolation);
    EXPECT_EQ(FilerOpCode, kOpLock);
  }
  FilerReset();
  EXPECT_TRUE(FilerLockRegion(200, 1, h, 64, 768));  // free range: at once
  EXPECT_TRUE(FilerUnlockRegion(200, 1, h));
  EXPECT_FALSE(FilerUnlockRegion(200, 1, h));  // not locked any more
  EXPECT_FALSE(FilerOk);
  plat::FileClose(h);
}

TEST(MultiUserEngine, LockPrimitivesNeedTheEngine) {
  FilerReset();
  EXPECT_TRUE(FilerLockRegion(0, 1, plat::kInvalidHandle, 64, 768));
  EXPECT_EQ(FilerError, kFbErrNotInit);
}

TEST_F(MultiUser, SingleUserOpenDeletesALeftoverDialogFile) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk);
  FbClose(fb);
  ASSERT_TRUE(fs::exists(dia_));
  FilerDone();
  FilerInit(0, 10);
  FilerExt = kFilerExtMain;
  fb = FbOpen(name_, true, false, false, false);  // read-only keeps it, and may read
  ASSERT_TRUE(FilerOk) << FilerError;
  FbClose(fb);
  EXPECT_TRUE(fs::exists(dia_));
  fb = FbOpen(name_, false, false, false, false);
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_FALSE(fs::exists(dia_));
  FbClose(fb);
}

TEST_F(MultiUser, ReadOnlyOpenNeedsAReadyDialogFile) {
  TFileBlock* fb = Open(/*readOnly=*/true);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(FilerError, kFbErrDialogMissing);
  EXPECT_FALSE(fs::exists(dia_));
  fb = Open();
  ASSERT_TRUE(FilerOk);
  TFileBlock* ro = Open(true);
  ASSERT_TRUE(FilerOk) << FilerError;
  Append(fb, 1);
  EXPECT_EQ(FbUsedRecs(ro), 1);
  FbLock(ro);  // a write lock on a read-only fileblock writes nothing
  EXPECT_TRUE(FilerOk);
  FbUnlock(ro);
  EXPECT_TRUE(FilerOk);
}

TEST_F(MultiUser, AFlushUnderTheWriteLockPublishesTheChangeAtOnce) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk);
  StationProcess& b = Station();
  ASSERT_TRUE(IsOk(b.Call("open " + name_)));
  ASSERT_EQ(b.Call("count"), "ok 0");
  FbLock(fb);
  ASSERT_NE(testtable::Add(fb, 1), 0);
  FbFlush(fb);
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_TRUE(FbIsLocked(fb));
  auto hdr = ReadAt(name_ + ".DAT", fb->headerSize, 21);
  EXPECT_EQ(hdr[8], 1);   // records used
  EXPECT_EQ(hdr[20], 0);  // dirty flag
  auto dia = ReadAll(dia_);
  for (int s = 1; s <= 50; ++s) EXPECT_EQ(dia[3 + s], s == fb->net->station ? 0 : 0x0F) << "slot " << s;
  FbUnlock(fb);
  EXPECT_EQ(b.Call("count"), "ok 1");
}

TEST_F(MultiUser, ClosingUnderTheWriteLockPublishesTheChange) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk);
  StationProcess& b = Station();
  ASSERT_TRUE(IsOk(b.Call("open " + name_)));
  FbLock(fb);
  ASSERT_NE(testtable::Add(fb, 1), 0);
  FbClose(fb);
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(b.Call("find 1"), "ok 1");
  fb = Open();  // not dirty
  ASSERT_TRUE(FilerOk) << FilerError;
  ExpectConsistent(fb, 1);
}

// Index files and the dialog file's word are read without asking about locks
// (no station locks them); a record lock of another program in the data file
// still stops the read of that record, and nothing else.
TEST_F(MultiUser, ARecordLockOfAnotherProgramStillStopsThatRecord) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk);
  Append(fb, 1);
  Append(fb, 2);
  StationProcess& b = Station();
  ASSERT_TRUE(IsOk(b.Call("open " + name_)));
  ASSERT_EQ(b.Call("reclock 1"), "ok");
  std::vector<uint8_t> rec(testtable::kRecLen, 0xEE);
  FbGetRec(fb, 1, rec.data());
  EXPECT_EQ(FilerError, kFbErrRecLocked);
  EXPECT_EQ(rec[0], 0xEE);               // the locked bytes are not read
  EXPECT_EQ(rec[4], 1);                  // the rest is
  EXPECT_EQ(testtable::Find(fb, 1), 1);  // the index is read as before
  EXPECT_TRUE(FilerOk) << FilerError;
  FbGetRec(fb, 2, rec.data());
  EXPECT_TRUE(FilerOk) << FilerError;
  Append(fb, 3);  // the write lock and its publication
  EXPECT_EQ(b.Call("find 3"), "ok 3");
  ASSERT_EQ(b.Call("recunlock 1"), "ok");
  FbGetRec(fb, 1, rec.data());
  EXPECT_TRUE(FilerOk) << FilerError;
  ExpectConsistent(fb, 3);
}

TEST_F(MultiUser, AWriterThatDiesLosesOnlyWhatItHadNotPublished) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk);
  Append(fb, 1);
  StationProcess& b = Station();
  ASSERT_TRUE(IsOk(b.Call("open " + name_)));
  ASSERT_EQ(b.Call("lock"), "ok");
  ASSERT_EQ(b.Call("add 2"), "ok 2");
  b.Kill();  // the system drops its locks
  Append(fb, 3);
  EXPECT_EQ(FbUsedRecs(fb), 2);
  EXPECT_EQ(testtable::Find(fb, 2), 0);
  ExpectConsistent(fb, 2);
  FbClose(fb);
  fb = Open();  // the dirty flag the dead writer set is clear again
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(testtable::Find(fb, 3), 2);
}

TEST_F(MultiUser, NetworkUseInSingleUserModeKeepsOneSlot) {
  FilerDone();
  FilerInit(0, 10);
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk) << FilerError;
  ASSERT_NE(fb->net, nullptr);
  EXPECT_EQ(fb->net->station, 0);
  EXPECT_EQ(ReadAll(dia_).size(), 4u);  // the word and slot 0
  EXPECT_EQ(FbAddRec(fb, testtable::Record(1).data()), 0);
  EXPECT_EQ(FilerError, kFbErrNoLock);
  Append(fb, 1);
  Append(fb, 2);
  FbClose(fb);
  ASSERT_TRUE(FilerOk) << FilerError;
  fb = Open();
  ASSERT_TRUE(FilerOk) << FilerError;
  ExpectConsistent(fb, 2);
}

// Tables of n one-byte keys: slot sizes and change sets over many keys. Two
// fileblocks of one process are two stations as well.
class ManyKeys : public MultiUser {
 protected:
  std::string MakeTable(int keys) {
    std::string name = dir_ + "/K" + std::to_string(keys);
    std::vector<TFieldDef> f;
    std::vector<TIndexDef> k;
    for (int i = 0; i < keys; ++i) {
      f.push_back(FilerFieldDef("F" + std::to_string(i), 'V'));
      k.push_back(FilerIndexDef({static_cast<uint8_t>(i)}, true));
    }
    f.push_back(FilerFieldDef("PAD", 'C', 20));
    uint8_t memo = 0;
    FbCreate(name, static_cast<int>(f.size()), f.data(), 0, k.data(), keys, memo);
    EXPECT_TRUE(FilerOk) << FilerError;
    return name;
  }
  TFileBlock* OpenTable(const std::string& name) {
    FilerExt = kFilerExtMain;
    TFileBlock* fb = FbOpen(name, false, true, false, false);
    EXPECT_TRUE(FilerOk) << FilerError;
    return fb;
  }
};

TEST_F(ManyKeys, SlotsGrowWithTheKeysAndCarryEachChangedKey) {
  struct Case {
    int keys;
    size_t slot, fileSize;
  };
  for (Case c : {Case{7, 2, 105}, Case{100, 13, 666}}) {
    SCOPED_TRACE(c.keys);
    std::string name = MakeTable(c.keys);
    TFileBlock* a = OpenTable(name);
    TFileBlock* b = OpenTable(name);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->net->station, b->net->station);
    EXPECT_EQ(static_cast<size_t>(a->net->slotSize), c.slot);
    EXPECT_EQ(ReadAll(name + ".DIA").size(), c.fileSize);
    FbReadLock(b);  // takes in the marks of the new file
    FbUnlock(b);
    const int key = c.keys - 1;  // the last key alone changes
    const auto before = ReadAll(name + ".DIA");
    FbLock(a);
    std::vector<uint8_t> rec(static_cast<size_t>(a->recLen()), 0);
    int32_t n = FbAddRec(a, rec.data());
    FbAddKey(a, key, n, TKeyStr(std::string_view("\0", 1)));
    FbUnlock(a);
    ASSERT_TRUE(FilerOk) << FilerError;
    for (int k = 1; k <= c.keys; ++k) EXPECT_EQ(FbKeyChanged(b, k), k == key) << k;
    // Every other slot gets data file, that key and the marker ORed in; a's
    // own is cleared.
    auto dia = ReadAll(name + ".DIA");
    ASSERT_EQ(dia.size(), before.size());
    for (int s = 0; s <= 50; ++s) {
      for (size_t i = 0; i < c.slot; ++i) {
        size_t at = 3 + static_cast<size_t>(s) * c.slot + i;
        uint8_t want = before[at];
        for (int bit : {0, key, c.keys + 1}) {
          if (static_cast<size_t>(bit / 8) == i) want |= static_cast<uint8_t>(1 << (bit % 8));
        }
        if (s == a->net->station) want = 0;
        EXPECT_EQ(dia[at], want) << "slot " << s << " byte " << i;
      }
    }
    EXPECT_EQ(FbUsedRecs(b), 1);
    EXPECT_FALSE(FbKeyChanged(b, key));
    FbClose(a);
    FbClose(b);
  }
}

// ---- journal replay ------------------------------------------------------------

class Journal : public MultiUser {
 protected:
  // Records 1..3, then record 2 deleted: the data free chain is 2 -> -1.
  // Takes the before-images, then lets a transaction add records 4 and 5
  // (the first reuses slot 2) and writes it all back, as a crashed save-mode
  // writer would have left it but for the journal.
  void SetUp() override {
    MultiUser::SetUp();
    TFileBlock* fb = Open();
    ASSERT_TRUE(FilerOk);
    for (int id = 1; id <= 3; ++id) Append(fb, id);
    FbLock(fb);
    auto r2 = testtable::Record(2);
    FbDeleteKey(fb, 1, 2, testtable::KeyOf(r2.data(), 1));
    FbDeleteKey(fb, 2, 2, testtable::KeyOf(r2.data(), 2));
    FbDeleteRec(fb, 2);
    ASSERT_TRUE(FilerOk) << FilerError;
    FbUnlock(fb);
    H = fb->headerSize;
    R = fb->indexRowSize;
    for (int k = 1; k <= 2; ++k) {
      off[k] = fb->descr[k].hdrOffset;
      page[k] = fb->descr[k].slotSize;
    }
    FbClose(fb);
    before[0] = ReadAt(name_ + ".DAT", H, 28);
    for (int k = 1; k <= 2; ++k) {
      before[k] = ReadAt(name_ + ".DIX", off[k], 28);
      pages[k] = ReadAt(name_ + ".DIX", R + off[k], static_cast<size_t>(page[k]));
    }
    fb = Open();
    Append(fb, 4);
    Append(fb, 5);
    EXPECT_EQ(testtable::Find(fb, 4), 2);  // slot 2 reused
    FbClose(fb);
  }

  static void Put16(std::vector<uint8_t>& j, uint16_t v) {
    j.push_back(static_cast<uint8_t>(v));
    j.push_back(static_cast<uint8_t>(v >> 8));
  }
  static void Put32(std::vector<uint8_t>& j, int32_t v) {
    for (int i = 0; i < 4; ++i) j.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }

  // The dialog file holding the journal of that transaction.
  std::vector<uint8_t> JournalFile(bool endMarker) {
    std::vector<uint8_t> j{0x55};   // placeholder byte
    for (int k = 1; k <= 2; ++k) {  // root pages (page 1) of both keys
      const auto& p = pages[k];
      uint16_t items = Word(p, 0);
      size_t used = 6 + items * (p.size() - 6) / 62;
      Put16(j, items);
      Put16(j, static_cast<uint16_t>(k));
      j.insert(j.end(), p.begin() + 4, p.begin() + static_cast<long>(used));
      Put32(j, 1);
      int32_t leftmost;
      std::memcpy(&leftmost, &p[2], 4);
      Put32(j, leftmost);
    }
    for (int k = 0; k <= 2; ++k) {
      Put16(j, 1000);
      Put16(j, static_cast<uint16_t>(k));
      j.insert(j.end(), before[k].begin(), before[k].end());
      Put32(j, k == 0 ? -1 : -2);  // slot 2's link before it was taken
    }
    if (endMarker) Put16(j, 2000);
    return j;
  }

  void ExpectRolledBack(TFileBlock* fb) {
    EXPECT_EQ(FbUsedRecs(fb), 2);
    EXPECT_EQ(testtable::Find(fb, 4), 0);
    EXPECT_EQ(testtable::Find(fb, 3), 3);
    ExpectConsistent(fb, 2);
    EXPECT_EQ(FbRecLink(fb, 2), -1);  // back on the free chain
  }

  int32_t H = 0, R = 0, off[3] = {}, page[3] = {};
  std::vector<uint8_t> before[3], pages[3];
};

TEST_F(Journal, OpenRollsBackWhatACrashedWriterLeft) {
  WriteAll(dia_, JournalFile(/*endMarker=*/true));
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk) << FilerError;
  ExpectRolledBack(fb);
  FbClose(fb);
  auto d = ReadAll(dia_);
  ASSERT_EQ(d.size(), 54u);  // the journal's tail is gone
  EXPECT_EQ(Word(d, 1), 2000);
}

TEST_F(Journal, AJournalCutShortCountsAsFarAsItGoes) {
  WriteAll(dia_, JournalFile(/*endMarker=*/false));
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk) << FilerError;
  ExpectRolledBack(fb);
}

TEST_F(Journal, ALockRollsBackAJournalFoundWhileOpen) {
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(FbUsedRecs(fb), 4);
  auto j = JournalFile(true);
  PatchAt(dia_, 0, j);
  StationProcess& b = Station();
  // Recovery is needed and this station is present: the helper may not open.
  EXPECT_EQ(b.Call("open " + name_).substr(0, 9), "err 10360");
  ExpectRolledBack(fb);
  EXPECT_EQ(b.Call("open " + name_).substr(0, 2), "ok");
  EXPECT_EQ(b.Call("count"), "ok 2");
}

TEST_F(Journal, ADamagedJournalIsRefusedAndChangesNothing) {
  auto j = JournalFile(false);
  Put16(j, 99);  // neither a page, a header nor the end, after good entries
  WriteAll(dia_, j);
  const auto dat = ReadAll(name_ + ".DAT"), dix = ReadAll(name_ + ".DIX");
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(FilerError, kFbErrJournal);
  EXPECT_EQ(ReadAll(name_ + ".DAT"), dat);
  EXPECT_EQ(ReadAll(name_ + ".DIX"), dix);
  EXPECT_EQ(ReadAll(dia_), j);
}

// ---- changes made without the write lock ---------------------------------------------

// A put that skipped the lock check changes the fileblock without the write
// lock. A flush or a close publishes it under a write lock taken for the
// purpose: the data file is clean again (the next open does not take it for
// the remains of a crash) and every other station's slot carries the change
// mark. While another station holds the write lock the flush fails as busy
// and keeps the change for later.
TEST_F(MultiUser, ChangesMadeWithoutTheWriteLockArePublishedByFlushAndClose) {
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close" : "flush");
    const std::string name = name_ + (byClose ? "C" : "F");
    testtable::Create(name);
    ASSERT_TRUE(FilerOk) << FilerError;
    FilerExt = kFilerExtMain;
    TFileBlock* fb = FbOpen(name, false, true, false, false);
    ASSERT_NE(fb, nullptr) << FilerError;
    Append(fb, 1);
    Append(fb, 2);
    const long dirtyAt = fb->headerSize + 20;

    StationProcess& b = Station();
    const std::string opened = b.Call("open " + name);
    ASSERT_TRUE(IsOk(opened)) << opened;
    const int bStation = std::atoi(opened.c_str() + 3);
    ASSERT_GE(bStation, 1);
    const long bSlot = 3 + bStation;  // slots of one byte: two keys
    const uint8_t mark = 1u << 3;     // bit n + 1: the slot holds changes
    // Its first read lock takes in what the appends marked.
    ASSERT_EQ(b.Call("readlock"), "ok");
    ASSERT_EQ(b.Call("unlock"), "ok");
    const std::string dia = name + ".DIA";
    ASSERT_EQ(ReadAt(dia, bSlot, 1)[0] & mark, 0);

    auto rec = testtable::Record(1, 77);
    FbPutRec(fb, 1, rec.data(), true);
    ASSERT_TRUE(FilerOk) << FilerError;
    EXPECT_EQ(ReadAt(name + ".DAT", dirtyAt, 1)[0], 1);

    if (!byClose) {
      ASSERT_EQ(b.Call("lock"), "ok");
      FbFlush(fb);
      EXPECT_EQ(FilerError, kFbErrWriteLock);
      EXPECT_EQ(fb->modified, 1) << "the change was dropped unpublished";
      ASSERT_EQ(b.Call("unlock"), "ok");
      FbFlush(fb);
      ASSERT_TRUE(FilerOk) << FilerError;
      EXPECT_EQ(fb->modified, 0);
      EXPECT_FALSE(FbIsLocked(fb));
      // Under a read lock: published too, and the read lock is held again.
      FbReadLock(fb);
      ASSERT_TRUE(FilerOk) << FilerError;
      auto again = testtable::Record(2, 78);
      FbPutRec(fb, 2, again.data(), true);
      ASSERT_TRUE(FilerOk) << FilerError;
      FbFlush(fb);
      ASSERT_TRUE(FilerOk) << FilerError;
      EXPECT_TRUE(FbIsReadLocked(fb));
      EXPECT_EQ(fb->modified, 0);
      EXPECT_EQ(b.Call("val 2"), "ok 78");
      FbUnlock(fb);
      ASSERT_TRUE(FilerOk) << FilerError;
    } else {
      FbClose(fb);
      ASSERT_TRUE(FilerOk) << FilerError;
    }
    EXPECT_EQ(ReadAt(name + ".DAT", dirtyAt, 1)[0], 0);
    EXPECT_NE(ReadAt(dia, bSlot, 1)[0] & mark, 0);
    EXPECT_EQ(b.Call("val 1"), "ok 77");
    // A station opening now finds a clean file.
    EXPECT_TRUE(IsOk(b.Call("open " + name)));
    if (!byClose) FbClose(fb);
  }
}

// ---- stress ------------------------------------------------------------------------

TEST_F(MultiUser, StationsAppendingAndReadingAtOnceLoseNothing) {
  constexpr int kStationsRunning = 4;
  std::vector<StationProcess*> st;
  for (int i = 0; i < kStationsRunning; ++i) {
    st.push_back(&Station());
    const std::string opened = st.back()->Call("open " + name_);
    ASSERT_TRUE(IsOk(opened)) << "station " << i << ": " << opened;
  }
  for (int i = 0; i < kStationsRunning; ++i)
    ASSERT_TRUE(st[i]->Send("stress 2500 " + std::to_string((i + 1) * 100000)));
  int64_t total = 0;
  std::vector<int64_t> appended(kStationsRunning);
  for (int i = 0; i < kStationsRunning; ++i) {
    std::string a = st[i]->Receive(60000);
    ASSERT_TRUE(IsOk(a)) << "station " << i << ": " << a;
    appended[i] = std::atoll(a.c_str() + 3);
    RecordProperty("station" + std::to_string(i), a);  // appended, reads, busy retries
    total += appended[i];
  }
  EXPECT_GT(total, 0);
  TFileBlock* fb = Open();
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(FbUsedRecs(fb), total);
  for (int i = 0; i < kStationsRunning; ++i)
    for (int64_t n = 0; n < appended[i]; ++n)
      ASSERT_NE(testtable::Find(fb, static_cast<int32_t>((i + 1) * 100000 + n)), 0) << i << "/" << n;
  ExpectConsistent(fb, total);
}

}  // namespace
