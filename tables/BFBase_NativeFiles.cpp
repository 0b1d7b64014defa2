// The first open of a native table and the upkeep of its files: creation
// from the declared definition, restructuring when the declared definition
// differs from the stored one, and the rebuild of a damaged or dirty table
// from its data file or the save copy a rebuild leaves while it runs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "BFBase_Native.h"
#include "FilerFormat.h"
#include "NumKey32.h"
#include "Platform.h"

namespace {

const TFilerExtSet& Preset(uint8_t f) { return f == 0 ? kFilerExtMain : kFilerExtMemo; }

// The file names of a fileblock name "data;index;third" under a preset.
struct TNames {
  std::string data, index, dialog, save, log;
};

TNames NamesOf(std::string_view name, const TFilerExtSet& ext) {
  std::string dataName, rest, indexName, third;
  FlSplitNames(name, dataName, rest);
  FlSplitNames(rest, indexName, third);
  const bool hasThird = std::count(name.begin(), name.end(), ';') >= 2;
  TNames n;
  n.data = FlForceExt(dataName, ext.ext[0]);
  n.index = FlForceExt(indexName, ext.ext[1]);
  n.dialog = FlForceExt(dataName, ext.ext[2]);
  n.save = FlForceExt(hasThird ? third : dataName, ext.ext[3]);
  n.log = FlForceExt(dataName, ext.ext[4]);
  return n;
}

// The save copy's name alone, as NamesOf gives it: every open looks for it.
std::string SaveNameOf(std::string_view name, const TFilerExtSet& ext) {
  std::string dataName, rest, indexName, third;
  FlSplitNames(name, dataName, rest);
  const bool hasThird = std::count(name.begin(), name.end(), ';') >= 2;
  if (hasThird) FlSplitNames(rest, indexName, third);
  return FlForceExt(hasThird ? third : dataName, ext.ext[3]);
}

bool Exists(const std::string& file) {
  TFilerSavedError err;
  bool e = FlExists(file);
  err.Restore();
  return e;
}

// ---- Reading a data file's own header -----------------------------------------------------------

struct TSource {
  uint16_t headerSize = 0;
  uint8_t scramble = 0;
  uint8_t memoSize = 0;
  int32_t recLen = 0;
  uint8_t dirty = 0;
  int32_t used = 0, free = 0;  // from the data header
  TBFDefs defs;                // as stored (type letters Y, Z kept)
};

// Reads and checks the header, the definitions and the checksum of a data
// file; kBFErrRebuildChecksum when they are not a consistent, intact header.
bool ReadSource(const std::string& file, TSource& src) {
  TFilerFile ff;
  FlAssign(ff, file);
  FlOpen(ff, false, true);
  if (!FilerOk) return false;
  auto bad = [&] {
    TFilerSavedError err;
    FlClose(ff);
    err.Restore();
    BFSetError(kBFErrRebuildChecksum);
    return false;
  };
  uint8_t hdr[kFilerHeaderSize];
  FlReadAt(ff, 0, kFilerHeaderSize, hdr);
  if (!FilerOk) return bad();
  const TFilerFileHeader fh = FilerDecodeFileHeader(hdr);
  if (!fh.magicOk) return bad();
  src.headerSize = fh.headerSize;
  const int nf = fh.numFields;
  src.scramble = fh.scrambleKey;
  src.memoSize = fh.memoSize;
  const int defBytes = src.headerSize - static_cast<int>(FilerIndexDefsOffset(nf));
  if (nf == 0 || defBytes < 0 || defBytes % kFilerIndexDefSize != 0 ||
      defBytes / kFilerIndexDefSize > kFilerMaxKeys)
    return bad();
  const int nk = defBytes / kFilerIndexDefSize;
  std::vector<uint8_t> defs(static_cast<size_t>(src.headerSize - kFilerHeaderSize));
  FlReadAt(ff, kFilerHeaderSize, static_cast<uint32_t>(defs.size()), defs.data());
  if (!FilerOk) return bad();
  if (FilerHeaderChecksum(hdr, defs.data(), defs.size()) != fh.checksum) return bad();
  src.defs.fields.resize(static_cast<size_t>(nf));
  src.defs.indexes.resize(static_cast<size_t>(nk));
  std::memcpy(src.defs.fields.data(), defs.data(), static_cast<size_t>(nf) * kFilerFieldDefSize);
  if (nk > 0)
    std::memcpy(src.defs.indexes.data(), defs.data() + static_cast<size_t>(nf) * kFilerFieldDefSize,
                static_cast<size_t>(nk) * kFilerIndexDefSize);
  // The record length follows from the stored layout.
  int32_t len = kRecFields;
  for (const TFieldDef& d : src.defs.fields) {
    int space = BFFieldSpace(static_cast<char>(d.type), d.size);
    if (space <= 0 || d.offset < kRecFields) return bad();
    len = std::max<int32_t>(len, d.offset + space);
  }
  src.recLen = std::max<int32_t>(len, kFilerDataHeaderSize);
  uint8_t dh[kFilerDataHeaderSize];
  FlReadAt(ff, src.headerSize, kFilerDataHeaderSize, dh);
  if (FilerOk) {
    const TFilerDataHeader x = FilerDecodeDataHeader(dh);
    src.dirty = x.dirty;
    src.free = x.numFree;
    src.used = x.numUsed;
  } else {
    src.dirty = 1;
  }
  FilerReset();
  FlClose(ff);
  return FilerOk;
}

// Live records of a data file, counted from the records themselves; -1 when
// it cannot be read.
int64_t LiveRecords(const std::string& file) {
  TSource src;
  if (!ReadSource(file, src)) return -1;
  TFilerFile ff;
  FlAssign(ff, file);
  FlOpen(ff, false, true);
  if (!FilerOk) return -1;
  int64_t live = 0;
  int32_t size = FlSize(ff);
  uint8_t link[4];
  for (int64_t pos = src.headerSize + static_cast<int64_t>(src.recLen); FilerOk && pos + src.recLen <= size;
       pos += src.recLen) {
    FlReadAt(ff, static_cast<int32_t>(pos + kRecLink), 4, link);
    if (FilerOk && FilerGetI32(link) == 0) ++live;
  }
  bool ok = FilerOk;
  FilerReset();
  FlClose(ff);
  return ok ? live : -1;
}

// ---- Definitions compared ------------------------------------------------------------------------

bool DefsDiffer(const TFileBlock* fb, const TBFDefs& d, int32_t recLen) {
  if (fb->numFields != d.fields.size() || fb->numKeys != d.indexes.size() || fb->recLen() != recLen) {
    return true;
  }
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const TFieldDef& a = fb->fieldDefs[i];
    const TFieldDef& b = d.fields[i];
    char stored =
        i < fb->typeLetters.size() ? static_cast<char>(fb->typeLetters[i]) : static_cast<char>(a.type);
    if (BFDefName(a) != BFDefName(b) || stored != static_cast<char>(b.type) || a.size != b.size) return true;
  }
  for (size_t i = 0; i < d.indexes.size(); ++i) {
    const TIndexDef& a = fb->indexDefs[i];
    const TIndexDef& b = d.indexes[i];
    if (BFIndexFieldList(a) != BFIndexFieldList(b) || (a.dup & 1) != (b.dup & 1)) return true;
  }
  return false;
}

// ---- Copying one record into the new layout ----------------------------------------------------

bool IsReal(char t) { return t == 'E' || t == 'R'; }

bool ReadNumber(char type, const uint8_t* p, int64_t& i, long double& e) {
  switch (BFReadType(type)) {
    case 'B':
    case 'V': i = p[0]; break;
    case 'I': i = static_cast<int16_t>(p[0] | (p[1] << 8)); break;
    case 'D':
    case 'T':
    case 'W': i = static_cast<uint16_t>(p[0] | (p[1] << 8)); break;
    case 'L':
    case 'M': i = FilerGetI32(p); break;
    case 'E': e = ExtFromBytes(p); return true;
    case 'R': {
      double x;
      std::memcpy(&x, p, 8);
      e = x;
      return true;
    }
    default: return false;
  }
  e = static_cast<long double>(i);
  return true;
}

void WriteNumber(char type, uint8_t* p, int64_t i, long double e, bool fromReal) {
  if (fromReal && !IsReal(BFReadType(type))) {
    i = (std::isfinite(e) && std::fabs(e) < 9.0e18L) ? std::llround(e) : 0;
  }
  switch (BFReadType(type)) {
    case 'B': p[0] = i != 0 ? 1 : 0; break;
    case 'V': p[0] = static_cast<uint8_t>(i); break;
    case 'I':
    case 'D':
    case 'T':
    case 'W':
      p[0] = static_cast<uint8_t>(i);
      p[1] = static_cast<uint8_t>(i >> 8);
      break;
    case 'L':
    case 'M':
      for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(static_cast<uint64_t>(i) >> (8 * k));
      break;
    case 'E': ExtToBytes(fromReal ? e : static_cast<long double>(i), p); break;
    case 'R': {
      double x = static_cast<double>(fromReal ? e : static_cast<long double>(i));
      std::memcpy(p, &x, 8);
      break;
    }
    default: break;
  }
}

// Target field from the source field of the same name: C from C cut to the
// target size; text and numbers do not mix (the target stays empty); the same
// type is copied byte for byte (the smaller size); other numbers are
// converted by value.
void CopyField(const TFieldDef& sd, const uint8_t* sp, const TFieldDef& td, uint8_t* tp) {
  const char st = static_cast<char>(sd.type), tt = static_cast<char>(td.type);
  if (tt == 'C' || st == 'C') {
    if (tt != 'C' || st != 'C') return;
    int n = std::min<int>({sp[0], sd.size, td.size});
    tp[0] = static_cast<uint8_t>(n);
    std::memcpy(tp + 1, sp + 1, static_cast<size_t>(n));
    return;
  }
  if (st == tt || (BFReadType(st) == BFReadType(tt) && st != 'M' && tt != 'M')) {
    int n = std::min(BFFieldSpace(st, sd.size), BFFieldSpace(tt, td.size));
    std::memcpy(tp, sp, static_cast<size_t>(n));
    return;
  }
  int64_t i = 0;
  long double e = 0;
  if (!ReadNumber(st, sp, i, e)) return;
  WriteNumber(tt, tp, i, e, IsReal(BFReadType(st)));
}

// ---- The duplicate-key log ----------------------------------------------------------------------

struct TDupLog {
  std::string file;
  plat::Handle h = plat::kInvalidHandle;
  int32_t error = 0;

  ~TDupLog() {
    if (h != plat::kInvalidHandle) plat::FileClose(h);
  }
  bool Write(std::string_view s) {
    if (error != 0) return false;
    if (h == plat::kInvalidHandle) {
      h = plat::FileCreate(file);
      if (h == plat::kInvalidHandle) {
        error = 9500 + static_cast<int32_t>(plat::GetLastError());
        return false;
      }
    }
    uint32_t written = 0;
    if (!plat::FileWrite(h, s.data(), static_cast<uint32_t>(s.size()), &written)) {
      error = 9500 + static_cast<int32_t>(plat::GetLastError());
      return false;
    }
    if (written != s.size()) {
      error = 9500 + 101;  // disk write error
      return false;
    }
    return true;
  }
  bool Record(int index, int32_t rec, const TKeyStr& key, const uint8_t* plain, int32_t recLen) {
    std::string s =
        "Found duplicate key #" + std::to_string(index) + " for record #" + std::to_string(rec) + " !\r\n";
    s += "- This key's value is \"" + key.str() + "\"\r\n";
    s += "- This record will be deleted ! (Record's dump follows.)\r\n";
    s.append(reinterpret_cast<const char*>(plain), static_cast<size_t>(recLen));
    s += "\r\n\r\n";
    return Write(s);
  }
};

void Progress(bool overall, int v) {
  const auto& hook = overall ? BFProgressHook.overall : BFProgressHook.phase;
  if (hook) hook(v);
}

// ---- Rebuild ---------------------------------------------------------------------------------------

int Rebuild(TBFTable t, uint8_t f, const TBFDefs* given) {
  TBFSlot& s = *BFNativeSlot(t);
  FilerReset();
  if ((BFRebuildAllowHook && !BFRebuildAllowHook()) ||
      (BFFilesChangeAllowHook && !BFFilesChangeAllowHook(kBFEvRebuild, t, f))) {
    BFSetError(kBFErrRebuildRefused);
    return -1;
  }
  if (BFEventHook) BFEventHook(kBFEvRebuild, t, f);
  struct TEnd {
    ~TEnd() {
      TFilerSavedError err;
      if (BFWaitEndHook) BFWaitEndHook();
      if (BFRebuildEndHook) BFRebuildEndHook();
      err.Restore();
    }
  } end;
  const TFilerExtScope ext(Preset(f));
  const TNames names = NamesOf(s.name, FilerExt);

  // Which file to rebuild from. A data file beside a save copy is the one a
  // rebuild was writing when it stopped: unless its copy phase was finished
  // (flushed clean with every live record of the save copy), the save copy
  // holds the records.
  bool haveData = Exists(names.data), haveSave = Exists(names.save);
  if (haveData && haveSave) {
    TSource probe;
    bool dataComplete = ReadSource(names.data, probe) && probe.dirty == 0;
    if (dataComplete) {
      int64_t saved = LiveRecords(names.save);
      dataComplete = saved >= 0 && probe.used - probe.free >= saved;
    }
    FilerReset();
    if (dataComplete) {
      FlDelete(names.save);
      haveSave = false;
    } else {
      FlDelete(names.data);
      haveData = false;
    }
    FilerReset();
    if (Exists(names.data) && Exists(names.save)) {
      BFSetError(10410);
      return -1;
    }
  }
  if (!haveData && !haveSave) {
    BFSetError(kFlErrFileNotFound);
    return -1;
  }
  TSource src;
  if (!ReadSource(haveData ? names.data : names.save, src)) return -1;

  TBFDefs target = given ? *given : src.defs;
  TBFLayout layout = BFLayout(target);
  if (layout.error != 0) {
    BFSetError(layout.error);
    return -1;
  }

  // Move the data file aside.
  if (haveData) {
    TFilerFile df;
    FlAssign(df, names.data);
    FlRename(df, names.save);
    if (!FilerOk) {
      if (FilerError == kFlErrOs) {
        BFSetError(kFbErrTempLockOs);
        return -1;
      }
      FilerReset();
      if (Exists(names.save)) {
        BFSetError(10410);
        return -1;
      }
      if (std::count(s.name.begin(), s.name.end(), ';') < 2) {
        BFSetError(10410);
        return -1;
      }
      FlDelete(names.index);
      FilerReset();
      FlCopy(names.data, names.save, true);
      if (!FilerOk) return -1;
    }
  }

  // The new, empty table.
  {
    TBFDefs created = target;
    uint8_t memo = 0;
    FbCreate(s.name, static_cast<int>(created.fields.size()), created.fields.data(), kBFScrambleKey,
             created.indexes.empty() ? nullptr : created.indexes.data(),
             static_cast<int>(created.indexes.size()), memo);
    if (!FilerOk) return -1;
  }
  TFileBlock* tgt = FbOpen(s.name, false, false, false, false);
  if (!FilerOk || tgt == nullptr) return -1;

  TFilerFile sf;
  bool copied = false;
  auto fail = [&](int32_t code) {
    TFilerSavedError err;
    if (code != 0) {
      err.ok = false;
      err.error = code;
    }
    if (sf.handle != plat::kInvalidHandle) FlClose(sf);
    FbClose(tgt);
    FilerReset();
    FlDelete(names.index);
    if (!copied) {
      // The save copy still holds every record: the next rebuild starts
      // from it again.
      FilerReset();
      FlDelete(names.data);
      FilerReset();
      FlDelete(names.dialog);
    }
    err.Restore();
    return -1;
  };

  const int nk = static_cast<int>(target.indexes.size());
  Progress(true, 1 + nk);

  // Copy phase: every live record, field by field by name.
  FlAssign(sf, names.save);
  FlOpen(sf, false, true);
  if (!FilerOk) return fail(0);
  int32_t size = FlSize(sf);
  if (!FilerOk) return fail(0);
  const int32_t first = src.headerSize + src.recLen;
  const int32_t total = size > first ? (size - first) / src.recLen : 0;
  Progress(true, total);
  Progress(false, 1);
  std::vector<int> from(target.fields.size(), -1);
  for (size_t i = 0; i < target.fields.size(); ++i) {
    for (size_t j = 0; j < src.defs.fields.size(); ++j) {
      if (BFDefName(src.defs.fields[j]) == BFDefName(target.fields[i])) {
        from[i] = static_cast<int>(j);
        break;
      }
    }
  }
  const int32_t chunkRecs = std::max<int32_t>(1, 65536 / src.recLen);
  std::vector<uint8_t> chunk(static_cast<size_t>(chunkRecs * src.recLen));
  std::vector<uint8_t> rec(static_cast<size_t>(layout.recLen));
  for (int32_t n = 0; n < total; n += chunkRecs) {
    int32_t cnt = std::min(chunkRecs, total - n);
    FlReadAt(sf, first + n * src.recLen, static_cast<uint32_t>(cnt * src.recLen), chunk.data());
    if (!FilerOk) return fail(0);
    for (int32_t k = 0; k < cnt; ++k) {
      if (BFAbortHook && BFAbortHook()) return fail(kBFErrRebuildAborted);
      Progress(false, n + k + 1);
      uint8_t* sr = chunk.data() + static_cast<size_t>(k) * static_cast<size_t>(src.recLen);
      if (FilerGetI32(sr) != 0) continue;
      BFScramble(sr, src.recLen, src.scramble);
      std::fill(rec.begin(), rec.end(), 0);
      for (size_t i = 0; i < target.fields.size(); ++i) {
        if (from[i] < 0) continue;
        const TFieldDef& sd = src.defs.fields[static_cast<size_t>(from[i])];
        const TFieldDef& td = target.fields[i];
        CopyField(sd, sr + sd.offset, td, rec.data() + td.offset);
      }
      BFScramble(rec.data(), layout.recLen, tgt->scrambleKey);
      FbAddRec(tgt, rec.data());
      if (!FilerOk) return fail(0);
    }
  }
  FbFlush(tgt);
  if (!FilerOk) return fail(0);
  // Dirty again before the save copy goes: the indexes are still empty, and
  // a rebuild stopped from here on must be done again at the next open
  // (from the save copy while it exists, else from the complete data file),
  // not taken for a sound table.
  FbMarkChange(tgt);
  if (!FilerOk) return fail(0);
  FlFlush(tgt->dataFile);
  FilerReset();
  FlClose(sf);
  FilerReset();
  FlDelete(names.save);
  FilerReset();
  copied = true;

  // Index phase: every index from scratch; a record that breaks a unique
  // index is logged and dropped.
  TDupLog log;
  log.file = names.log;
  const int32_t live = FbUsedRecs(tgt);
  if (!FilerOk) return fail(0);
  std::vector<uint8_t> plain(static_cast<size_t>(layout.recLen));
  for (int k = 1; k <= nk; ++k) {
    Progress(true, live);
    Progress(false, 1 + k);
    for (int32_t n = 1; n <= live; ++n) {
      if (BFAbortHook && BFAbortHook()) return fail(kBFErrRebuildAborted);
      Progress(false, n);
      FbGetRecPlain(tgt, n, plain.data(), true);
      if (!FilerOk) return fail(0);
      if (FilerGetI32(plain.data()) != 0) continue;  // dropped for an earlier index
      BFScramble(plain.data(), layout.recLen, tgt->scrambleKey);
      TKeyStr key = BFBuildKey(tgt, plain.data(), k);
      FbAddKey(tgt, k, n, key);
      if (FilerOk) continue;
      if (FilerError != kFbErrDuplicateKey) return fail(0);
      if (!log.Record(k - 1, n, key, plain.data(), layout.recLen)) return fail(log.error);
      for (int j = 1; j < k; ++j) {
        FbDeleteKey(tgt, j, n, BFBuildKey(tgt, plain.data(), j));
        if (!FilerOk) return fail(0);
      }
      FbDeleteRec(tgt, n);
      if (!FilerOk) return fail(0);
    }
  }
  FbClose(tgt);
  if (!FilerOk) {
    TFilerSavedError err;
    FilerReset();
    FlDelete(names.index);
    err.Restore();
    return -1;
  }
  return 0;
}

int Create(TBFTable t, uint8_t f, const TBFDefs* defs) {
  TBFSlot* s = BFNativeSlot(t);
  if (s == nullptr) {
    BFSetError(kBFErrCreateBadTable);
    return -1;
  }
  if (s->name.empty()) {
    BFSetError(kBFErrCreateNoName);
    return -1;
  }
  if (s->openCount > 0) {
    BFSetError(kBFErrCreateTableOpen);
    return -1;
  }
  if (f == 1 && (s->fb[0] == nullptr || s->fb[0]->memoSize == 0)) {
    BFSetError(kBFErrCreateMemoSize0);
    return -1;
  }
  if (defs == nullptr || defs->fields.empty()) {
    BFSetError(kBFErrCreateNoFields);
    return -1;
  }
  if (BFFilesChangeAllowHook && !BFFilesChangeAllowHook(kBFEvCreate, t, f)) {
    BFSetError(kBFErrRebuildRefused);
    return -1;
  }
  if (BFEventHook) BFEventHook(kBFEvCreate, t, f);
  {
    const TFilerExtScope ext(Preset(f));
    TBFDefs d = *defs;
    uint8_t memo = 0;
    FbCreate(s->name, static_cast<int>(d.fields.size()), d.fields.data(), kBFScrambleKey,
             d.indexes.empty() ? nullptr : d.indexes.data(), static_cast<int>(d.indexes.size()), memo);
  }
  TFilerSavedError err;
  if (BFWaitEndHook) BFWaitEndHook();
  err.Restore();
  return FilerOk ? 0 : -1;
}

// Opens fileblock f of table t: up to three attempts, creating the files
// when they are missing, rebuilding them when they cannot be opened, and
// restructuring them when the declared definition differs.
// A memo file whose text is narrower than the one this layer creates, as a
// memo file written elsewhere may be, is taken as it is: a viewer does not
// restructure another program's files for a width it only needs for its own.
bool NarrowMemoFile(TBFTable t, uint8_t f, const TFileBlock* fb) {
  const TFileBlock* main = f == 1 ? BFNativeSlot(t)->fb[0] : nullptr;
  if (main == nullptr || main->memoSize >= kBFMinMemoText) return false;
  TBFDefs narrow = BFMemoDefs(main->memoSize, /*widen=*/false);
  const int32_t recLen = std::max<int32_t>(BFLayout(narrow).recLen, kFilerDataHeaderSize);
  return !DefsDiffer(fb, narrow, recLen);
}

int OpenFb(TBFTable t, uint8_t f, const TBFDefs* defs, int32_t declaredRecLen, const char* step) {
  TBFSlot& s = *BFNativeSlot(t);
  const bool network = BFNative().netMode == 2;
  int32_t firstError = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Per attempt: a rebuild or create below puts the main preset back.
    const TFilerExtScope ext(Preset(f));
    TFileBlock* fb = nullptr;
    BFRetry(t, f, step, [&] { fb = FbOpen(s.name, false, network, false, false); });
    if (FilerOk && fb != nullptr) {
      if (Exists(SaveNameOf(s.name, FilerExt))) {
        // A rebuild stopped half-way: the files that opened may be its
        // unfinished target, the records are in the save copy.
        FbClose(fb);
        FilerReset();
        if (Rebuild(t, f, defs) != 0 && firstError == 0) firstError = FilerError;
        continue;
      }
      if (defs != nullptr && DefsDiffer(fb, *defs, declaredRecLen) && !NarrowMemoFile(t, f, fb)) {
        FbClose(fb);
        FilerReset();
        if (Rebuild(t, f, defs) != 0 && firstError == 0) firstError = FilerError;
        continue;
      }
      s.fb[f] = fb;
      return 0;
    }
    if (FilerErrorClass() == 2) {
      BFReport(t, f, step);
      return -1;
    }
    if (firstError == 0) firstError = FilerError;
    const TNames names = NamesOf(s.name, FilerExt);
    FilerReset();
    if (Exists(names.data) || Exists(names.save)) {
      Rebuild(t, f, nullptr);
    } else if (defs != nullptr) {
      Create(t, f, defs);
    } else {
      break;
    }
  }
  BFSetError(firstError != 0 ? firstError : kFbErrIndexOpen);
  BFReport(t, f, step);
  return -1;
}

void Prepare(TFileBlock* fb) {
  const auto len = static_cast<size_t>(fb->recLen());
  fb->readCopy.assign(len, 0);
  fb->edit.assign(len, 0);
  fb->xfer.assign(len, 0);
  fb->curRec = 0;
  fb->curKey = 255;
  fb->endFlag = 1;
  fb->startFlag = 1;
  fb->keyBuf = TKeyStr();
}

// Runs the table's definition procedure; nullopt when it has none (or it
// declares no field). False on a definition error.
bool Declared(TBFSlot& s, std::optional<TBFDefs>& defs, TBFLayout& layout) {
  if (!s.def) return true;
  if (BFPendingDefs != nullptr) {
    BFSetError(kBFErrDefsPending);
    return false;
  }
  defs.emplace();
  struct TRelease {
    ~TRelease() { BFPendingDefs = nullptr; }
  } release;
  BFPendingDefs = &*defs;
  FilerReset();
  s.def();
  BFPendingDefs = nullptr;
  if (!FilerOk) return false;
  if (defs->fields.empty()) {
    defs.reset();
    return true;
  }
  layout = BFLayout(*defs);
  if (layout.error != 0) {
    BFSetError(layout.error);
    return false;
  }
  return true;
}

}  // namespace

int BFNativeMainOpen(TBFTable t) {
  // The save copy, the dialog file and the memo files are looked for by
  // names that mostly do not exist: one reading of the folder answers all.
  plat::TFolderListingScope listing;
  TBFSlot& s = *BFNativeSlot(t);
  const TFilerExtScope ext(kFilerExtMain);
  std::optional<TBFDefs> defs;
  TBFLayout layout;
  if (!Declared(s, defs, layout)) {
    BFReport(t, 0, "BFMainOpen 03");
    return -1;
  }
  if (OpenFb(t, 0, defs ? &*defs : nullptr, layout.recLen, "BFMainOpen 01") != 0) return -1;
  TFileBlock* fb = s.fb[0];
  Prepare(fb);
  if (fb->numKeys > 0) fb->curKey = 0;
  s.filter = nullptr;
  s.customTop = nullptr;
  s.recHook = nullptr;
  if (BFNTop(t, 0) < 0) {
    TFilerSavedError err;
    FbClose(s.fb[0]);
    s.fb[0] = nullptr;
    err.Restore();
    return -1;
  }
  FilerReset();
  if (fb->memoSize != 0) {
    TBFDefs memo = BFMemoDefs(fb->memoSize);
    TBFLayout ml = BFLayout(memo);
    if (OpenFb(t, 1, &memo, ml.recLen, "BFMainOpen 02") != 0) {
      TFilerSavedError err;
      FbClose(s.fb[0]);
      s.fb[0] = nullptr;
      err.Restore();
      return -2;
    }
    Prepare(s.fb[1]);
    BFNSetIdx(t, 1, 0);
    BFNTop(t, 1);
    FilerReset();
  }
  return 0;
}

int BFNativeRebuild(TBFTable t) {
  FilerReset();
  TBFSlot* s = BFNativeSlot(t);
  if (s == nullptr) {
    BFSetError(kBFErrRebuildBadTable);
    return -10;
  }
  if (s->name.empty()) {
    BFSetError(kBFErrRebuildNoName);
    return -10;
  }
  if (s->openCount > 0) {
    BFSetError(kBFErrRebuildTableOpen);
    return -1;
  }
  std::optional<TBFDefs> defs;
  TBFLayout layout;
  if (!Declared(*s, defs, layout)) return -1;
  if (Rebuild(t, 0, defs ? &*defs : nullptr) != 0) return -1;
  TSource main;
  if (!ReadSource(NamesOf(s->name, kFilerExtMain).data, main)) return -1;
  if (main.memoSize == 0) return 0;
  const TNames memoNames = NamesOf(s->name, kFilerExtMemo);
  if (!Exists(memoNames.data) && !Exists(memoNames.save)) return 0;
  TBFDefs memo = BFMemoDefs(main.memoSize);
  return Rebuild(t, 1, &memo) == 0 ? 0 : -1;
}
