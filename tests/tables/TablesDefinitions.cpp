// The table definitions the table-layer tests use, by name (shared with the
// same tests run on the SQL back end).
#include "TablesTestUtil.h"

namespace tabtest {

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

}  // namespace tabtest
