// Content of the demo installation: companies, warehouses, groups, users and
// stock cards with plausible Czech texts, prices and quantities. Everything
// follows from the seed, so the same options give the same data. Texts here
// are UTF-8; the writer stores them in code page 1250.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// splitmix64: small, fast and the same on every platform (the standard
// distributions are not).
class TDemoRng {
 public:
  explicit TDemoRng(uint64_t seed) : s_(seed) {}
  uint64_t Next();
  int Int(int lo, int hi);  // lo..hi inclusive
  double Real();            // [0, 1)
  bool Chance(double p) { return Real() < p; }

 private:
  uint64_t s_;
};

struct TDemoUser {
  int32_t number;
  std::string name;      // "Jmeno"
  std::string fullName;  // "CeleJmeno"
  std::string password;  // as typed
  std::string konfig;    // "KonfigName"
  std::string zasoby;    // "A" / "N"
  std::string pristupova;
  bool zmenAgenda;
  std::string role;  // for the printed list
};
const std::vector<TDemoUser>& DemoUsers();

struct TDemoWarehouse {
  int32_t number;
  std::string name, abbrev, street, town, psc, manager;
  uint8_t kind;  // 1 warehouse, 2 shop
};

struct TDemoGroup {
  int32_t warehouse, number;
  std::string name, abbrev;
  int64_t marginHundredths;  // per cent, two decimals
  uint8_t vat;
};

struct TDemoYear {
  std::string dir, label, first, last;  // "Rok.001", "2023", "01.01.2023", "31.12.2023"
};

struct TDemoAgenda {
  std::string dir;  // "Agenda.001"
  std::string company, ico, dic, street, town, psc;
  std::vector<TDemoYear> years;
  std::vector<int> categories;  // product categories (group numbers) it trades in
  int warehouses = 0;
  int cards = 0;
  int missingWarehouse = 0;  // a warehouse number cards use but "SkSezSkl" lacks (0 none)
};

// The two agendas for the requested size.
std::vector<TDemoAgenda> DemoAgendas(int cards, int warehouses);

std::vector<TDemoWarehouse> DemoWarehouses(const TDemoAgenda& a);
std::vector<TDemoGroup> DemoGroups(const TDemoAgenda& a, const std::vector<TDemoWarehouse>& ws);

// Quantities and prices in hundredths (two decimals).
struct TDemoStock {
  int32_t warehouse, group;
  int64_t zasoba, objednano, rezervace, minimum, maximum;
  uint16_t lastIn, lastOut;  // day numbers, 0 = none
  uint16_t stockTake;        // minutes after midnight, 1440 = never
  std::string location;
  bool active;
};

struct TDemoCard {
  int32_t number;
  int category;
  std::string popis, zkrat, plu, katalog, barcode, unit, note;
  int64_t cena01, cena02, cena03, nakup, prumer;  // hundredths of a crown
  uint8_t vat;
  double weight;  // kg
  int32_t supplier;
  int16_t warranty;               // months
  uint16_t pack;                  // pieces per pack
  uint16_t created;               // day number
  std::vector<TDemoStock> stock;  // one per warehouse that carries it
};

// Card number n (1-based) of the agenda. Cards are drawn in order from one
// random stream per agenda: call with n = 1, 2, ... on the same rng.
TDemoCard DemoCard(const TDemoAgenda& a, int n, TDemoRng& rng);

// Record numbers of SkSezZas to delete once all are written (stock records
// given up), so the data file has a free chain as real ones do.
std::vector<int32_t> DemoDeletedRecords(int32_t records);

// UserSkl records: configuration, agenda code, warehouse.
struct TDemoUserSkl {
  std::string konfig, agenda;
  int32_t warehouse;
};
std::vector<TDemoUserSkl> DemoUserSkl(const std::vector<TDemoAgenda>& agendas);

}  // namespace tool
