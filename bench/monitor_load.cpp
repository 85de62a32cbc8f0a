// monitor_load: the monitor on a busy day.
//
//   monitor_load [--sizes N,N,...] [--polls P] [--dir FOLDER]
//
// For each size N (default 20000, 200000, 1000000) a child process of its
// own (so that its peak memory is its own) lays down, in a scratch folder
// under FOLDER (default $TMPDIR or /tmp) that is also the platform root, a
// day's operations log of one profile "demo" with N records of the service's
// form
//   HH:MM:SS DD/MM/YYYY | Profile: demo | Success | Rule 4 ('to Base64'). Base64 encode file ...
// spread over the day, one in 50 an Error with its record in the errors log
// beside it. It then opens the monitor's main window on the folder (offscreen,
// the operations tab in front, "Monitor timeout" 1 s), with its real poller
// thread, and measures:
//   - load: from the window's start until both lists show every row, laid
//     out and painted; wall time and the process's CPU time;
//   - peak: the process's peak resident memory (VmHWM) after the load and
//     the polls;
//   - poll: P times (default 5), 1000 records (20 of them failures) appended
//     to the logs: from the poller's first read of the grown file until the
//     list shows the rows, laid out and painted; the median.
// Targets on the machines we build on: 200 000 records in under 3 s and
// 300 MB, 1 000 000 in under 1.5 GB, one poll of 1000 records with 200 000
// shown in under 100 ms.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <QTableView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/model/acknowledgement.h"
#include "monitor/model/settings.h"
#include "monitor/ui/main_window.h"
#include "monitor/ui/pages.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "uikit/seams/scripted_seams.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollRecords = 1000;
constexpr int kFailureEvery = 50;
constexpr int kDeadlineSeconds = 600;
const char* const kDay = "13/12/2026";
const char* const kOpsName = "2026.12.13 demo.txt";
const char* const kErrorsName = "2026.12.13 demo - errors.txt";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A field of /proc/self/status in MB.
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  return 0;
}

// Record `index` of the day's `count`, as the service writes it.
void AppendRecord(std::string& ops, std::string& errors, long index, long count) {
  const long second = index * 86400L / std::max(count, 1L);
  char time[32];
  std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld %s", second / 3600 % 24, second / 60 % 60, second % 60, kDay);
  const bool failed = index % kFailureEvery == kFailureEvery - 1;
  char file[32];
  std::snprintf(file, sizeof file, "f%08ld.dat", index);
  ops.append(time).append(" | Profile: demo | ").append(failed ? "Error" : "Success").append(" | ");
  ops.append("Rule 4 ('to Base64'). Base64 encode file /data/in/").append(file);
  if (failed) {
    ops.append(" (size: 4096) not encoded\r\n");
    errors.append(time).append(" | Rule 4 ('to Base64'). Base64 encode file /data/in/").append(file);
    errors.append(". Error 0x5 - Access is denied. \r\n");
  } else {
    ops.append(" (size: 4096) into file /data/out/").append(file).append(".b64 (size: 5548)\r\n");
  }
}

void AppendRecords(const std::filesystem::path& logs, long first, long count, long dayCount) {
  std::string ops, errors;
  std::ofstream opsFile(logs / kOpsName, std::ios::binary | std::ios::app);
  std::ofstream errorsFile(logs / kErrorsName, std::ios::binary | std::ios::app);
  for (long i = first; i < first + count; ++i) {
    AppendRecord(ops, errors, i, dayCount);
    if (ops.size() > (1 << 20)) {
      opsFile << ops;
      errorsFile << errors;
      ops.clear();
      errors.clear();
    }
  }
  opsFile << ops;
  errorsFile << errors;
}

// The poller's output with a stopwatch: once armed, the time of the
// poller's first read of a grown file (it asks whether to stop before every
// block it reads).
class TimedOutput : public quessel::PollerOutput {
 public:
  explicit TimedOutput(quessel::PollerOutput& window) : window_(window) {}
  bool Deliver(quessel::LinesHandOff handOff) override { return window_.Deliver(std::move(handOff)); }
  void Show(const quessel::MonitorBox& box) override { window_.Show(box); }
  bool Aborted() const override {
    if (armed_.exchange(false)) started_ = Clock::now().time_since_epoch().count();
    return window_.Aborted();
  }
  void Arm() {
    started_ = 0;
    armed_ = true;
  }
  // The time the armed read started; none yet: the epoch.
  Clock::time_point Started() const { return Clock::time_point(Clock::duration(started_.load())); }

 private:
  quessel::PollerOutput& window_;
  mutable std::atomic<bool> armed_{false};
  mutable std::atomic<Clock::rep> started_{0};
};

class QuietAlerts : public uikit::Alerts {
 public:
  void PlaySound() override { ++sounds; }
  void FlashWindow(const void*) override {}
  long sounds = 0;
};

// Processes events until both lists hold their rows, then lays the shown
// list out and paints it. False on the deadline. It sleeps between events
// (a timer wakes it to look at the deadline), so the process's CPU time is
// the monitor's.
bool WaitForRows(QAbstractItemView* ops, long opsRows, QAbstractItemView* errors, long errorRows) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kDeadlineSeconds);
  QTimer wake;
  wake.start(100);
  while (ops->model()->rowCount() < opsRows || errors->model()->rowCount() < errorRows) {
    if (Clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  QApplication::processEvents();
  ops->viewport()->repaint();
  return true;
}

struct Figures {
  long records = 0;
  double logMb = 0;
  double loadSeconds = 0;
  double loadCpu = 0;
  double peakMb = 0;
  double pollMs = 0;
  bool ok = false;
};

// The day's logs of `records` records and the monitor's key with a poll
// period of a second, below `scratch`, which becomes the platform root.
bool LayDownDay(const std::filesystem::path& scratch, long records, Figures& figures) {
  const std::filesystem::path logs = scratch / "logs";
  std::filesystem::create_directories(logs);
  ::setenv("HALVARN_PLATFORM_ROOT", (scratch / "root").c_str(), 1);
  AppendRecords(logs, 0, records, records);
  figures.logMb = static_cast<double>(std::filesystem::file_size(logs / kOpsName)) / (1 << 20);
  platform::HKEY key = nullptr;
  if (platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath, platform::KEY_ALL_ACCESS,
                               key) != 0)
    return false;
  const uint32_t period = 1;
  const uint32_t rc =
      platform::RegSetValueEx(key, platform::AnsiToWide(quessel::kMonitorTimeoutValue), platform::REG_DWORD, &period, 4);
  platform::RegCloseKey(key);
  return rc == 0;
}

Figures RunSize(const std::filesystem::path& scratch, long records, int polls) {
  Figures figures;
  figures.records = records;
  if (!LayDownDay(scratch, records, figures)) return figures;
  const std::filesystem::path logs = scratch / "logs";

  int argc = 1;
  char name[] = "monitor_load";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  uikit::ScriptedMessageBoxes boxes;
  QuietAlerts alerts;
  uikit::ScriptedDialogRunner dialogs;
  quessel::CQuesselDlg window(platform::WideFromPath(logs.string()), {boxes, alerts, dialogs});
  TimedOutput* timed = nullptr;
  window.WrapPollerOutput([&](quessel::PollerOutput& to) {
    auto output = std::make_unique<TimedOutput>(to);
    timed = output.get();
    return output;
  });

  const long failures = records / kFailureEvery;
  const double cpuBefore = CpuSeconds();
  const Clock::time_point start = Clock::now();
  if (!window.Start()) return figures;
  window.Tabs()->setCurrentIndex(1);
  window.show();
  QAbstractItemView* ops = window.Operations(0)->List();
  QAbstractItemView* errors = window.Errors(0)->List();
  if (!WaitForRows(ops, records, errors, failures)) return figures;
  figures.loadSeconds = Seconds(Clock::now() - start);
  figures.loadCpu = CpuSeconds() - cpuBefore;

  std::vector<double> pollMs;
  long shown = records;
  for (int poll = 0; poll < polls; ++poll) {
    timed->Arm();
    AppendRecords(logs, shown, kPollRecords, records);
    shown += kPollRecords;
    if (!WaitForRows(ops, shown, errors, shown / kFailureEvery)) return figures;
    pollMs.push_back(Seconds(Clock::now() - timed->Started()) * 1000);
  }
  std::sort(pollMs.begin(), pollMs.end());
  figures.pollMs = pollMs.empty() ? 0 : pollMs[pollMs.size() / 2];
  figures.peakMb = StatusMb("VmHWM");
  figures.ok = boxes.shown.empty();
  return figures;
}

std::vector<long> ParseSizes(const std::string& text) {
  std::vector<long> sizes;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) sizes.push_back(std::stol(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes = {20000, 200000, 1000000};
  int polls = 5;
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir = tmp != nullptr ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sizes" && i + 1 < argc) {
      sizes = ParseSizes(argv[++i]);
    } else if (arg == "--polls" && i + 1 < argc) {
      polls = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--sizes N,N,...] [--polls P] [--dir FOLDER]\n", argv[0]);
      return 2;
    }
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::printf("%10s %9s %9s %9s %10s %12s\n", "records", "log MB", "load s", "CPU s", "peak MB", "poll 1000 ms");
  std::fflush(stdout);
  int failed = 0;
  for (long records : sizes) {
    std::filesystem::path scratch = dir / ("monitor_load." + std::to_string(::getpid()) + "." + std::to_string(records));
    std::filesystem::remove_all(scratch);
    const pid_t child = ::fork();
    if (child == 0) {
      const Figures f = RunSize(scratch, records, polls);
      if (f.ok)
        std::printf("%10ld %9.1f %9.2f %9.2f %10.0f %12.1f\n", f.records, f.logMb, f.loadSeconds, f.loadCpu, f.peakMb,
                    f.pollMs);
      else
        std::printf("%10ld  failed: the window did not start, a box was shown or the rows did not come\n", records);
      std::fflush(stdout);
      ::_exit(f.ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    std::filesystem::remove_all(scratch);
  }
  return failed == 0 ? 0 : 1;
}
