// The user warehouse configuration dialog and the warehouse picker, driven
// offscreen with key presses and toolbar clicks over real tables: what the
// picker's marks add, deleting after the confirmation, configurations shared
// by users, other agendas left alone, and the dialog's placement and grid
// layouts kept between two openings.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "AppUiTest.h"
#include "BrowView.h"
#include "GMessDlg.h"
#include "LumoraSettings.h"
#include "LumoraTablesFixture.h"
#include "LumoraUserSkl.h"
#include "LumoraViewState.h"
#include "SelectSkladyFrm.h"
#include "UserConfigFrm.h"

using namespace apptest;
using appui::WhenModal;

namespace {

// Converts a UTF-8 literal into the QString the widgets compare against.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

using TRec = std::tuple<std::string, int64_t, std::string, std::string>;

// The action is reached through its tool button and a real mouse click, so a disabled action does
// nothing, as it would for a user.
void Click(QToolBar* bar, QAction* a) {
  auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

// The cell texts (UTF-8) of a grid's column named by its field.
std::vector<std::string> ColumnTexts(BFBrowser& g, const char* field) {
  std::vector<std::string> out;
  int col = -1;
  for (int c = 0; c < g.ColumnCount(); ++c)
    if (g.ColumnFieldName(c) == Cp(field)) col = c;
  if (col < 0) return out;
  for (int r = 0; r < g.RowCount(); ++r)
    out.push_back(plat::Cp1250ToUtf8(g.RowAt(r).Cells[static_cast<size_t>(col)].Text));
  return out;
}

// Each test starts over the same tables: four users in three configurations, five warehouses, and
// warehouse lists for two of the configurations.
class UserConfigTest : public AppTablesTest {
 protected:
  std::string browsDir;

  void SetUp() override {
    BuildPristup(PristupFile(), {{"Nováková", "a", "Default", "A", "A", 1},
                                 {"Dvořák", "b", "Prodejna", "A", "N", 0},
                                 {"Malý", "c", "Prodejna", "A", "N", 0},
                                 {"Chalupa", "d", "Sklad", "A", "N", 0}});
    BuildSkSezSkl(SklFile(),
                  {{1, "Hlavní sklad"}, {2, "Prodejna"}, {3, "Dílna"}, {4, "Sklad Brno"}, {5, "Expedice"}});
    // The stored name of warehouse 3 differs from its name in the warehouse table, so a refreshed
    // name can be seen. The record under agenda 002 must never be touched.
    BuildUserSkl(UserSklFile(), {{"Prodejna", 1, "001", "Hlavní sklad"},
                                 {"Prodejna", 3, "001", "stará dílna"},
                                 {"Prodejna", 2, "002", "jiná agenda"},
                                 {"Sklad", 4, "001", "Sklad Brno"}});
    Assign();
    std::filesystem::create_directories(dir.path() / "Prog" / "Brows");
    browsDir = programDir + "Brows\\";
    // Layouts are stored in "Default.INI" under the Brows folder for the Default settings.
    // TearDown clears this store again.
    ConfigureViewStores(kTabSetpVars, "Default", browsDir);
  }
  void TearDown() override {
    BFClose(BFTables({kTabUserSkl, kTabSkSezSkl, kTabPristup}));
    ConfigureViewStores(kTabSetpVars, "Default", "");
  }

  // Runs the dialog; act works in it while it is up and closes it with
  // "Zavřít" unless it did so itself.
  void RunDialog(const std::function<void(TUserConfigForm&)>& act) {
    // Execute blocks while the dialog is modal. WhenModal runs act inside that loop, and the
    // dialog is closed through the toolbar afterwards, so Execute returns.
    TUserConfigForm form;
    bool ran = false;
    WhenModal([&](QWidget*) {
      act(form);
      ran = true;
      if (form.isVisible()) Click(form.TBToolbar1, form.AcZavrit);
    });
    form.Execute(cfg.AgendaCode());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(form.isVisible());
  }

  // Moves the users grid to the user, by Down and Up keys as a user would.
  static void SelectUser(TUserConfigForm& form, const char* name) {
    BFBrowser& g = form.BrowserUsers->Browser();
    const std::vector<std::string> names = ColumnTexts(g, "Jmeno");
    const auto at = std::find(names.begin(), names.end(), name);
    ASSERT_NE(at, names.end()) << name;
    const int target = static_cast<int>(at - names.begin());
    form.BrowserUsers->setFocus();
    while (g.Row() < target) QTest::keyClick(form.BrowserUsers, Qt::Key_Down);
    while (g.Row() > target) QTest::keyClick(form.BrowserUsers, Qt::Key_Up);
  }
  // The numbers are sorted as text, which keeps the single-digit warehouse numbers in numeric
  // order.
  static std::vector<std::string> ShownWarehouses(TUserConfigForm& form) {
    std::vector<std::string> s = ColumnTexts(form.BrowserSklady->Browser(), "Sklad");
    std::sort(s.begin(), s.end());
    return s;
  }

  // "Přidat sklady" with act working in the picker; it confirms or cancels.
  static void AddThroughPicker(TUserConfigForm& form, const std::function<void(TSelectSkladyForm&)>& act) {
    bool ran = false;
    WhenModal(
        [&](QWidget* w) {
          auto* picker = qobject_cast<TSelectSkladyForm*>(w);
          ASSERT_NE(picker, nullptr);
          act(*picker);
          ran = true;
          if (picker->isVisible()) picker->reject();
        },
        &form);
    Click(form.TBToolbar1, form.AcPridatSklady);
    EXPECT_TRUE(ran);
  }
  // Marks the picker's rows (by Down and Insert) and confirms with "Ok".
  static std::vector<std::string> MarkAndConfirm(TSelectSkladyForm& picker, std::vector<int> rows) {
    BFBrowser& g = picker.BrowserSklady->Browser();
    std::vector<std::string> numbers;
    const std::vector<std::string> all = ColumnTexts(g, "Číslo");
    picker.BrowserSklady->setFocus();
    for (int r : rows) {
      while (g.Row() < r) QTest::keyClick(picker.BrowserSklady, Qt::Key_Down);
      QTest::keyClick(picker.BrowserSklady, Qt::Key_Insert);
      numbers.push_back(all[static_cast<size_t>(r)]);
    }
    EXPECT_EQ(g.MarkedRecords().size(), rows.size());
    EXPECT_TRUE(picker.AcOk->isEnabled());
    Click(picker.TBToolbar, picker.AcOk);
    return numbers;
  }

  // The records of "UserSkl" as (configuration, warehouse, agenda, name), sorted.
  std::vector<TRec> Records() {
    // The records are sorted, so the comparisons do not depend on the table's order.
    std::vector<TRec> out = apptest::UserSklRows();
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(UserConfigTest, LaysOutTheDialogAndItsGrids) {
  RunDialog([&](TUserConfigForm& form) {
    EXPECT_EQ(form.windowTitle(), U("Nastavení skladů uživatelů"));
    EXPECT_EQ(form.TBToolbar1->windowTitle(), U("Standardní funkce I."));
    std::vector<QString> items;
    for (QAction* a : form.TBToolbar1->actions()) items.push_back(a->isSeparator() ? "|" : a->text());
    EXPECT_EQ(items, (std::vector<QString>{U("&Zavřít"), "|", U("&Přidat sklady"), U("&Smazat sklady")}));
    EXPECT_EQ(form.AcPridatSklady->shortcut(), QKeySequence(Qt::ALT | Qt::Key_P));
    EXPECT_EQ(form.LabelUsers->text(), U("Uživatelé"));
    EXPECT_TRUE(form.LabelUsers->font().bold());
    EXPECT_EQ(form.LabelSklady->text(), U("Sklady uživatele"));
    EXPECT_EQ(form.PanelUsers->width(), 255);

    BFBrowser& users = form.BrowserUsers->Browser();
    EXPECT_FALSE(users.EnabledMarked);
    EXPECT_FALSE(users.EnabledIndex);
    EXPECT_EQ(users.RowCount(), 4);
    ASSERT_EQ(users.ColumnCount(), 2);
    BFBrowser& sklady = form.BrowserSklady->Browser();
    EXPECT_TRUE(sklady.EnabledMarked);
    EXPECT_FALSE(sklady.EnabledIndex);
    ASSERT_EQ(sklady.ColumnCount(), 2);
    // The open configuration's warehouse table is ordered by warehouse name, which is why the
    // deletion test expects "Hlavní sklad" before "stará dílna".
    EXPECT_EQ(BFGetIdx(kTabUserSkl), IndexByFields(kTabUserSkl, {fld::kNazevSkl}));
    std::map<std::string, std::pair<std::string, int>> cols;  // field -> caption, width
    for (BFBrowser* g : {&users, &sklady})
      for (int c = 0; c < g->ColumnCount(); ++c)
        cols[g->ColumnFieldName(c)] = {plat::Cp1250ToUtf8(g->ColumnCaption(c)), g->ColumnWidth(c)};
    EXPECT_EQ(cols["Jmeno"], std::make_pair(std::string("Jméno"), 160));
    EXPECT_EQ(cols["KonfigName"].first, "Konfigurace");
    EXPECT_EQ(cols["Sklad"], std::make_pair(std::string("Č.skladu"), 65));
    EXPECT_EQ(cols["NazevSkl"], std::make_pair(std::string("Název skladu"), 247));
    EXPECT_EQ(users.IndexEntries().size(), 2u);
    EXPECT_EQ(sklady.IndexEntries().size(), 1u);
  });
}

// Rows 1 to 3 of the picker are warehouses 2, 3 and 4. Warehouse 3 is already in the list, so only
// its name is taken from the warehouse table. The agenda-002 record of warehouse 2 stays beside
// the new one.
TEST_F(UserConfigTest, MarkingThreeRowsAddsThreeWarehousesAndRefreshesExistingNames) {
  std::vector<std::string> marked;
  RunDialog([&](TUserConfigForm& form) {
    SelectUser(form, "Dvořák");
    EXPECT_EQ(ShownWarehouses(form), (std::vector<std::string>{"1", "3"}));
    AddThroughPicker(form, [&](TSelectSkladyForm& picker) {
      EXPECT_EQ(picker.windowTitle(), U("Vyberte sklady uživatele"));
      EXPECT_EQ(ColumnTexts(picker.BrowserSklady->Browser(), "Číslo").size(), 5u);
      marked = MarkAndConfirm(picker, {1, 2, 3});
    });
    EXPECT_EQ(ShownWarehouses(form), (std::vector<std::string>{"1", "2", "3", "4"}));
  });
  EXPECT_EQ(marked, (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(Records(), (std::vector<TRec>{{"Prodejna", 1, "001", "Hlavní sklad"},
                                          {"Prodejna", 2, "001", "Prodejna"},
                                          {"Prodejna", 2, "002", "jiná agenda"},  // another agenda
                                          {"Prodejna", 3, "001", "Dílna"},        // only its name refreshed
                                          {"Prodejna", 4, "001", "Sklad Brno"},
                                          {"Sklad", 4, "001", "Sklad Brno"}}));
}

// With nothing marked, Ctrl+End makes the last warehouse, 5, current, and "Ok" adds just that one.
// The second picker marks a row but closes with "Zpět", so nothing is added: 4 records plus 1
// gives 5.
TEST_F(UserConfigTest, NoMarkedRowAddsTheCurrentOneAndZpetAddsNothing) {
  RunDialog([&](TUserConfigForm& form) {
    SelectUser(form, "Chalupa");
    AddThroughPicker(form, [&](TSelectSkladyForm& picker) {
      picker.BrowserSklady->setFocus();
      QTest::keyClick(picker.BrowserSklady, Qt::Key_End, Qt::ControlModifier);
      Click(picker.TBToolbar, picker.AcOk);
    });
    AddThroughPicker(form, [&](TSelectSkladyForm& picker) {
      picker.BrowserSklady->setFocus();
      QTest::keyClick(picker.BrowserSklady, Qt::Key_Insert);
      Click(picker.TBToolbar, picker.AcZpet);
    });
    EXPECT_EQ(ShownWarehouses(form), (std::vector<std::string>{"4", "5"}));
  });
  const std::vector<TRec> recs = Records();
  EXPECT_EQ(std::count(recs.begin(), recs.end(), TRec{"Sklad", 5, "001", "Expedice"}), 1);
  EXPECT_EQ(recs.size(), 5u);
}

TEST_F(UserConfigTest, DeletingAsksFirstAndTakesTheCurrentRowWhenNoneIsMarked) {
  // Deleting shows a confirmation. The handler checks its text and caption and presses the given
  // button.
  auto answer = [&](TUserConfigForm& form, TMsgButton button) {
    QString text, caption;
    WhenModal(
        [&](QWidget* w) {
          auto* dlg = qobject_cast<TVexMessageDlg*>(w);
          ASSERT_NE(dlg, nullptr);
          text = dlg->Text();
          caption = dlg->windowTitle();
          QTest::mouseClick(dlg->Button(button), Qt::LeftButton);
        },
        &form);
    Click(form.TBToolbar1, form.AcSmazatSklady);
    EXPECT_EQ(text, U("Opravdu si přejete vymazat označené sklady?"));
    EXPECT_EQ(caption, U("Potvrďte"));
  };
  RunDialog([&](TUserConfigForm& form) {
    SelectUser(form, "Dvořák");
    BFBrowser& sklady = form.BrowserSklady->Browser();
    ASSERT_EQ(sklady.RowCount(), 2);
    // Answering No leaves both rows in place.
    answer(form, BtnNo);
    EXPECT_EQ(sklady.RowCount(), 2);
    // By name: "Hlavní sklad" (1) before "stará dílna" (3); the second is current.
    form.BrowserSklady->setFocus();
    QTest::keyClick(form.BrowserSklady, Qt::Key_Down);
    ASSERT_EQ(sklady.Row(), 1);
    answer(form, BtnYes);
    EXPECT_EQ(ShownWarehouses(form), (std::vector<std::string>{"1"}));
  });
  EXPECT_EQ(Records(), (std::vector<TRec>{{"Prodejna", 1, "001", "Hlavní sklad"},
                                          {"Prodejna", 2, "002", "jiná agenda"},
                                          {"Sklad", 4, "001", "Sklad Brno"}}));

  // Marked rows go all together, whichever row is current.
  RunDialog([&](TUserConfigForm& form) {
    SelectUser(form, "Chalupa");
    AddThroughPicker(form, [&](TSelectSkladyForm& picker) { MarkAndConfirm(picker, {0, 1, 4}); });
    EXPECT_EQ(ShownWarehouses(form), (std::vector<std::string>{"1", "2", "4", "5"}));
    form.BrowserSklady->setFocus();
    QTest::keyClick(form.BrowserSklady, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i) {
      QTest::keyClick(form.BrowserSklady, Qt::Key_Insert);
      QTest::keyClick(form.BrowserSklady, Qt::Key_Down);
    }
    EXPECT_EQ(form.BrowserSklady->Browser().MarkedRecords().size(), 3u);
    answer(form, BtnYes);
    EXPECT_EQ(form.BrowserSklady->Browser().RowCount(), 1);
    EXPECT_TRUE(form.BrowserSklady->Browser().MarkedRecords().empty());
  });
  EXPECT_EQ(Records().size(), 3u);
}

// Two users share the Prodejna configuration, so a warehouse added while one of them is selected
// shows for the other. The Default configuration shows nothing.
TEST_F(UserConfigTest, UsersSharingAConfigurationSeeOneList) {
  RunDialog([&](TUserConfigForm& form) {
    SelectUser(form, "Malý");
    EXPECT_EQ(ShownWarehouses(form), (std::vector<std::string>{"1", "3"}));
    AddThroughPicker(form, [&](TSelectSkladyForm& picker) { MarkAndConfirm(picker, {4}); });
    SelectUser(form, "Nováková");
    EXPECT_TRUE(ShownWarehouses(form).empty());
    SelectUser(form, "Dvořák");
    EXPECT_EQ(ShownWarehouses(form), (std::vector<std::string>{"1", "3", "5"}));
  });
}

// Placement, panel width, the current user and the grid layout are written when the dialog closes
// and applied at the next opening.
TEST_F(UserConfigTest, PlacementPanelWidthAndGridLayoutSurviveReopening) {
  RunDialog([&](TUserConfigForm& form) {
    form.move(30, 40);
    form.resize(700, 520);
    form.Splitter1->setSizes({300, 400});
    SelectUser(form, "Chalupa");
    form.BrowserSklady->Browser().SizeColumn(1, 200);  // "Název skladu"
    form.BrowserSklady->Browser().ExchangeColumns(0, 1);
  });
  const std::string ini = browsDir + "Default.INI";
  // The width is written to the view store file, and the panel width is written to the settings
  // store.
  EXPECT_EQ(plat::IniRead(ini, "UserConfigForm", "Width"), "700");
  {
    // The section object keeps "UserConfigForm" selected for the read while it lives.
    TSettingsSection sec(SettingsStore(), "UserConfigForm");
    EXPECT_EQ(SettingsStore().GetInt("PanelUsers_Width", 0), 300);
  }
  RunDialog([&](TUserConfigForm& form) {
    EXPECT_EQ(form.geometry().size(), QSize(700, 520));
    EXPECT_EQ(form.pos(), QPoint(30, 40));
    EXPECT_EQ(form.PanelUsers->width(), 300);
    BFBrowser& users = form.BrowserUsers->Browser();
    EXPECT_EQ(ColumnTexts(users, "Jmeno")[static_cast<size_t>(users.Row())], "Chalupa");
    EXPECT_EQ(ShownWarehouses(form), (std::vector<std::string>{"4"}));
    BFBrowser& sklady = form.BrowserSklady->Browser();
    EXPECT_EQ(sklady.ColumnFieldName(0), "NazevSkl");
    EXPECT_EQ(sklady.ColumnWidth(0), 200);
  });
}

TEST_F(UserConfigTest, PickerOkNeedsRowsAndKeepsItsPlacementWhenConfirmed) {
  // Handle 60 is a table with no records. With no rows, the picker's "Ok" stays disabled, and
  // "Zpět" leaves the caller's result unchanged.
  ASSERT_EQ(BFAssign(60, programDir + "Prazdny", DefineSkSezSklForTest), 0);
  ASSERT_EQ(BFOpen(60), 0);
  std::vector<int32_t> result{7};
  WhenModal([&](QWidget* w) {
    auto* picker = qobject_cast<TSelectSkladyForm*>(w);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->size(), QSize(367, 314));
    EXPECT_EQ(picker->minimumSize(), QSize(350, 250));
    EXPECT_FALSE(picker->AcOk->isEnabled());
    picker->AcOk->trigger();  // refused
    EXPECT_TRUE(picker->isVisible());
    picker->AcZpet->trigger();
  });
  EXPECT_FALSE(PickWarehouses(nullptr, 60, result));
  EXPECT_EQ(result, std::vector<int32_t>{7});
  BFClose(60);
  EXPECT_TRUE(plat::IniKeys(browsDir + "Default.INI", "SelectSkladyForm").empty());  // cancelled: not kept
  EXPECT_FALSE(plat::IniKeys(browsDir + "Default.INI", "BrowserSklady2").empty());   // the grid always

  // Marking row 3 picks warehouse 4, and a confirmed pick stores the picker's position.
  ASSERT_EQ(BFOpen(kTabSkSezSkl), 0);
  WhenModal([&](QWidget* w) {
    auto* picker = qobject_cast<TSelectSkladyForm*>(w);
    ASSERT_NE(picker, nullptr);
    picker->move(50, 60);
    MarkAndConfirm(*picker, {3});
  });
  EXPECT_TRUE(PickWarehouses(nullptr, kTabSkSezSkl, result));
  EXPECT_EQ(result, std::vector<int32_t>{4});
  EXPECT_EQ(plat::IniRead(browsDir + "Default.INI", "SelectSkladyForm", "Left"), "50");
  BFClose(kTabSkSezSkl);
}

// Settings holding text where a number belongs (left by another tool): a
// grid's record number reaches the caller as the store's conversion error,
// and the grids saved on the way out replace it; the panel width keeps the
// current width. Either way the next opening works.
TEST_F(UserConfigTest, DamagedSettingsRaiseOnceOrFallBack) {
  // Writes one settings record directly, with text where a number belongs. The form's section is
  // typed "I", and every other section "L".
  auto raw = [&](const char* section, const char* name, const char* text) {
    ASSERT_EQ(BFOpen(kTabSetpVars), 0);
    BFClearBuffer(kTabSetpVars);
    FieldByName(kTabSetpVars, "SetupVarsU").SetString("Default");
    FieldByName(kTabSetpVars, "Sekce").SetString(section);
    FieldByName(kTabSetpVars, "Prom").SetString(name);
    FieldByName(kTabSetpVars, "Typ").SetString(section == std::string("UserConfigForm") ? "I" : "L");
    FieldByName(kTabSetpVars, "Str").SetString(text);
    ASSERT_GE(BFAppend(kTabSetpVars), 0);
    BFClose(kTabSetpVars);
  };
  raw("BrowserUsers", "ActRecNo", "x1");
  raw("UserConfigForm", "PanelUsers_Width", "wide");
  {
    TUserConfigForm form;
    // The text record number raises ESettingConvert out of Execute, and the dialog does not stay
    // visible.
    EXPECT_THROW(form.Execute(cfg.AgendaCode()), ESettingConvert);
    EXPECT_FALSE(form.isVisible());
  }
  // The next opening works: the users grid is filled, the panel keeps its current width of 255,
  // and that width is what is stored on close.
  RunDialog([&](TUserConfigForm& form) {
    EXPECT_EQ(form.BrowserUsers->Browser().RowCount(), 4);
    EXPECT_EQ(form.PanelUsers->width(), 255);
  });
  TSettingsSection sec(SettingsStore(), "UserConfigForm");
  EXPECT_EQ(SettingsStore().GetInt("PanelUsers_Width", 0), 255);
}

TEST_F(UserConfigTest, TablesThatCannotBeOpenedRaise) {
  // The access table is closed and both spellings of its data file are removed, so opening it
  // fails.
  BFClose(BFTables({kTabPristup}));
  std::filesystem::remove(dir.path() / "Data" / "Pristup.dat");
  std::filesystem::remove(dir.path() / "Data" / "Pristup.DAT");
  TUserConfigForm form;
  try {
    form.Execute(cfg.AgendaCode());
    ADD_FAILURE() << "no exception";
  } catch (const EAppError& e) {
    // The failure reaches the caller as EAppError carrying the message for an access table that
    // cannot be opened.
    EXPECT_EQ(std::string(e.what()), kMsgCannotOpenAccess);
  }
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
