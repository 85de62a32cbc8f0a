// The monitor's main window, driven through its real widgets on logs the
// service's own writer wrote, with the real poller thread.
#include "monitor/ui/main_window.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "monitor/model/texts.h"
#include "monitor/ui/page_model.h"
#include "monitor/ui/read_operation.h"
#include "monitor/ui/ui_common.h"
#include "window_fixture.h"

using quessel::ErrorIcon;
using quessel::LampIcon;
using quessel::OperationIcon;
using quessel::Q;

namespace {

constexpr uint32_t Index(OperationIcon icon) { return static_cast<uint32_t>(icon); }
constexpr uint32_t Index(ErrorIcon icon) { return static_cast<uint32_t>(icon); }
constexpr uint32_t Index(LampIcon icon) { return static_cast<uint32_t>(icon); }

class QuesselWindowTest : public monitortest::WindowTest {
 protected:
  // The profile "main" of four operations after its start: 09:00:01 succeeded,
  // :02 failed, :03 succeeded, :04 failed (each failure also in the errors log).
  void FourOperations() {
    ServiceStart(L"main", 9, 0, 0);
    Operation(L"main", 9, 0, 1, true, L"Rule 1 (hash): file 'a.txt' (size: 12) hashed (size: 40).");
    Operation(L"main", 9, 0, 2, false, L"Rule 1 (hash): file 'b.txt' not hashed.");
    Operation(L"main", 9, 0, 3, true, L"Rule 2 (move): file 'c.txt' moved.");
    Operation(L"main", 9, 0, 4, false, L"Rule 2 (move): file 'd.txt' not moved.");
  }
};

TEST_F(QuesselWindowTest, StartShowsTitleMenuTabsAndRowsWithEveryIconKind) {
  FourOperations();
  ServiceStart(L"north sales", 9, 1, 0);
  // An acknowledged range over the first two operations and the first error.
  ASSERT_TRUE(quessel::StoreAcknowledgedTimes(
      L"main", {L"09:00:01 13/12/2026", L"09:00:02 13/12/2026", L"09:00:02 13/12/2026", L"09:00:02 13/12/2026"},
      Report()));

  quessel::CQuesselDlg& w = Open();
  EXPECT_EQ(w.windowTitle(), Q(quessel::kTitle));
  EXPECT_EQ(w.Action(quessel::kCmdConfigurations)->text(), QStringLiteral("Configurations"));
  EXPECT_EQ(w.Action(quessel::kCmdExit)->text(), QStringLiteral("Exit"));
  EXPECT_EQ(w.Action(quessel::kCmdAbout)->text(), QStringLiteral("About programm..."));
  EXPECT_EQ(qobject_cast<QPushButton*>(w.Control(2))->text(), QStringLiteral("Exit"));
  EXPECT_FALSE(w.Control(1)->isVisible());
  const QStringList tabs = {"Monitor", "main - operations", "main - errors", "north sales - operations",
                            "north sales - errors"};
  ASSERT_EQ(w.Tabs()->count(), tabs.size());
  for (int i = 0; i < tabs.size(); ++i) EXPECT_EQ(w.Tabs()->tabText(i), tabs[i]);
  EXPECT_EQ(w.Tabs()->currentIndex(), 0);
  EXPECT_EQ(Column(LampsList(), 2), QStringList({"main", "north sales"}));
  EXPECT_EQ(Title(LampsList(), 2), QStringLiteral("Profile: "));
  EXPECT_EQ(Title(OpsList(), 1), QStringLiteral("Date and time:"));
  EXPECT_EQ(Title(OpsList(), 3), QStringLiteral("Operation:"));
  EXPECT_EQ(Title(ErrorsList(), 2), QStringLiteral("Data:"));

  // The start record lies before the range and is not shown.
  ASSERT_TRUE(WaitForRows(OpsList(), 4));
  EXPECT_EQ(Column(OpsList(), 1), QStringList({"09:00:01 13/12/2026", "09:00:02 13/12/2026", "09:00:03 13/12/2026",
                                               "09:00:04 13/12/2026"}));
  EXPECT_EQ(Column(OpsList(), 2), QStringList({"main", "main", "main", "main"}));
  EXPECT_EQ(TextOf(OpsList(), 3, 3), QStringLiteral("Rule 2 (move): file 'd.txt' not moved."));
  const uint32_t icons[] = {Index(OperationIcon::OldSucceeded), Index(OperationIcon::OldFailed),
                            Index(OperationIcon::NewSucceeded), Index(OperationIcon::NewFailed)};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(IconOf(OpsList(), row), icons[row]) << row;
    EXPECT_FALSE(qvariant_cast<QIcon>(OpsList()->model()->index(row, 0).data(Qt::DecorationRole)).isNull());
  }
  ASSERT_TRUE(WaitForRows(ErrorsList(), 2));
  EXPECT_EQ(Column(ErrorsList(), 1), QStringList({"09:00:02 13/12/2026", "09:00:04 13/12/2026"}));
  EXPECT_EQ(IconOf(ErrorsList(), 0), Index(ErrorIcon::Old));
  EXPECT_EQ(IconOf(ErrorsList(), 1), Index(ErrorIcon::New));
  EXPECT_TRUE(TextOf(ErrorsList(), 0, 2).startsWith(QStringLiteral("Error 0x2 - ")));
  ASSERT_TRUE(WaitForRows(OpsList(1), 1));
  ASSERT_TRUE(WaitForRows(ErrorsList(1), 1));

  // The one new failure (the old one raises nothing): the red lamp, one sound, one alert.
  EXPECT_EQ(IconOf(LampsList(), 0, 0), Index(LampIcon::Off));
  EXPECT_EQ(IconOf(LampsList(), 0, 1), Index(LampIcon::RedLit));
  EXPECT_EQ(IconOf(LampsList(), 1, 0), Index(LampIcon::GreenLit));
  EXPECT_EQ(IconOf(LampsList(), 1, 1), Index(LampIcon::Off));
  EXPECT_EQ(alerts.sounds, 1);
  ASSERT_EQ(alerts.flashed.size(), 1u);
  EXPECT_EQ(alerts.flashed[0], static_cast<const void*>(&w));
  EXPECT_TRUE(shown.shown.empty());
}

TEST_F(QuesselWindowTest, ColumnWidthsFollowTheListWidth) {
  struct Case {
    int width;
    std::array<int, 4> operations;
    std::array<int, 3> errors;
    std::array<int, 3> lamps;
  };
  // 600: 20, 580*2/13 = 89, rest 491 -> 73.65 rounds to 74; lamps 20, 580/30 = 19.
  // 899: 29, 870*2/13 = 133, rest 737 -> 110.55 rounds to 111; lamps 29, 870/30 = 29.
  const Case cases[] = {
      {600, {20, 89, 74, 417}, {20, 89, 491}, {20, 19, 561}},
      {899, {29, 133, 111, 626}, {29, 133, 737}, {29, 29, 841}},
      {0, {0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(quessel::OperationsColumnWidths(c.width), c.operations);
    EXPECT_EQ(quessel::ErrorsColumnWidths(c.width), c.errors);
    EXPECT_EQ(quessel::LampsColumnWidths(c.width), c.lamps);
  }

  // The lists fill their width exactly, after a row and after a resize.
  FourOperations();
  quessel::CQuesselDlg& w = Open();
  ASSERT_TRUE(WaitForRows(OpsList(), 5));
  for (QSize size : {w.size(), w.size() + QSize(130, 70)}) {
    w.resize(size);
    w.Tabs()->setCurrentIndex(1);
    QApplication::processEvents();
    QTableView* list = OpsList();
    int sum = 0;
    for (int column = 0; column < 4; ++column) sum += list->columnWidth(column);
    EXPECT_EQ(sum, list->viewport()->width());
    EXPECT_EQ(list->columnWidth(0), list->viewport()->width() / 30);
  }
  // The window keeps its smallest size: 11 Exit buttons wide, 19 high, and two scroll bars.
  const QWidget* exit = w.Control(2);
  EXPECT_GE(w.minimumWidth(), 11 * exit->width());
  EXPECT_GE(w.minimumHeight(), 19 * exit->height());
}

TEST_F(QuesselWindowTest, NewFailureLightsRedClearAcknowledgesAndARestartShowsTheRowsOld) {
  ServiceStart(L"main", 9, 0, 0);
  Operation(L"main", 9, 0, 1, true, L"first");
  quessel::CQuesselDlg& w = Open();
  ASSERT_TRUE(WaitForRows(OpsList(), 2));
  EXPECT_EQ(alerts.sounds, 0);
  EXPECT_EQ(IconOf(LampsList(), 0, 0), Index(LampIcon::GreenLit));

  // Failures written while the monitor runs come with the next polls: one
  // sound and one alert each.
  Operation(L"main", 9, 0, 5, false, L"second");
  Operation(L"main", 9, 0, 6, false, L"third");
  ASSERT_TRUE(WaitForRows(OpsList(), 4));
  EXPECT_EQ(IconOf(OpsList(), 2), Index(OperationIcon::NewFailed));
  EXPECT_EQ(IconOf(OpsList(), 3), Index(OperationIcon::NewFailed));
  EXPECT_EQ(IconOf(LampsList(), 0, 1), Index(LampIcon::RedLit));
  EXPECT_EQ(alerts.sounds, 2);
  EXPECT_EQ(alerts.flashed.size(), 2u);
  ASSERT_TRUE(WaitForRows(ErrorsList(), 3));

  // Clear with the profile's lamp row selected.
  LampsList()->topLevelItem(0)->setSelected(true);
  QTest::mouseClick(qobject_cast<QPushButton*>(w.Lights()->ClearButton()), Qt::LeftButton);
  EXPECT_EQ(IconOf(LampsList(), 0, 0), Index(LampIcon::GreenLit));
  EXPECT_EQ(IconOf(LampsList(), 0, 1), Index(LampIcon::Off));
  ASSERT_EQ(OpsList()->model()->rowCount(), 4);
  EXPECT_EQ(IconOf(OpsList(), 0), Index(OperationIcon::OldSucceeded));
  EXPECT_EQ(IconOf(OpsList(), 3), Index(OperationIcon::OldFailed));
  EXPECT_EQ(IconOf(ErrorsList(), 2), Index(ErrorIcon::Old));
  quessel::AcknowledgedTimes stored;
  ASSERT_TRUE(Stored(L"main", stored));
  EXPECT_EQ(stored.firstOper, L"09:00:00 13/12/2026");
  EXPECT_EQ(stored.lastOper, L"09:00:06 13/12/2026");
  EXPECT_EQ(stored.firstError, L"09:00:00 13/12/2026");
  EXPECT_EQ(stored.lastError, L"09:00:06 13/12/2026");

  // A later record and a restart: the acknowledged rows old, the new one new, the lamps green.
  Operation(L"main", 9, 0, 7, true, L"fourth");
  window.reset();
  Open();
  ASSERT_TRUE(WaitForRows(OpsList(), 5));
  EXPECT_EQ(Column(OpsList(), 3), QStringList({Q(kLogServiceStart), "first", "second", "third", "fourth"}));
  const uint32_t icons[] = {Index(OperationIcon::OldSucceeded), Index(OperationIcon::OldSucceeded),
                            Index(OperationIcon::OldFailed), Index(OperationIcon::OldFailed),
                            Index(OperationIcon::NewSucceeded)};
  for (int row = 0; row < 5; ++row) EXPECT_EQ(IconOf(OpsList(), row), icons[row]) << row;
  EXPECT_EQ(IconOf(LampsList(), 0, 0), Index(LampIcon::GreenLit));
  EXPECT_EQ(alerts.sounds, 2);
  EXPECT_TRUE(shown.shown.empty());
}

TEST_F(QuesselWindowTest, DoubleClicksOpenTabsViewerAndJumpToTheErrorRecord) {
  FourOperations();
  quessel::CQuesselDlg& w = Open();
  ASSERT_TRUE(WaitForRows(OpsList(), 5));
  ASSERT_TRUE(WaitForRows(ErrorsList(), 3));

  // A lamp: column 0 opens the operations tab, column 1 the errors tab, the name nothing.
  struct LampCase {
    int column;
    int tab;
  };
  for (LampCase c : {LampCase{2, 0}, LampCase{1, 2}, LampCase{0, 1}}) {
    w.Tabs()->setCurrentIndex(0);
    QApplication::processEvents();
    DoubleClick(LampsList(), 0, c.column);
    EXPECT_EQ(w.Tabs()->currentIndex(), c.tab) << c.column;
  }

  // Right double-click on the failure of 09:00:04: its errors record, selected.
  DoubleClick(OpsList(), 4, 1, Qt::RightButton);
  EXPECT_EQ(w.Tabs()->currentIndex(), 2);
  EXPECT_EQ(SelectedRows(ErrorsList()), std::vector<int>{2});
  // On a success, which has no errors record of its time, nothing happens.
  w.Tabs()->setCurrentIndex(1);
  QApplication::processEvents();
  DoubleClick(OpsList(), 3, 1, Qt::RightButton);
  EXPECT_EQ(w.Tabs()->currentIndex(), 1);

  // A double-click opens the viewer on the row; Up on the first row and
  // Down on the last do nothing; stepping moves the page's selection.
  dialogs.scripts.push_back([&](QDialog& dialog) {
    auto& viewer = dynamic_cast<quessel::ReadOperation&>(dialog);
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Extended information"));
    EXPECT_EQ(viewer.findChild<QLabel*>(QStringLiteral("1009"))->text(), QStringLiteral("main"));
    EXPECT_EQ(viewer.findChild<QLabel*>(QStringLiteral("1020"))->text(), QStringLiteral("Date and time:"));
    EXPECT_EQ(viewer.findChild<QPushButton*>(QStringLiteral("2"))->text(), QStringLiteral("Exit"));
    EXPECT_EQ(viewer.Position(), 2);
    EXPECT_EQ(viewer.TimeText(), QStringLiteral("09:00:01 13/12/2026"));
    EXPECT_EQ(viewer.RecordText(), QStringLiteral("Rule 1 (hash): file 'a.txt' (size: 12)\nhashed (size: 40)."));
    auto* up = viewer.findChild<QToolButton*>(QStringLiteral("1024"));
    auto* down = viewer.findChild<QToolButton*>(QStringLiteral("1025"));
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(viewer.Position(), 1);
    EXPECT_EQ(viewer.RecordText(), Q(kLogServiceStart));
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(viewer.Position(), 1);
    for (int i = 0; i < 5; ++i) QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(viewer.Position(), 5);
    EXPECT_EQ(viewer.TimeText(), QStringLiteral("09:00:04 13/12/2026"));
    QTest::mouseClick(viewer.findChild<QPushButton*>(QStringLiteral("2")), Qt::LeftButton);
  });
  DoubleClick(OpsList(), 1, 3);
  ASSERT_EQ(dialogs.ran, std::vector<QString>({"ReadOperation"}));
  EXPECT_EQ(SelectedRows(OpsList()), std::vector<int>{4});

  // An errors record, broken after its full stops.
  w.Tabs()->setCurrentIndex(2);
  QApplication::processEvents();
  dialogs.scripts.push_back([&](QDialog& dialog) {
    auto& viewer = dynamic_cast<quessel::ReadOperation&>(dialog);
    EXPECT_EQ(viewer.TimeText(), QStringLiteral("09:00:02 13/12/2026"));
    const QString text = viewer.RecordText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Error 0x2 - "))) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1Char('\n')), TextOf(ErrorsList(), 1, 2).count(QStringLiteral(". ")));
    EXPECT_FALSE(text.contains(QStringLiteral(". ")));
  });
  DoubleClick(ErrorsList(), 1, 2);
  EXPECT_EQ(dialogs.ran.size(), 2);
  EXPECT_EQ(dialogs.unscripted, 0);
}

TEST_F(QuesselWindowTest, KeysMoveFromRowToRowOfAPage) {
  FourOperations();
  quessel::CQuesselDlg& w = Open();
  ASSERT_TRUE(WaitForRows(OpsList(), 5));
  w.Tabs()->setCurrentIndex(1);
  QApplication::processEvents();
  // A click on the text of the third row; the keys then go row by row, the
  // way a list of records goes, whichever cell was clicked.
  QTest::mouseClick(OpsList()->viewport(), Qt::LeftButton, {},
                    OpsList()->visualRect(OpsList()->model()->index(2, 3)).center());
  struct Step {
    Qt::Key key;
    int row;
  };
  for (Step step : {Step{Qt::Key_Home, 0}, Step{Qt::Key_Down, 1}, Step{Qt::Key_End, 4}, Step{Qt::Key_Left, 4},
                    Step{Qt::Key_Up, 3}, Step{Qt::Key_Right, 3}, Step{Qt::Key_Home, 0}}) {
    QTest::keyClick(OpsList(), step.key);
    EXPECT_EQ(SelectedRows(OpsList()), std::vector<int>{step.row}) << step.key;
  }
}

TEST_F(QuesselWindowTest, APageOfManyRowsKeepsEachRecordOnceAndTheViewerReadsItBack) {
  // A busy hour: the start record, then 3000 operations in the service's
  // form, one in 50 failed, appended to the log at once.
  constexpr int kRecords = 3000;
  ServiceStart(L"main", 7, 0, 0);
  size_t bytes = std::string("07:00:00 13/12/2026main").size() + Q(kLogServiceStart).toUtf8().size();
  std::string lines;
  for (int i = 0; i < kRecords; ++i) {
    char time[32], message[160];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d 13/12/2026", 8 + i / 3600, i / 60 % 60, i % 60);
    std::snprintf(message, sizeof message,
                  "Rule 4 ('to Base64'). Base64 encode file /data/in/f%05d.dat (size: 4096) into file "
                  "/data/out/f%05d.dat.b64 (size: 5548)",
                  i, i);
    lines += logtest::OpsLine(time, "main", i % 50 != 49, message);
    bytes += std::strlen(time) + std::strlen("main") + std::strlen(message);
  }
  Append(L"2026.12.13 main.txt", lines);

  quessel::CQuesselDlg& w = Open();
  ASSERT_TRUE(WaitForRows(OpsList(), kRecords + 1));
  // The list is a view over the page's own rows, and the page holds the
  // bytes of every record's time, profile and text exactly once.
  EXPECT_NE(dynamic_cast<const quessel::PageModel*>(OpsList()->model()), nullptr);
  const quessel::OperationRows& rows = w.Views()[0].operations.rows;
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRecords + 1));
  EXPECT_EQ(rows.TextBytes(), bytes);
  EXPECT_EQ(TextOf(OpsList(), kRecords, 1), QStringLiteral("08:49:59 13/12/2026"));
  EXPECT_EQ(IconOf(OpsList(), kRecords), Index(OperationIcon::NewFailed));
  EXPECT_EQ(alerts.sounds, kRecords / 50);

  // The viewer reads a record far down back whole, and steps on to the next.
  w.Tabs()->setCurrentIndex(1);
  OpsList()->setCurrentIndex(OpsList()->model()->index(2500, 0));
  dialogs.scripts.push_back([&](QDialog& dialog) {
    auto& viewer = dynamic_cast<quessel::ReadOperation&>(dialog);
    EXPECT_EQ(viewer.Position(), 2501);
    EXPECT_EQ(viewer.TimeText(), QStringLiteral("08:41:39 13/12/2026"));
    EXPECT_EQ(viewer.RecordText(), QStringLiteral("Rule 4 ('to Base64')\nBase64 encode file /data/in/f02499.dat "
                                                  "(size: 4096)\ninto file /data/out/f02499.dat.b64 (size: 5548)"));
    QTest::mouseClick(viewer.findChild<QToolButton*>(QStringLiteral("1025")), Qt::LeftButton);
    EXPECT_EQ(viewer.Position(), 2502);
    EXPECT_EQ(viewer.TimeText(), QStringLiteral("08:41:40 13/12/2026"));
    EXPECT_TRUE(viewer.RecordText().contains(QStringLiteral("f02500.dat.b64")));
  });
  w.OnShowRecord(0, 0);
  EXPECT_EQ(dialogs.ran.size(), 1u);
  EXPECT_EQ(SelectedRows(OpsList()), std::vector<int>{2501});
  EXPECT_TRUE(shown.shown.empty());
}

TEST_F(QuesselWindowTest, AnErrorsRecordGoingOnInALaterPollGrowsItsShownRow) {
  ServiceStart(L"main", 9, 0, 0);
  quessel::CQuesselDlg& w = Open();
  w.Tabs()->setCurrentIndex(2);
  ASSERT_TRUE(WaitForRows(ErrorsList(), 1));
  const std::wstring errors = L"2026.12.13 main - errors.txt";
  Append(errors, "09:00:05 13/12/2026 | Error 0x2 - text. \r\n");
  ASSERT_TRUE(WaitForRows(ErrorsList(), 2));

  // The record's stack comes with the next poll: the row grows in place and
  // is announced as changed, so the list draws it anew.
  QSignalSpy changed(ErrorsList()->model(), &QAbstractItemModel::dataChanged);
  Append(errors, "OSTL stek, error number 1\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return TextOf(ErrorsList(), 1, 2).contains(QStringLiteral("OSTL")); },
                              monitortest::kDeadlineMs));
  EXPECT_EQ(TextOf(ErrorsList(), 1, 2), QStringLiteral("Error 0x2 - text.   OSTL stek, error number 1"));
  EXPECT_EQ(ErrorsList()->model()->rowCount(), 2);
  ASSERT_FALSE(changed.isEmpty());
  const QModelIndex first = changed.last().at(0).toModelIndex(), last = changed.last().at(1).toModelIndex();
  EXPECT_EQ(first.row(), 1);
  EXPECT_LE(first.column(), 2);
  EXPECT_GE(last.column(), 2);
}

// Holds the poller inside a poll: its first hand-off waits until released,
// or, unless stubborn, until the window aborts it.
class HeldOutput : public quessel::PollerOutput {
 public:
  HeldOutput(quessel::PollerOutput& window, bool stubborn) : window_(window), stubborn_(stubborn) {}
  bool Deliver(quessel::LinesHandOff handOff) override {
    {
      std::unique_lock<std::mutex> hold(lock_);
      held_ = true;
      while (!released_ && !(!stubborn_ && window_.Aborted())) changed_.wait_for(hold, std::chrono::milliseconds(10));
    }
    return window_.Deliver(std::move(handOff));
  }
  void Show(const quessel::MonitorBox& box) override { window_.Show(box); }
  bool Aborted() const override { return window_.Aborted(); }

  bool Held() {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  quessel::PollerOutput& window_;
  bool stubborn_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

TEST_F(QuesselWindowTest, ExitBetweenPollsClosesWithoutAQuestionAndSavesThePlacement) {
  FourOperations();
  // A long pause: once the first poll has ended, the poller stays between polls.
  SetDword(quessel::kMonitorTimeoutValue, 600);
  quessel::CQuesselDlg& w = Open();
  ASSERT_TRUE(WaitForRows(OpsList(), 5));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.PollerIdle(); }, monitortest::kDeadlineMs));
  w.setGeometry(140, 120, 1000, 640);
  QApplication::processEvents();
  QTest::mouseClick(qobject_cast<QPushButton*>(w.Control(2)), Qt::LeftButton);
  EXPECT_TRUE(shown.shown.empty());
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.result(), QDialog::Rejected);
  EXPECT_TRUE(w.PollerEnded());
  const QRect saved = w.geometry();
  EXPECT_EQ(Dword("Window_left"), static_cast<uint32_t>(saved.left()));
  EXPECT_EQ(Dword("Window_top"), static_cast<uint32_t>(saved.top()));
  EXPECT_EQ(Dword("Window_right"), static_cast<uint32_t>(saved.left() + saved.width()));
  EXPECT_EQ(Dword("Window_bottom"), static_cast<uint32_t>(saved.top() + saved.height()));

  // The next start takes the rectangle back; one with left 0 is not applied.
  window.reset();
  EXPECT_EQ(Open().geometry(), saved);
  window.reset();
  SetDword("Window_left", 0);
  EXPECT_NE(Open().geometry().top(), saved.top());
}

TEST_F(QuesselWindowTest, ExitDuringAPollAsksAndEveryAnswerEndsAsItShould) {
  struct Case {
    const char* name;
    int answer;
    bool stubborn;       // the poller does not end within the wait
    bool closes;         // the window closes
    bool timeOutBox;     // "Wait time for handler to close is out" shown
  };
  const Case cases[] = {
      {"yes", uikit::IDYES, false, true, false},
      {"yes, wait runs out", uikit::IDYES, true, false, true},
      {"no", uikit::IDNO, true, true, false},
      {"cancel", uikit::IDCANCEL, false, false, false},
  };
  FourOperations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shown.shown.clear();
    shown.unscripted = 0;
    HeldOutput* held = nullptr;
    quessel::CQuesselDlg& w = Open([&](quessel::PollerOutput& to) {
      auto output = std::make_unique<HeldOutput>(to, c.stubborn);
      held = output.get();
      return output;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->Held(); }, monitortest::kDeadlineMs));
    EXPECT_FALSE(w.PollerIdle());
    w.SetExitWait(c.stubborn ? 100 : monitortest::kDeadlineMs);
    shown.answers.push_back(c.answer);
    if (c.timeOutBox) shown.answers.push_back(uikit::IDOK);
    QTest::mouseClick(qobject_cast<QPushButton*>(w.Control(2)), Qt::LeftButton);

    ASSERT_GE(shown.shown.size(), 1u);
    EXPECT_EQ(shown.shown[0].text, quessel::kExitQuestion);
    EXPECT_EQ(shown.shown[0].caption, quessel::kTitle);
    EXPECT_EQ(shown.shown[0].type, uikit::MB_YESNOCANCEL | uikit::MB_ICONQUESTION);
    EXPECT_EQ(shown.shown[0].owner, static_cast<const void*>(&w));
    EXPECT_EQ(w.isVisible(), !c.closes);
    ASSERT_EQ(shown.shown.size(), c.timeOutBox ? 2u : 1u);
    if (c.timeOutBox) {
      EXPECT_EQ(shown.shown[1].text, L"Wait time for handler to close is out.\r\nError 0x0 - Wait time for handler to "
                                     L"close is out.\r\n");
      EXPECT_EQ(shown.shown[1].type, uikit::MB_OK | uikit::MB_ICONERROR | uikit::MB_SYSTEMMODAL);
      EXPECT_EQ(shown.shown[1].owner, nullptr);
    }
    if (c.answer == uikit::IDCANCEL) { EXPECT_FALSE(w.PollerEnded()); }
    if (c.answer == uikit::IDYES && !c.stubborn) { EXPECT_TRUE(w.PollerEnded()); }
    // However it went, the poller ends once it is let go, and the window joins it.
    held->Release();
    if (c.answer != uikit::IDCANCEL) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return w.PollerEnded(); }, monitortest::kDeadlineMs));
    }
    if (c.timeOutBox) {
      // The poller has ended now: Exit closes without a question.
      shown.shown.clear();
      QTest::mouseClick(qobject_cast<QPushButton*>(w.Control(2)), Qt::LeftButton);
      EXPECT_TRUE(shown.shown.empty());
      EXPECT_FALSE(w.isVisible());
    }
    EXPECT_EQ(shown.unscripted, 0);
    window.reset();
  }
}

TEST_F(QuesselWindowTest, StartFailuresCloseTheWindowWithTheirBox) {
  // No log in the folder.
  window = std::make_unique<quessel::CQuesselDlg>(logs, quessel::MonitorSeams{shown, alerts, dialogs});
  EXPECT_FALSE(window->Start());
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].text.rfind(L"Search log files in folder " + logs + L".\r\nError 0x2 - ", 0), 0u);
  EXPECT_TRUE(shown.shown[0].text.ends_with(quessel::kNoLogFilesFound));

  // Only a folder named like a log: closed without a box.
  shown.shown.clear();
  ASSERT_EQ(platform::CreateFolder(In(L"2026.12.13 main.txt")), 0u);
  window = std::make_unique<quessel::CQuesselDlg>(logs, quessel::MonitorSeams{shown, alerts, dialogs});
  EXPECT_FALSE(window->Start());
  EXPECT_TRUE(shown.shown.empty());

  // The monitor key is gone.
  ServiceStart(L"other", 9, 0, 0);
  ASSERT_EQ(platform::RegDeleteTree(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath), 0u);
  window = std::make_unique<quessel::CQuesselDlg>(logs, quessel::MonitorSeams{shown, alerts, dialogs});
  EXPECT_FALSE(window->Start());
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].text.rfind(L"Create (open) register key HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\halvarnwatch.", 0),
            0u);
}

}  // namespace
