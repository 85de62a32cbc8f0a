// service_throughput: how fast a running service's rules go, beside the same
// work done by the command-line tools a script would use and beside the floor
// (the same computation in one process, in memory, with no files around it),
// and how much memory the service needs for it.
//
//   service_throughput [--quick] [--rounds R] [--files N] [--file-kib K] [--big-mib M]
//                      [--scale N,N,...] [--services N,N,...] [--services-files N] [--only ROW,ROW,...]
//                      [--dir FOLDER]
//                      [--keep] [--each] [--brenvik PROGRAM]
//
// Runs as root in a temporary folder (under /var/tmp, or FOLDER) that is also
// the platform prefix: makes a test PKI, lays down a profile with one rule per
// measured operation (hkreg import), installs and starts the service (Brenvik),
// and measures two workloads per operation: N files of K KiB (default 1000 of
// 4) in files per second, and one file of M MiB (default 256) in MiB per
// second. --quick is a smoke run: 100 files, 16 MiB, one round, small scale.
// --only measures the rows named (with the rules whose outputs they read;
// "scale" and "services" for the rows below).
//
// Every figure is the median of R rounds (default 3), run interleaved --
// service, tools, floor, service, tools, floor, ... -- so that a change of the
// machine's load during the run touches all three alike; the spread printed
// is (max - min) / median over the rounds. --each prints every round's three
// rates to standard error as the round ends.
//
// On a virtual machine a CPU may lose a third of its speed from one round to
// the next, and CPUs differ (the host's other work): measured here,
// `openssl dgst` with GOST R 34.11-2012 over one file ran at 91 to 153 MiB/s
// depending on the CPU it was pinned to, with nothing else running in the
// machine. A compute-bound large-file row then compares a service round on one
// CPU with a tool round on another. `taskset -c N service_throughput ...` pins
// the benchmark, and with it the service it starts, every tool and the floor,
// to one CPU: HASH swung 0.64-1.06 of its tool unpinned, and held 0.97-1.07 of
// it pinned while the CPU itself slowed from 160 to 105 MiB/s during the run.
// Pinned, the service's second thread (the batch's settling) and the
// writeback its worker starts share that CPU with the worker: the small-file
// rows, and large rows that write a large output (PACK 0.81 of its floor
// pinned, 0.92 unpinned), are measured unpinned.
//
// Service side: the files are laid in a folder beside the rule's input folder
// and the two folders are exchanged in one rename, so the rule sees all of
// them at once. The time runs from the rule's first claim (an inotify event in
// the folder) until the folder holds no input, so the pause between the service's
// passes is not counted. The outputs are counted afterwards and the error
// folder must stay empty. A rule that reads another's outputs (DECR, B64D,
// UNAR) takes those of the producer's last round. The service's peak resident
// memory (VmHWM) is reset before each round (clear_refs) and read after it.
//
// Tool side, one process per file as a script would run them:
//   HASH      openssl dgst -engine gost -md_gost12_256 -r -out <report> <file>
//   B64E/B64D base64 <file> > <out>, base64 -d <file> > <out>
//   ENCR/DECR openssl cms -encrypt/-decrypt -engine gost -gost89 -binary DER
//   ARCH/UNAR gzip -9 -c / gzip -d -c; zip -9 -q -j / unzip -q -o
//             (level 9, as the service compresses)
//   MOVE      mv <file> <folder>
//
// Floor, in this process over the files' bytes in memory: GOST R 34.11-2012
// (256) digests (HASH); Base64 block coding chunk by chunk into a reused
// buffer (B64E/B64D: the coding alone, no output allocated); one envelope per file
// through the crypto library (ENCR/DECR); the library's in-memory calls of
// each signing operation (DCCX and RESG's memory path taking the content back
// without its signature, as they do). Archives: zlib as the service's
// codec runs it, one stream per file (per entry for PACK/UNPK) at level 9,
// memory level 8, default strategy, the input in 512 KiB pieces into one
// reused output buffer -- deflate in gzip framing (ARCH gz) or raw with the
// data's CRC-32 (ARCH zip, PACK: minizip's 64 KiB output buffer), inflate of
// those (UNAR gz: 512 KiB pieces; UNAR zip, UNPK: minizip's 16 KiB reads and
// the CRC checked) -- with no headers, directories or files. MOVE has no floor.
//
// Scale: one B64E rule over an input folder of each --scale size (default
// 1000,10000,100000 files of 1 KiB) in files per second: the rate must not fall
// as the folder grows. Its floor: the file system alone changing the names the
// road changes per file (a note created and deleted, the file renamed to its
// claimed name and deleted), the folder synced every 64 files as a batch of
// the service's group commit does, in a folder of that size. Services: one,
// two and four services (profiles bench, bench2, ...: one B64E rule each on
// that folder; --services N,N,... sets the counts) over 10000 files of 1 KiB (--services-files N; 1000 with
// --quick; "services" for --only): each file once, at what rate; beside it,
// in each round, the floor of as many workers (ServicesFloor: each file's
// steps on the file system with the least syncs the guarantees allow, no race
// for names), so that the share of the disk's bound that the services reach
// is read off one run. Each round runs the counts in turn (the other services
// started and stopped between them). --each prints, per round, what the disk
// was asked for per file (writes, cache flushes, discards: the block device's
// own counts) and how much of the time it was busy, for the services and for
// the floor.
//
// --brenvik PROGRAM measures another build of the service program (an
// earlier one, say) with this benchmark.
//
// Prints one line per measurement and a table at the end. Exit code 0, 1 when
// a step fails or on SIGINT/SIGTERM (the service is stopped and deleted
// whatever happens), 2 for bad arguments or when not run as root.
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cryptolib/ostl.h"
#include "fixtures/test_pki.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kProfile = "bench";
constexpr auto kServiceLimit = std::chrono::minutes(10);

struct Settings {
  size_t files = 1000;
  size_t fileKib = 4;
  size_t bigMib = 256;
  size_t rounds = 3;
  std::vector<size_t> scale = {1000, 10000, 100000};
  size_t servicesFiles = 10000;  // files laid before one, two and four services
  std::vector<size_t> services = {1, 2, 4};  // how many services the services rows run
  fs::path dir;
  bool keep = false;
  bool each = false;  // every round's rates on standard error
  std::vector<std::string> only;  // the rows to measure (and their producers); empty: all
  fs::path brenvik = BRENVIK_PATH;  // the service program measured
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Set by SIGINT and SIGTERM: the waits give up, so that the service is
// stopped and deleted on the way out.
volatile std::sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }
void CheckInterrupted() {
  if (g_interrupted != 0) Fail("interrupted");
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a program (no shell) with standard output to `outFile` (empty: the
// null device) and standard error to `errFile`; returns its exit status.
int Run(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Fail("cannot start " + args[0] + ": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Runs a program and returns its standard output (standard error joins it).
std::string RunCapture(const std::vector<std::string>& args, const fs::path& scratch, int* status = nullptr) {
  const fs::path out = scratch / "capture.txt";
  const int rc = Run(args, out, out);
  if (status != nullptr) *status = rc;
  std::string text = ReadText(out);
  fs::remove(out);
  return text;
}

void WriteRandomFile(const fs::path& path, uint64_t size, std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> chunk(1 << 16);
  for (uint64_t left = size; left > 0;) {
    for (auto& word : chunk) word = random();
    const uint64_t n = std::min<uint64_t>(left, chunk.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  if (!out.flush()) Fail("cannot write " + path.string());
}

size_t CountFiles(const fs::path& folder) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) ++n;
  return n;
}

// Whether `folder` holds nothing but the service's own work files (names
// beginning ".~brv-": the notes of units whose claims are gone, ending).
bool HoldsNoInput(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".~brv-", 0) != 0) return false;
  return true;
}

void EmptyFolder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

std::vector<fs::path> FilesOf(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

void CopyFiles(const fs::path& from, const fs::path& to) {
  for (const fs::path& file : FilesOf(from)) fs::copy_file(file, to / file.filename());
}

// Makes `to` hold exactly the files of `from` (moved).
void ReplaceWithFilesOf(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const fs::path& file : FilesOf(from)) fs::rename(file, to / file.filename());
}

std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// --- Measurements ---------------------------------------------------------

// The rounds of one figure: rates, their median and spread.
struct Samples {
  std::vector<double> rates;
  double Median() const {
    if (rates.empty()) return 0;
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double Spread() const {
    if (rates.size() < 2) return 0;
    const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    return (*high - *low) / Median();
  }
};

// The block device's own counts (/sys/dev/block/M:N/stat) of the device that
// holds a folder: what the disk was asked to do during a round, so that a
// row's rate can be read beside the device requests it cost per file.
struct DeviceCounts {
  double writes = 0, flushes = 0, discards = 0, busyMs = 0;
  static DeviceCounts Of(const fs::path& folder) {
    DeviceCounts counts;
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0) return counts;
    const std::string path = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                             std::to_string(minor(info.st_dev)) + "/stat";
    std::ifstream in(path);
    std::vector<double> fields;
    for (double value; in >> value;) fields.push_back(value);
    // reads, merges, sectors, ms; writes, merges, sectors, ms; in flight, busy ms, queue ms;
    // discards, merges, sectors, ms; flushes, ms
    if (fields.size() >= 11) counts.writes = fields[4], counts.busyMs = fields[9];
    if (fields.size() >= 15) counts.discards = fields[11];
    if (fields.size() >= 17) counts.flushes = fields[15];
    return counts;
  }
  DeviceCounts operator-(const DeviceCounts& before) const {
    return {writes - before.writes, flushes - before.flushes, discards - before.discards, busyMs - before.busyMs};
  }
  // "w 2.1 f 0.05 d 1.0 per file, busy 93%" over `files` files in `seconds`.
  std::string PerFile(size_t files, double seconds) const {
    char text[120];
    std::snprintf(text, sizeof text, "device per file: writes %.2f flushes %.3f discards %.2f, busy %.0f%%",
                  writes / double(files), flushes / double(files), discards / double(files),
                  seconds > 0 ? busyMs / 10 / seconds : 0.0);
    return text;
  }
};

// --- The service ----------------------------------------------------------

// The service of the profile "bench", installed and started in the prefix;
// stopped and deleted by Shutdown or, whatever happened, by the destructor.
class Service {
 public:
  Service(const fs::path& work, const fs::path& brenvik, std::string profile = kProfile)
      : work_(work), brenvik_(brenvik), profile_(std::move(profile)) {}
  ~Service() { Shutdown(false); }

  void Start() {
    installed_ = true;
    std::string text = RunCapture({brenvik_, "install", profile_}, work_);
    if (text.find("installed successfully") == std::string::npos) Fail("Brenvik install: " + text);
    text = RunCapture({brenvik_, "start", profile_}, work_);
    if (text.find("started successfully.") == std::string::npos) Fail("Brenvik start: " + text);
    std::string seen;
    for (const auto& entry : fs::recursive_directory_iterator(work_ / "root" / "run")) {
      if (entry.path().filename() != "0.status") continue;
      seen += " " + entry.path().string();
      // The folder is named after the service's name in capitals, "...-PROFILE.<hash>".
      std::string folder = entry.path().parent_path().filename().string();
      std::transform(folder.begin(), folder.end(), folder.begin(), [](unsigned char c) { return std::tolower(c); });
      if (folder.find("-" + profile_ + ".") == std::string::npos) continue;
      std::istringstream lines(ReadText(entry.path()));
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("pid=", 0) == 0) pid_ = std::atoi(line.c_str() + 4);
    }
    if (pid_ <= 0) Fail("the running service's process is not known:" + seen);
  }

  // Resets the process's peak resident memory to its present size.
  void ResetPeakMemory() const {
    std::ofstream(fs::path("/proc") / std::to_string(pid_) / "clear_refs") << "5";
  }

  // The peak resident memory since the last reset, in MiB.
  double PeakMemoryMib() const {
    std::istringstream lines(ReadText(fs::path("/proc") / std::to_string(pid_) / "status"));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    Fail("no VmHWM for the service process");
  }

  // Stops and deletes the service; checks, when asked, that its process is gone.
  void Shutdown(bool check) {
    if (!installed_) return;
    installed_ = false;
    const std::string stopped = RunCapture({brenvik_, "stop", profile_}, work_);
    const std::string deleted = RunCapture({brenvik_, "delete", profile_}, work_);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && ::kill(pid_, 0) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool alive = pid_ > 0 && ::kill(pid_, 0) == 0;
    if (alive) ::kill(pid_, SIGKILL);
    if (!check) return;
    if (stopped.find("stopped successfully.") == std::string::npos) Fail("Brenvik stop: " + stopped);
    if (deleted.find("deleted successfully.") == std::string::npos) Fail("Brenvik delete: " + deleted);
    if (alive) Fail("the service process outlived its stop");
  }

 private:
  fs::path work_, brenvik_;
  std::string profile_;
  bool installed_ = false;
  pid_t pid_ = 0;
};

// One rule of the profile and its folders: input, the folder it is exchanged
// with, output.
struct RuleFolders {
  std::string label;
  fs::path in, staged, out;
};

// Lays the staged files before the rule and times it: from its first claim
// until its input folder holds no input. The exchange leaves the former (empty)
// input folder at the staged path, ready for the next round.
double TimeRule(const RuleFolders& rule, const fs::path& errors, size_t expectedOutputs) {
  // The files just laid and the earlier rows' outputs are written out first:
  // their writeback would otherwise run during the round and slow its syncs.
  ::sync();
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) Fail("inotify_init1: " + std::string(std::strerror(errno)));
  if (::inotify_add_watch(watch, rule.staged.c_str(), IN_MOVED_FROM | IN_DELETE) < 0)
    Fail("inotify_add_watch: " + std::string(std::strerror(errno)));
  if (::renameat2(AT_FDCWD, rule.staged.c_str(), AT_FDCWD, rule.in.c_str(), RENAME_EXCHANGE) != 0)
    Fail("exchanging " + rule.staged.string() + ": " + std::strerror(errno));
  const auto deadline = Clock::now() + kServiceLimit;
  pollfd fd{watch, POLLIN, 0};
  while (::poll(&fd, 1, 100) <= 0) {
    CheckInterrupted();
    if (Clock::now() > deadline) Fail(rule.label + ": the service took no file");
  }
  const auto first = Clock::now();
  ::close(watch);
  while (!HoldsNoInput(rule.in)) {
    CheckInterrupted();
    if (Clock::now() > deadline) Fail(rule.label + ": the service did not finish within the limit");
    if (!fs::is_empty(errors)) Fail(rule.label + ": the service moved files into the error folder");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds = Since(first);
  // HASH finishes a file by moving it out, before its success record; the
  // outputs are all there once the input folder is empty.
  if (!fs::is_empty(errors)) Fail(rule.label + ": the service moved files into the error folder");
  const size_t outputs = CountFiles(rule.out);
  if (outputs != expectedOutputs)
    Fail(rule.label + ": " + std::to_string(outputs) + " outputs, expected " + std::to_string(expectedOutputs));
  return seconds;
}

// The file system's own rate of the road's name changes per file in `folder`
// (see the heading): `count` files of 1 KiB, made here, taken away again.
double FolderChangesRate(const fs::path& folder, size_t count) {
  using platform::unique_fd;
  const unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) Fail("open " + folder.string() + ": " + std::strerror(errno));
  const std::string block(1024, 'x');
  for (size_t i = 0; i < count; ++i) {
    const std::string name = ".bench-" + std::to_string(i);
    const unique_fd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid() || ::write(fd.get(), block.data(), block.size()) != ssize_t(block.size()))
      Fail("laying " + name + ": " + std::strerror(errno));
  }
  ::sync();
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    const std::string name = ".bench-" + std::to_string(i), note = name + ".note", claimed = name + ".xtp";
    if (!unique_fd(::openat(dir.get(), note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).valid() ||
        ::renameat(dir.get(), name.c_str(), dir.get(), claimed.c_str()) != 0 ||
        ::unlinkat(dir.get(), claimed.c_str(), 0) != 0 || ::unlinkat(dir.get(), note.c_str(), 0) != 0)
      Fail("changing " + name + ": " + std::strerror(errno));
    if (i % 64 == 63 || i + 1 == count) ::fsync(dir.get());
  }
  return double(count) / Since(start);
}

// The floor of several services on one folder: `workers` threads, each
// taking its own share of the `count` files of 1 KiB in `in` (none lost to a
// race), with the file-system steps that each file needs whatever the
// bookkeeping and the least syncs that keep the service's guarantees, per
// batch of 64 files of a worker: a note created with the batch's claims; per
// file the claim (a rename), the input read and its Base64 output written
// under a staged name in `out`; one sync of the file system (the outputs,
// the note and the claims durable, and with them the folders the batch
// before changed, whose note then goes); the settled mark appended to the
// note and the note synced; the outputs renamed to their final names; the
// claims deleted. After the last batch `out` and `in` are synced and its note
// deleted. Files per second; the outputs stay in `out`.
double ServicesFloor(const fs::path& in, const fs::path& out, size_t count, size_t workers) {
  using platform::unique_fd;
  const std::string block(1024, 'x');
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%06zu.bin", i);
    std::ofstream(in / name, std::ios::binary) << block;
  }
  ::sync();
  const unique_fd inDir(::open(in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const unique_fd outDir(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!inDir.valid() || !outDir.valid()) Fail("open " + in.string() + ": " + std::strerror(errno));
  const std::string encoded(1368, 'A');  // 1 KiB in Base64 (76-character lines)
  std::atomic<bool> failed{false};
  const auto work = [&](size_t worker) {
    std::vector<size_t> batch;
    std::string before;  // the note of the batch before, until its folders are durable
    const auto settle = [&](size_t number) {
      const std::string note = ".~floor-" + std::to_string(worker) + "-" + std::to_string(number) + ".note";
      std::string claims;
      for (size_t i : batch) claims += "m" + std::to_string(i) + ".xtp";
      const unique_fd fd(::openat(inDir.get(), note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      bool ok = fd.valid() && ::write(fd.get(), claims.data(), claims.size()) == ssize_t(claims.size());
      for (size_t i : batch) {
        char name[32], claimed[32], staged[32];
        std::snprintf(name, sizeof name, "m%06zu.bin", i);
        std::snprintf(claimed, sizeof claimed, "m%06zu.bin.xtp", i);
        std::snprintf(staged, sizeof staged, ".~floor-%zu", i);
        char bytes[1024];
        const unique_fd input(ok && ::renameat(inDir.get(), name, inDir.get(), claimed) == 0
                                  ? ::openat(inDir.get(), claimed, O_RDONLY | O_CLOEXEC)
                                  : -1);
        const unique_fd output(::openat(outDir.get(), staged, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ok = input.valid() && output.valid() && ::read(input.get(), bytes, sizeof bytes) == ssize_t(sizeof bytes) &&
             ::write(output.get(), encoded.data(), encoded.size()) == ssize_t(encoded.size());
      }
      ok = ok && ::syncfs(outDir.get()) == 0;
      ok = ok && (before.empty() || ::unlinkat(inDir.get(), before.c_str(), 0) == 0);
      ok = ok && ::write(fd.get(), "S", 1) == 1 && ::fdatasync(fd.get()) == 0;
      for (size_t i : batch) {
        char staged[32], final[32];
        std::snprintf(staged, sizeof staged, ".~floor-%zu", i);
        std::snprintf(final, sizeof final, "m%06zu.bin.b64", i);
        ok = ok && ::renameat(outDir.get(), staged, outDir.get(), final) == 0;
      }
      for (size_t i : batch) {
        char claimed[32];
        std::snprintf(claimed, sizeof claimed, "m%06zu.bin.xtp", i);
        ok = ok && ::unlinkat(inDir.get(), claimed, 0) == 0;
      }
      before = note;
      if (!ok) failed = true;
      batch.clear();
    };
    size_t number = 0;
    for (size_t i = worker; i < count; i += workers) {
      batch.push_back(i);
      if (batch.size() == 64) settle(number++);
    }
    if (!batch.empty()) settle(number);
    const bool ok = ::fsync(outDir.get()) == 0 && ::fsync(inDir.get()) == 0 &&
                    (before.empty() || ::unlinkat(inDir.get(), before.c_str(), 0) == 0);
    if (!ok) failed = true;
  };
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) threads.emplace_back(work, w);
  for (std::thread& thread : threads) thread.join();
  const double rate = double(count) / Since(start);
  if (failed) Fail("the floor of " + std::to_string(workers) + " workers: " + std::strerror(errno));
  return rate;
}

// --- Tools ----------------------------------------------------------------

struct Tools {
  fs::path cert, key, errLog;
  fs::path caFile;   // the root and issuing CA certificates
  fs::path samples;  // the workload's original files
};

// How a tool is run on one file: its arguments, and the file its standard
// output goes to (empty: the tool writes its output itself). No arguments:
// the file is not one the tool takes (the data file of a detached pair).
struct ToolCall {
  std::vector<std::string> args;
  fs::path stdoutFile;
};
using ToolFn = std::function<ToolCall(const Tools&, const fs::path& in, const fs::path& outFolder)>;

// Runs the tool on every file of `in`, writing into `out`; returns the seconds.
double TimeTool(const std::string& label, const ToolFn& tool, const Tools& tools, const fs::path& in,
                const fs::path& out) {
  const std::vector<fs::path> files = FilesOf(in);
  size_t taken = 0;
  const auto start = Clock::now();
  for (const fs::path& file : files) {
    const ToolCall call = tool(tools, file, out);
    if (call.args.empty()) continue;
    fs::remove(tools.errLog);  // holds the last run's messages only
    ++taken;
    const int rc = Run(call.args, call.stdoutFile, tools.errLog);
    CheckInterrupted();
    if (rc != 0) Fail(label + " tool failed on " + file.string() + " (" + std::to_string(rc) + "): " +
                      ReadText(tools.errLog));
  }
  const double seconds = Since(start);
  if (CountFiles(out) < taken) Fail(label + " tool: outputs missing");
  return seconds;
}

// Runs the tool once on the folder `in`, writing one output into `out`.
double TimeBatchTool(const std::string& label, const ToolFn& tool, const Tools& tools, const fs::path& in,
                     const fs::path& out) {
  const ToolCall call = tool(tools, in, out);
  const auto start = Clock::now();
  const int rc = Run(call.args, call.stdoutFile, tools.errLog);
  const double seconds = Since(start);
  if (rc != 0) Fail(label + " tool failed (" + std::to_string(rc) + "): " + ReadText(tools.errLog));
  if (CountFiles(out) != 1) Fail(label + " tool: no output");
  return seconds;
}

// A tool run as a shell pipeline: `script` sees `args` as $1, $2, ...
// (never pasted into the script's text).
ToolCall Pipeline(const std::string& script, const std::vector<std::string>& args) {
  ToolCall call{{"sh", "-c", script, "sh"}, {}};
  call.args.insert(call.args.end(), args.begin(), args.end());
  return call;
}

// The tool for a detached pair re-signed (RESG's stream path) or signed once
// more (DSIG): verify the signature the tool wrote over the sample, then sign
// the sample again (cms -resign would not read the detached data again).
ToolCall ResignDetached(const Tools& tools, const fs::path& in, const fs::path& out) {
  if (in.extension() != ".p7d") return ToolCall{};
  return Pipeline("openssl cms -verify -engine gost -binary -inform DER -CAfile \"$3\" -content \"$6\" "
                  "-in \"$1\" -out /dev/null && openssl cms -sign -engine gost -md md_gost12_256 -binary "
                  "-outform DER -signer \"$4\" -inkey \"$5\" -in \"$6\" -out \"$2\"",
                  {in, out / in.filename(), tools.caFile, tools.cert, tools.key, tools.samples / in.stem()});
}

// --- Floors: the computation alone, in memory -----------------------------

using Buffers = std::vector<std::string>;

// The crypto library's context on the user's key store and the local store,
// with the user's certificate as the one recipient.
class Library {
 public:
  Library(const std::string& keyStore, const std::string& localStore, const std::string& subject) {
    CryptoInitParams params{};
    params.size = sizeof params;
    params.flags = kInitExFlagBase | kInitExFlagNoNetworkStore;
    params.keyStore = keyStore.c_str();
    params.localStore = localStore.c_str();
    if (OSTL_InitializeEx(kInitExVersion, &params, &context_) != 0) Fail("the crypto library does not open");
    FindCertParams find{};
    find.option = kFindOptionText;
    find.text = subject.c_str();
    find.selector = kFindSelectBySubject;
    if (OSTL_FindCert(context_, &find, &found_) != 0 || found_.count == 0)
      Fail("the recipient's certificate is not found");
  }
  ~Library() {
    OSTL_FreeFindResult(context_, &found_);
    OSTL_Uninitialize(context_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  std::string Encrypt(const std::string& plain) {
    EncryptParams params{};
    params.flags = kEncryptFlagsFile;
    params.certCount = found_.count;
    params.certs = found_.certs;
    const DataBlob in{static_cast<uint32_t>(plain.size()),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(plain.data()))};
    DataBlob out{};
    const uint32_t rc = OSTL_EncryptMem(context_, &params, &in, &out);
    return Take(rc, out, "OSTL_EncryptMem");
  }

  std::string Decrypt(const std::string& envelope) {
    DecryptParams params{};
    params.flags = kDecryptFlags;
    params.options = kDecryptOptions;
    const DataBlob in{static_cast<uint32_t>(envelope.size()),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(envelope.data()))};
    DataBlob out{};
    DecryptResult result{};
    const uint32_t rc = OSTL_DecryptMem(context_, &params, &in, &out, &result);
    OSTL_FreeDecryptResult(context_, &result);
    return Take(rc, out, "OSTL_DecryptMem");
  }

  std::string Sign(const std::string& data, bool detached) {
    SignParams params{};
    params.flags = kSignFlagPkcs7 | kSignFlagAddCert | (detached ? kSignFlagDetached : 0);
    const DataBlob plain = Blob(data), none{};
    DataBlob out{};
    const uint32_t rc = OSTL_SignMem(context_, &params, &plain, &none, &out);
    return Take(rc, out, "OSTL_SignMem");
  }

  // Verifies an attached signature (`data` empty) or a detached one of `data`.
  // With `giveContent` (an attached signature of one signer, as the benchmark's
  // are) the library also gives back the content without the signature, as
  // it does for DCCX and RESG's memory path; returns it (else nothing).
  std::string Verify(const std::string& signature, const std::string* data, bool giveContent = false) {
    VerifyParams params{};
    params.flags = kVerifyFlagPkcs7 | (data != nullptr ? kVerifyFlagDetached : 0) |
                   (giveContent ? kVerifyFlagRemoveSignatures : 0);
    params.removeCount = giveContent ? 1 : 0;
    params.options = kVerifyOptions;
    const DataBlob signedData = Blob(signature);
    const DataBlob detached = data != nullptr ? Blob(*data) : DataBlob{};
    DataBlob content{};
    VerifyResult result{};
    const uint32_t rc =
        OSTL_VerifyMem(context_, &params, data != nullptr ? &detached : nullptr, &signedData, &content, &result);
    OSTL_FreeVerifyResult(context_, &result);
    return Take(rc, content, "OSTL_VerifyMem");
  }

 private:
  static DataBlob Blob(const std::string& bytes) {
    return DataBlob{static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))};
  }

  std::string Take(uint32_t rc, DataBlob& out, const char* call) {
    std::string bytes(reinterpret_cast<const char*>(out.data), out.data != nullptr ? out.length : 0);
    OSTL_FreeMem(context_, out.data);
    if (rc != 0) Fail(std::string(call) + " failed");
    return bytes;
  }

  CryptoContext context_ = nullptr;
  FindCertResult found_{};
};

std::string Digest(const std::string& data) {
  const EVP_MD* md = EVP_get_digestbyname("md_gost12_256");
  if (md == nullptr) Fail("no GOST R 34.11-2012 digest (engine gost)");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr) != 1) Fail("EVP_Digest failed");
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Base64Encode(const std::string& data) {
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string Base64Decode(const std::string& text) {
  std::string data(3 * (text.size() / 4) + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(data.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) Fail("EVP_DecodeBlock failed");
  data.resize(static_cast<size_t>(n));
  return data;
}

// The Base64 coding alone, chunk by chunk into one reused buffer as a
// streaming coder works; nothing is returned.
std::string Base64EncodeChunks(const std::string& data) {
  constexpr size_t kChunk = 48 * 1024;  // whole groups of 3
  static std::vector<unsigned char> text(4 * kChunk / 3 + 1);
  for (size_t at = 0; at < data.size(); at += kChunk)
    EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(data.data()) + at,
                    static_cast<int>(std::min(kChunk, data.size() - at)));
  return {};
}

std::string Base64DecodeChunks(const std::string& text) {
  constexpr size_t kChunk = 64 * 1024;  // whole groups of 4
  static std::vector<unsigned char> data(3 * kChunk / 4 + 3);
  for (size_t at = 0; at < text.size(); at += kChunk)
    if (EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()) + at,
                        static_cast<int>(std::min(kChunk, text.size() - at))) < 0)
      Fail("EVP_DecodeBlock failed");
  return {};
}

// The archive floors do what the service's codec does with zlib, with no
// files around it: deflate at level 9, memory level 8, default strategy, one
// stream per file, its input in the codec's 512 KiB pieces; a gzip stream
// (windowBits 31) for ARCH gz, a raw one (-15) with the CRC-32 of the data for
// ZIP entries (ARCH zip, PACK). Inflate reads what the matching deflate made.
constexpr size_t kCodecPiece = 0x80000;    // the codec's read and output chunk
constexpr size_t kZipWriteBuffer = 0x10000;  // minizip's output buffer of an entry
constexpr size_t kUnzipReadBuffer = 0x4000;  // minizip's read buffer of an entry

// The outputs the next row reads: a whole gzip stream, or a raw deflate stream
// followed by the data's CRC-32 (little-endian) for a ZIP entry.
std::string Deflate(const std::string& data, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2");
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) Fail("deflate");
  if (windowBits < 0) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    out.append(reinterpret_cast<const char*>(&crc), 4);
  }
  return out;
}

std::string Inflate(const std::string& packed, int windowBits) {
  const size_t body = windowBits < 0 ? packed.size() - 4 : packed.size();
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) Fail("inflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(body);
  std::string out;
  char chunk[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) Fail("inflate");
  if (windowBits < 0) {
    uLong crc = 0;
    std::memcpy(&crc, packed.data() + body, 4);
    if (crc != crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())))
      Fail("inflate: CRC differs");
  }
  return out;
}

// The deflate alone, as the service's codec runs it: the input in 512 KiB
// pieces, each deflated into one reused output buffer (the codec's 512 KiB
// chunk for gzip, minizip's 64 KiB buffer for an entry, which also takes the
// CRC-32 of each piece); nothing is returned.
std::string DeflatePieces(const std::string& data, int windowBits) {
  static std::vector<unsigned char> out(kCodecPiece);
  const size_t outSize = windowBits < 0 ? kZipWriteBuffer : kCodecPiece;
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2");
  uLong crc = crc32(0, nullptr, 0);
  int rc = Z_OK;
  for (size_t at = 0; at < data.size(); at += kCodecPiece) {
    const size_t n = std::min(kCodecPiece, data.size() - at);
    const auto* piece = reinterpret_cast<const Bytef*>(data.data()) + at;
    if (windowBits < 0) crc = crc32(crc, piece, static_cast<uInt>(n));
    const int flush = at + n == data.size() ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = const_cast<Bytef*>(piece);
    stream.avail_in = static_cast<uInt>(n);
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(outSize);
      rc = deflate(&stream, flush);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  if (rc != Z_STREAM_END || crc == 0xFFFFFFFFu) Fail("deflate");
  return {};
}

// The inflate alone, as the service's codec runs it: into one reused 512 KiB
// buffer, the input in the codec's 512 KiB pieces (gzip) or in minizip's 16 KiB
// reads with the CRC-32 of the output checked (a ZIP entry); nothing is returned.
std::string InflatePieces(const std::string& packed, int windowBits) {
  static std::vector<unsigned char> out(kCodecPiece);
  const size_t body = windowBits < 0 ? packed.size() - 4 : packed.size();
  const size_t inPiece = windowBits < 0 ? kUnzipReadBuffer : kCodecPiece;
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) Fail("inflateInit2");
  uLong crc = crc32(0, nullptr, 0);
  int rc = Z_OK;
  for (size_t at = 0; rc == Z_OK && at < body; at += inPiece) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data())) + at;
    stream.avail_in = static_cast<uInt>(std::min(inPiece, body - at));
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&stream, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR) rc = Z_OK;  // nothing more to give for this input
      if (windowBits < 0) crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - stream.avail_out));
    } while (rc == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) Fail("inflate");
  if (windowBits < 0) {
    uLong stored = 0;
    std::memcpy(&stored, packed.data() + body, 4);
    if (stored != crc) Fail("inflate: CRC differs");
  }
  return {};
}

// The floor of one file: its bytes (the producer's floor output for a rule
// that reads another's outputs), the samples and the file's index among them.
using FloorFn = std::function<std::string(const std::string& bytes, const Buffers& samples, size_t index)>;
// A floor that needs only the bytes.
FloorFn Plain(std::function<std::string(const std::string&)> floor) {
  return [floor](const std::string& bytes, const Buffers&, size_t) { return floor(bytes); };
}

// --- The measured operations ----------------------------------------------

struct Operation {
  std::string label;      // the row's name
  std::string operation;  // the rule's "Operation"
  std::string values;     // further values of the rule (registry text lines)
  std::string mask;
  std::string source;     // empty: the samples; else the label whose outputs it reads
  size_t outputsPerInput;  // 0: one output for the whole workload (PACK)
  ToolFn tool;              // with outputsPerInput 0, run once on the input folder
  FloorFn floor;          // empty: no floor
  // When set, what the floor times: the computation alone, into a reused
  // buffer (no output allocated); `floor` then makes the outputs, untimed.
  FloorFn compute = {};
};

// `signers`: the registry text of the verifying rules' signer list, a subkey
// of the rule key.
std::vector<Operation> Operations(Library& library, const std::string& recipient, const std::string& signers) {
  auto to = [](const fs::path& out, const fs::path& in, const std::string& ext) {
    return out / (in.filename().string() + ext);
  };
  const std::string zipFile1 = "\"ZipFile\" = dword 1\n", zipFile2 = "\"ZipFile\" = dword 2\n";
  return {
      {"HASH", "HASH", "", "*", "", 2,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"openssl", "dgst", "-engine", "gost", "-md_gost12_256", "-r", "-out", to(out, in, ".hsh"),
                          in}, {}};
       },
       Plain(Digest)},
      {"B64E", "B64E", "", "*", "", 1,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"base64", in}, to(out, in, ".b64")};
       },
       Plain(Base64Encode), Plain(Base64EncodeChunks)},
      {"B64D", "B64D", "", "*.b64", "B64E", 1,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"base64", "-d", in}, out / in.stem()};
       },
       Plain(Base64Decode), Plain(Base64DecodeChunks)},
      {"ENCR", "ENCR", "\"Ext num\" = dword 1\n\"C0\" = sz " + Quoted(recipient) + "\n", "*", "", 1,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         return ToolCall{{"openssl", "cms", "-encrypt", "-engine", "gost", "-gost89", "-binary", "-outform", "DER",
                          "-in", in, "-out", to(out, in, ".p7e"), tools.cert},
                         {}};
       },
       Plain([&library](const std::string& data) { return library.Encrypt(data); })},
      {"DECR", "DECR", "", "*.p7e", "ENCR", 1,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         return ToolCall{{"openssl", "cms", "-decrypt", "-engine", "gost", "-binary", "-inform", "DER", "-in", in,
                          "-out", out / in.stem(), "-recip", tools.cert, "-inkey", tools.key},
                         {}};
       },
       Plain([&library](const std::string& data) { return library.Decrypt(data); })},
      {"ARCH gz", "ARCH", zipFile2, "*", "", 1,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"gzip", "-9", "-c", in}, to(out, in, ".gz")};
       },
       Plain([](const std::string& data) { return Deflate(data, 31); }),
       Plain([](const std::string& data) { return DeflatePieces(data, 31); })},
      {"UNAR gz", "UNAR", zipFile2, "*.gz", "ARCH gz", 1,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"gzip", "-d", "-c", in}, out / in.stem()};
       },
       Plain([](const std::string& data) { return Inflate(data, 31); }),
       Plain([](const std::string& data) { return InflatePieces(data, 31); })},
      {"ARCH zip", "ARCH", zipFile1, "*", "", 1,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"zip", "-9", "-q", "-j", to(out, in, ".zip"), in}, {}};
       },
       Plain([](const std::string& data) { return Deflate(data, -15); }),
       Plain([](const std::string& data) { return DeflatePieces(data, -15); })},
      {"UNAR zip", "UNAR", zipFile1, "*.zip", "ARCH zip", 1,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"unzip", "-q", "-o", in, "-d", out}, {}};
       },
       Plain([](const std::string& data) { return Inflate(data, -15); }),
       Plain([](const std::string& data) { return InflatePieces(data, -15); })},
      {"SIGN", "SIGN", "", "*", "", 1,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         return ToolCall{{"openssl", "cms", "-sign", "-engine", "gost", "-md", "md_gost12_256", "-binary",
                          "-nodetach", "-outform", "DER", "-signer", tools.cert, "-inkey", tools.key, "-in", in,
                          "-out", to(out, in, ".p7s")},
                         {}};
       },
       Plain([&library](const std::string& data) { return library.Sign(data, false); })},
      {"CHCK", "CHCK", signers, "*.p7s", "SIGN", 2,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         return ToolCall{{"openssl", "cms", "-verify", "-engine", "gost", "-binary", "-inform", "DER", "-CAfile",
                          tools.caFile, "-in", in, "-out", out / in.stem()},
                         {}};
       },
       Plain([&library](const std::string& data) { return library.Verify(data, nullptr); })},
      {"CHKX", "CHKX", signers, "*.p7s", "SIGN", 2,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         return ToolCall{{"openssl", "cms", "-verify", "-engine", "gost", "-binary", "-inform", "DER", "-CAfile",
                          tools.caFile, "-in", in, "-out", out / in.stem()},
                         {}};
       },
       // The verification alone: CHKX takes its content through the library's
       // file form, chunk by chunk, not through the in-memory call.
       Plain([&library](const std::string& data) { return library.Verify(data, nullptr); })},
      {"CDSG", "CDSG", "", "*", "", 2,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         return ToolCall{{"openssl", "cms", "-sign", "-engine", "gost", "-md", "md_gost12_256", "-binary",
                          "-outform", "DER", "-signer", tools.cert, "-inkey", tools.key, "-in", in, "-out",
                          to(out, in, ".p7d")},
                         {}};
       },
       Plain([&library](const std::string& data) { return library.Sign(data, true); })},
      // The pairs CDSG wrote (data and signature); the tool takes the signatures
      // it wrote, with the samples as their data.
      {"DCHK", "DCHK", signers, "*", "CDSG", 3,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         if (in.extension() != ".p7d") return ToolCall{};
         return ToolCall{{"openssl", "cms", "-verify", "-engine", "gost", "-binary", "-inform", "DER", "-CAfile",
                          tools.caFile, "-content", tools.samples / in.stem(), "-in", in, "-out",
                          out / in.stem()},
                         {}};
       },
       [&library](const std::string& signature, const Buffers& samples, size_t index) {
         return library.Verify(signature, &samples.at(index));
       }},
      {"DSIG", "DSIG", "", "*", "CDSG", 2,
       ResignDetached,
       [&library](const std::string& signature, const Buffers& samples, size_t index) {
         library.Verify(signature, &samples.at(index));
         return library.Sign(samples.at(index), true);
       }},
      // Memory path: attached in, attached out, re-signed by the same CS profile.
      {"RESG mem", "RESG", "\"ResignProfile\" = sz \"bench-gost\"\n", "*.p7s", "SIGN", 1,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         return Pipeline("openssl cms -verify -engine gost -binary -inform DER -CAfile \"$3\" -in \"$1\" | "
                         "openssl cms -sign -engine gost -md md_gost12_256 -binary -nodetach -outform DER "
                         "-signer \"$4\" -inkey \"$5\" -out \"$2\"",
                         {in, out / in.filename(), tools.caFile, tools.cert, tools.key});
       },
       Plain([&library](const std::string& signature) {
         return library.Sign(library.Verify(signature, nullptr, true), false);
       })},
      // Stream path: detached pairs in, detached pairs out.
      {"RESG str", "RESG",
       "\"ResignProfile\" = sz \"bench-gost\"\n\"In format det\" = dword 1\n\"Out format det\" = dword 1\n", "*",
       "CDSG", 2,
       ResignDetached,
       [&library](const std::string& signature, const Buffers& samples, size_t index) {
         library.Verify(signature, &samples.at(index));
         return library.Sign(samples.at(index), true);
       }},
      {"SGEN", "SGEN", "\"Ext num\" = dword 1\n\"C0\" = sz " + Quoted(recipient) + "\n", "*", "", 1,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         return Pipeline("openssl cms -sign -engine gost -md md_gost12_256 -binary -nodetach -outform DER "
                         "-signer \"$3\" -inkey \"$4\" -in \"$1\" | openssl cms -encrypt -engine gost -gost89 "
                         "-binary -outform DER -out \"$2\" \"$3\"",
                         {in, to(out, in, ".p7s.p7e"), tools.cert, tools.key});
       },
       Plain([&library](const std::string& data) { return library.Encrypt(library.Sign(data, false)); })},
      {"DCCX", "DCCX", signers, "*.p7e", "SGEN", 2,
       [=](const Tools& tools, const fs::path& in, const fs::path& out) {
         return Pipeline("openssl cms -decrypt -engine gost -binary -inform DER -recip \"$3\" -inkey \"$4\" "
                         "-in \"$1\" | openssl cms -verify -engine gost -binary -inform DER -CAfile \"$5\" "
                         "-out \"$2\"",
                         {in, out / fs::path(in.stem()).stem(), tools.cert, tools.key, tools.caFile});
       },
       Plain([&library](const std::string& envelope) {
         return library.Verify(library.Decrypt(envelope), nullptr, true);
       })},
      // All the files of a pass in one archive; the tool zips the folder at once.
      {"PACK", "PACK", "\"ArchName\" = sz \"batch\"\n", "*", "", 0,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"zip", "-9", "-q", "-j", "-r", out / "batch.zip", in}, {}};
       },
       Plain([](const std::string& data) { return Deflate(data, -15); }),
       Plain([](const std::string& data) { return DeflatePieces(data, -15); })},
      {"UNPK", "UNPK", "", "*.zip", "PACK", 1,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"unzip", "-q", "-o", in, "-d", out}, {}};
       },
       Plain([](const std::string& data) { return Inflate(data, -15); }),
       Plain([](const std::string& data) { return InflatePieces(data, -15); })},
      {"MOVE", "MOVE", "", "*", "", 1,
       [=](const Tools&, const fs::path& in, const fs::path& out) {
         return ToolCall{{"mv", in, out}, {}};
       },
       {}},
  };
}

// --- The run --------------------------------------------------------------

struct Row {
  std::string label, workload, unit;
  Samples service, tools, floor;
  double peakMib = 0;
};

void PrintRow(const Row& row) {
  // The median of the rounds' own ratios: a round's service and tool runs
  // are seconds apart, so that a change of the machine's load between rounds
  // does not enter the ratio.
  auto ratio = [](const Samples& a, const Samples& b) {
    Samples ratios;
    for (size_t i = 0; i < a.rates.size() && i < b.rates.size(); ++i)
      if (b.rates[i] > 0) ratios.rates.push_back(a.rates[i] / b.rates[i]);
    return ratios.Median();
  };
  auto figure = [](const Samples& s) {
    char text[40];
    if (s.rates.empty()) return std::string("-");
    std::snprintf(text, sizeof text, "%.1f ±%.0f%%", s.Median(), 100 * s.Spread());
    return std::string(text);
  };
  const std::string floorRatio = row.floor.rates.empty() ? "-" : [&] {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", ratio(row.service, row.floor));
    return std::string(text);
  }();
  std::printf("%-9s %-16s %-7s %16s %16s %16s %8.2f %8s %8.1f\n", row.label.c_str(), row.workload.c_str(),
              row.unit.c_str(), figure(row.service).c_str(), figure(row.tools).c_str(), figure(row.floor).c_str(),
              ratio(row.service, row.tools), floorRatio.c_str(), row.peakMib);
  std::fflush(stdout);
}

void PrintHeading() {
  std::printf("%-9s %-16s %-7s %16s %16s %16s %8s %8s %8s\n", "rule", "workload", "unit", "service", "tools",
              "floor", "svc/tool", "svc/flr", "peak MiB");
}

struct Workload {
  std::string name, unit;
  size_t count;
  uint64_t size;
  double Rate(double seconds) const {
    return count == 1 ? double(size) / (1 << 20) / seconds : double(count) / seconds;
  }
};

// The profile's key and values (its rules follow).
std::string ProfileText(const std::string& profile) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\" + profile + "]\n"
         "\"ZCSProfile\" = multi_sz \"bench-gost\"\n\"NotUseLDAP\" = multi_sz \"1\"\n"
         "\"NotLoadCrl\" = multi_sz \"1\"\n\"Handler timeout\" = dword 1\n"
         "\"Verify File\" = dword 1\n\"Verify x file\" = dword 1\n\"Verify det file\" = dword 1\n";
}

std::string RuleText(size_t index, const Operation& op, const RuleFolders& rule, const fs::path& errors,
                     const std::string& pse, const std::string& store, const std::string& profile = kProfile) {
  const std::string key =
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\" + profile + "\\rules\\Rule " + std::to_string(index);
  std::string text = "[" + key + "]\n";
  text += "\"Operation\" = sz " + Quoted(op.operation) + "\n\"Is on\" = dword 1\n";
  text += "\"Path In\" = sz " + Quoted(rule.in.string()) + "\n\"Path Out\" = sz " + Quoted(rule.out.string()) +
          "\n\"Path Error\" = sz " + Quoted(errors.string()) + "\n";
  text += "\"Mask num\" = dword 1\n\"M0\" = sz " + Quoted(op.mask) + "\n";
  text += "\"ZCSProfile\" = sz \"bench-gost\"\n\"PSE\" = sz " + Quoted(pse) + "\n\"LOCAL\" = sz " + Quoted(store) +
          "\n";
  // The values may open subkeys of the rule key, written "[RULE\...]".
  std::string values = op.values;
  for (size_t at = values.find("[RULE"); at != std::string::npos; at = values.find("[RULE", at))
    values.replace(at + 1, 4, key);
  return text + values;
}

bool Listed(const std::vector<std::string>& only, const std::string& label) {
  return only.empty() || std::find(only.begin(), only.end(), label) != only.end();
}

// The operations that `only` names, with the producers whose outputs they
// read, in their order.
std::vector<Operation> Selected(std::vector<Operation> operations, const std::vector<std::string>& only) {
  if (only.empty()) return operations;
  std::vector<std::string> wanted = only;
  for (size_t i = operations.size(); i-- > 0;)
    if (Listed(wanted, operations[i].label) && !operations[i].source.empty()) wanted.push_back(operations[i].source);
  std::vector<Operation> selected;
  for (Operation& op : operations)
    if (Listed(wanted, op.label)) selected.push_back(std::move(op));
  return selected;
}

void RunBench(const Settings& settings, const fs::path& work) {
  ::setenv("HALVARN_PLATFORM_ROOT", (work / "root").c_str(), 1);
  std::printf("work folder %s, %u cores, %zu rounds per figure\n", work.c_str(), std::thread::hardware_concurrency(),
              settings.rounds);
  std::fflush(stdout);

  fixtures::TestPki::Options pkiOptions;
  pkiOptions.rsa = false;
  fixtures::TestPki pki(work / "pki", pkiOptions);
  pki.CopyToStore("user-gost");
  const fixtures::PkiEntity& user = pki.Get("user-gost");
  const fixtures::SubjectFields& s = user.subject;
  const std::string subject = "EMAIL=" + s.email + ",CN=" + s.cn + ",OU=" + s.ou + ",O=" + s.o + ",L=" + s.l +
                              ",ST=" + s.st + ",C=" + s.c;
  const fs::path caFile = work / "ca.pem";
  std::ofstream(caFile, std::ios::binary) << ReadText(pki.Get("root-gost").certPemPath)
                                          << ReadText(pki.Get("ca-gost").certPemPath);
  const Tools tools{user.certPemPath, user.keyPath, work / "tool-errors.txt", caFile, work / "samples"};
  Library library(user.pseDir.string(), pki.StoreDir().string(), subject);
  const std::string signers = "[RULE\\Signers]\n\"Signer Num\" = dword 1\n\"S0\" = sz " + Quoted(subject) + "\n";
  const std::vector<Operation> operations = Selected(Operations(library, subject, signers), settings.only);

  const fs::path errors = work / "errors";
  std::vector<RuleFolders> rules;
  for (const Operation& op : operations) {
    std::string folder = op.label;
    std::replace(folder.begin(), folder.end(), ' ', '-');
    const fs::path base = work / "service" / folder;
    rules.push_back({op.label, base / "in", base / "staged", base / "out"});
  }
  const RuleFolders scaleRule{"B64E scale", work / "service" / "scale" / "in", work / "service" / "scale" / "staged",
                              work / "service" / "scale" / "out"};
  rules.push_back(scaleRule);
  for (const RuleFolders& rule : rules)
    for (const fs::path& folder : {rule.in, rule.staged, rule.out}) fs::create_directories(folder);
  fs::create_directories(errors);
  fs::create_directories(work / "logs");

  std::string profile = "hkreg-text 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n\"LogPath\" = sz " +
                        Quoted((work / "logs").string()) +
                        "\n\"ZIPArchiveExt\" = sz \"zip\"\n\"GZIPArchiveExt\" = sz \"gz\"\n" + ProfileText(kProfile);
  const std::string pse = user.pseDir.string(), store = pki.StoreDir().string();
  for (size_t i = 0; i < operations.size(); ++i) profile += RuleText(i, operations[i], rules[i], errors, pse, store);
  const Operation scaleOp{"B64E scale", "B64E", "", "*", "", 1, {}, {}};
  profile += RuleText(operations.size(), scaleOp, scaleRule, errors, pse, store);
  // More services on the scale rule's folders: one profile each, one B64E rule.
  const std::vector<size_t>& serviceCounts = settings.services;
  for (size_t n = 2; n <= *std::max_element(serviceCounts.begin(), serviceCounts.end()); ++n) {
    const std::string name = kProfile + std::to_string(n);
    profile += ProfileText(name) + RuleText(0, scaleOp, scaleRule, errors, pse, store, name);
  }
  std::ofstream(work / "profile.reg", std::ios::binary) << profile;
  int status = 0;
  const std::string imported = RunCapture({HKREG_PATH, "import", (work / "profile.reg").string()}, work, &status);
  if (status != 0) Fail("hkreg import: " + imported);

  Service service(work, settings.brenvik);
  service.Start();

  std::mt19937_64 random(20240917);
  const fs::path samples = work / "samples", pools = work / "pools";
  const Workload workloads[] = {
      {std::to_string(settings.files) + " x " + std::to_string(settings.fileKib) + " KiB", "files/s", settings.files,
       uint64_t(settings.fileKib) * 1024},
      {"1 x " + std::to_string(settings.bigMib) + " MiB", "MiB/s", 1, uint64_t(settings.bigMib) << 20},
  };
  PrintHeading();
  std::vector<Row> table;
  for (const Workload& workload : workloads) {
    fs::create_directories(samples);
    for (size_t i = 0; i < workload.count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%05zu.bin", i);
      WriteRandomFile(samples / name, workload.size, random);
    }
    Buffers sampleBytes;
    for (const fs::path& file : FilesOf(samples)) sampleBytes.push_back(ReadText(file));
    std::map<std::string, Buffers> floorOutputs;

    const fs::path toolIn = work / "tools" / "in", toolOut = work / "tools" / "out";
    for (size_t i = 0; i < operations.size(); ++i) {
      const Operation& op = operations[i];
      const RuleFolders& rule = rules[i];
      const fs::path serviceSource = op.source.empty() ? samples : pools / op.source;
      const fs::path toolSource = op.source.empty() ? samples : pools / (op.source + ".tool");
      const Buffers& floorSource = op.source.empty() ? sampleBytes : floorOutputs[op.source];
      Row row{op.label, workload.name, workload.unit, {}, {}, {}, 0};
      for (size_t round = 0; round < settings.rounds; ++round) {
        // The service.
        CopyFiles(serviceSource, rule.staged);
        service.ResetPeakMemory();
        const size_t outputs = op.outputsPerInput == 0 ? 1 : op.outputsPerInput * workload.count;
        const double serviceSeconds = TimeRule(rule, errors, outputs);
        row.peakMib = std::max(row.peakMib, service.PeakMemoryMib());
        row.service.rates.push_back(workload.Rate(serviceSeconds));
        ReplaceWithFilesOf(rule.out, pools / op.label);

        // The tools, on the same files.
        fs::create_directories(toolIn);
        fs::create_directories(toolOut);
        CopyFiles(toolSource, toolIn);
        ::sync();  // as before the service's rounds
        const double toolSeconds = op.outputsPerInput == 0 ? TimeBatchTool(op.label, op.tool, tools, toolIn, toolOut)
                                                           : TimeTool(op.label, op.tool, tools, toolIn, toolOut);
        row.tools.rates.push_back(workload.Rate(toolSeconds));
        ReplaceWithFilesOf(toolOut, pools / (op.label + ".tool"));
        fs::remove_all(work / "tools");

        // The floor.
        if (op.floor) {
          Buffers outputs;
          outputs.reserve(floorSource.size());
          const auto start = Clock::now();
          for (size_t k = 0; k < floorSource.size(); ++k) {
            if (op.compute) op.compute(floorSource[k], sampleBytes, k);
            else outputs.push_back(op.floor(floorSource[k], sampleBytes, k));
          }
          row.floor.rates.push_back(workload.Rate(Since(start)));
          for (size_t k = 0; op.compute && k < floorSource.size(); ++k)
            outputs.push_back(op.floor(floorSource[k], sampleBytes, k));
          floorOutputs[op.label] = std::move(outputs);
        }
        if (settings.each)
          std::fprintf(stderr, "%s %s round %zu: service %.1f, tools %.1f, floor %.1f %s\n", op.label.c_str(),
                       workload.name.c_str(), round + 1, row.service.rates.back(), row.tools.rates.back(),
                       row.floor.rates.empty() ? 0.0 : row.floor.rates.back(), workload.unit.c_str());
        CheckInterrupted();
      }
      PrintRow(row);
      table.push_back(row);
    }
    fs::remove_all(samples);
    fs::remove_all(pools);
  }

  // Scale: the rate of one B64E rule as its input folder grows.
  std::vector<std::pair<size_t, double>> scaleRates;
  std::vector<double> scaleFloors;  // FolderChangesRate at each size
  for (size_t count : Listed(settings.only, "scale") ? settings.scale : std::vector<size_t>{}) {
    std::string block(1024, '\0');
    for (size_t i = 0; i < count; ++i) {
      for (char& c : block) c = static_cast<char>(random());
      char name[32];
      std::snprintf(name, sizeof name, "s%06zu.bin", i);
      std::ofstream(scaleRule.staged / name, std::ios::binary) << block;
    }
    const double floor = FolderChangesRate(scaleRule.staged, std::min<size_t>(count, 2000));
    service.ResetPeakMemory();
    const double seconds = TimeRule(scaleRule, errors, count);
    scaleRates.emplace_back(count, double(count) / seconds);
    scaleFloors.push_back(floor);
    std::printf("scale     B64E %7zu x 1 KiB in the folder: %9.1f files/s, peak %.1f MiB; file system alone %.1f files/s\n",
                count, double(count) / seconds, service.PeakMemoryMib(), floor);
    std::fflush(stdout);
    EmptyFolder(scaleRule.out);
  }

  // Several services on one input folder (the scale rule's), each with a B64E
  // rule: every file once, at what rate.
  std::vector<std::string> serviceLines;
  std::vector<std::unique_ptr<Service>> others;
  double oneService = 0, oneFloor = 0;
  const fs::path floorIn = work / "floor" / "in", floorOut = work / "floor" / "out";
  fs::create_directories(floorIn);
  fs::create_directories(floorOut);
  // Each round measures every count in turn (the other services started or
  // stopped between them), so that a change of the machine's speed during the
  // run touches every row alike and the "x one" ratios compare like with like.
  const std::vector<size_t> counts = Listed(settings.only, "services") ? serviceCounts : std::vector<size_t>{};
  std::map<size_t, Samples> serviceRates, floorRates;
  for (size_t round = 0; round < settings.rounds && !counts.empty(); ++round) {
    for (size_t count : counts) {
      while (others.size() + 1 < count) {
        others.push_back(
            std::make_unique<Service>(work, settings.brenvik, kProfile + std::to_string(others.size() + 2)));
        others.back()->Start();
      }
      while (others.size() + 1 > count) {
        others.back()->Shutdown(true);
        others.pop_back();
      }
      std::string block(1024, '\0');
      for (size_t i = 0; i < settings.servicesFiles; ++i) {
        for (char& c : block) c = static_cast<char>(random());
        char name[32];
        std::snprintf(name, sizeof name, "m%06zu.bin", i);
        std::ofstream(scaleRule.staged / name, std::ios::binary) << block;
      }
      const DeviceCounts serviceBefore = DeviceCounts::Of(work);
      const double seconds = TimeRule(scaleRule, errors, settings.servicesFiles);
      const DeviceCounts serviceUsed = DeviceCounts::Of(work) - serviceBefore;
      serviceRates[count].rates.push_back(double(settings.servicesFiles) / seconds);
      EmptyFolder(scaleRule.out);
      const DeviceCounts floorBefore = DeviceCounts::Of(work);
      floorRates[count].rates.push_back(ServicesFloor(floorIn, floorOut, settings.servicesFiles, count));
      const DeviceCounts floorUsed = DeviceCounts::Of(work) - floorBefore;
      EmptyFolder(floorOut);
      if (settings.each) {
        const double floorSeconds = double(settings.servicesFiles) / floorRates[count].rates.back();
        std::fprintf(stderr, "services %zu round %zu: %.1f files/s, floor %.1f files/s\n", count, round + 1,
                     serviceRates[count].rates.back(), floorRates[count].rates.back());
        std::fprintf(stderr, "  service %s\n  floor   %s\n",
                     serviceUsed.PerFile(settings.servicesFiles, seconds).c_str(),
                     floorUsed.PerFile(settings.servicesFiles, floorSeconds).c_str());
      }
      CheckInterrupted();
    }
  }
  for (size_t count : counts) {
    const Samples& rates = serviceRates[count];
    const Samples& floors = floorRates[count];
    if (count == 1) oneService = rates.Median(), oneFloor = floors.Median();
    char line[240];
    std::snprintf(line, sizeof line,
                  "services  B64E %zu on one folder, %zu x 1 KiB: %9.1f files/s ±%.0f%% (%.2f x one); "
                  "floor %zu workers %.1f ±%.0f%% (%.2f x one); svc/flr %.2f",
                  count, settings.servicesFiles, rates.Median(), 100 * rates.Spread(),
                  oneService > 0 ? rates.Median() / oneService : 0.0, count, floors.Median(),
                  100 * floors.Spread(), oneFloor > 0 ? floors.Median() / oneFloor : 0.0,
                  floors.Median() > 0 ? rates.Median() / floors.Median() : 0.0);
    serviceLines.push_back(line);
    std::printf("%s\n", line);
    std::fflush(stdout);
  }
  for (auto& other : others) other->Shutdown(true);
  service.Shutdown(true);

  std::printf("\n");
  PrintHeading();
  for (const Row& row : table) PrintRow(row);
  std::printf("rates: median of %zu interleaved rounds ± (max - min) / median; svc/tool and svc/flr: median of the\n"
              "rounds' service rate / tool rate, / floor rate (above 1: the service is faster); tools run once per\n"
              "file; peak: the service's VmHWM during the row\n",
              settings.rounds);
  for (const std::string& line : serviceLines) std::printf("%s\n", line.c_str());
  if (scaleRates.size() >= 2)
    std::printf("scale: files/s at %zu files / at %zu files = %.2f (the file system alone: %.2f)\n",
                scaleRates.back().first, scaleRates.front().first, scaleRates.back().second / scaleRates.front().second,
                scaleFloors.back() / scaleFloors.front());
}

void Usage() {
  std::fprintf(stderr,
               "usage: service_throughput [--quick] [--rounds R] [--files N] [--file-kib K] [--big-mib M]\n"
               "                          [--scale N,N,...] [--services N,N,...] [--services-files N]\n"
               "                          [--only ROW,ROW,...] [--dir FOLDER]\n"
               "                          [--keep] [--each] [--brenvik PROGRAM]\n");
}

bool ParseNumber(const char* text, size_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n == 0 || n > 1000000) return false;
  value = static_cast<size_t>(n);
  return true;
}

bool ParseArgs(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--quick") {
      settings.files = 100;
      settings.bigMib = 16;
      settings.rounds = 1;
      settings.scale = {200, 2000};
      settings.servicesFiles = 1000;
    } else if (arg == "--files" && hasValue) {
      if (!ParseNumber(argv[++i], settings.files)) return false;
    } else if (arg == "--file-kib" && hasValue) {
      if (!ParseNumber(argv[++i], settings.fileKib)) return false;
    } else if (arg == "--big-mib" && hasValue) {
      if (!ParseNumber(argv[++i], settings.bigMib) || settings.bigMib > 4000) return false;
    } else if (arg == "--rounds" && hasValue) {
      if (!ParseNumber(argv[++i], settings.rounds) || settings.rounds > 99) return false;
    } else if (arg == "--scale" && hasValue) {
      settings.scale.clear();
      std::istringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        size_t n = 0;
        if (!ParseNumber(item.c_str(), n)) return false;
        settings.scale.push_back(n);
      }
    } else if (arg == "--services" && hasValue) {
      settings.services.clear();
      std::istringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        size_t n = 0;
        if (!ParseNumber(item.c_str(), n) || n == 0) return false;
        settings.services.push_back(n);
      }
      if (settings.services.empty()) return false;
    } else if (arg == "--brenvik" && hasValue) {
      settings.brenvik = argv[++i];
    } else if (arg == "--services-files" && hasValue) {
      if (!ParseNumber(argv[++i], settings.servicesFiles)) return false;
    } else if (arg == "--only" && hasValue) {
      std::istringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) settings.only.push_back(item);
    } else if (arg == "--dir" && hasValue) {
      settings.dir = argv[++i];
    } else if (arg == "--keep") {
      settings.keep = true;
    } else if (arg == "--each") {
      settings.each = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArgs(argc, argv, settings)) {
    Usage();
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "service_throughput runs as root (the machine registry and the service manager)\n");
    return 2;
  }
  std::string pattern = ((settings.dir.empty() ? fs::path("/var/tmp") : settings.dir) / "halvarn-bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a folder like %s: %s\n", pattern.c_str(), std::strerror(errno));
    return 2;
  }
  const fs::path work = pattern;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  int rc = 0;
  try {
    RunBench(settings, work);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service_throughput: %s\n", e.what());
    rc = 1;
  }
  if (settings.keep) {
    std::printf("kept %s\n", work.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return rc;
}
