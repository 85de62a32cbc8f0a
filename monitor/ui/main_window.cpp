/*
 * Implements the main window: the constructor builds the menu, the tab widget and the Exit button
 * with anchored resizing, and Start adds the profile tabs and creates the poller. The tab indexes
 * follow a fixed scheme: tab 0 is the lamps page, and profile p has its operations page at 2p + 1
 * and its errors page at 2p + 2. OnSelectProfileTab, OnFindErrorRecord and AddProfileTabs all rely
 * on this scheme. Every way out passes through OnBnClickedCancel and ends in CloseWindow, which
 * stores the placement before closing.
 */
#include "monitor/ui/main_window.h"

#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>

#include "monitor/model/discovery.h"
#include "monitor/model/settings.h"
#include "monitor/model/texts.h"
#include "monitor/ui/dialogs.h"
#include "monitor/ui/pages.h"
#include "monitor/ui/read_operation.h"

namespace quessel {

namespace {

// Pixel sizes of the window's layout, including the size it is first built at, before any stored
// placement is applied.
constexpr int kMargin = 8;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kInitialWidth = 980;
constexpr int kInitialHeight = 600;

}  // namespace

CQuesselDlg::CQuesselDlg(std::wstring logPath, MonitorSeams seams, QWidget* parent)
    : QDialog(parent),
      logPath_(std::move(logPath)),
      seams_(seams),
      shown_(seams.boxes, this),
      handOff_([this] { QMetaObject::invokeMethod(this, &CQuesselDlg::OnPosted, Qt::QueuedConnection); }) {
  setObjectName(QStringLiteral("CQuesselDlg"));
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  quessel::InstallRegistryReports();
  resize(kInitialWidth, kInitialHeight);
  BuildControls();
}

// The reset runs in the destructor body, so the poller has ended before state_, handOff_ or
// output_ (which it was given) are destroyed.
CQuesselDlg::~CQuesselDlg() { poller_.reset(); }

void CQuesselDlg::BuildControls() {
  using A = uikit::AnchorResizer;
  setWindowTitle(Q(quessel::kTitle));
  setWindowIcon(PictureIcon(Picture::Program));

  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName(QStringLiteral("menu"));
  // The menu bar holds three top-level actions with no submenus; their object names come from the
  // command ids so that Action() can find them.
  for (auto [command, text] : {std::pair{kCmdConfigurations, quessel::kConfigurations},
                               std::pair{kCmdExit, quessel::kExit},
                               std::pair{kCmdAbout, quessel::kAboutItem}}) {
    QAction* action = menuBar_->addAction(Q(text));
    action->setObjectName(CommandName(command));
  }
  menuBar_->setGeometry(0, 0, kInitialWidth, menuBar_->sizeHint().height());
  resizer_.Add(menuBar_, A::GrowWidth);

  // Gives a buttons row at 600 - 8 - 24 = 568; the tabs fill the space between the menu and that
  // row, less one margin.
  const int buttonsTop = kInitialHeight - kMargin - kButtonHeight;
  const int tabsTop = menuBar_->geometry().bottom() + 1 + kMargin / 2;
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(ControlName(1000));
  tabs_->setGeometry(kMargin, tabsTop, kInitialWidth - 2 * kMargin, buttonsTop - kMargin - tabsTop);
  resizer_.Add(tabs_, A::GrowWidth | A::GrowHeight);

  // The template's OK button is hidden; Exit is the dialog's Cancel.
  auto* ok = new QPushButton(Q(quessel::kOk), this);
  ok->setObjectName(ControlName(1));
  ok->hide();
  exit_ = new QPushButton(Q(quessel::kExit), this);
  exit_->setObjectName(ControlName(2));
  exit_->setAutoDefault(false);
  exit_->setGeometry(kInitialWidth - kMargin - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight);
  resizer_.Add(exit_, A::MoveRight | A::MoveDown);
  resizer_.Resize(size(), true);

  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The minimum size is eleven Exit buttons wide and nineteen high, plus two scroll bar extents.
  // With an 80 by 24 button and an extent of 16, that is 912 by 488.
  setMinimumSize(11 * exit_->width() + 2 * extent, 19 * exit_->height() + 2 * extent);

  // The lamps page is added first, so it is always tab 0.
  lights_ = new LightsDialog(tabs_);
  tabs_->addTab(lights_, Q(quessel::kMonitorTab));
  lights_->LayoutColumns(true);

  connect(exit_, &QPushButton::clicked, this, &CQuesselDlg::OnBnClickedCancel);
  connect(Action(kCmdExit), &QAction::triggered, this, &CQuesselDlg::OnBnClickedCancel);
  connect(Action(kCmdConfigurations), &QAction::triggered, this, &CQuesselDlg::OnMenuConfig);
  connect(Action(kCmdAbout), &QAction::triggered, this, &CQuesselDlg::OnAbout);
  connect(lights_, &LightsDialog::acknowledge, this, &CQuesselDlg::OnAcknowledgeProfile);
  connect(lights_, &LightsDialog::selectProfileTab, this, &CQuesselDlg::OnSelectProfileTab);
}

void CQuesselDlg::AddProfileTabs(int profile) {
  const QString name = uikit::ToQString(views_[profile].name);
  auto* operations = new OperationsDialog(profile, tabs_);
  auto* errors = new ErrorsDialog(profile, tabs_);
  // The tabs are inserted in profile order, so the indexes 2p + 1 and 2p + 2 line up with the
  // push_back order of operations_ and errors_.
  tabs_->insertTab(2 * profile + 1, operations, name + Q(quessel::kOperationsTabSuffix));
  tabs_->insertTab(2 * profile + 2, errors, name + Q(quessel::kErrorsTabSuffix));
  operations_.push_back(operations);
  errors_.push_back(errors);
  lights_->AddProfile(views_[profile].name);
  connect(operations, &OperationsDialog::showRecord, this, &CQuesselDlg::OnShowRecord);
  connect(errors, &ErrorsDialog::showRecord, this, &CQuesselDlg::OnShowRecord);
  connect(operations, &OperationsDialog::findErrorRecord, this, [this](int index, const QString& time) {
    // The time is stored in the view before OnFindErrorRecord reads it as jumpTime.
    views_[index].operations.jumpTime = uikit::FromQString(time);
    OnFindErrorRecord(index);
  });
}

bool CQuesselDlg::Start() {
  const quessel::ReportTarget report = shown_.Target();
  std::vector<quessel::ProfileLogState> profiles;
  // An empty profile list also stops the start, without a box of its own.
  if (quessel::DiscoverProfiles(logPath_, profiles, report) != 0 || profiles.empty()) return false;
  if (quessel::LoadProfileViews(profiles, views_, report) != 0) return false;
  for (int profile = 0; profile < static_cast<int>(views_.size()); ++profile) AddProfileTabs(profile);

  quessel::WindowPlacement placement;
  if (!quessel::ReadWindowPlacement(placement, report)) return false;
  // The stored rectangle holds left, top, right and bottom, and is turned into a width and height
  // here.
  if (placement.Applies())
    setGeometry(placement.left, placement.top, placement.right - placement.left, placement.bottom - placement.top);

  state_.logPath = logPath_;
  state_.profiles = std::move(profiles);
  // When a wrap is set, the poller writes to the wrapper, which is handed handOff_ as the window;
  // output_ keeps the wrapper alive for the life of the window.
  if (wrap_) output_ = wrap_(handOff_);
  poller_ = std::make_unique<quessel::PollerThread>(state_, output_ ? *output_ : handOff_,
                                                    [this] { handOff_.Abort(); });
  return true;
}

// The poller's posts: a box to show, lines to take; each releases the poller.
void CQuesselDlg::OnPosted() {
  // A waiting box is taken before the lines.
  handOff_.TakeBox([this](const quessel::MonitorBox& box) { shown_.Show(box); });
  handOff_.TakeLines([this](const quessel::LinesHandOff& handOff) { ApplyLines(handOff); });
}

void CQuesselDlg::ApplyLines(const quessel::LinesHandOff& handOff) {
  // Lines for a profile index without a view are dropped.
  if (handOff.profile >= views_.size()) return;
  const int profile = static_cast<int>(handOff.profile);
  // ApplyHandOff returns how many alerts the lines raised, and each one relights the lamps and
  // rings once, so three new failed rows ring three times.
  const size_t alerts = quessel::ApplyHandOff(views_, handOff);
  // Passing false renders only what changed; acknowledging passes true to rebuild the pages.
  ShowPages(profile, false);
  for (size_t i = 0; i < alerts; ++i) OnErrorAlert(profile);
}

void CQuesselDlg::ShowPages(int profile, bool rebuild) {
  operations_[profile]->Show(views_[profile].operations, rebuild);
  errors_[profile]->Show(views_[profile].errors, rebuild);
}

// Linux has no system sounds by alias and no flash count: the bell rings and
// the window asks for attention until it is activated.
void CQuesselDlg::OnErrorAlert(int profile) {
  lights_->ShowLamps(profile, views_[profile].lamps);
  seams_.alerts.PlaySound();
  seams_.alerts.FlashWindow(this);
}

void CQuesselDlg::OnAcknowledgeProfile(int profile) {
  // The index arrives as an int from a signal, so it is checked against the views before use.
  if (profile < 0 || profile >= static_cast<int>(views_.size())) return;
  quessel::AcknowledgeProfile(views_[profile], shown_.Target());
  lights_->ShowLamps(profile, views_[profile].lamps);
  ShowPages(profile, true);
}

void CQuesselDlg::OnSelectProfileTab(int row, int column) {
  // For example, row 1 and column 1 give tab 4, the errors page of profile 1; an index past the
  // last tab is ignored.
  const int tab = row * 2 + 1 + column;
  if (tab >= tabs_->count()) return;
  tabs_->setCurrentIndex(tab);
  tabs_->currentWidget()->setFocus();
}

void CQuesselDlg::OnShowRecord(int profile, int kind) {
  if (profile < 0 || profile >= static_cast<int>(views_.size())) return;
  ReadOperation viewer(this, views_[profile].name, kind, operations_[profile], errors_[profile]);
  seams_.dialogs.Run(viewer);
}

void CQuesselDlg::OnFindErrorRecord(int profile) {
  if (profile < 0 || profile >= static_cast<int>(views_.size())) return;
  const std::optional<size_t> row = quessel::FindErrorRecord(views_[profile].errors, views_[profile].operations.jumpTime);
  // When no error row matches the stored time, the tab and selection stay as they are.
  if (!row) return;
  tabs_->setCurrentIndex(2 * profile + 2);
  errors_[profile]->List()->setFocus();
  errors_[profile]->SelectRow(*row);
}

void CQuesselDlg::OnMenuConfig() {
  Config config(seams_.boxes, this);
  // The dialog runs only when the stored period could be read.
  if (config.OnInitDialog()) seams_.dialogs.Run(config);
}

void CQuesselDlg::OnAbout() {
  CAboutDlg about(this);
  seams_.dialogs.Run(about);
}

// With a wait of 0 this only tests whether the thread has ended. A window whose poller was never
// created counts as ended.
bool CQuesselDlg::PollerEnded() { return poller_ == nullptr || poller_->WaitEnded(0); }

void CQuesselDlg::StopPoller() {
  if (poller_) poller_->RequestStop();
}

void CQuesselDlg::ShowWaitTimeOut() {
  // The time-out text is the box's action (it has no place) and its extra text.
  quessel::SendErrorBox(quessel::ReportTarget{&shown_, false}, quessel::kBoxSystemModal, 0,
                        TextTemplate(quessel::kWaitTimeOut), {}, quessel::kWaitTimeOut);
}

void CQuesselDlg::OnBnClickedCancel() {
  if (!state_.idle) {
    const int answer = seams_.boxes.Show(uikit::MessageBoxRequest{
        this, quessel::kExitQuestion, quessel::kTitle, uikit::MB_YESNOCANCEL | uikit::MB_ICONQUESTION});
    if (answer == uikit::IDYES) {
      StopPoller();
      // Without a poller (Start failed or never ran) the window closes at once. On a time-out it
      // stays open after the box.
      if (poller_ && !poller_->WaitEnded(exitWaitMs_)) {
        ShowWaitTimeOut();
        return;
      }
      CloseWindow();
    } else if (answer == uikit::IDNO) {
      StopPoller();
      CloseWindow();
    }
    return;
  }
  StopPoller();
  // Between polls the window closes even when the wait runs out, after the box.
  if (poller_ && !poller_->WaitEnded(exitWaitMs_)) ShowWaitTimeOut();
  CloseWindow();
}

// Saves the placement (the normal rectangle) and closes.
void CQuesselDlg::CloseWindow() {
  // While maximized or minimized, normalGeometry gives the restored rectangle, so the stored
  // placement is always the normal one.
  const QRect normal = uikit::AnchorResizer::IsRestored(this) ? geometry() : normalGeometry();
  // Right and bottom are left + width and top + height, matching how Start turns them back with a
  // subtraction.
  quessel::SaveWindowPlacement({normal.left(), normal.top(), normal.left() + normal.width(),
                                normal.top() + normal.height()},
                               shown_.Target());
  // The base reject is called directly, because this class's own reject leads back to
  // OnBnClickedCancel.
  QDialog::reject();
}

// Escape and the close box leave as Exit does.
void CQuesselDlg::reject() { OnBnClickedCancel(); }

void CQuesselDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (!uikit::AnchorResizer::IsRestored(this)) return;
  resizer_.Resize(event->size(), true);
}

// Both lookups find objects by the names given in BuildControls, and findChild returns null when
// nothing matches.
QWidget* CQuesselDlg::Control(int id) const { return findChild<QWidget*>(ControlName(id)); }
QAction* CQuesselDlg::Action(int command) const { return menuBar_->findChild<QAction*>(CommandName(command)); }

}  // namespace quessel
