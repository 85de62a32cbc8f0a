// unpack_bench: UNPK of an archive of many small entries, in a child process
// per run: the time of UnpackFiles and the growth of the child's peak
// resident memory (VmHWM) over what it held before the call, so that the
// memory an archive's entry count costs shows. Archives of 100 000 and
// 1 000 000 entries (eight folders, names of about 60 characters) are made
// once with minizip in a folder under /var/tmp (the files they unpack take
// about 4 KiB of disk each).
//
// Measured (8 CPUs, ext4 on a virtual disk, descriptor limit 20 000), with
// the files listed in the work note: 100 000 entries 5.6 s and 8.7 MiB,
// 1 000 000 entries 107 s and 65 MiB; with every staged file kept in memory
// as before: 15.7 s and 212 MiB, 89 s and 2.1 GiB.
#include <sys/wait.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/text.h"
#include "service/engine/log_writer.h"
#include "service/engine/operations.h"
#include "service/engine/zip_layout.h"

namespace {

// The peak resident memory of this process in KiB.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

bool MakeArchive(const std::string& path, int64_t entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool ok = true;
  for (int64_t i = 0; ok && i < entries; ++i) {
    const std::string name = "folder-of-the-archive-" + std::to_string(i % 8) + "/entry-with-a-name-of-some-length-" +
                             std::to_string(i) + ".txt";
    const std::string data = std::to_string(i);  // zip64: more than 65 535 entries
    zip_fileinfo info{};
    ok = zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1) == ZIP_OK &&
         zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  // More than 65 535 entries need the ZIP64 end record, as PACK adds it.
  return zipClose(zip, nullptr) == ZIP_OK && ok &&
         AddZip64EndRecord(platform::WideFromPath(path), static_cast<uint64_t>(entries)) == 0;
}

// One unpacking in a child; `seconds` and `growthKib` from the child, which
// checks that every one of the `entries` files came out.
bool UnpackInChild(const std::filesystem::path& root, const std::string& archive, int64_t entries, double& seconds,
                   long& growthKib) {
  int pipe[2];
  if (::pipe(pipe) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const std::filesystem::path run = root / "run";
    std::filesystem::remove_all(run);
    for (const char* folder : {"in", "out", "err", "logs", "platform"}) std::filesystem::create_directories(run / folder);
    ::setenv("HALVARN_PLATFORM_ROOT", (run / "platform").c_str(), 1);
    std::filesystem::copy_file(archive, run / "in" / "many.zip");
    ProfileConfig profile;
    profile.name = L"bench";
    RuleConfig rule;
    rule.pathIn = platform::WideFromPath((run / "in").string());
    rule.pathOut = platform::WideFromPath((run / "out").string());
    rule.pathError = platform::WideFromPath((run / "err").string());
    rule.isOn = 1;
    rule.masks = {L"*"};
    profile.rules.push_back(rule);
    LogSink sink{platform::WideFromPath((run / "logs").string()), L"bench"};
    FileNames names{L"many.zip"};
    const CryptoContextList contexts;
    const ServiceSettings settings;
    const OperationCall call = MakeOperationCall(names, contexts, 0, profile, sink, settings);
    // The peak starts from what the child holds now, not from the parent's.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = PeakKib();
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = UnpackFiles(call);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long growth = PeakKib() - before;
    int64_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run / "out")) files += entry.is_regular_file();
    const bool whole = rc == 0 && std::filesystem::is_empty(run / "err") && std::filesystem::is_empty(run / "in") &&
                       files == entries;
    if (!whole) std::fprintf(stderr, "result %u, %lld files of %lld\n", rc, static_cast<long long>(files), static_cast<long long>(entries));
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%d %f %ld", whole ? 1 : 0, took, growth);
    (void)!::write(pipe[1], line, static_cast<size_t>(n));
    ::_exit(0);
  }
  ::close(pipe[1]);
  char line[128] = {};
  const ssize_t got = ::read(pipe[0], line, sizeof line - 1);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  int whole = 0;
  return got > 0 && std::sscanf(line, "%d %lf %ld", &whole, &seconds, &growthKib) == 3 && whole == 1;
}

void BM_UnpackManyEntries(benchmark::State& state) {
  const int64_t entries = state.range(0);
  const std::filesystem::path root = std::filesystem::path("/var/tmp") / ("unpack_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  const std::string archive = (root / ("many-" + std::to_string(entries) + ".zip")).string();
  if (!MakeArchive(archive, entries)) {
    state.SkipWithError("the archive could not be made");
    return;
  }
  for (auto _ : state) {
    double seconds = 0;
    long growthKib = 0;
    if (!UnpackInChild(root, archive, entries, seconds, growthKib)) {
      state.SkipWithError("the archive was not unpacked whole");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["peak_growth_MiB"] = static_cast<double>(growthKib) / 1024.0;
    state.counters["bytes_per_entry"] = static_cast<double>(growthKib) * 1024.0 / static_cast<double>(entries);
  }
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_UnpackManyEntries)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
