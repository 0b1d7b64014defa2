/*
 * Writes seed inputs for five fuzz targets into per-target subdirectories, each in the byte layout
 * Writer produces and Reader takes apart. INI and key-definition seeds come from hand-written
 * cases. The file-based seeds come from real tables that the table layer creates in a temporary
 * directory, one single-user and one multi-user table per shape. MakeTable builds and closes each
 * table and reads its files back, Journal derives a replayable journal from the multi-user files,
 * and GenerateCorpus packs three variants of each into filer, dialog and table seeds. The table
 * layer is driven through slot 0 and reset after every table, so tables are made strictly one
 * after another.
 */
#include "CorpusGen.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "BFBase_Native.h"
#include "FilerFormat.h"
#include "FuzzCommon.h"
#include "NumKey32.h"
#include "bfbase.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

// The files a table left on disk; any file it did not write stays an empty string.
struct TableFiles {
  std::string dat, dix, dia, mdt, mix;
};

// A missing file reads as empty, so a table without memo files still yields a TableFiles.
std::string ReadIf(const std::string& path) {
  return plat::FileExists(path) ? ReadFile(path) : std::string();
}

// ---- Tables ----------------------------------------------------------------------

// Numeric keys of every kind, a compound key and a long text key.
void DefWide() {
  BFDefField("A", 'B');
  BFDefField("B", 'V');
  BFDefField("C", 'W');
  BFDefField("D", 'R');
  BFDefField("E", 'E');
  BFDefField("F", 'C', 40);
  BFDefField("G", 'T');
  BFDefField("H", 'Y');
  BFDefField("I", 'Z');
  BFDefIndex({0, 1, 2}, true);
  BFDefIndex({3}, true);
  BFDefIndex({4, 6}, true);
  BFDefIndex({5}, true);
}

void DefMemo() {
  BFDefField("Cislo", 'L');
  BFDefField("Text", 'M', 40);
  BFDefField("Nazev", 'C', 10);
  BFDefIndex({0}, false);
}

// A key of the full 100 bytes.
void DefLongKey() {
  BFDefField("Jmeno", 'C', 96);
  BFDefField("Cislo", 'L');
  BFDefIndex({0, 1}, false);
}

// Shaped like the stock table: card, warehouse, group, quantities.
void DefStock() {
  BFDefField("Cislo", 'L');
  BFDefField("Sklad", 'L');
  BFDefField("Skupina", 'L');
  BFDefField("Popis", 'C', 30);
  BFDefField("Z\341soba", 'E');
  BFDefField("Rezervace", 'E');
  BFDefField("MJ", 'C', 5);
  BFDefIndex({0}, true);
  BFDefIndex({1, 0}, false);
  BFDefIndex({1, 2, 0}, false);
}

const char* const kNames[] = {"Nov\341k", "Dvo\370\341k", "Chalupa", "hora",      "\212imon",
                              "CH",       "ch",           "Zeman",   "\216\341k", "Adam",
                              "",         "Ba\232ta",     "\310ech", "ahoj",      "Hrad"};

std::string Str(std::mt19937& rng, size_t maxLen) {
  // Picks one of the 15 names; one time in three a number 0..999 is appended, and the result is
  // cut to the field size, which can split that number.
  std::string s = kNames[rng() % (sizeof kNames / sizeof *kNames)];
  if (rng() % 3 == 0) s += std::to_string(rng() % 1000);
  return s.substr(0, maxLen);
}

// Fills the edit buffer of table 0 with values for its definition.
void FillRecord(std::mt19937& rng, int32_t serial) {
  // Works on whatever definition table 0 was assigned and asks each field's type back. Branch
  // order matters: an 'L' field gets the serial only as field 0; any other 'L' falls to the last
  // branch and gets 0..199, e.g. Sklad and Skupina in DefStock.
  const int n = BFFieldCount(0);
  BFClearBuffer(0);
  for (int f = 0; f < n; ++f) {
    const char type = BFFieldType(0, static_cast<uint8_t>(f));
    if (type == 'C') {
      BFSetStr(0, static_cast<uint8_t>(f),
               Str(rng, static_cast<size_t>(BFFieldSize(0, static_cast<uint8_t>(f)))));
    } else if (type == 'E' || type == 'R') {
      // rng() % 20001 gives 0..20000; subtracting 10000 and dividing by 8 gives -1250 to 1250 in
      // steps of 0.125, all exact in binary.
      BFSetExt(0, static_cast<uint8_t>(f), (static_cast<long double>(rng() % 20001) - 10000) / 8);
    } else if (type == 'M') {
      BFSetInt(0, static_cast<uint8_t>(f), 0);
    } else if (f == 0 && type == 'L') {
      BFSetInt(0, 0, serial);  // unique first keys
    } else if (type == 'I') {
      // Serials are multiples of 7 (record i gets i*7), so the 300-record table peaks at 2100 and
      // the modulo never wraps.
      BFSetInt(0, static_cast<uint8_t>(f), serial % 30000);  // unique in "std"
    } else {
      BFSetInt(0, static_cast<uint8_t>(f), static_cast<int64_t>(rng() % 200));
    }
  }
}

// Creates a table with `records` appends and `deletes` deletions (every
// k-th record), closes it cleanly and returns its files.
TableFiles MakeTable(const std::string& dir, const std::string& name, void (*def)(), int records, int deletes,
                     int netMode, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string base = dir + name;
  // Both are set afresh for every table, so an earlier call leaves no mode behind.
  BFMode = 0;
  BFInit(netMode, 4);
  BFAssign(0, base, def);
  // Zero means opened; otherwise no records are written, and the read-back below returns whatever
  // files exist, possibly none.
  if (BFOpen(0) == 0) {
    for (int i = 1; i <= records; ++i) {
      // Record 1 gets serial 7, record 2 gets 14, record 3 gets 21.
      FillRecord(rng, i * 7);
      BFAppend(0);
    }
    for (int i = 0; i < deletes && BFRecCount(0) > 0; ++i) {
      // Aims at a random record number in 1..records; a number already deleted can be drawn again,
      // and the delete runs only when BFRecNo reports a position.
      BFGo(0, 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(records)));
      if (BFRecNo(0) != 0) BFDelete(0);
    }
    BFClose(0);
  }
  // Shuts the table layer down and clears the error state, so the next table starts fresh; the
  // files are read only after this, once closed.
  BFDone();
  FilerReset();
  return {ReadIf(base + ".DAT"), ReadIf(base + ".DIX"), ReadIf(base + ".DIA"), ReadIf(base + ".MDT"),
          ReadIf(base + ".MIX")};
}

// ---- Journals -----------------------------------------------------------------------

uint32_t U32At(const std::string& s, size_t at) {
  // Reads in native byte order; a read that would pass the end of the string gives 0.
  uint32_t v = 0;
  if (at + 4 <= s.size()) std::memcpy(&v, s.data() + at, 4);
  return v;
}
uint16_t U16At(const std::string& s, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= s.size()) std::memcpy(&v, s.data() + at, 2);
  return v;
}

// A journal that holds the current state as its before-images (replaying it
// changes nothing), so a dialog file with it must recover to a sound table.
std::string Journal(const TableFiles& t, bool terminated) {
  // The journal records follow this first byte of 0.
  Writer j;
  j.U8(0);  // placeholder
  // The .DAT file holds the offset of its data header at kFhHeaderSize; a short file gives offset
  // 0.
  const uint16_t h = U16At(t.dat, kFhHeaderSize);
  // The data header.
  j.U16(kJnlHeader);
  j.U16(0);
  // The data header is padded or cut to the key header size, so every header record in the journal
  // has the same length.
  std::string hdr = t.dat.substr(std::min<size_t>(h, t.dat.size()), kFilerDataHeaderSize);
  hdr.resize(kFilerKeyHeaderSize, '\0');
  j.Bytes(hdr);
  j.U32(static_cast<uint32_t>(kJnlNoLink));
  const uint32_t keys = U32At(t.dat, h + static_cast<uint32_t>(kDhNumKeys));
  std::vector<uint32_t> pageSize, offset;
  uint32_t row = 0;
  for (uint32_t k = 0; k < keys && k < 100; ++k) {
    // The index file is read in rows: row 0 holds the key headers side by side at offset[k], each
    // giving its page size, and row ends as the sum of all page sizes, the width of one row. At
    // most 100 keys are taken, whatever the header count reads.
    offset.push_back(row);
    pageSize.push_back(U32At(t.dix, row + kKhPageSize));
    row += pageSize.back();
  }
  for (uint32_t k = 0; k < offset.size(); ++k) {
    j.U16(kJnlHeader);
    j.U16(static_cast<uint16_t>(k + 1));
    std::string kh = t.dix.substr(std::min<size_t>(offset[k], t.dix.size()), kFilerKeyHeaderSize);
    kh.resize(kFilerKeyHeaderSize, '\0');
    j.Bytes(kh);
    j.U32(static_cast<uint32_t>(kJnlNoLink));
    // The root page's before-image.
    const uint32_t root = U32At(t.dix, offset[k] + kKhRoot);
    if (root == 0 || pageSize[k] < static_cast<uint32_t>(kPgItems)) continue;
    // Page number root of key k lies at root*row + offset[k], in the same column as its header but
    // in a later row.
    const size_t at = static_cast<size_t>(root) * row + offset[k];
    const uint16_t count = U16At(t.dix, at + kPgCount);
    // A page is kPgItems bytes of header followed by kFilerItemsPerPage items of
    // keyLen+kItOverhead bytes each; keyLen is solved from the page size, and used covers only the
    // count items in use.
    const uint32_t keyLen = (pageSize[k] - kPgItems) / kFilerItemsPerPage - kItOverhead;
    const size_t used = kPgItems + static_cast<size_t>(count) * (keyLen + kItOverhead);
    // Empty pages, counts above a page's capacity and pages past the end of the file are skipped,
    // which leaves only the header record for that key.
    if (count == 0 || count > kFilerItemsPerPage || at + used > t.dix.size()) continue;
    j.U16(count);
    j.U16(static_cast<uint16_t>(k + 1));
    // The image runs from kJnlPageRest within the page to the end of the last used item; the root
    // page number and its left child follow it.
    j.Bytes(t.dix.substr(at + kJnlPageRest, used - kJnlPageRest));
    j.U32(root);
    j.U32(U32At(t.dix, at + kPgLeftChild));
  }
  // Without the end marker the journal reads as unfinished, the case the cut seeds build on.
  if (terminated) j.U16(kJnlEnd);
  return j.str();
}

// ---- Writing seeds ----------------------------------------------------------------------

struct Out {
  std::string dir;
  int count = 0;
  void Put(const std::string& target, const std::string& name, const std::string& bytes) {
    // Creates the target directory on each call; only writes that succeed are counted.
    fs::create_directories(dir + target);
    if (WriteFile(dir + target + "/" + name, bytes)) ++count;
  }
};

std::string Ops(uint32_t seed, size_t n) {
  // The same seed gives the same bytes, so the corpus is identical from run to run.
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng()));
  return s;
}

void IniSeeds(Out& out) {
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    uint8_t op;
    const char* text;
  };
  // Each case holds section, key and value as one-byte-length strings, an operation byte, then the
  // file text as the rest. The texts mix CR, LF and CRLF line ends and repeat sections and keys;
  // one text is empty and one has no final line end.
  const Case cases[] = {
      {"lumora", "Data", "DataPath", "C:\\Vexal\\Data\\", 0,
       "[Data]\r\nDataPath=C:\\Program "
       "Files\\ORVANT\\Vexal\\Data\\\r\nAgendaDir=Agenda.001\r\nRokDir=Rok.001\r\n"},
      {"agenda", "Agenda", "Nazev", "Firma s.r.o.", 0,
       "; agenda\r\n[Agenda]\r\nNazev=\"Zku\232ebn\355 firma\"\r\nICO = 12345678 \r\n\r\n[Other]\r\nx=1\r\n"},
      {"netacc", "Users", "3", "", 1, "[Users]\n1=Novak\n2=\n3=Dvorak\n[Users]\n3=dup\n"},
      {"section", "Brows", "", "", 2,
       "[Brows]\r\nSkSezZas $ Cislo=0 # 75\r\n[BrowserKarty]\r\nKalkulovane pole $ X=3 # "
       "40\r\n[brows]\r\nq=1"},
      {"mixed", "A", "k", "'quoted'", 0, "[A]\rk=1\r[B]\r\nk=2\n[ A ]\nk=3"},
      {"empty", "New", "Key", "Value", 0, ""},
      {"nolineend", "S", "K", "v", 0, "[S]\r\nA=1"},
  };
  for (const Case& c : cases) {
    Writer w;
    w.Short(c.section);
    w.Short(c.key);
    w.Short(c.value);
    w.U8(c.op);
    w.Bytes(c.text);
    out.Put("ini", c.name, w.str());
  }
  // A Unicode file (UTF-16LE with its byte-order mark), one key outside cp1250.
  Writer w;
  w.Short("Users on net");
  w.Short("2");
  w.Short("Dvo\xF8\xE1k");
  w.U8(0);
  // UTF-16LE: the byte-order mark, then each code unit low byte first.
  std::string text = "\xFF\xFE";
  for (char16_t c : std::u16string(u"[Users on net]\r\n1=Nov\u00E1k\r\n\u03A9=x\r\n")) {
    text.push_back(static_cast<char>(c & 0xFF));
    text.push_back(static_cast<char>(c >> 8));
  }
  w.Bytes(text);
  out.Put("ini", "unicode", w.str());
}

void KeySeeds(Out& out) {
  std::mt19937 rng(7);
  // Each string lists the field types of one key, one letter per field.
  const char* const types[] = {"L", "I", "W", "E", "R", "C", "B", "V", "D", "LCI", "CE", "M", "YZ"};
  int n = 0;
  for (const char* t : types) {
    Writer w;
    const size_t nf = std::strlen(t);
    w.U8(static_cast<uint8_t>(nf));
    uint16_t off = 0;
    for (size_t i = 0; i < nf; ++i) {
      const char* const kTypes = "BCDEILMRTVWYZXQ";
      // Stores the letter's position in kTypes; e.g. "LCI" gives 5, 1, 4.
      w.U8(static_cast<uint8_t>(std::strchr(kTypes, t[i]) - kTypes));
      // Only text fields get a size (12); all other types get 0.
      const uint8_t sz = t[i] == 'C' ? 12 : 0;
      w.U8(sz);
      w.U16(off);
      // Each field starts where the previous field's record space ends, so for "LCI" the offsets
      // are 0, FieldRecordSpace('L', 0), and that plus FieldRecordSpace('C', 12).
      off = static_cast<uint16_t>(off + FieldRecordSpace(t[i], sz));
    }
    std::string rec;
    // rng is seeded once with 7, so these 64 record bytes are the same on every run.
    for (int i = 0; i < 64; ++i) rec.push_back(static_cast<char>(rng()));
    if (std::strcmp(t, "C") == 0)
      rec = std::string("\x05") + "Chata" + std::string(7, '\0') + "\x04" + "chl\355b" + rec;
    w.Bytes(rec);
    out.Put("keys", "k" + std::to_string(n++), w.str());
  }
}

}  // namespace

void DefineStdTable() {
  BFDefField("Cislo", 'L');
  BFDefField("Nazev", 'C', 10);
  BFDefField("Cena", 'E');
  BFDefField("Den", 'D');
  BFDefField("Kod", 'I');
  BFDefIndex({0}, false);
  BFDefIndex({1}, true);
  BFDefIndex({4}, false);
}

int GenerateCorpus(const std::string& outDir) {
  // A trailing slash is added so paths can be joined by plain concatenation.
  Out out{outDir.back() == '/' ? outDir : outDir + "/"};
  IniSeeds(out);
  KeySeeds(out);

  char tmpl[] = "/tmp/lumora-corpus-XXXXXX";
  const char* tdir = mkdtemp(tmpl);
  // Without a temporary directory only the INI and key seeds are written.
  if (!tdir) return out.count;
  const std::string dir = std::string(tdir) + "/";

  struct SeedTable {
    const char* name;
    void (*def)();
    int records, deletes;
  };
  const SeedTable tables[] = {
      {"empty", DefineStdTable, 0, 0},   {"one", DefineStdTable, 1, 0}, {"std", DefineStdTable, 40, 5},
      {"deep", DefineStdTable, 300, 40}, {"wide", DefWide, 120, 10},    {"memo", DefMemo, 20, 2},
      {"long", DefLongKey, 140, 20},     {"stock", DefStock, 150, 15},
  };
  // Each table uses two seeds, one per MakeTable call: "empty" uses 1 and 2, "one" uses 3 and 4,
  // and so on.
  uint32_t seed = 1;
  for (const SeedTable& s : tables) {
    const TableFiles t = MakeTable(dir, s.name, s.def, s.records, s.deletes, 0, seed++);
    // netMode 2 gives the multi-user table that the dialog seeds need; the table above uses
    // netMode 0.
    const TableFiles mu = MakeTable(dir, std::string("mu") + s.name, s.def, s.records, s.deletes, 2, seed++);
    for (int variant = 0; variant < 3; ++variant) {
      const std::string tag = std::string(s.name) + "-" + std::to_string(variant);
      // Engine: flags (read-only on variant 2), files, operations.
      Writer f;
      f.U8(variant == 2 ? 1 : 0);
      f.Blob(t.dat);
      f.Blob(t.dix);
      // Variant 0 carries no operations; the other variants carry 400 pseudo-random bytes.
      f.Bytes(Ops(seed + variant, variant == 0 ? 0 : 400));
      out.Put("filer", tag, f.str());

      // Dialog: a multi-user table with its slot area, a fresh dialog file,
      // and a journal to replay (terminated or cut short).
      Writer d;
      // Variant 1 gives mode 0 and a one-byte dialog file; variants 0 and 2 give mode 1 with the
      // .DIA left by the table layer or a full journal.
      const uint8_t mode = variant == 1 ? 0 : 1;
      d.U8(mode);
      d.Blob(mu.dat);
      d.Blob(mu.dix);
      d.Blob(variant == 0 ? mu.dia : variant == 1 ? std::string(1, '\0') : Journal(mu, true));
      d.Bytes(Ops(seed + 10 + variant, 300));
      out.Put("dialog", tag, d.str());
      if (variant == 2) {
        Writer cut;
        cut.U8(1);
        cut.Blob(mu.dat);
        cut.Blob(mu.dix);
        const std::string j = Journal(mu, false);
        // Keeps the first two thirds of an unterminated journal, so replay runs out before any end
        // marker; this seed has no operation bytes.
        cut.Blob(j.substr(0, j.size() * 2 / 3));
        out.Put("dialog", tag + "-cut", cut.str());
      }

      // Table layer: own definitions, a declared different one, a dirty file.
      Writer b;
      std::string dat = t.dat;
      if (variant == 2 && dat.size() > 8) {
        const uint16_t h = U16At(dat, kFhHeaderSize);
        // The dirty byte is set only when the whole data header lies inside the file.
        if (h + static_cast<size_t>(kFilerDataHeaderSize) <= dat.size())
          dat[h + kDhDirty] = 1;  // left dirty by a station that died
      }
      // The first byte is 1 only in variant 1.
      b.U8(variant == 1 ? 1 : 0);
      b.Blob(dat);
      b.Blob(t.dix);
      b.Blob(t.mdt);
      b.Blob(t.mix);
      b.Bytes(Ops(seed + 20 + variant, 200));
      out.Put("table", tag, b.str());
    }
  }
  std::error_code ec;
  // Errors while removing the temporary tables are ignored; the count is returned either way.
  fs::remove_all(dir, ec);
  return out.count;
}

}  // namespace fuzz
