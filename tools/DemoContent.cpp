// Content of the demo installation.
#include "DemoContent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "PREVDtTm.h"
#include "Platform.h"

namespace tool {

// Advances the state by a fixed odd step and scrambles the new state with xor-shifts and two
// multiplications, as the well-known SplitMix64 generator does. The same starting state always
// gives the same sequence.
uint64_t TDemoRng::Next() {
  uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// An empty or reversed range gives lo. Otherwise span counts both ends: Int(1, 28) has a span of
// 28 and returns 1 + Next() % 28, which lies from 1 to 28.
int TDemoRng::Int(int lo, int hi) {
  if (hi <= lo) return lo;
  uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int>(Next() % span);
}

// Keeps the top 53 bits of Next() and scales them by 2 to the power -53, giving a double from 0 up
// to but not including 1.
double TDemoRng::Real() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

namespace {

// Draws an index through Int(0, size - 1), using one draw from rng per call.
template <class T>
const T& Pick(TDemoRng& rng, const std::vector<T>& v) {
  return v[static_cast<size_t>(rng.Int(0, static_cast<int>(v.size()) - 1))];
}

// ---- Products -----------------------------------------------------------------------------

struct TTemplate {
  const char* pattern;  // "{0}", "{1}", "{2}" take a value of the slot
  // slots[i] holds the choices for tag {i}; a template may have no slots at all.
  std::vector<std::vector<const char*>> slots;
  const char* unit;
  double priceLo, priceHi;    // crowns per unit
  double weightLo, weightHi;  // kg per unit
  // The pack sizes from which each card draws its pack.
  std::vector<int> packs;
  int16_t warranty;
};

// number is the key that Category looks up; vat is copied to every group and card of the category.
struct TCategory {
  int number;
  const char* name;
  const char* abbrev;
  const char* catalogue;  // prefix of the catalogue number
  uint8_t vat;
  std::vector<TTemplate> templates;
};

// Shared as one slot by the paint template and the pigment template.
const std::vector<const char*> kColours = {"bílá",  "černá", "šedá",  "červená",      "zelená",
                                           "žlutá", "hnědá", "modrá", "slonová kost", "okrová"};

const std::vector<TCategory>& Categories() {
  // Built once on the first call and returned by reference from then on. Pick draws by position,
  // so reordering categories' templates or choices changes the generated cards.
  static const std::vector<TCategory> c = {
      {1,
       "Spojovací materiál",
       "SPOJ",
       "SM",
       21,
       {{"Šroub M{0}×{1} {2}",
         {{"4", "5", "6", "8", "10", "12"},
          {"16", "20", "25", "30", "40", "50", "60", "80", "100"},
          {"pozinkovaný", "nerez A2", "černěný", "DIN 933"}},
         "ks",
         0.6,
         14,
         0.004,
         0.09,
         {100, 50, 25},
         0},
        {"Matice M{0} {1}",
         {{"4", "5", "6", "8", "10", "12", "16"}, {"pozinkovaná", "nerez A2", "samojistná"}},
         "ks",
         0.3,
         6,
         0.001,
         0.03,
         {100, 200},
         0},
        {"Podložka {0} mm {1}",
         {{"4,3", "5,3", "6,4", "8,4", "10,5", "13"}, {"pozinkovaná", "pérová", "nerez"}},
         "ks",
         0.2,
         2.5,
         0.001,
         0.01,
         {200, 100},
         0},
        {"Vrut do dřeva {0}×{1} {2}",
         {{"3", "3,5", "4", "4,5", "5", "6"},
          {"20", "30", "40", "50", "60", "80"},
          {"zápustná hlava", "půlkulatá hlava", "torx"}},
         "ks",
         0.4,
         4,
         0.002,
         0.02,
         {200, 100},
         0},
        {"Hmoždinka {0}×{1} nylon",
         {{"5", "6", "8", "10", "12"}, {"25", "30", "40", "50", "60"}},
         "ks",
         0.5,
         3,
         0.001,
         0.008,
         {100, 50},
         0},
        {"Hřebíky stavební {0}×{1}",
         {{"2", "2,5", "3", "3,5", "4"}, {"40", "50", "60", "80", "100", "120"}},
         "kg",
         45,
         95,
         1,
         1,
         {1},
         0}}},
      {2,
       "Elektroinstalace",
       "ELEK",
       "EL",
       21,
       {{"Kabel CYKY {0}×{1}",
         {{"2", "3", "4", "5"}, {"1,5", "2,5", "4", "6"}},
         "m",
         18,
         95,
         0.08,
         0.4,
         {1},
         0},
        {"Vodič CY {0} {1}",
         {{"1,5", "2,5", "4", "6"}, {"černý", "hnědý", "modrý", "zelenožlutý"}},
         "m",
         6,
         32,
         0.02,
         0.07,
         {1},
         0},
        {"Žárovka LED {0} {1} W {2}",
         {{"E27", "E14", "GU10"}, {"4", "6", "9", "12", "15"}, {"teplá bílá", "studená bílá"}},
         "ks",
         39,
         189,
         0.03,
         0.08,
         {1, 10},
         24},
        {"Zásuvka {0} {1}",
         {{"jednonásobná", "dvojnásobná", "s víčkem IP44"}, {"bílá", "béžová", "antracit"}},
         "ks",
         59,
         249,
         0.05,
         0.15,
         {1},
         24},
        {"Jistič {0}{1} A jednopólový",
         {{"B", "C"}, {"6", "10", "16", "20", "25", "32"}},
         "ks",
         79,
         189,
         0.1,
         0.12,
         {1},
         24},
        {"Prodlužovací kabel {0} m, {1} zásuvky",
         {{"3", "5", "10", "25"}, {"3", "4", "5"}},
         "ks",
         149,
         790,
         0.3,
         2.5,
         {1},
         24}}},
      {3,
       "Ruční nářadí",
       "NARA",
       "NA",
       21,
       {{"Kladivo zámečnické {0} g",
         {{"200", "300", "500", "800", "1000"}},
         "ks",
         119,
         459,
         0.3,
         1.2,
         {1},
         24},
        {"Šroubovák {0}{1}",
         {{"křížový PH", "plochý ", "Torx T"}, {"1", "2", "3", "4,5", "6,5", "20", "25"}},
         "ks",
         49,
         199,
         0.05,
         0.2,
         {1},
         24},
        {"Klíč očkoplochý {0} mm",
         {{"8", "10", "12", "13", "14", "17", "19", "22"}},
         "ks",
         59,
         249,
         0.05,
         0.3,
         {1},
         24},
        {"Kleště {0} {1} mm",
         {{"kombinované", "štípací", "sika", "na odizolování"}, {"160", "180", "200", "250"}},
         "ks",
         149,
         590,
         0.2,
         0.5,
         {1},
         24},
        {"Metr svinovací {0} m", {{"3", "5", "8", "10"}}, "ks", 69, 329, 0.1, 0.4, {1}, 12},
        {"Pilka na železo {0} mm", {{"250", "300"}}, "ks", 99, 289, 0.3, 0.5, {1}, 12}}},
      {4,
       "Barvy a laky",
       "BARV",
       "BL",
       21,
       {{"Barva {0} {1} {2} l",
         {{"syntetická", "akrylátová", "fasádní", "na kov"}, kColours, {"0,375", "0,75", "2,5", "5"}},
         "ks",
         89,
         1290,
         0.4,
         6,
         {1},
         0},
        {"Lak na dřevo {0} {1} l",
         {{"lesklý", "matný", "polomatný"}, {"0,375", "0,75", "2,5"}},
         "ks",
         129,
         990,
         0.4,
         3,
         {1},
         0},
        {"Ředidlo {0} {1} l",
         {{"S 6006", "C 6000", "technický líh"}, {"0,42", "0,7", "4"}},
         "ks",
         49,
         389,
         0.4,
         3.5,
         {1},
         0},
        {"Štětec plochý {0} mm",
         {{"20", "30", "40", "50", "63", "75", "100"}},
         "ks",
         19,
         119,
         0.02,
         0.1,
         {1, 12},
         0},
        {"Pigment {0}", {kColours}, "kg", 180, 620, 1, 1, {1}, 0}}},
      {5,
       "Zahrada",
       "ZAHR",
       "ZA",
       21,
       {{"Hadice zahradní {0}\" {1} m",
         {{"1/2", "3/4", "1"}, {"15", "20", "25", "50"}},
         "ks",
         299,
         1890,
         1.5,
         9,
         {1},
         24},
        {"Substrát {0} {1} l",
         {{"zahradnický", "pro muškáty", "pro rajčata", "rašelinový"}, {"20", "50", "70"}},
         "ks",
         79,
         259,
         8,
         30,
         {1},
         0},
        {"Osivo {0}",
         {{"mrkev Nantes", "cibule Stuttgarter", "chřest Mary Washington", "okurka Znojmo", "ředkvička",
           "hrách dřeňový", "petržel kořenová", "špenát"}},
         "ks",
         19,
         69,
         0.01,
         0.02,
         {1, 10},
         0},
        {"Travní směs {0} {1} kg",
         {{"parková", "hřišťová", "stínomilná"}, {"1", "5", "10"}},
         "ks",
         149,
         1490,
         1,
         10,
         {1},
         0},
        {"Pletivo {0} výška {1} cm",
         {{"poplastované", "pozinkované", "chovatelské"}, {"100", "125", "150", "160", "180"}},
         "m",
         39,
         189,
         0.6,
         1.5,
         {1},
         0},
        {"Hnojivo {0}",
         {{"NPK", "na trávník", "kravský hnůj granulovaný", "ledek vápenatý"}},
         "kg",
         29,
         119,
         1,
         1,
         {1},
         0}}},
      {6,
       "Chovatelské potřeby",
       "CHOV",
       "CH",
       12,
       {{"Krmivo pro psy {0} {1} kg",
         {{"Adult", "Junior", "Senior", "Light"}, {"3", "7,5", "15", "20"}},
         "ks",
         189,
         1890,
         3,
         20,
         {1},
         0},
        {"Krmivo pro kočky {0} {1} g",
         {{"s kuřecím", "s lososem", "s hovězím", "s králíkem"}, {"85", "400", "800"}},
         "ks",
         15,
         129,
         0.09,
         0.8,
         {1, 12},
         0},
        {"Obojek {0} {1}",
         {{"nylonový", "kožený", "reflexní"}, {"S", "M", "L", "XL"}},
         "ks",
         99,
         449,
         0.03,
         0.2,
         {1},
         6},
        {"Chrastítko pro {0}", {{"papoušky", "andulky", "korely"}}, "ks", 39, 129, 0.02, 0.1, {1}, 0},
        {"Krmná směs {0}",
         {{"pro nosnice", "pro brojlery", "pro králíky", "pro holuby"}},
         "kg",
         14,
         39,
         1,
         1,
         {1},
         0},
        {"Seno luční", {}, "kg", 9, 19, 1, 1, {1}, 0},
        {"Podestýlka {0} {1} l",
         {{"dřevěná", "konopná", "papírová"}, {"15", "30", "60"}},
         "ks",
         89,
         349,
         1,
         6,
         {1},
         0}}},
      {7,
       "Drogerie",
       "DROG",
       "DR",
       21,
       {{"Čisticí prostředek {0} {1} l",
         {{"na nádobí", "na podlahy", "na okna", "univerzální"}, {"0,5", "1", "5"}},
         "ks",
         29,
         289,
         0.5,
         5.2,
         {1, 12},
         0},
        {"Mýdlo {0} {1} g",
         {{"toaletní", "jádrové", "tekuté"}, {"100", "250", "500"}},
         "ks",
         15,
         89,
         0.1,
         0.5,
         {1, 6},
         0},
        {"Houbička na nádobí ({0} ks)", {{"3", "5", "10"}}, "ks", 19, 59, 0.02, 0.1, {1}, 0},
        {"Prací prášek {0} {1} kg",
         {{"na bílé", "na barevné", "univerzální"}, {"1,5", "3", "6"}},
         "ks",
         129,
         499,
         1.5,
         6,
         {1},
         0},
        {"Toaletní papír {0}vrstvý ({1} rolí)",
         {{"dvou", "tří"}, {"8", "16", "24"}},
         "ks",
         59,
         249,
         0.8,
         3,
         {1},
         0}}},
      {8,
       "Instalatérský materiál",
       "INST",
       "IN",
       21,
       {{"Trubka PPR {0}×{1}",
         {{"20", "25", "32", "40"}, {"2,8", "3,4", "4,4", "5,5"}},
         "m",
         29,
         149,
         0.15,
         0.6,
         {4},
         0},
        {"Koleno PPR {0} mm {1}°",
         {{"20", "25", "32", "40"}, {"45", "90"}},
         "ks",
         9,
         49,
         0.01,
         0.05,
         {1, 10},
         0},
        {"Kohout kulový {0}\" {1}",
         {{"1/2", "3/4", "1", "5/4"}, {"páčka", "motýlek"}},
         "ks",
         129,
         689,
         0.2,
         0.8,
         {1},
         24},
        {"Těsnění {0} {1}\"",
         {{"fíbrové", "pryžové", "teflonové"}, {"3/8", "1/2", "3/4", "1"}},
         "ks",
         2,
         19,
         0.001,
         0.01,
         {10, 50},
         0},
        {"Sifon {0}", {{"umyvadlový", "dřezový", "vanový", "pračkový"}}, "ks", 119, 489, 0.2, 0.6, {1}, 24}}},
      {9,
       "Akvaristika",
       "AKVA",
       "AK",
       21,
       {{"Akvárium {0} l {1}",
         {{"25", "54", "112", "240"}, {"s krytem", "bez krytu", "kompletní set"}},
         "ks",
         590,
         6990,
         4,
         60,
         {1},
         24},
        {"Filtr vnitřní {0} l/h", {{"200", "400", "600", "1000"}}, "ks", 290, 1290, 0.3, 1, {1}, 24},
        {"Krmivo pro rybičky {0} {1} ml",
         {{"vločkové", "granulované", "tabletové"}, {"100", "250", "1000"}},
         "ks",
         59,
         389,
         0.02,
         0.3,
         {1},
         0},
        {"Štěrk akvarijní {0}", {{"přírodní", "černý", "křemičitý"}}, "kg", 19, 59, 1, 1, {1}, 0}}},
      {10,
       "Krmiva",
       "KRMI",
       "KR",
       12,
       {{"Granule {0} {1} kg",
         {{"pro psy hovězí", "pro psy jehněčí", "pro kočky kuřecí"}, {"2", "4", "10", "15"}},
         "ks",
         149,
         1490,
         2,
         15,
         {1},
         0},
        {"Pamlsky {0} {1} g",
         {{"kuřecí proužky", "kachní prsa", "žvýkací kosti"}, {"80", "250", "500"}},
         "ks",
         39,
         289,
         0.08,
         0.5,
         {1},
         0},
        {"Zrní {0}", {{"pšenice", "ječmen", "kukuřice šrot", "oves"}}, "kg", 8, 19, 1, 1, {1}, 0}}},
  };
  return c;
}

// Searches linearly by number; an unknown number falls back to the first category instead of
// failing.
const TCategory& Category(int number) {
  for (const TCategory& c : Categories())
    if (c.number == number) return c;
  return Categories().front();
}

// Replaces the first {i} for each slot i in turn with a drawn choice, so "Matice M{0} {1}" may
// become "Matice M8 nerez A2". A slot whose tag is absent takes no draw, and a template with no
// slots draws nothing.
std::string Fill(const TTemplate& t, TDemoRng& rng) {
  std::string s = t.pattern;
  for (size_t i = 0; i < t.slots.size(); ++i) {
    std::string tag = "{" + std::to_string(i) + "}";
    size_t p = s.find(tag);
    if (p != std::string::npos) s.replace(p, tag.size(), Pick(rng, t.slots[i]));
  }
  return s;
}

// Prices end in ,90 or whole crowns below 20, as shops price them.
int64_t ShopPrice(double crowns) {
  // Returns hundredths of a crown. Below 20 crowns the price is rounded to tenths, never under 10
  // hundredths: 3.47 gives llround(34.7) = 35, so 350, that is 3.50.
  if (crowns < 20) return std::max<int64_t>(10, std::llround(crowns * 10) * 10);
  // From 20 crowns up, the whole crowns are kept and 90 hundredths are added: 57.3 gives 5790,
  // that is 57.90.
  return static_cast<int64_t>(std::floor(crowns)) * 100 + 90;
}

// Rounds half away from zero: 12.3 gives 1230.
int64_t Hundredths(double v) { return std::llround(v * 100); }

// EAN-13 with the Czech prefix 859 and a valid check digit.
std::string Ean13(int32_t supplier, int32_t item) {
  char d[16];
  // Twelve digits: 859, then the supplier number modulo 10000 in four digits and the item modulo
  // 100000 in five, both zero-padded.
  std::snprintf(d, sizeof d, "859%04d%05d", supplier % 10000, item % 100000);
  int sum = 0;
  // The weights alternate 1 and 3 from the first digit. The check digit brings the weighted sum up
  // to the next multiple of ten, so a sum of 87 gives 3 and a sum of 90 gives 0.
  for (int i = 0; i < 12; ++i) sum += (d[i] - '0') * (i % 2 ? 3 : 1);
  d[12] = static_cast<char>('0' + (10 - sum % 10) % 10);
  d[13] = 0;
  return d;
}

// "ŠRO-000123": the first letters of the description in capitals.
std::string Abbrev(const std::string& popis, int32_t n) {
  // In CP1250 each Czech letter is a single byte, so the three characters counted below are
  // letters and not UTF-8 bytes.
  std::string cp = plat::Utf8ToCp1250(popis);
  std::string head;
  for (char c : cp) {
    // Stops at the first space or after three letters; a description that starts with a space
    // gives an empty head.
    if (c == ' ' || head.size() == 3) break;
    head += c;
  }
  char num[16];
  std::snprintf(num, sizeof num, "-%06d", n);
  // The head is uppercased in CP1250, turned back into UTF-8 and followed by the number in six
  // digits, so n = 123 gives -000123.
  return plat::Cp1250ToUtf8(plat::Cp1250UpperStr(head)) + num;
}

// One note is much longer than the rest.
const std::vector<const char*> kNotes = {
    "Dodávka pouze na objednávku, dodací lhůta 14 dní.",
    "Při skladování chraňte před vlhkem a mrazem.",
    "Nahrazuje kartu zrušenou v roce 2022. Dodavatel změnil balení; nové balení obsahuje o 10 % více "
    "kusů za stejnou cenu. Staré balení doprodat přednostně.",
    "Chybí atest – neprodávat do doplnění dokumentace.",
    "Akční cena platí do vyprodání zásob.",
};

}  // namespace

// ---- Users ------------------------------------------------------------------------------------

const std::vector<TDemoUser>& DemoUsers() {
  // Four users, each with a password, a warehouse configuration and two A/N flags. The third, with
  // password sklad and configuration Sklad, is the user that the output test expects to see no
  // warehouse of Agenda.001.
  static const std::vector<TDemoUser> u = {
      {1, "Nováková", "Ing. Jana Nováková", "správce", "Default", "A", "A", true,
       "all warehouses, every right"},
      {2, "Dvořák", "Petr Dvořák", "prodej", "Prodejna", "A", "N", false,
       "warehouses of configuration Prodejna only, no rights to change"},
      {3, "Chalupa", "Michal Chalupa", "sklad", "Sklad", "A", "N", true,
       "configuration Sklad: warehouses in Agenda.002 only"},
      {4, "Svobodová", "Marie Svobodová", "účetní", "Default", "N", "N", false, "may not view stock"},
  };
  return u;
}

// ---- Agendas, warehouses, groups ----------------------------------------------------------------

std::vector<TDemoAgenda> DemoAgendas(int cards, int warehouses) {
  // There are always two agendas; only the first one takes the requested counts unchanged.
  std::vector<TDemoAgenda> r(2);
  TDemoAgenda& a = r[0];
  a.dir = "Agenda.001";
  a.company = "Železářství Novák s.r.o.";
  a.ico = "25678912";
  a.dic = "CZ25678912";
  a.street = "Husova 128";
  a.town = "Chrudim";
  a.psc = "537 01";
  a.years = {{"Rok.001", "2023", "01.01.2023", "31.12.2023"},
             {"Rok.002", "2024", "01.01.2024", "31.12.2024"}};
  // Card categories are drawn from this list, so the first agenda never uses categories 9 and 10.
  a.categories = {1, 2, 3, 4, 5, 6, 7, 8};
  a.warehouses = warehouses;
  a.cards = cards;
  // Cards 5 and 11 of this agenda get an extra stock row in warehouse 99, which DemoWarehouses
  // creates only when 99 or more warehouses are asked for.
  a.missingWarehouse = 99;
  TDemoAgenda& b = r[1];
  b.dir = "Agenda.002";
  b.company = "Chovatelské potřeby Chocholoušek, v.o.s.";
  b.ico = "04512337";
  b.dic = "CZ04512337";
  b.street = "Čechova 7";
  b.town = "Cheb";
  b.psc = "350 02";
  b.years = {{"Rok.001", "2024", "01.01.2024", "31.12.2024"}};
  b.categories = {10, 6, 9, 5};
  // The second agenda has at most two warehouses and a quarter of the cards, at least one: 40
  // cards give 10 and 3 cards give 1.
  b.warehouses = std::min(warehouses, 2);
  b.cards = std::max(1, cards / 4);
  return r;
}

std::vector<TDemoWarehouse> DemoWarehouses(const TDemoAgenda& a) {
  struct TPlace {
    const char* name;
    const char* abbrev;
    const char* street;
    const char* town;
    const char* psc;
    const char* manager;
    uint8_t kind;
  };
  static const std::vector<TPlace> first = {
      {"Hlavní sklad", "HLAV", "Průmyslová 12", "Chrudim", "537 01", "Josef Král", 1},
      {"Sklad Brno", "BRNO", "Vídeňská 88", "Brno", "639 00", "Lenka Horáková", 1},
      {"Prodejna Chrudim", "PCHR", "Resselovo náměstí 3", "Chrudim", "537 01", "Tomáš Chalupník", 2},
      {"Sklad Ostrava", "OSTR", "Mariánskohorská 41", "Ostrava", "702 00", "Zdeněk Šťastný", 1},
      {"Velkoobchod Plzeň", "PLZE", "Domažlická 190", "Plzeň", "318 00", "Věra Řezníčková", 1},
      {"Sklad České Budějovice", "CBUD", "Husova třída 622", "České Budějovice", "370 05", "Karel Žák", 1},
      {"Prodejna Cheb", "PCHE", "Evropská 5", "Cheb", "350 02", "Alena Čermáková", 2},
      {"Sklad Hradec Králové", "HRAD", "Pražská 220", "Hradec Králové", "500 04", "Jiří Veselý", 1},
      {"Sklad Ústí nad Labem", "USTI", "Žukovova 37", "Ústí nad Labem", "400 03", "Hana Dušková", 1},
      {"Sklad Jihlava", "JIHL", "Brněnská 64", "Jihlava", "586 01", "Ondřej Kříž", 1},
  };
  static const std::vector<TPlace> pets = {
      {"Sklad Cheb", "SCHE", "Obrněné brigády 20", "Cheb", "350 02", "Richard Chocholoušek", 1},
      {"Prodejna Mariánské Lázně", "PMAL", "Hlavní třída 112", "Mariánské Lázně", "353 01",
       "Eva Chocholoušková", 2},
  };
  // The agenda's folder name chooses the place list.
  const std::vector<TPlace>& list = a.dir == "Agenda.002" ? pets : first;
  std::vector<TDemoWarehouse> r;
  for (int i = 1; i <= a.warehouses; ++i) {
    // Places past the end of the list get a made-up name, the abbreviation S plus the number, kind
    // 1 and an address reused in turn; with ten places, warehouse 12 takes the second place's
    // address.
    if (static_cast<size_t>(i) <= list.size()) {
      const TPlace& p = list[static_cast<size_t>(i) - 1];
      r.push_back({i, p.name, p.abbrev, p.street, p.town, p.psc, p.manager, p.kind});
    } else {
      const TPlace& p = list[static_cast<size_t>(i - 1) % list.size()];
      r.push_back({i, "Sklad č. " + std::to_string(i), "S" + std::to_string(i), p.street, p.town, p.psc,
                   p.manager, 1});
    }
  }
  return r;
}

std::vector<TDemoGroup> DemoGroups(const TDemoAgenda& a, const std::vector<TDemoWarehouse>& ws) {
  std::vector<TDemoGroup> r;
  for (const TDemoWarehouse& w : ws)
    for (int cat : a.categories) {
      const TCategory& c = Category(cat);
      // One group per warehouse and category, in that nesting. The fifth value runs from 2500 to
      // 4000 in steps of 250: category 3 in warehouse 1 gives 2500 + 250 * 4 = 3500.
      r.push_back({w.number, cat, c.name, c.abbrev, 2500 + 250 * ((cat + w.number) % 7), c.vat});
    }
  return r;
}

// ---- Cards ------------------------------------------------------------------------------------

TDemoCard DemoCard(const TDemoAgenda& a, int n, TDemoRng& rng) {
  // The fields draw from rng in a fixed order; moving a draw changes this card and every later
  // card made from the same rng.
  TDemoCard c;
  c.number = n;
  c.category = Pick(rng, a.categories);
  const TCategory& cat = Category(c.category);
  const TTemplate& t = Pick(rng, cat.templates);
  c.popis = Fill(t, rng);
  // A few cards have lost their description; the viewer never shows them.
  if (a.cards >= 10 && (n == 7 || n == a.cards / 2 || n == a.cards - 2)) c.popis.clear();
  c.unit = t.unit;
  // An empty description is abbreviated from XXX instead.
  c.zkrat = Abbrev(c.popis.empty() ? std::string("XXX") : c.popis, n);
  c.plu = std::to_string(10000 + n);
  char kat[32];
  // Category 1 and card 5 give SM-01-000005.
  std::snprintf(kat, sizeof kat, "%s-%02d-%06d", cat.catalogue, c.category, n);
  c.katalog = kat;
  c.supplier = 101 + rng.Int(0, 19);
  // Suppliers 101 to 120 become 1707 to 1840 in the supplier digits of the code.
  c.barcode = Ean13(c.supplier * 7 + 1000, n);
  // The product of two draws leans toward the low end of the price range.
  const double base = t.priceLo + (t.priceHi - t.priceLo) * rng.Real() * rng.Real();
  c.cena01 = ShopPrice(base);
  // The derived prices are in hundredths too: 92 and 85 percent of the shop price, a purchase
  // price equal to the shop price divided by 1.25 to 1.55, and an average of 96 to 104 percent of
  // the purchase price. A shop price of 5790 gives 5327 for the second price.
  c.cena02 = Hundredths(c.cena01 / 100.0 * 0.92);
  c.cena03 = Hundredths(c.cena01 / 100.0 * 0.85);
  c.nakup = Hundredths(c.cena01 / 100.0 / (1.25 + 0.3 * rng.Real()));
  c.prumer = Hundredths(c.nakup / 100.0 * (0.96 + 0.08 * rng.Real()));
  c.vat = cat.vat;
  // Weight in kg, rounded to three decimals.
  c.weight = std::round((t.weightLo + (t.weightHi - t.weightLo) * rng.Real()) * 1000) / 1000;
  c.warranty = t.warranty;
  c.pack = static_cast<uint16_t>(Pick(rng, t.packs));
  // The day is drawn from 1 to 28, so it exists in every month.
  c.created = EncodeDate(rng.Int(1, 28), rng.Int(1, 12), rng.Int(2015, 2023));
  // About one card in 25 gets a note.
  if (rng.Chance(0.04)) c.note = Pick(rng, kNotes);

  // Any unit but ks keeps quantities to hundredths; ks quantities are whole numbers stored times
  // 100.
  const bool decimals = c.unit != std::string("ks");
  auto qty = [&](double max) {
    double v = max * rng.Real() * rng.Real();
    // A value of 60.4 is stored as 6040 for a decimal unit but as 6000 for ks.
    return decimals ? Hundredths(v) : std::llround(v) * 100;
  };
  // Every card lies in the first warehouse or another; many in several.
  for (int w = 1; w <= a.warehouses; ++w) {
    // The first warehouse is taken with chance 0.85 and each other warehouse with 0.4.
    double p = w == 1 ? 0.85 : 0.4;
    if (!rng.Chance(p)) continue;
    TDemoStock s{};
    s.warehouse = w;
    s.group = c.category;
    s.zasoba = qty(decimals ? 800 : 400);
    s.rezervace = 0;
    // One row in five reserves part of its stock, never more than the stock.
    if (rng.Chance(0.2)) s.rezervace = std::min<int64_t>(s.zasoba, qty(decimals ? 200 : 60));
    // One row in 25 then overrides that with a reservation larger than the stock by at least one
    // smallest step.
    if (rng.Chance(0.04)) s.rezervace = s.zasoba + qty(decimals ? 100 : 30) + (decimals ? 1 : 100);
    // The ordered amount is either zero or at least one smallest step.
    s.objednano = rng.Chance(0.15) ? qty(decimals ? 500 : 200) + (decimals ? 1 : 100) : 0;
    // The minimum is up to 50 units for decimal units and up to 20 pieces for ks, and the maximum
    // lies a fixed amount above it.
    s.minimum = decimals ? Hundredths(rng.Int(0, 50)) : rng.Int(0, 20) * 100;
    s.maximum = s.minimum + (decimals ? 100000 : 50000);
    s.lastIn = EncodeDate(rng.Int(1, 28), rng.Int(1, 12), 2024);
    s.lastOut = rng.Chance(0.9) ? EncodeDate(rng.Int(1, 28), rng.Int(1, 12), 2024) : 0;
    // Minutes after midnight from 7:00 to 16:00, or kInvalidTime for about three rows in ten.
    s.stockTake = rng.Chance(0.7) ? static_cast<uint16_t>(rng.Int(7 * 60, 16 * 60)) : kInvalidTime;
    char loc[16];
    // A letter from A to H, a two-digit row from 01 to 24 and a digit from 1 to 5, as in C-07-3.
    std::snprintf(loc, sizeof loc, "%c-%02d-%d", 'A' + rng.Int(0, 7), rng.Int(1, 24), rng.Int(1, 5));
    s.location = loc;
    // About three rows in a hundred are inactive.
    s.active = !rng.Chance(0.03);
    c.stock.push_back(std::move(s));
  }
  // If no warehouse was drawn, a single active row is added in a random warehouse, so every card
  // has stock somewhere.
  if (c.stock.empty()) {
    TDemoStock s{};
    s.warehouse = rng.Int(1, a.warehouses);
    s.group = c.category;
    s.zasoba = qty(100);
    s.maximum = 100000;
    s.stockTake = kInvalidTime;
    s.location = "A-01-1";
    s.active = true;
    c.stock.push_back(s);
  }
  // A couple of cards still lie in a warehouse that has been removed from
  // the list of warehouses.
  if (a.missingWarehouse != 0 && (n == 5 || n == 11) && n <= a.cards) {
    TDemoStock s = c.stock.front();
    s.warehouse = a.missingWarehouse;
    s.zasoba = decimals ? 1250 : 300;
    s.rezervace = 0;
    s.objednano = 0;
    s.location = "Z-99-1";
    c.stock.push_back(s);
  }
  return c;
}

// Fewer than 20 records give none; otherwise three record numbers, so 40 records give 13, 4 and
// 37.
std::vector<int32_t> DemoDeletedRecords(int32_t records) {
  std::vector<int32_t> r;
  if (records < 20) return r;
  for (int32_t n : {records / 3, 4, records - 3})
    if (std::find(r.begin(), r.end(), n) == r.end()) r.push_back(n);
  return r;
}

std::vector<TDemoUserSkl> DemoUserSkl(const std::vector<TDemoAgenda>& agendas) {
  std::vector<TDemoUserSkl> r;
  // The agenda code is the part after the dot: Agenda.001 gives 001.
  auto code = [](const TDemoAgenda& a) { return a.dir.substr(a.dir.find('.') + 1); };
  // at(0) throws on an empty list.
  const TDemoAgenda& first = agendas.at(0);
  // Prodejna sees warehouse 1 of the first agenda, and warehouse 3 too when the agenda has at
  // least three.
  r.push_back({"Prodejna", code(first), 1});
  if (first.warehouses >= 3) r.push_back({"Prodejna", code(first), 3});
  if (agendas.size() > 1) {
    const TDemoAgenda& second = agendas[1];
    // Sklad sees only the second agenda's warehouse 2, or warehouse 1 when that agenda has a
    // single warehouse, so it sees none of the first agenda.
    r.push_back({"Sklad", code(second), second.warehouses >= 2 ? 2 : 1});
  }
  return r;
}

}  // namespace tool
