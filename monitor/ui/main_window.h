// The monitor's main window: the "Monitor" tab (the lamps page) and two tabs
// per profile (its operations and errors pages), the menu ("Configurations",
// "Exit", "About programm...") and the Exit button.
//
// Start() finds the profiles in the log folder, builds the tabs, loads each
// profile's acknowledged state, applies the stored placement and starts the
// poller thread. The poller hands its lines and boxes over through a
// WindowHandOff whose posts queue OnPosted to this window's thread; the
// window takes them there and renders what changed. A new failed operation
// lights the profile's red lamp, rings (Alerts::PlaySound) and asks for
// attention (Alerts::FlashWindow) once per failed row.
//
// Leaving: between polls the window stops the poller, waits for it and
// closes; during a poll it asks first (Yes: stop and wait, and stay open
// with a box when the wait runs out; No: stop and close at once; Cancel:
// stay). Whatever the way out, the destructor stops and joins the poller.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "monitor/model/poller_thread.h"
#include "monitor/model/profile_view.h"
#include "monitor/ui/ui_common.h"
#include "uikit/anchor_resizer.h"
#include "uikit/qt_seams.h"

class QAction;
class QMenuBar;
class QPushButton;
class QTabWidget;

namespace quessel {

class LightsDialog;
class OperationsDialog;
class ErrorsDialog;

enum MenuCommand : int { kCmdConfigurations = 112, kCmdExit = 113, kCmdAbout = 16 };

// How long the exit waits for the poller to end.
constexpr uint32_t kPollerExitWaitMs = 10000;

struct MonitorSeams {
  uikit::MessageBoxes& boxes;
  uikit::Alerts& alerts;
  uikit::DialogRunner& dialogs;
};

class CQuesselDlg : public QDialog {
  Q_OBJECT
 public:
  CQuesselDlg(std::wstring logPath, MonitorSeams seams, QWidget* parent = nullptr);
  ~CQuesselDlg() override;

  // False when the window is not to run (a box said why, or only folders
  // matched the log names).
  bool Start();

  // The handlers.
  void OnBnClickedCancel();
  void OnMenuConfig();
  void OnAbout();
  void OnAcknowledgeProfile(int profile);
  void OnSelectProfileTab(int row, int column);
  void OnShowRecord(int profile, int kind);
  void OnFindErrorRecord(int profile);

  QWidget* Control(int id) const;
  QAction* Action(int command) const;
  QTabWidget* Tabs() const { return tabs_; }
  LightsDialog* Lights() const { return lights_; }
  OperationsDialog* Operations(int profile) const { return operations_.at(profile); }
  ErrorsDialog* Errors(int profile) const { return errors_.at(profile); }
  const std::vector<quessel::ProfileView>& Views() const { return views_; }

  // The poller: not inside a poll; ended (after a stop).
  bool PollerIdle() const { return state_.idle; }
  bool PollerEnded();
  // How long the exit waits for the poller (kPollerExitWaitMs unless set).
  void SetExitWait(uint32_t milliseconds) { exitWaitMs_ = milliseconds; }
  // Puts an output between the poller and the window (before Start).
  using OutputWrap = std::function<std::unique_ptr<quessel::PollerOutput>(quessel::PollerOutput& window)>;
  void WrapPollerOutput(OutputWrap wrap) { wrap_ = std::move(wrap); }

 protected:
  void reject() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  void AddProfileTabs(int profile);
  void OnPosted();
  void ApplyLines(const quessel::LinesHandOff& handOff);
  void OnErrorAlert(int profile);
  void ShowPages(int profile, bool rebuild);
  void StopPoller();
  void CloseWindow();
  void ShowWaitTimeOut();

  std::wstring logPath_;
  MonitorSeams seams_;
  WindowBoxes shown_;
  quessel::PollerState state_;
  std::vector<quessel::ProfileView> views_;
  quessel::WindowHandOff handOff_;
  OutputWrap wrap_;
  std::unique_ptr<quessel::PollerOutput> output_;
  uint32_t exitWaitMs_ = kPollerExitWaitMs;

  QMenuBar* menuBar_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QPushButton* exit_ = nullptr;
  LightsDialog* lights_ = nullptr;
  std::vector<OperationsDialog*> operations_;
  std::vector<ErrorsDialog*> errors_;
  uikit::AnchorResizer resizer_;

  // Last: stopped and joined first.
  std::unique_ptr<quessel::PollerThread> poller_;
};

}  // namespace quessel
