// A fixture for the monitor's windows: the monitor model's fixture (a scratch
// platform root and log folder, the monitor's key, logs written by the
// service's own writer under a manual clock) with the seams scripted, and
// helpers to open the main window on the log folder and to wait, with a
// deadline, for what its poller thread brings.
#pragma once

#include <memory>
#include <string>

#include <QItemSelectionModel>
#include <QTest>
#include <QTableView>
#include <QTreeWidget>

#include "../monitor_model/monitor_fixture.h"
#include "monitor/model/settings.h"
#include "monitor/ui/main_window.h"
#include "monitor/ui/pages.h"
#include "uikit/qt_seams.h"
#include "uikit/seams/scripted_seams.h"

namespace monitortest {

// How long a test waits for the poller before it fails.
constexpr int kDeadlineMs = 15000;

class WindowTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    // The shortest pause between polls: a second.
    SetDword(quessel::kMonitorTimeoutValue, 1);
  }
  void TearDown() override {
    window.reset();
    MonitorTest::TearDown();
  }

  // A REG_DWORD of the monitor key.
  static void SetDword(const char* name, uint32_t value) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath, platform::KEY_ALL_ACCESS,
                                     key),
              0u);
    ASSERT_EQ(platform::RegSetValueEx(key, platform::AnsiToWide(name), platform::REG_DWORD, &value, 4), 0u);
    platform::RegCloseKey(key);
  }
  uint32_t Dword(const char* name, uint32_t missing = 0xFFFFFFFF) {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath, platform::KEY_READ, key) != 0)
      return missing;
    uint32_t value = missing;
    const quessel::ReportTarget report = Report();
    ReadRegDword(quessel::MonitorRegTarget(key, report), name, value, 0, missing);
    platform::RegCloseKey(key);
    return value;
  }

  // The main window on the log folder, started (its poller running) and shown.
  quessel::CQuesselDlg& Open(quessel::CQuesselDlg::OutputWrap wrap = {}) {
    window = std::make_unique<quessel::CQuesselDlg>(logs, quessel::MonitorSeams{shown, alerts, dialogs});
    if (wrap) window->WrapPollerOutput(std::move(wrap));
    EXPECT_TRUE(window->Start());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), kDeadlineMs));
    return *window;
  }

  // Waits until the page shows `rows` rows.
  static bool WaitForRows(QAbstractItemView* list, int rows) {
    return QTest::qWaitFor([&] { return list->model()->rowCount() == rows; }, kDeadlineMs);
  }
  QTableView* OpsList(int profile = 0) const { return window->Operations(profile)->List(); }
  QTableView* ErrorsList(int profile = 0) const { return window->Errors(profile)->List(); }
  QTreeWidget* LampsList() const { return window->Lights()->List(); }
  static uint32_t IconOf(QAbstractItemView* list, int row, int column = 0) {
    return list->model()->index(row, column).data(quessel::kIconRole).toUInt();
  }
  // What a list shows in a cell.
  static QString TextOf(QAbstractItemView* list, int row, int column) {
    return list->model()->index(row, column).data().toString();
  }
  static QStringList Column(QAbstractItemView* list, int column) {
    QStringList texts;
    for (int row = 0; row < list->model()->rowCount(); ++row) texts << TextOf(list, row, column);
    return texts;
  }
  static QString Title(QAbstractItemView* list, int column) {
    return list->model()->headerData(column, Qt::Horizontal).toString();
  }
  // The rows selected, in order.
  static std::vector<int> SelectedRows(QAbstractItemView* list) {
    std::vector<int> rows;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) rows.push_back(index.row());
    return rows;
  }

  // A double-click on a cell of a list, with either button.
  static void DoubleClick(QAbstractItemView* list, int row, int column, Qt::MouseButton button = Qt::LeftButton) {
    const QModelIndex index = list->model()->index(row, column);
    ASSERT_TRUE(index.isValid());
    const QPoint at = list->visualRect(index).center();
    // The press selects the row, as a person's first click does.
    QTest::mouseClick(list->viewport(), button, {}, at);
    QTest::mouseDClick(list->viewport(), button, {}, at);
  }

  // An operations record of `profile` at the time, written by the service's writer.
  void Operation(const std::wstring& profile, int hour, int minute, int second, bool succeeded,
                 const std::wstring& message) {
    At(hour, minute, second);
    Record(profile, succeeded ? 0 : 2, message);
  }
  void ServiceStart(const std::wstring& profile, int hour, int minute, int second) {
    At(hour, minute, second);
    Record(profile, 0, kLogServiceStart);
  }

  uikit::ScriptedMessageBoxes shown;
  uikit::RecordingAlerts alerts;
  uikit::ScriptedDialogRunner dialogs;
  std::unique_ptr<quessel::CQuesselDlg> window;
};

}  // namespace monitortest
