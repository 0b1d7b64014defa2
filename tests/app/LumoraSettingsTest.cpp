// The settings store over "SetpVars": one record per configuration, section
// and name, typed values and their texts, and sections selected while the
// data view keeps the table open.
#include <gtest/gtest.h>

#include <cmath>

#include "LumoraSettings.h"
#include "LumoraTablesFixture.h"

using namespace apptest;

namespace {

class SettingsTest : public AppTablesTest {
 protected:
  TSettingsStore store;
  void SetUp() override { Assign(); }

  // Records of the settings table as "key|section|name|type|text", in the
  // order of its index.
  std::vector<std::string> Records() {
    std::vector<std::string> out;
    EXPECT_EQ(BFOpen(kTabSetpVars), 0);
    for (int r = BFTop(kTabSetpVars); r == 0; r = BFNext(kTabSetpVars)) {
      std::string s;
      for (const char* f : {"SetupVarsU", "Sekce", "Prom", "Typ", "Str"}) {
        if (!s.empty()) s += '|';
        s += FieldByName(kTabSetpVars, f).AsString();
      }
      out.push_back(s);
    }
    BFClose(kTabSetpVars);
    return out;
  }

  // A record written as an older program or another tool would have.
  void RawRecord(const char* key, const char* section, const char* name, const char* typ, const char* text) {
    AppendRawSetting(key, section, name, typ, text);
  }
};

TEST_F(SettingsTest, WritingTwiceReplacesTheValue) {
  TSettingsSection sec(store, "LumoraMainForm");
  ASSERT_TRUE(sec.Ok());
  EXPECT_TRUE(store.SetInt("PanelStrom_Width", 230));
  EXPECT_TRUE(store.SetInt("PanelStrom_Width", 310));
  EXPECT_TRUE(store.SetInt("PanelDolni_Height", 180));
  EXPECT_EQ(store.GetInt("PanelStrom_Width", 0), 310);
  EXPECT_EQ(Records(), (std::vector<std::string>{"Default|LumoraMainForm|PanelDolni_Height|I|180",
                                                 "Default|LumoraMainForm|PanelStrom_Width|I|310"}));
  // A value of another type under the same name replaces it too.
  EXPECT_TRUE(store.SetString("PanelStrom_Width", "wide"));
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(store.GetString("PanelStrom_Width", ""), "wide");
}

TEST_F(SettingsTest, ValueOfAnotherTypeIsNotFound) {
  TSettingsSection sec(store, "BrowserStavy");
  store.SetInt("Col0_Width", 75);
  store.SetString("Col0_Caption", "75");
  EXPECT_EQ(store.GetString("Col0_Width", "default"), "default");
  EXPECT_EQ(store.GetInt("Col0_Caption", -1), -1);
  EXPECT_EQ(store.GetByte("Col0_Width", 9), 9);
  EXPECT_EQ(store.GetBool("Col0_Width", true), true);
  TSettingValue v = int32_t{5};
  EXPECT_FALSE(store.ReadSetting("Col0_Width", 'L', v));  // I and L are distinct letters
  EXPECT_EQ(std::get<int32_t>(v), 5);
  EXPECT_EQ(store.GetInt("Missing", 42), 42);
}

// Each letter reads back what it wrote.
TEST_F(SettingsTest, TypedValuesRoundTrip) {
  TSettingsSection sec(store, "Typy");
  const std::pair<char, TSettingValue> cases[] = {
      {'B', true},
      {'B', false},
      {'C', std::string()},
      {'C', Cp("Název skladu | # $ ; = [x]")},
      {'I', int32_t{-2147483647 - 1}},
      {'L', int32_t{2147483647}},
      {'V', uint8_t{255}},
      {'W', uint16_t{65535}},
      {'E', 0.1L},
      {'E', -std::ldexp(1.0L, 70) / 3},
      {'D', TSettingDate{45000}},
      {'D', TSettingDate{65535}},  // relative "today" code
      {'T', TSettingTime{1439}},
  };
  int i = 0;
  for (const auto& [letter, value] : cases) {
    const std::string name = std::string("v") + std::to_string(i++);
    EXPECT_TRUE(store.WriteSetting(name, letter, value)) << name;
    TSettingValue back = std::string("untouched");
    ASSERT_TRUE(store.ReadSetting(name, letter, back)) << name;
    EXPECT_EQ(back, value) << name << " " << letter;
  }
}

TEST_F(SettingsTest, WritesThatDoNotFitAreRefused) {
  TSettingsSection sec(store, "S");
  EXPECT_FALSE(store.WriteSetting("a", 'I', std::string("1")));  // value not of the letter
  EXPECT_FALSE(store.WriteSetting("a", 'V', int32_t{1}));
  EXPECT_FALSE(store.WriteSetting("a", 'R', 1.5));  // R is never written
  EXPECT_FALSE(store.WriteSetting("a", 'X', int32_t{1}));
  EXPECT_FALSE(store.SetString("a", std::string(256, 'x')));  // no silent cut
  EXPECT_TRUE(store.SetString("a", std::string(255, 'x')));
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(SettingsTest, StoredTextsAreReadByTheirLetter) {
  RawRecord("Default", "S", "b", "B", "ano");
  RawRecord("Default", "S", "i", "I", "");
  RawRecord("Default", "S", "bad", "I", "12a");
  RawRecord("Default", "S", "big", "V", "300");
  RawRecord("Default", "S", "r", "R", "2,5");
  RawRecord("Default", "S", "e", "E", "abc");
  TSettingsSection sec(store, "S");
  EXPECT_TRUE(store.GetBool("b", true));  // neither "true" nor "false": the default
  EXPECT_FALSE(store.GetBool("b", false));
  EXPECT_EQ(store.GetInt("i", 7), 0);  // empty counts as 0
  try {
    store.GetInt("bad", 7);
    FAIL() << "no exception";
  } catch (const ESettingConvert& e) {
    EXPECT_EQ(std::string(e.what()), "'12a" + std::string(kMsgNotInteger));
  }
  EXPECT_THROW(store.GetByte("big", 1), ESettingConvert);
  // An R is read where an E is asked for, not the other way round.
  TSettingValue v = std::string("untouched");
  ASSERT_TRUE(store.ReadSetting("r", 'E', v));
  EXPECT_EQ(std::get<long double>(v), 2.5L);
  EXPECT_THROW(store.ReadSetting("e", 'E', v), ESettingConvert);
  v = std::string("untouched");
  EXPECT_FALSE(store.ReadSetting("r", 'I', v));
}

// Names are cut to 20 characters, sections too; the configuration key to 8.
TEST_F(SettingsTest, KeysAreCutToTheirFields) {
  store.Configure(kTabSetpVars, "Konfigurace1");
  {
    TSettingsSection sec(store, "BrowserSklady2_dlouhy_nazev");
    EXPECT_TRUE(store.SetInt("Col12_CrossIndex_extra", 1));
    EXPECT_TRUE(store.SetInt("Col12_CrossIndex_ext2", 2));
    EXPECT_EQ(store.GetInt("Col12_CrossIndex_ext", 0), 2);
  }
  EXPECT_EQ(Records(), (std::vector<std::string>{"Konfigur|BrowserSklady2_dlouh|Col12_CrossIndex_ext|I|2"}));
}

TEST_F(SettingsTest, ConfigurationsAndSectionsKeepSeparateValues) {
  store.Configure(kTabSetpVars, "Default");
  {
    TSettingsSection sec(store, "LumoraMainForm");
    store.SetInt("PanelStrom_Width", 100);
  }
  {
    TSettingsSection sec(store, "UserConfigForm");
    store.SetInt("PanelStrom_Width", 150);
  }
  store.Configure(kTabSetpVars, "SKLAD1");
  {
    TSettingsSection sec(store, "LumoraMainForm");
    EXPECT_EQ(store.GetInt("PanelStrom_Width", -1), -1);
    store.SetInt("PanelStrom_Width", 200);
  }
  store.Configure(kTabSetpVars, "Default");
  TSettingsSection sec(store, "LumoraMainForm");
  EXPECT_EQ(store.GetInt("PanelStrom_Width", -1), 100);
  EXPECT_EQ(Records().size(), 3u);
}

// The data view keeps "SetpVars" open; a section selected meanwhile re-opens
// it and gives the position back when released.
TEST_F(SettingsTest, SectionInsideTheOpenTableRestoresItsPosition) {
  RawRecord("Default", "A", "x", "C", "1");
  RawRecord("Default", "B", "y", "C", "2");
  ASSERT_EQ(BFOpen(kTabSetpVars), 0);
  BFSetIdx(kTabSetpVars, 255);
  ASSERT_EQ(BFBot(kTabSetpVars), 0);
  const int32_t rec = BFRecNo(kTabSetpVars);
  {
    TSettingsSection sec(store, "A");
    ASSERT_TRUE(sec.Ok());
    EXPECT_EQ(store.GetString("x", ""), "1");
    EXPECT_TRUE(store.SetString("z", "3"));
  }
  EXPECT_EQ(BFRecNo(kTabSetpVars), rec);
  EXPECT_EQ(BFGetIdx(kTabSetpVars), 255);
  BFClose(kTabSetpVars);
  EXPECT_EQ(BFTableFb(kTabSetpVars), nullptr);
}

// Without a selected section nothing is read or written, and a release that
// follows a failed select closes nothing another caller opened.
TEST_F(SettingsTest, NothingHappensWithoutASection) {
  EXPECT_FALSE(store.SetInt("a", 1));
  EXPECT_EQ(store.GetInt("a", 5), 5);
  store.ReleaseSection();  // unbalanced: harmless

  TSettingsStore elsewhere;
  elsewhere.Configure(77, "Default");  // a slot with no table
  EXPECT_FALSE(elsewhere.SelectSection("S"));
  EXPECT_FALSE(elsewhere.SetInt("a", 1));
  ASSERT_EQ(BFOpen(kTabSetpVars), 0);
  elsewhere.ReleaseSection();
  EXPECT_NE(BFTableFb(kTabSetpVars), nullptr);
  BFClose(kTabSetpVars);
}

TEST(SettingsText, TextFormsAreFixed) {
  std::string t;
  EXPECT_TRUE(SettingText('B', true, t));
  EXPECT_EQ(t, "true");
  EXPECT_TRUE(SettingText('I', int32_t{-12}, t));
  EXPECT_EQ(t, "-12");
  EXPECT_TRUE(SettingText('E', 2.5L, t));
  EXPECT_EQ(t, "2.5");
  EXPECT_TRUE(SettingText('D', TSettingDate{1}, t));
  EXPECT_EQ(t, "01.01.1900");
  EXPECT_TRUE(SettingText('T', TSettingTime{605}, t));
  EXPECT_EQ(t, "10:05");
  TSettingValue v;
  EXPECT_FALSE(SettingFromText('B', "True", v));
  EXPECT_FALSE(SettingFromText('Q', "1", v));
  EXPECT_THROW(SettingFromText('I', "2147483648", v), ESettingConvert);
  EXPECT_THROW(SettingFromText('W', "-1", v), ESettingConvert);
  EXPECT_THROW(SettingFromText('E', "", v), ESettingConvert);
}

TEST(SettingsTexts, CzechConstantsAreCp1250OfTheirText) {
  EXPECT_EQ(std::string(kMsgNotInteger), Cp("' není platné celé číslo"));
  EXPECT_EQ(std::string(kMsgNotNumber), Cp("' není platné číslo"));
}

}  // namespace
