// service_throughput: how fast a running service's HASH, B64E, ENCR and DECR
// rules go, beside the same work done by the command-line tools.
//
//   service_throughput [--files N] [--file-kib K] [--big-mib M] [--dir FOLDER] [--keep]
//
// Runs as root in a temporary folder (under /var/tmp, or FOLDER) that is also
// the platform prefix: makes a test PKI, lays down a profile with one rule per
// operation (hkreg import), installs and starts the service (Brenvik), and
// measures two workloads per operation: N files of K KiB (default 1000 of 4)
// in files per second, and one file of M MiB (default 256) in MiB per second.
//
// Service side: the files are laid in a folder beside the rule's input folder
// and the two folders are exchanged in one rename, so the rule sees all of
// them at once. The time runs from the rule's first claim (an inotify event in
// the folder) until the folder is empty, so the pause between the service's
// passes is not counted. The outputs are counted afterwards and the error
// folder must stay empty. DECR takes the envelopes ENCR wrote.
//
// Tool side, one process per file as a script would run them:
//   HASH  openssl dgst -engine gost -md_gost12_256 -r -out <report> <file>
//   B64E  base64 <file> > <file>.b64
//   ENCR  openssl cms -encrypt -engine gost -gost89 -binary -outform DER ...
//   DECR  openssl cms -decrypt -engine gost -binary -inform DER -recip -inkey ...
//         (of the envelopes the ENCR tool step wrote)
//
// Prints one line per measurement and a table with the ratios service/tools
// (above 1: the service is faster). Exit code 0, 1 when a step fails or on
// SIGINT/SIGTERM (the service is stopped and deleted whatever happens), 2 for
// bad arguments or when not run as root.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/test_pki.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kProfile = "bench";
constexpr const char* kService = "Halvarn-bench";
constexpr auto kServiceLimit = std::chrono::minutes(5);

struct Settings {
  size_t files = 1000;
  size_t fileKib = 4;
  size_t bigMib = 256;
  fs::path dir;
  bool keep = false;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Set by SIGINT and SIGTERM: the waits give up, so that the service is
// stopped and deleted on the way out.
volatile std::sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }
void CheckInterrupted() {
  if (g_interrupted != 0) Fail("interrupted");
}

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

std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// One rule of the profile and its folders: input, the folder it is exchanged
// with, output.
struct RuleFolders {
  std::string operation;
  fs::path in, staged, out;
};

// The service of the profile "bench", installed and started in the prefix;
// stopped and deleted by Shutdown or, whatever happened, by the destructor.
class Service {
 public:
  Service(const fs::path& work, const fs::path& brenvik) : work_(work), brenvik_(brenvik) {}
  ~Service() { Shutdown(false); }

  void Start() {
    installed_ = true;
    std::string text = RunCapture({brenvik_, "install", kProfile}, work_);
    if (text.find("installed successfully") == std::string::npos) Fail("Brenvik install: " + text);
    text = RunCapture({brenvik_, "start", kProfile}, work_);
    if (text.find("started successfully.") == std::string::npos) Fail("Brenvik start: " + text);
    for (const auto& entry : fs::recursive_directory_iterator(work_ / "root" / "run")) {
      if (entry.path().filename() != "0.status") continue;
      std::istringstream lines(ReadText(entry.path()));
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("pid=", 0) == 0) pid_ = std::atoi(line.c_str() + 4);
    }
    if (pid_ <= 0) Fail("the running service's process is not known");
  }

  // Stops and deletes the service; checks, when asked, that its process is gone.
  void Shutdown(bool check) {
    if (!installed_) return;
    installed_ = false;
    const std::string stopped = RunCapture({brenvik_, "stop", kProfile}, work_);
    const std::string deleted = RunCapture({brenvik_, "delete", kProfile}, work_);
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
  bool installed_ = false;
  pid_t pid_ = 0;
};

// Lays the staged files before the rule and times it: from its first claim
// until its input folder is empty. The exchange leaves the former (empty)
// input folder at the staged path, ready for the next workload.
double TimeRule(const RuleFolders& rule, const fs::path& errors, size_t expectedOutputs) {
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
    if (Clock::now() > deadline) Fail(rule.operation + ": the service took no file");
  }
  const auto first = Clock::now();
  ::close(watch);
  while (!fs::is_empty(rule.in)) {
    CheckInterrupted();
    if (Clock::now() > deadline) Fail(rule.operation + ": the service did not finish within the limit");
    if (!fs::is_empty(errors)) Fail(rule.operation + ": the service moved files into the error folder");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
  // HASH finishes a file by moving it out, before its success record; the
  // outputs are all there once the input folder is empty.
  if (!fs::is_empty(errors)) Fail(rule.operation + ": the service moved files into the error folder");
  const size_t outputs = CountFiles(rule.out);
  if (outputs != expectedOutputs)
    Fail(rule.operation + ": " + std::to_string(outputs) + " outputs, expected " + std::to_string(expectedOutputs));
  return seconds;
}

struct Tools {
  fs::path cert, key, errLog;
};

// The tool's command for one file of an operation.
std::vector<std::string> ToolCommand(const std::string& operation, const Tools& tools, const fs::path& in,
                                     const fs::path& out) {
  if (operation == "HASH")
    return {"openssl", "dgst", "-engine", "gost", "-md_gost12_256", "-r", "-out", out.string() + ".hsh", in};
  if (operation == "B64E") return {"base64", in};
  if (operation == "ENCR")
    return {"openssl", "cms", "-encrypt", "-engine", "gost", "-gost89", "-binary", "-outform", "DER",
            "-in", in, "-out", out.string() + ".p7e", tools.cert};
  return {"openssl", "cms", "-decrypt", "-engine", "gost", "-binary", "-inform", "DER", "-in", in,
          "-out", out.parent_path() / out.stem(), "-recip", tools.cert, "-inkey", tools.key};
}

// Runs the tool on every file of `in`, writing into `out`; returns the seconds.
double TimeTool(const std::string& operation, const Tools& tools, const fs::path& in, const fs::path& out) {
  const std::vector<fs::path> files = FilesOf(in);
  const auto start = Clock::now();
  for (const fs::path& file : files) {
    const fs::path target = out / file.filename();
    const fs::path stdoutFile = operation == "B64E" ? fs::path(target.string() + ".b64") : fs::path();
    const int rc = Run(ToolCommand(operation, tools, file, target), stdoutFile, tools.errLog);
    CheckInterrupted();
    if (rc != 0) Fail(operation + " tool failed on " + file.string() + " (" + std::to_string(rc) + "): " +
                      ReadText(tools.errLog));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (CountFiles(out) != files.size()) Fail(operation + " tool: outputs missing");
  return seconds;
}

struct Row {
  std::string operation, workload, unit;
  double service = 0, tools = 0;  // rates
};

void PrintRow(const Row& row) {
  std::printf("%-5s %-18s %12.1f %-7s %12.1f %-7s %8.2f\n", row.operation.c_str(), row.workload.c_str(),
              row.service, row.unit.c_str(), row.tools, row.unit.c_str(), row.service / row.tools);
  std::fflush(stdout);
}

void Usage() {
  std::fprintf(stderr, "usage: service_throughput [--files N] [--file-kib K] [--big-mib M] [--dir FOLDER] [--keep]\n");
}

bool ParseArgs(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](size_t& value) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      const unsigned long long n = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0' || n == 0 || n > 1000000) return false;
      value = static_cast<size_t>(n);
      return true;
    };
    if (arg == "--files") {
      if (!number(settings.files)) return false;
    } else if (arg == "--file-kib") {
      if (!number(settings.fileKib)) return false;
    } else if (arg == "--big-mib") {
      if (!number(settings.bigMib)) return false;
    } else if (arg == "--dir" && i + 1 < argc) {
      settings.dir = argv[++i];
    } else if (arg == "--keep") {
      settings.keep = true;
    } else {
      return false;
    }
  }
  return true;
}

void RunBench(const Settings& settings, const fs::path& work) {
  ::setenv("HALVARN_PLATFORM_ROOT", (work / "root").c_str(), 1);
  std::printf("work folder %s\n", work.c_str());
  std::fflush(stdout);

  fixtures::TestPki::Options pkiOptions;
  pkiOptions.rsa = false;
  fixtures::TestPki pki(work / "pki", pkiOptions);
  pki.CopyToStore("user-gost");
  const fixtures::PkiEntity& user = pki.Get("user-gost");
  const fixtures::SubjectFields& s = user.subject;
  const std::string subject = "EMAIL=" + s.email + ",CN=" + s.cn + ",OU=" + s.ou + ",O=" + s.o + ",L=" + s.l +
                              ",ST=" + s.st + ",C=" + s.c;
  const Tools tools{user.certPemPath, user.keyPath, work / "tool-errors.txt"};

  const fs::path errors = work / "errors";
  std::vector<RuleFolders> rules;
  for (const char* operation : {"HASH", "B64E", "ENCR", "DECR"}) {
    const fs::path base = work / "service" / operation;
    rules.push_back({operation, base / "in", base / "staged", base / "out"});
  }
  for (const RuleFolders& rule : rules)
    for (const fs::path& folder : {rule.in, rule.staged, rule.out}) fs::create_directories(folder);
  fs::create_directories(errors);
  fs::create_directories(work / "logs");

  std::string profile = "hkreg-text 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n\"LogPath\" = sz " +
                        Quoted((work / "logs").string()) +
                        "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\bench]\n"
                        "\"ZCSProfile\" = multi_sz \"bench-gost\"\n\"NotUseLDAP\" = multi_sz \"1\"\n"
                        "\"NotLoadCrl\" = multi_sz \"1\"\n\"Handler timeout\" = dword 1\n";
  for (size_t i = 0; i < rules.size(); ++i) {
    profile += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\bench\\rules\\Rule " + std::to_string(i) + "]\n";
    profile += "\"Operation\" = sz " + Quoted(rules[i].operation) + "\n\"Is on\" = dword 1\n";
    profile += "\"Path In\" = sz " + Quoted(rules[i].in.string()) + "\n\"Path Out\" = sz " +
               Quoted(rules[i].out.string()) + "\n\"Path Error\" = sz " + Quoted(errors.string()) + "\n";
    profile += "\"Mask num\" = dword 1\n\"M0\" = sz " + Quoted(rules[i].operation == "DECR" ? "*.p7e" : "*") + "\n";
    profile += "\"ZCSProfile\" = sz \"bench-gost\"\n\"PSE\" = sz " + Quoted(user.pseDir.string()) +
               "\n\"LOCAL\" = sz " + Quoted(pki.StoreDir().string()) + "\n";
    if (rules[i].operation == "ENCR") profile += "\"Ext num\" = dword 1\n\"C0\" = sz " + Quoted(subject) + "\n";
  }
  std::ofstream(work / "profile.reg", std::ios::binary) << profile;
  int status = 0;
  const std::string imported = RunCapture({HKREG_PATH, "import", (work / "profile.reg").string()}, work, &status);
  if (status != 0) Fail("hkreg import: " + imported);

  Service service(work, BRENVIK_PATH);
  service.Start();

  std::mt19937_64 random(20240917);
  const fs::path samples = work / "samples";
  struct Workload {
    std::string name, unit;
    size_t count;
    uint64_t size;
  };
  const Workload workloads[] = {
      {std::to_string(settings.files) + " x " + std::to_string(settings.fileKib) + " KiB", "files/s", settings.files,
       uint64_t(settings.fileKib) * 1024},
      {"1 x " + std::to_string(settings.bigMib) + " MiB", "MiB/s", 1, uint64_t(settings.bigMib) << 20},
  };
  std::vector<Row> table;
  for (const Workload& workload : workloads) {
    fs::create_directories(samples);
    for (size_t i = 0; i < workload.count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%05zu.bin", i);
      WriteRandomFile(samples / name, workload.size, random);
    }
    auto rate = [&](double seconds) {
      return workload.count == 1 ? double(workload.size) / (1 << 20) / seconds : double(workload.count) / seconds;
    };
    const fs::path toolOut = work / "tools" / "out", toolEnc = work / "tools" / "enc";
    for (RuleFolders& rule : rules) {
      // The service.
      if (rule.operation == "DECR") {
        for (const fs::path& file : FilesOf(rules[2].out)) fs::rename(file, rule.staged / file.filename());
      } else {
        for (const fs::path& file : FilesOf(samples)) fs::copy_file(file, rule.staged / file.filename());
      }
      const double serviceSeconds = TimeRule(rule, errors, rule.operation == "HASH" ? 2 * workload.count : workload.count);
      if (rule.operation != "ENCR") EmptyFolder(rule.out);

      // The tools, on the same files.
      fs::create_directories(toolOut);
      const fs::path& from = rule.operation == "DECR" ? toolEnc : samples;
      const double toolSeconds = TimeTool(rule.operation, tools, from, toolOut);
      if (rule.operation == "ENCR") {
        fs::remove_all(toolEnc);
        fs::rename(toolOut, toolEnc);
      } else {
        fs::remove_all(toolOut);
      }
      if (rule.operation == "DECR") fs::remove_all(toolEnc);

      const Row row{rule.operation, workload.name, workload.unit, rate(serviceSeconds), rate(toolSeconds)};
      PrintRow(row);
      table.push_back(row);
    }
    fs::remove_all(samples);
    fs::remove_all(work / "tools");
  }
  service.Shutdown(true);

  std::printf("\n%-5s %-18s %20s %20s %8s\n", "rule", "workload", "service", "tools", "ratio");
  for (const Row& row : table) PrintRow(row);
  std::printf("ratio: service rate / tool rate (above 1: the service is faster); tools run once per file\n");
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
