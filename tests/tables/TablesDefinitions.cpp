// The table definitions the table-layer tests use, by name, and the part of
// their fixture that is the same on every back end (shared with the same
// tests run on the SQL back end).
#include "TablesTestUtil.h"

namespace tabtest {

// Returns a callback that declares fields by name, type letter and optional size, then declares
// indexes by field numbers and a flag. An unknown kind gives nullptr, which Assign passes on to
// BFAssign.
TBFDefProc Definition(const std::string& kind) {
  if (kind == "std") {
    return [] {
      BFDefField("Cislo", 'L');
      BFDefField("Nazev", 'C', 10);
      BFDefField("Cena", 'E');
      BFDefField("Den", 'D');
      BFDefField("Kod", 'I');
      BFDefIndex({fCislo}, false);
      BFDefIndex({fNazev}, true);
      BFDefIndex({fKod}, false);
    };
  }
  if (kind == "stamp") {
    return [] {
      BFDefField("Cislo", 'L');
      BFDefField("Cas", 'Y');
      BFDefField("Datum", 'Z');
      BFDefField("Cas2", 'Y');
      BFDefField("Nazev", 'C', 10);
      // Indexes field 0, the same field Walk reads.
      BFDefIndex({0}, false);
    };
  }
  if (kind == "memo") {
    return [] {
      BFDefField("Cislo", 'L');
      BFDefField("Text", 'M', 40);
      BFDefField("Pozn", 'M', 20);
      BFDefField("Nazev", 'C', 10);
      BFDefIndex({0}, false);
    };
  }
  if (kind == "memo5") {
    return [] {
      BFDefField("Cislo", 'L');
      BFDefField("Text", 'M', 5);
      BFDefField("Nazev", 'C', 20);
      BFDefIndex({0}, false);
    };
  }
  return nullptr;
}

void TablesTest::Start(int netMode) {
  // The fixture's back end mode goes into BFMode before BFInit runs. Any nonzero BFInit result
  // fails the test and shows FilerError.
  BFMode = backendMode_;
  ASSERT_EQ(BFInit(netMode, 255), 0) << FilerError;
}

void TablesTest::Assign(TBFTable t, const std::string& base, const std::string& kind) {
  ASSERT_EQ(BFAssign(t, Path(base), Definition(kind)), 0);
}

int TablesTest::AddStd(TBFTable t, int32_t cislo, const std::string& nazev, int16_t kod, long double cena) {
  // Clearing first keeps values from an earlier record out of fields this helper leaves unset,
  // such as Den.
  BFClearBuffer(t);
  BFSetInt(t, fCislo, cislo);
  BFSetStr(t, fNazev, nazev);
  BFSetInt(t, fKod, kod);
  BFSetExt(t, fCena, cena);
  return BFAppend(t);
}

std::vector<int32_t> TablesTest::Walk(TBFTable t, bool forward) {
  std::vector<int32_t> out;
  int r = forward ? BFTop(t) : BFBot(t);
  while (r == 0) {
    out.push_back(static_cast<int32_t>(BFGetInt(t, 0)));
    // Caps the walk at 100001 values so that a cursor which never reports an end cannot loop
    // forever.
    if (out.size() > 100000) break;
    r = forward ? BFNext(t) : BFPrev(t);
  }
  return out;
}

}  // namespace tabtest
