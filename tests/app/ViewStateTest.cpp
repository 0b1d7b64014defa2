// View persistence: a grid's index and current record in the settings table,
// its column layout and a window's placement in the configuration's INI file
// in the "Brows" folder. Real tables, a real BFBrowser model, real INI files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Browmain.h"
#include "LumoraSettings.h"
#include "LumoraTablesFixture.h"
#include "LumoraViewState.h"
#include "Platform.h"
#include "QuietBrowserHost.h"

using namespace apptest;

namespace {

class FakeWindow : public TPlacementWindow {
 public:
  bool maximized = false;
  // These defaults are the 598 x 461 window that the placement cases expect to come back unchanged
  // whenever the window is centred rather than moved to stored bounds.
  int left = 0, top = 0, width = 598, height = 461;
  int screenW = 1920, screenH = 1080;
  int setBounds = 0;
  bool IsMaximized() const override { return maximized; }
  void SetMaximized(bool m) override { maximized = m; }
  int Left() const override { return left; }
  int Top() const override { return top; }
  int Width() const override { return width; }
  int Height() const override { return height; }
  void SetBounds(int l, int t, int w, int h) override {
    left = l, top = t, width = w, height = h;
    ++setBounds;
  }
  int ScreenWidth() const override { return screenW; }
  int ScreenHeight() const override { return screenH; }
};

// Gives AddColumn the number BFFieldNo reports for a field name, with the name passed through Cp
// first; the result is narrowed to uint8_t.
uint8_t Field(TBFTable t, const char* name) { return BFFieldNo(t, Cp(name)); }

class ViewStateTest : public AppTablesTest {
 protected:
  std::string browsDir;
  TQuietBrowserHost host;

  // Creates Prog/Brows on disk before ConfigureViewStores points the INI store there, then builds
  // eight cards, 101..108, whose store alternates 2, 1, 2, 1, and so on. Index 1 (Sklad + Cislo)
  // therefore orders them 102, 104, 106, 108, 101, 103, and so on, which differs from the number
  // order of index 0.
  void SetUp() override {
    Assign();
    std::filesystem::create_directories(dir.path() / "Prog" / "Brows");
    browsDir = programDir + "Brows\\";
    ConfigureViewStores(kTabSetpVars, "Default", browsDir);
    std::vector<TCardRec> cards;
    for (int i = 1; i <= 8; ++i) cards.emplace_back(100 + i, 1 + i % 2, 0, 0, 0);
    BuildSkSezZas(ZasFile(), cards);
    ASSERT_EQ(BFOpen(kTabSkSezZas), 0);
  }
  // Points the views back at "Default" with an empty folder, so no later test inherits this test's
  // Brows folder.
  void TearDown() override {
    BFClose(kTabSkSezZas);
    ConfigureViewStores(kTabSetpVars, "Default", "");
  }

  // The card grid as a window would set it up: four columns and two index
  // entries over "SkSezZas".
  std::unique_ptr<BFBrowser> CardGrid(bool calculated = false) {
    // Each call builds a new grid on the same open table, so a test can drop one grid and restore
    // into a fresh one as a new session would.
    auto g = std::make_unique<BFBrowser>(host);
    g->Table = kTabSkSezZas;
    for (const char* f : {"Cislo", "Sklad", "Popis", "MJ"})
      g->AddColumn(kTabSkSezZas, Field(kTabSkSezZas, f), -1, f);
    // Field number 200 is no field of the table; the layout stores this column under the key
    // "Kalkulovane pole $ Identifika" instead of a table field name.
    if (calculated) g->AddColumn(kTabSkSezZas, 200, -1, "Spocteno");
    g->AddIndex(0, "Cislo");
    g->AddIndex(1, "Sklad");
    return g;
  }
  // Joins each column's field name and width as "name:width", so one comparison checks both the
  // order and the widths.
  static std::vector<std::string> Order(const BFBrowser& g) {
    std::vector<std::string> names;
    for (const auto& c : g.Columns()) names.push_back(c->FieldName + ":" + std::to_string(c->Width));
    return names;
  }

  std::string Setting(const char* section, const char* name) {
    TSettingsSection sec(SettingsStore(), section);
    return SettingsStore().GetString(name, "<none>");
  }
  // A record as another tool might have left it, with any letter and text.
  void RawSetting(const char* key, const char* section, const char* name, const char* typ, const char* text) {
    AppendRawSetting(key, section, name, typ, text);
  }
  // The default of -1 tells a missing record apart from a stored 0; std::get expects the store to
  // hand back an int32_t for the 'L' type.
  int32_t ActRecNo(const char* section) {
    TSettingsSection sec(SettingsStore(), section);
    TSettingValue v = int32_t{-1};
    SettingsStore().ReadSetting("ActRecNo", 'L', v);
    return std::get<int32_t>(v);
  }
};

// ---- Grid state ------------------------------------------------------------------

TEST_F(ViewStateTest, GridStateStoresIndexTextAndCurrentRecordAndRestoresThem) {
  auto g = CardGrid();
  // Index 1 is chosen before Open so that the grid shows the Sklad + Cislo order.
  ASSERT_NE(BFSetIdx(kTabSkSezZas, 1), kBFNoIndex);
  // Gives room for ten rows below the header, so all eight cards can be shown and row 3 exists.
  g->Resize(10 * kRowHeight + kHeaderHeight);
  g->Open();
  ASSERT_GE(g->RowCount(), 4);
  g->MoveTo(3);
  const int32_t rec = g->RowRecNo(3);
  EXPECT_TRUE(SaveGridState("BrowserKarty", *g));
  // The index number is padded so "#" and the number take five characters before the index name:
  // "#1   ", "#12  ", "#255 ".
  EXPECT_EQ(Setting("BrowserKarty", "Last Index"), "#1   Sklad + Cislo");
  EXPECT_EQ(ActRecNo("BrowserKarty"), rec);

  // The next session: the table comes back on record order at its first record.
  g->Close();
  g = CardGrid();
  // Simulates a new session: no index and the first record current, so the restore has to set both
  // the index and the record.
  BFSetIdx(kTabSkSezZas, kBFNoIndex);
  BFGo(kTabSkSezZas, 1);
  RestoreGridState("BrowserKarty", *g);
  EXPECT_EQ(BFGetIdx(kTabSkSezZas), 1);
  EXPECT_EQ(BFRecNo(kTabSkSezZas), rec);
  g->Resize(10 * kRowHeight + kHeaderHeight);
  g->Open();
  // After the restore, the opened grid shows the stored record as its current row and has entry 1
  // committed in its index combo.
  EXPECT_EQ(g->RowRecNo(g->Row()), rec);
  EXPECT_EQ(g->IndexCombo().Committed(), 1);

  // No current index, no rows.
  g->Close();
  g = CardGrid();
  // With no index the text is "#255 Nesetrideno"; this grid was never opened, so it has no rows
  // and 0 is stored as the current record.
  BFSetIdx(kTabSkSezZas, kBFNoIndex);
  EXPECT_TRUE(SaveGridState("BrowserKarty", *g));
  EXPECT_EQ(Setting("BrowserKarty", "Last Index"), "#255 Nesetrideno");
  EXPECT_EQ(ActRecNo("BrowserKarty"), 0);
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(ViewStateTest, ActRecNoOfZeroLeavesTheTableWhereItIs) {
  auto g = CardGrid();
  // A stored 0 names no record, so the restore leaves the table on record 5.
  RawSetting("Default", "BrowserKarty", "ActRecNo", "L", "0");
  BFGo(kTabSkSezZas, 5);
  RestoreGridState("BrowserKarty", *g);
  EXPECT_EQ(BFRecNo(kTabSkSezZas), 5);
}

// A non-numeric "ActRecNo" reaches the caller as the store's conversion
// error, the section is released, and the next save mends the value.
TEST_F(ViewStateTest, NonNumericActRecNoRaisesAndTheNextSaveReplacesIt) {
  auto g = CardGrid();
  // The record claims type 'L' but holds text, so reading it as a number fails with the text
  // quoted in the message.
  RawSetting("Default", "BrowserKarty", "ActRecNo", "L", "abc");
  try {
    RestoreGridState("BrowserKarty", *g);
    ADD_FAILURE() << "no conversion error";
  } catch (const ESettingConvert& e) {
    EXPECT_NE(std::string(e.what()).find("'abc'"), std::string::npos) << e.what();
  }
  // The unopened grid saves 0, which overwrites "abc", so the following restore no longer throws.
  EXPECT_TRUE(SaveGridState("BrowserKarty", *g));
  EXPECT_EQ(ActRecNo("BrowserKarty"), 0);
  EXPECT_NO_THROW(RestoreGridState("BrowserKarty", *g));
}

// Which stored index numbers are applied: only one the grid offers and the
// table has ("index 12" needs more than 12 indexes); 255 whenever offered.
TEST_F(ViewStateTest, StoredIndexIsAppliedOnlyWhenOfferedAndPresent) {
  struct Case {
    const char* text;
    int tableIndexes;
    std::vector<uint8_t> entries;
    uint8_t expected;  // the table starts on index 0
  };
  // For example, "#12  F12" on 12 indexes fails because index 12 would be the thirteenth. "#3" is
  // read as 3 even without padding or a name, and "#255" applies only when 255 is among the grid's
  // entries.
  const Case cases[] = {
      {"#12  F12", 13, {0, 12}, 12},
      {"#12  F12", 14, {0, 12}, 12},
      {"#12  F12", 12, {0, 12}, 0},  // the table has indexes 0..11 only
      {"#12  F12", 14, {0, 11}, 0},  // the grid does not offer it
      {"#255 Nesetrideno", 12, {0, 255}, kBFNoIndex},
      {"#255 Nesetrideno", 12, {0, 3}, 0},
      {"#3", 12, {3}, 3},       // short text: what is there is read
      {"#x3  F3", 12, {3}, 0},  // does not parse
      {"#-1  F1", 12, {1}, 0},
      {"", 12, {0, 1}, 0},
      {"Sklad", 12, {0, 1}, 0},
  };
  std::map<int, TBFTable> slots;
  for (int n : {12, 13, 14}) {
    // The tables get slots 42, 43 and 44. Each has n 'L' fields and one unique index per field, so
    // index k orders by field Fk.
    const TBFTable t = static_cast<TBFTable>(30 + n);
    slots[n] = t;
    ASSERT_EQ(BFAssign(t, programDir + "Many" + std::to_string(n),
                       [n] {
                         for (int f = 0; f < n; ++f) BFDefField("F" + std::to_string(f), 'L');
                         for (int f = 0; f < n; ++f) BFDefIndex({static_cast<uint8_t>(f)}, true);
                       }),
              0);
    ASSERT_EQ(BFOpen(t), 0) << n;
    ASSERT_EQ(BFIndexCount(t), n);
  }
  // Every case starts the table on index 0, so an expected 0 means the stored text was not
  // applied.
  for (const Case& c : cases) {
    const TBFTable t = slots[c.tableIndexes];
    BFBrowser g(host);
    g.Table = t;
    g.AddColumn(t, 0, -1, "F0");
    for (uint8_t e : c.entries) g.AddIndex(e, "I" + std::to_string(e));
    {
      // The section is released when this block ends, before RestoreGridState reads "Last Index"
      // from it.
      TSettingsSection sec(SettingsStore(), "BrowserMany");
      ASSERT_TRUE(SettingsStore().SetString("Last Index", c.text));
    }
    BFSetIdx(t, 0);
    RestoreGridState("BrowserMany", g);
    EXPECT_EQ(BFGetIdx(t), c.expected) << "'" << c.text << "' on " << c.tableIndexes << " indexes";
  }
  // GridIndexText builds its text from the table's current index, padding the number the same way
  // as the saved text.
  BFSetIdx(slots[14], 12);
  EXPECT_EQ(GridIndexText(slots[14]), "#12  F12");
  for (auto& [n, t] : slots) BFClose(t);
}

// ---- Column layout -----------------------------------------------------------------

TEST_F(ViewStateTest, ColumnLayoutRoundTripsMovedAndResizedColumns) {
  auto g = CardGrid(true);
  BFSetIdx(kTabSkSezZas, 0);
  // Moves the block of one column at position 2 (Popis) to position 0, giving Popis, Cislo, Sklad,
  // MJ, Spocteno.
  g->MoveColumnBlock(2, 1, 0);  // Popis to the front
  g->SizeColumn(2, 77);         // Sklad, now third
  g->SizeColumn(4, 33);         // the calculated column
  const std::vector<std::string> saved = Order(*g);
  SaveColumnLayout("BrowserKarty", *g);

  const std::string ini = ViewIniFile();
  EXPECT_EQ(ini, browsDir + "Default.INI");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Prog" / "Brows" / "Default.INI"));
  // Each column is stored under the key "table $ field" with the value "position # width", and a
  // column keeps its default width until it is sized.
  EXPECT_EQ(plat::IniRead(ini, "BrowserKarty", "SkSezZas $ Popis"),
            "0 # " + std::to_string(g->ColumnWidth(0)));
  EXPECT_EQ(plat::IniRead(ini, "BrowserKarty", "SkSezZas $ Sklad"), "2 # 77");
  EXPECT_EQ(plat::IniRead(ini, "BrowserKarty", "Kalkulovane pole $ Identifika"), "4 # 33");
  // SaveColumnLayout also saves the grid state, here index 0.
  EXPECT_EQ(Setting("BrowserKarty", "Last Index"), "#0   Cislo");  // grid state saved with it

  g->Close();
  g = CardGrid(true);
  // A fresh grid comes back in the default order and widths, so the restore has something to
  // change.
  ASSERT_NE(Order(*g), saved);
  RestoreColumnLayout("BrowserKarty", *g);
  EXPECT_EQ(Order(*g), saved);

  // A grid with a column the file does not know keeps that one where the
  // exchanges leave it.
  g->Close();
  g = std::make_unique<BFBrowser>(host);
  g->Table = kTabSkSezZas;
  // Zkrat has no key in the file, and Sklad, MJ and the calculated column are absent from this
  // grid; the test checks only the two places the file fixes.
  for (const char* f : {"Cislo", "Zkrat", "Popis"}) g->AddColumn(kTabSkSezZas, Field(kTabSkSezZas, f), -1, f);
  RestoreColumnLayout("BrowserKarty", *g);
  EXPECT_EQ(g->Columns()[0]->FieldName, "Popis");
  EXPECT_EQ(g->Columns()[1]->FieldName, "Cislo");
}

TEST_F(ViewStateTest, ColumnValuesThatDoNotParseChangeOnlyWhatParses) {
  const std::string ini = ViewIniFile();
  // Each value leaves only what parses. "3" has no separator, so Cislo is unchanged; "abc" leaves
  // Sklad's position but sets width 90; "wide" leaves Popis's width but moves it to 0; position 9
  // lies past the four columns, so MJ only gets width 50.
  ASSERT_TRUE(plat::IniWrite(ini, "BrowserKarty", "SkSezZas $ Cislo", "3"));         // no " # "
  ASSERT_TRUE(plat::IniWrite(ini, "BrowserKarty", "SkSezZas $ Sklad", "abc # 90"));  // width only
  ASSERT_TRUE(plat::IniWrite(ini, "BrowserKarty", "SkSezZas $ Popis", "0 # wide"));  // position only
  ASSERT_TRUE(plat::IniWrite(ini, "BrowserKarty", "SkSezZas $ MJ", "9 # 50"));       // beyond the columns
  auto g = CardGrid();
  std::vector<int> widths;
  // The widths are taken before the restore, so the expected result can name the default widths of
  // the columns the file leaves alone.
  for (int i = 0; i < g->ColumnCount(); ++i) widths.push_back(g->ColumnWidth(i));
  RestoreColumnLayout("BrowserKarty", *g);
  // Moving Popis to 0 exchanges it with Cislo, which turns Cislo, Sklad, Popis, MJ into Popis,
  // Sklad, Cislo, MJ.
  EXPECT_EQ(Order(*g), (std::vector<std::string>{"Popis:" + std::to_string(widths[2]), "Sklad:90",
                                                 "Cislo:" + std::to_string(widths[0]), "MJ:50"}));
}

// ---- Placement -----------------------------------------------------------------------

TEST_F(ViewStateTest, PlacementRestoresOrCentres) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;
    bool keepSize;
    bool startMaximized;
    bool maximized;
    int left, top, width, height;
  };
  // Window 598 x 461 at (5, 6) on a 1920 x 1080 screen.
  const Case cases[] = {
      {"all present",
       {{"Maximalizovano", "Ne"}, {"Left", "40"}, {"Top", "50"}, {"Width", "700"}, {"Height", "500"}},
       true,
       false,
       false,
       40,
       50,
       700,
       500},
      {"left beyond the screen",
       {{"Left", "1920"}, {"Top", "50"}, {"Width", "700"}, {"Height", "500"}},
       true,
       false,
       false,
       661,
       309,
       598,
       461},
      {"top beyond the screen",
       {{"Left", "0"}, {"Top", "1080"}, {"Width", "700"}, {"Height", "500"}},
       true,
       false,
       false,
       661,
       309,
       598,
       461},
      {"height missing",
       {{"Left", "40"}, {"Top", "50"}, {"Width", "700"}},
       true,
       false,
       false,
       661,
       309,
       598,
       461},
      {"size not kept", {{"Left", "40"}, {"Top", "50"}}, false, false, false, 40, 50, 598, 461},
      {"left not a number", {{"Left", "x"}, {"Top", "50"}}, false, false, false, 661, 309, 598, 461},
      {"maximised",
       {{"Maximalizovano", "Ano"}, {"Left", "40"}, {"Top", "50"}},
       false,
       false,
       true,
       5,
       6,
       598,
       461},
      {"no state kept", {{"Left", "40"}, {"Top", "50"}}, false, true, true, 5, 6, 598, 461},
      {"made normal",
       {{"Maximalizovano", "Ne"}, {"Left", "40"}, {"Top", "50"}},
       false,
       true,
       false,
       40,
       50,
       598,
       461},
      {"other state text", {{"Maximalizovano", "ano!"}}, false, true, true, 5, 6, 598, 461},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case writes to its own section, Window0 to Window9, so keys from one case cannot reach
    // the next.
    const std::string section = "Window" + std::to_string(n++);
    for (const auto& [k, v] : c.keys) ASSERT_TRUE(plat::IniWrite(ViewIniFile(), section, k, v));
    FakeWindow w;
    // Starting at (5, 6) tells bounds left untouched apart from stored or centred ones.
    w.left = 5, w.top = 6, w.maximized = c.startMaximized;
    RestorePlacement(section, w, c.keepSize);
    EXPECT_EQ(w.maximized, c.maximized) << c.name;
    EXPECT_EQ(std::vector<int>({w.left, w.top, w.width, w.height}),
              std::vector<int>({c.left, c.top, c.width, c.height}))
        << c.name;
  }
}

TEST_F(ViewStateTest, CentringDropsTheRemainderTowardZero) {
  FakeWindow w;
  w.screenW = 1025, w.screenH = 767;
  w.width = 1100, w.height = 300;  // wider than the screen
  // With no section for the window, it is centred at its own size even though keepSize is true.
  RestorePlacement("NoSuchWindow", w, true);
  // 1025 - 1100 = -75, and integer division rounds -75 / 2 to -37, not -38.
  EXPECT_EQ(w.left, -37);  // -75 / 2
  EXPECT_EQ(w.top, 233);   // 467 / 2
}

TEST_F(ViewStateTest, PlacementRoundTripsAndWritesSizeOnlyWhenKept) {
  FakeWindow w;
  w.left = 120, w.top = 80, w.width = 640, w.height = 480;
  SavePlacement("SelectSkladyForm", w, true);
  w.maximized = true;
  SavePlacement("LumoraMainForm", w, false);
  const std::string ini = ViewIniFile();
  // The keys are written in this order; Width and Height are written only when the size is kept,
  // and the state is written as "Ne" or "Ano".
  EXPECT_EQ(plat::IniKeys(ini, "SelectSkladyForm"),
            (std::vector<std::string>{"Maximalizovano", "Left", "Top", "Width", "Height"}));
  EXPECT_EQ(plat::IniRead(ini, "SelectSkladyForm", "Maximalizovano"), "Ne");
  EXPECT_EQ(plat::IniKeys(ini, "LumoraMainForm"),
            (std::vector<std::string>{"Maximalizovano", "Left", "Top"}));
  EXPECT_EQ(plat::IniRead(ini, "LumoraMainForm", "Maximalizovano"), "Ano");
  FakeWindow back;
  RestorePlacement("SelectSkladyForm", back, true);
  EXPECT_EQ(std::vector<int>({back.left, back.top, back.width, back.height}),
            std::vector<int>({120, 80, 640, 480}));
}

// ---- Configurations ------------------------------------------------------------------

TEST_F(ViewStateTest, TwoConfigurationsKeepSeparateFilesAndRecords) {
  auto g = CardGrid();
  FakeWindow w;
  w.left = 10;
  SavePlacement("UserConfigForm", w, true);
  BFSetIdx(kTabSkSezZas, 0);
  SaveColumnLayout("BrowserKarty", *g);

  // Both the INI file and the settings key take the first eight characters of the configuration
  // name, "Skladnik".
  ConfigureViewStores(kTabSetpVars, "Skladnik12", browsDir);  // the first 8 characters count
  EXPECT_EQ(ViewIniFile(), browsDir + "Skladnik.INI");
  w.left = 300;
  SavePlacement("UserConfigForm", w, true);
  BFSetIdx(kTabSkSezZas, 1);
  g->SizeColumn(0, 99);
  SaveColumnLayout("BrowserKarty", *g);

  const auto brows = dir.path() / "Prog" / "Brows";
  EXPECT_TRUE(std::filesystem::exists(brows / "Default.INI"));
  EXPECT_TRUE(std::filesystem::exists(brows / "Skladnik.INI"));
  EXPECT_EQ(plat::IniRead(browsDir + "Default.INI", "UserConfigForm", "Left"), "10");
  EXPECT_EQ(plat::IniRead(browsDir + "Skladnik.INI", "UserConfigForm", "Left"), "300");
  EXPECT_EQ(plat::IniRead(browsDir + "Skladnik.INI", "BrowserKarty", "SkSezZas $ Cislo"), "0 # 99");
  EXPECT_NE(plat::IniRead(browsDir + "Default.INI", "BrowserKarty", "SkSezZas $ Cislo"), "0 # 99");
  // The settings record is chosen by the current configuration: Skladnik reads index 1, and after
  // switching back, Default reads index 0.
  EXPECT_EQ(Setting("BrowserKarty", "Last Index"), "#1   Sklad + Cislo");
  ConfigureViewStores(kTabSetpVars, "Default", browsDir);
  EXPECT_EQ(Setting("BrowserKarty", "Last Index"), "#0   Cislo");

  // Both records are in the one settings table, under their keys.
  std::vector<std::string> keys;
  ASSERT_EQ(BFOpen(kTabSetpVars), 0);
  // BFTop and BFNext return 0 while they land on a record, so the loop stops at the end of the
  // table.
  for (int r = BFTop(kTabSetpVars); r == 0; r = BFNext(kTabSetpVars))
    if (FieldByName(kTabSetpVars, "Prom").AsString() == "Last Index")
      keys.push_back(FieldByName(kTabSetpVars, "SetupVarsU").AsString());
  BFClose(kTabSetpVars);
  // The records come back in table order, so they are sorted before the comparison.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Default", "Skladnik"}));
}

}  // namespace
