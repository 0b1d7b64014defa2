// A helper station for the multi-station tests: its own process with its own
// engine in multi-user mode, driven over stdin/stdout one command per line.
// Answers: "ok [values]" or "err FilerError FilerOsError".
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Filer.h"
#include "TestTable.h"

namespace {

std::string Err() { return "err " + std::to_string(FilerError) + " " + std::to_string(FilerOsError); }

std::string Ok(const std::string& v = {}) { return v.empty() ? "ok" : "ok " + v; }

std::vector<TFileBlock*> gFbs;  // open fileblocks; commands act on the last

TFileBlock* Cur() { return gFbs.empty() ? nullptr : gFbs.back(); }

// Appends under the write lock and releases it.
bool Append(TFileBlock* fb, int32_t id) {
  FbLock(fb);
  if (!FilerOk) return false;
  testtable::Add(fb, id);
  bool ok = FilerOk;
  int32_t err = FilerError;
  FbUnlock(fb);
  if (!ok) {
    FilerOk = false;
    FilerError = err;
  }
  return FilerOk;
}

// For ms milliseconds: append records base, base+1, ... and, between them,
// read: the record count and a random record appended earlier by key. Busy
// answers (class 2) are retried as the table layer does. Reports how many
// records it appended and how many reads it made.
std::string Stress(int ms, int32_t base) {
  TFileBlock* fb = Cur();
  std::mt19937 rng(static_cast<uint32_t>(base));
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int32_t appended = 0, reads = 0, busy = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (!Append(fb, base + appended)) {
      if (FilerErrorClass() != 2) return Err() + " append " + std::to_string(appended);
      ++busy;
      continue;
    }
    ++appended;
    for (int i = 0; i < 2; ++i) {
      int32_t used = FbUsedRecs(fb);
      if (!FilerOk) {
        if (FilerErrorClass() != 2) return Err() + " count";
        ++busy;
        continue;
      }
      if (used < appended) return "err 0 0 count " + std::to_string(used) + " < " + std::to_string(appended);
      int32_t id = base + static_cast<int32_t>(rng() % static_cast<uint32_t>(appended));
      int32_t rec = testtable::Find(fb, id);
      if (!FilerOk) {
        if (FilerErrorClass() != 2) return Err() + " find " + std::to_string(id);
        ++busy;
        continue;
      }
      std::vector<uint8_t> r(testtable::kRecLen);
      FbGetRec(fb, rec, r.data());
      if (!FilerOk) {
        if (FilerErrorClass() != 2) return Err() + " get";
        ++busy;
        continue;
      }
      int32_t got;
      std::memcpy(&got, &r[4], 4);
      if (got != id) return "err 0 0 wrong record " + std::to_string(got) + " for " + std::to_string(id);
      ++reads;
    }
  }
  return Ok(std::to_string(appended) + " " + std::to_string(reads) + " " + std::to_string(busy));
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  TFileBlock* fb = Cur();
  if (cmd == "ping") return Ok();
  if (cmd == "open" || cmd == "openro") {
    std::string name;
    std::getline(in >> std::ws, name);
    FilerExt = kFilerExtMain;
    TFileBlock* f = FbOpen(name, cmd == "openro", true, false, false);
    if (!FilerOk) return Err();
    gFbs.push_back(f);
    return Ok(std::to_string(f->net ? f->net->station : 0));
  }
  if (cmd == "openmany") {  // openmany N NAME: N fileblocks of one table
    int n = 0;
    std::string name;
    in >> n;
    std::getline(in >> std::ws, name);
    FilerExt = kFilerExtMain;
    for (int i = 0; i < n; ++i) {
      TFileBlock* f = FbOpen(name, false, true, false, false);
      if (!FilerOk) return Err() + " at " + std::to_string(i);
      gFbs.push_back(f);
    }
    return Ok();
  }
  if (cmd == "closeall") {
    FbCloseAll();
    gFbs.clear();
    return FilerOk ? Ok() : Err();
  }
  if (!fb) return "err 10445 0";
  if (cmd == "close") {
    FbClose(fb);
    gFbs.pop_back();
    return FilerOk ? Ok() : Err();
  }
  if (cmd == "lock") FbLock(fb);
  else if (cmd == "readlock") FbReadLock(fb);
  else if (cmd == "unlock") FbUnlock(fb);
  else if (cmd == "add") {  // under a lock the caller took
    int32_t id = 0;
    in >> id;
    int32_t n = testtable::Add(fb, id);
    return FilerOk ? Ok(std::to_string(n)) : Err();
  } else if (cmd == "append") {
    int32_t id = 0;
    in >> id;
    return Append(fb, id) ? Ok() : Err();
  } else if (cmd == "count") {
    int32_t n = FbUsedRecs(fb);
    return FilerOk ? Ok(std::to_string(n)) : Err();
  } else if (cmd == "find") {
    int32_t id = 0;
    in >> id;
    int32_t n = testtable::Find(fb, id);
    return FilerOk ? Ok(std::to_string(n)) : Err();
  } else if (cmd == "val") {  // VAL of record N
    int32_t n = 0;
    in >> n;
    std::vector<uint8_t> r(testtable::kRecLen);
    FbGetRec(fb, n, r.data());
    int32_t v = 0;
    std::memcpy(&v, &r[21], 4);
    return FilerOk ? Ok(std::to_string(v)) : Err();
  } else if (cmd == "reclock" || cmd == "recunlock") {  // another program's lock on record N
    int32_t n = 0;
    in >> n;
    const uint32_t at = static_cast<uint32_t>(fb->headerSize + n * fb->recLen());
    const bool done = cmd == "reclock" ? FilerLockRegion(at, 4, fb->dataFile.handle, 0, 0)
                                       : FilerUnlockRegion(at, 4, fb->dataFile.handle);
    return done ? Ok() : "err 0 " + std::to_string(FilerOsError);
  } else if (cmd == "changed") {
    int k = 0;
    in >> k;
    bool c = FbKeyChanged(fb, k);
    return FilerOk ? Ok(c ? "1" : "0") : Err();
  } else if (cmd == "stress") {
    int ms = 0;
    int32_t base = 0;
    in >> ms >> base;
    return Stress(ms, base);
  } else {
    return "err 87 0 unknown command";
  }
  return FilerOk ? Ok() : Err();
}

}  // namespace

int main() {
  FilerInit(2, 10);
  if (!FilerOk) {
    std::cout << Err() << std::endl;
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    std::cout << Run(line) << std::endl;
  }
  FbCloseAll();
  FilerDone();
  return 0;
}
