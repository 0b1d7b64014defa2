// The texts that write to the server: inserts, updates, deletes, memo
// writes and table creation, held to the character, and the definitions'
// layout and item encoding they rest on.
#include <gtest/gtest.h>

#include <cstring>

#include "PREVDtTm.h"
#include "SQLFunc.h"

namespace {

// Cislo L, Nazev C 10, Cena E, Den D, Cas T, Pozn M, Kod W, Znak C 1.
TDataDefs Defs() {
  // Each entry is name, offset, type letter and size; the offsets start at 0 and LayoutDataDefs
  // fills them in.
  TDataDefs d = {{"Cislo", 0, 'L', 0}, {"Nazev", 0, 'C', 10}, {"Cena", 0, 'E', 0}, {"Den", 0, 'D', 0},
                 {"Cas", 0, 'T', 0},   {"Pozn", 0, 'M', 40},  {"Kod", 0, 'W', 0},  {"Znak", 0, 'C', 1}};
  // A 4-byte prefix comes first, then L 4, C(10) 11 with its count byte, E 10, D 2, T 2, M 4, W 2
  // and C(1) 2, 41 bytes in all: Cislo sits at 4 and Znak at 39, inside Record's 64 bytes.
  EXPECT_EQ(LayoutDataDefs(d), 4 + 4 + 11 + 10 + 2 + 2 + 4 + 2 + 2);
  return d;
}

// Builds a record image field by field against Defs(); the setters return *this so calls chain.
struct Record {
  TDataDefs defs = Defs();
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0);
  // Linear lookup by name; an unknown name throws rather than writing at some offset.
  const TDataDef& F(const char* name) {
    for (const TDataDef& f : defs)
      if (f.Name == name) return f;
    throw std::runtime_error(name);
  }
  template <class T>
  Record& Set(const char* name, T v) {
    // An E field is 10 bytes, so only 10 are copied from the long double; a 16-byte long double
    // would otherwise run into Den.
    std::memcpy(bytes.data() + F(name).Offset, &v, F(name).Type == 'E' ? 10 : sizeof v);
    return *this;
  }
  Record& Text(const char* name, std::string_view s) {
    uint8_t* p = bytes.data() + F(name).Offset;
    // Text fields hold a count byte followed by the characters; the rest of the field stays as the
    // zeroed buffer left it.
    p[0] = static_cast<uint8_t>(s.size());
    std::memcpy(p + 1, s.data(), s.size());
    return *this;
  }
};

// The memo Pozn is never set and never appears; the apostrophe in O'Brien is doubled, a lone quote
// in Znak goes as char(39), the day goes month-day-year, and 510 minutes (8*60+30) become 8:30:0
// on 1 January 1900.
TEST(InsertRow, ValuesLeftToTheDefaultsAreLeftOut) {
  Record r;
  r.Set("Cislo", int32_t{-7})
      .Text("Nazev", "O'Brien")
      .Set("Cena", 12.5L)
      .Set("Den", EncodeDate(31, 12, 2024));
  r.Set("Cas", uint16_t{8 * 60 + 30}).Set("Kod", uint16_t{65535}).Text("Znak", "'");
  EXPECT_EQ(InsertRowStatement("Vexal_Root", "Sklady", r.defs, r.bytes.data()),
            " insert into [Vexal_Root]..[Sklady] ([Cislo],[Nazev],[Cena],[Den],[Cas],[Kod],[Znak]) values "
            "(-7,'O''Brien',12.5,'12-31-2024','01.01.1900 8:30:0',65535,char(39)) "
            "if @@ROWCOUNT = 1 select @@identity else select 0");
  // Everything empty or zero: the numbers still go, texts, dates and times not.
  Record empty;
  // From an all-zero record only the L, E and W fields remain; C, D and T fields at zero are
  // dropped.
  EXPECT_EQ(InsertRowStatement("K", "T", empty.defs, empty.bytes.data()),
            " insert into [K]..[T] ([Cislo],[Cena],[Kod]) values (0,0,0) if @@ROWCOUNT = 1 select @@identity "
            "else select 0");
  TDataDefs onlyText = {{"Nazev", 0, 'C', 5}};
  LayoutDataDefs(onlyText);
  // With no column left, NULL goes into LockID so the insert still names a column; the zeroed
  // buffer gives Nazev a count of 0.
  EXPECT_EQ(InsertRowStatement("K", "T", onlyText, empty.bytes.data()),
            " insert into [K]..[T] (LockID) values (NULL) if @@ROWCOUNT = 1 select @@identity else select 0");
}

// The seventh argument adds where-conditions on the old values; the eighth limits the set list to
// changed fields.
TEST(UpdateRow, ChangedFieldsWithConditionsOnTheOldValues) {
  Record old, now;
  old.Set("Cislo", int32_t{1}).Text("Nazev", "Stary").Set("Den", uint16_t{0});
  now = old;
  // Identical images give an empty string: nothing to send.
  EXPECT_EQ(UpdateRowStatement("K", "T", now.defs, 5, old.bytes.data(), now.bytes.data(), true, true), "");
  now.Text("Nazev", "").Set("Den", EncodeDate(2, 1, 2025));
  // Old day 0 appears in the condition as '01.01.1900', and 2 January 2025 is sent as '1-2-2025'.
  EXPECT_EQ(
      UpdateRowStatement("K", "T", now.defs, 5, old.bytes.data(), now.bytes.data(), true, true),
      "update [K]..[T] set Nazev='',Den='1-2-2025' where RowID=5 and Nazev='Stary' and Den = '01.01.1900'");
  // An empty old text has a condition of its own; every field without changedOnly.
  EXPECT_EQ(
      UpdateRowStatement("K", "T", now.defs, 9, now.bytes.data(), old.bytes.data(), true, false),
      "update [K]..[T] set Cislo=1,Nazev='Stary',Cena=0,Den= '01.01.1900',Cas= '01.01.1900 0:0:0',Kod=0,"
      "Znak='' where RowID=9 and Cislo=1 and (Nazev = '' OR Nazev='')  and Cena=0 and Den='1-2-2025' and "
      "Cas= '01.01.1900 0:0:0' and Kod=0 and (Znak = '' OR Znak='') ");
  // Texts compare with their case; a memo never goes into an update.
  now = old;
  // Pozn changes too, yet only Nazev is set: a change of case alone counts, and with the seventh
  // argument false only RowID is in the where clause.
  now.Text("Nazev", "STARY").Set("Pozn", int32_t{1});
  EXPECT_EQ(UpdateRowStatement("K", "T", now.defs, 5, old.bytes.data(), now.bytes.data(), false, true),
            "update [K]..[T] set Nazev='STARY' where RowID=5");
}

// The delete runs in a serializable transaction and commits only when exactly one row went.
TEST(WriteStatements, DeleteAndMemo) {
  EXPECT_EQ(
      DeleteRowStatement("K", "T", 42),
      "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE BEGIN TRANSACTION delete from [K]..[T] where RowID=42 "
      "IF @@ROWCOUNT = 1 COMMIT TRANSACTION else ROLLBACK TRAN");
  // Quotes in the memo text are doubled, as in inserts.
  EXPECT_EQ(WriteMemoStatement("K", "T", "Pozn", "it's", 3),
            "update [K]..[T] set [Pozn] = 'it''s' where RowID=3");
  // An empty memo still writes '' and is followed by two spaces.
  EXPECT_EQ(WriteMemoStatement("K", "T", "Pozn", "", 3), "update [K]..[T] set [Pozn] = ''  where RowID=3");
  // Names cannot leave their brackets.
  EXPECT_EQ(DeleteRowStatement("K]x", "T", 1).substr(0, 100).find("[K]]x]..[T]") != std::string::npos, true);
}

// Expected order: both metadata deletes, one RDB$FIELDS row per field with its position, the
// create table with a RowID identity key and a nullable LockID last, then each index's CREATE
// followed by its RDB$INDICES row.
TEST(CreateTable, ColumnsMetadataAndIndexes) {
  // The second name holds a byte above 0x7F, yet every statement spells it Nazev.
  TDataDefs d = {{"Cislo", 0, 'L', 0}, {"N\xE1zev", 0, 'C', 20}, {"Pozn", 0, 'M', 40}};
  LayoutDataDefs(d);
  // Items are field positions as bytes, 0 for Cislo and 1,0 for Nazev then Cislo, stored as hex
  // '00' and '0100'; a third member of 2 yields UNIQUE with RDB$DUPLICATE 0, while 0 yields a
  // plain index with 1; the last member becomes RDB$INDEX_LEN, 4 for Cislo and 21 + 4 = 25 for
  // Nazev plus Cislo.
  TIdxDefs x = {{"", "", 2, std::string("\x00", 1), 4}, {"", "", 0, std::string("\x01\x00", 2), 25}};
  const std::vector<std::string> s = CreateTableStatements("K", "Sklady", d, x);
  const std::vector<std::string> expected = {
      "delete from [K]..[RDB$FIELDS] where RDB$TABLE_NAME='Sklady'",
      "delete from [K]..[RDB$INDICES] where RDB$TABLE_NAME='Sklady'",
      "insert into [K]..[RDB$FIELDS] (RDB$FIELD_NAME,RDB$FIELD_TYPE, RDB$FIELD_LEN, "
      "RDB$FIELD_POSITION,RDB$TABLE_NAME) "
      "values ('Cislo','L',4,0,'Sklady')",
      "insert into [K]..[RDB$FIELDS] (RDB$FIELD_NAME,RDB$FIELD_TYPE, RDB$FIELD_LEN, "
      "RDB$FIELD_POSITION,RDB$TABLE_NAME) "
      "values ('Nazev','C',20,1,'Sklady')",
      "insert into [K]..[RDB$FIELDS] (RDB$FIELD_NAME,RDB$FIELD_TYPE, RDB$FIELD_LEN, "
      "RDB$FIELD_POSITION,RDB$TABLE_NAME) "
      "values ('Pozn','M',40,2,'Sklady')",
      "create table [K].dbo.[Sklady] ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT [RDB$PK_Sklady] PRIMARY "
      "KEY "
      "CLUSTERED ,[Cislo] int NOT NULL default 0,[Nazev] varchar(20) NOT NULL default '',[Pozn] text NOT "
      "NULL "
      "default '',LockID int NULL)",
      "CREATE UNIQUE INDEX  [Sklady$Cislo] ON [K]..[Sklady] ([Cislo])",
      "insert into [K]..[RDB$INDICES] (RDB$INDEX_NAME, RDB$ITEMS, RDB$DUPLICATE, "
      "RDB$INDEX_LEN,RDB$INDEX_POSITION, "
      "RDB$TABLE_NAME) values ('Sklady$Cislo','00',0,4,0,'Sklady')",
      "CREATE INDEX  [Sklady$Nazev_Cislo] ON [K]..[Sklady] ([Nazev],[Cislo])",
      "insert into [K]..[RDB$INDICES] (RDB$INDEX_NAME, RDB$ITEMS, RDB$DUPLICATE, "
      "RDB$INDEX_LEN,RDB$INDEX_POSITION, "
      "RDB$TABLE_NAME) values ('Sklady$Nazev_Cislo','0100',1,25,1,'Sklady')",
  };
  EXPECT_EQ(s, expected);
}

// B is laid out as 1 byte despite its declared 9, C(1) takes 2 with its count byte, R 8 and V 1: 4
// + 1 + 2 + 8 + 1 = 16, with B right after A at 5.
TEST(Definitions, LayoutAndItems) {
  TDataDefs d = {{"A", 0, 'B', 9}, {"B", 0, 'C', 1}, {"C", 0, 'R', 8}, {"D", 0, 'V', 0}};
  EXPECT_EQ(LayoutDataDefs(d), 4 + 1 + 2 + 8 + 1);
  EXPECT_EQ(d[1].Offset, 5);
  EXPECT_EQ(d[0].Size, 1);
  // ItemsHex writes two uppercase digits per byte; ParseItems reads pairs, accepts lowercase and
  // drops an odd trailing digit, so "0" gives nothing and "0a1" one byte.
  EXPECT_EQ(ItemsHex(std::string("\x00\x0A\xFF", 3)), "000AFF");
  EXPECT_EQ(ParseItems("000A"), std::string("\x00\x0A", 2));
  EXPECT_EQ(ParseItems("0"), "");
  EXPECT_EQ(ParseItems("0a1"), "\x0A");
}

// R fields carry their value as a number (a real column), in inserts and
// updates as in key literals.
TEST(InsertRow, RealFieldsGoAsNumbers) {
  // Kurz is an 8-byte double; old 0.0 gives the condition Kurz=0, and the zero Cislo still goes
  // into the insert.
  TDataDefs d = {{"Cislo", 0, 'L', 0}, {"Kurz", 0, 'R', 8}};
  LayoutDataDefs(d);
  std::vector<uint8_t> rec(16, 0), old(16, 0);
  const double kurz = -100.5, zero = 0;
  std::memcpy(rec.data() + d[1].Offset, &kurz, 8);
  std::memcpy(old.data() + d[1].Offset, &zero, 8);
  EXPECT_EQ(
      InsertRowStatement("K", "T", d, rec.data()),
      " insert into [K]..[T] ([Cislo],[Kurz]) values (0,-100.5) if @@ROWCOUNT = 1 select @@identity else "
      "select 0");
  EXPECT_EQ(UpdateRowStatement("K", "T", d, 3, old.data(), rec.data(), true, true),
            "update [K]..[T] set Kurz=-100.5 where RowID=3 and Kurz=0");
}

// A day number that decodes to no date goes out as the empty date, never as
// '0-0-0'; a time of a day or more (1440, "never") goes on the days after
// 1 January 1900, never as "24:0:0".
TEST(InsertRow, DatesAndTimesTheServerCanTake) {
  // Searches down from 65535 for the highest day number whose decoded day is 0; the 32-bit counter
  // lets n > 0 end the loop instead of wrapping.
  uint16_t invalid = 0;
  for (uint32_t n = 65535; n > 0 && invalid == 0; --n)
    if (DecodeDate(static_cast<uint16_t>(n)).day == 0) invalid = static_cast<uint16_t>(n);
  ASSERT_NE(invalid, 0);
  TDataDefs d = {{"Den", 0, 'D', 0}, {"Cas", 0, 'T', 0}};
  LayoutDataDefs(d);
  std::vector<uint8_t> rec(16, 0), old(16, 0);
  std::memcpy(rec.data() + d[0].Offset, &invalid, 2);
  // 1440 minutes is one whole day, landing on 2 January 1900 at 0:0:0; 2941 is two days plus 61
  // minutes, so 3 January at 1:1:0.
  const uint16_t never = 1440, late = 2 * 1440 + 61;
  std::memcpy(rec.data() + d[1].Offset, &never, 2);
  // The rejected day is left out of the insert, as an empty date would be.
  EXPECT_EQ(
      InsertRowStatement("K", "T", d, rec.data()),
      " insert into [K]..[T] ([Cas]) values ('1-2-1900 0:0:0') if @@ROWCOUNT = 1 select @@identity else "
      "select 0");
  // In an update the rejected day goes as the empty date '01.01.1900'.
  EXPECT_EQ(UpdateRowStatement("K", "T", d, 1, old.data(), rec.data(), false, false),
            "update [K]..[T] set Den= '01.01.1900',Cas= '1-2-1900 0:0:0' where RowID=1");
  EXPECT_EQ(ValueLiteral(rec.data() + d[0].Offset, 'D'), "'01.01.1900'");
  std::memcpy(rec.data() + d[1].Offset, &late, 2);
  EXPECT_EQ(ValueLiteral(rec.data() + d[1].Offset, 'T'), "'1-3-1900 1:1:0'");
}

}  // namespace
