// The monitor of this build's edition starts offscreen on logs written by
// both editions of the service, shows their rows with the right success and
// failure, and shows only the texts of its edition's table, none of them cut.
#include <filesystem>

#include <QDialog>
#include <QTest>

#include "../monitor_ui/window_fixture.h"
#include "edition_texts.h"
#include "monitor/model/texts.h"

using editions_test::CutTexts;
using editions_test::ShownTexts;
using editions_test::TableTexts;

namespace monitortest {
namespace {

class EditionMonitorTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    for (const auto& file : std::filesystem::directory_iterator(EDITION_LOGS_DIR)) {
      if (file.path().extension() != ".txt") continue;
      std::filesystem::copy_file(file.path(), std::filesystem::path(platform::PathFromWide(logs)) / file.path().filename());
    }
    for (const auto& entry : quessel::TextEntries(quessel::Texts())) table_.Add(entry.second);
  }

  // The profile whose operations tab carries `name`, -1 when none does.
  int ProfileNamed(const QString& name) const {
    for (int tab = 1; tab < window->Tabs()->count(); tab += 2) {
      if (window->Tabs()->tabText(tab).startsWith(name + QLatin1Char(' '))) return tab / 2;
    }
    return -1;
  }

  void ExpectOwnTexts(QWidget& shown, const char* name) {
    for (const QString& text : ShownTexts(shown)) {
      // The profiles' names: alone (the record viewer) or before a tab's suffix.
      const bool named = text.startsWith(QStringLiteral("english")) || text.startsWith(QStringLiteral("russian"));
      if (named && text.size() == 7) continue;
      EXPECT_TRUE(table_.Holds(named ? text.mid(7) : text)) << name << " shows \"" << text.toStdString() << "\"";
    }
    for (const QString& text : CutTexts(shown)) ADD_FAILURE() << name << " cuts \"" << text.toStdString() << "\"";
  }

  TableTexts table_;
};

// The fixture logs are the service's own records of one day, written by its
// English and by its Russian edition: start, a success, a failure with a
// stack of two lines, a success whose message holds " | ", stop.
TEST_F(EditionMonitorTest, ShowsTheRowsOfLogsWrittenByBothServiceEditions) {
  Open();
  ASSERT_EQ(window->Tabs()->count(), 5);
  EXPECT_EQ(window->Tabs()->tabText(0), uikit::ToQString(quessel::kMonitorTab));
  for (const char* name : {"english", "russian"}) {
    SCOPED_TRACE(name);
    const int profile = ProfileNamed(QString::fromLatin1(name));
    ASSERT_GE(profile, 0);
    QTableView* ops = OpsList(profile);
    ASSERT_TRUE(WaitForRows(ops, 5));
    ASSERT_TRUE(WaitForRows(ErrorsList(profile), 3));
    const uint32_t icons[] = {0, 0, 1, 0, 0};  // new: succeeded 0, failed 1
    for (int row = 0; row < 5; ++row) {
      EXPECT_EQ(IconOf(ops, row), icons[row]) << row;
      EXPECT_EQ(TextOf(ops, row, 2), QString::fromLatin1(name)) << row;
    }
    EXPECT_EQ(TextOf(ops, 2, 1), QStringLiteral("09:00:09 13/12/2026"));
    EXPECT_EQ(TextOf(ops, 3, 3), QStringLiteral("File 'plan.doc' moved into the error folder | again"));
    EXPECT_TRUE(TextOf(ErrorsList(profile), 1, 2).endsWith(QStringLiteral("ostl: no key")));
  }
  // A new failure in each log: both lamps call for attention.
  EXPECT_EQ(alerts.sounds, 2);
}

TEST_F(EditionMonitorTest, MainWindowAndDialogsShowTheEditionsTexts) {
  quessel::CQuesselDlg& w = Open();
  ASSERT_TRUE(WaitForRows(OpsList(0), 5));
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.windowTitle(), uikit::ToQString(quessel::kTitle));
  for (int tab = 0; tab < w.Tabs()->count(); ++tab) {
    w.Tabs()->setCurrentIndex(tab);
    ExpectOwnTexts(w, "the main window");
  }
  int looked = 0;
  auto look = [&](const char* name) {
    dialogs.scripts.push_back([this, &looked, name](QDialog& dialog) {
      ++looked;
      ExpectOwnTexts(dialog, name);
    });
  };
  look("the record viewer");
  w.OnShowRecord(0, 0);
  look("the settings");
  w.Action(quessel::kCmdConfigurations)->trigger();
  look("the about box");
  w.Action(quessel::kCmdAbout)->trigger();
  EXPECT_EQ(looked, 3);
  EXPECT_EQ(dialogs.unscripted, 0);
}

}  // namespace
}  // namespace monitortest
