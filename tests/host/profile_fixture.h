// What the tests that run the service share: profiles laid down with the
// registry tool (hkreg) in the test's platform prefix, as an operator would,
// the program runner that calls the tool, the service's logs, and the end of
// the processes a test leaves in its prefix.
//
// ProfileText gives the service key with "LogPath", one profile key with the
// values given and its rules key with the rule keys given; with no values
// and no rules it is the smallest profile a service starts with and runs on
// until it is stopped (no crypto context, empty passes). ImportRegistryText
// and LayMinimalProfile fail the calling test's assertion with hkreg's output
// when the tool refuses the text. OperationLogs reads what the service wrote
// into the profile's daily logs. EndPrefixProcesses ends what a test started
// in its prefix and left running.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/poll.h"

namespace hostfix {

// The service key, in the registry text's spelling.
inline const std::string kServiceKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn";

struct ProgramOutcome {
  int exitCode = -1;
  std::string output;  // standard output
};

// Runs a program (no shell) with the test's environment and returns its exit
// code and standard output.
inline ProgramOutcome RunProgram(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ProgramOutcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The registry text of profile `profile`: the service key with "LogPath" set
// to `logFolder`, the profile key followed by `profileValues` (value lines),
// and its rules key followed by `rules` (rule keys with their values, below
// kServiceKey + "\\" + profile + "\\rules").
inline std::string ProfileText(const std::string& profile, const std::filesystem::path& logFolder,
                               const std::string& profileValues = {}, const std::string& rules = {}) {
  return "[" + kServiceKey + "]\n\"LogPath\" = sz \"" + logFolder.string() + "\"\n" +  //
         "[" + kServiceKey + "\\" + profile + "]\n" + profileValues +                   //
         "[" + kServiceKey + "\\" + profile + "\\rules]\n" + rules;
}

// Imports registry text (the format's first line is added here) with hkreg,
// through the file `file`.
inline ::testing::AssertionResult ImportRegistryText(const std::filesystem::path& file, const std::string& text) {
  if (!(std::ofstream(file, std::ios::binary) << "hkreg-text 1\n" << text))
    return ::testing::AssertionFailure() << "cannot write " << file;
  const ProgramOutcome outcome = RunProgram({HKREG_PATH, "import", file.string()});
  if (outcome.exitCode != 0)
    return ::testing::AssertionFailure() << "hkreg import gave " << outcome.exitCode << ": " << outcome.output;
  return ::testing::AssertionSuccess();
}

// The smallest profile `profile` a service runs on until it is stopped, with
// its logs in `logFolder`. The folder is made, writable by every user, so
// that a service started by a user other than root can write its logs there.
// `scratch` is a folder for the import file.
inline ::testing::AssertionResult LayMinimalProfile(const std::filesystem::path& scratch, const std::string& profile,
                                                    const std::filesystem::path& logFolder) {
  std::error_code ec;
  std::filesystem::create_directories(logFolder, ec);
  if (ec || ::chmod(logFolder.c_str(), 0777) != 0) return ::testing::AssertionFailure() << "cannot make " << logFolder;
  return ImportRegistryText(scratch / ("profile-" + profile + ".reg"), ProfileText(profile, logFolder));
}

// The text of the profile's daily logs of operations ("<date> <profile>.txt"
// and its parts) in `folder`, oldest first.
inline std::string OperationLogs(const std::filesystem::path& folder, const std::string& profile) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename().string().ends_with(" " + profile + ".txt")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text += all.str();
  }
  return text;
}

// The record the worker writes once it has read its profile.
inline const std::string kStartRecord = "ZEMRA VO KVAR: service Initialization";
// The record of its orderly stop.
inline const std::string kStopRecord = "ZEMRA VO KVAR: service Uninitialization";

// True when the process is gone or a zombie.
inline bool ProcessEnded(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  if (stat.empty()) return true;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Kills every process other than this one whose environment names the
// platform prefix `root` (services run with their starter's environment) and
// waits up to 10 s until each has ended. The prefix is unique to one test, so
// nothing of another test is touched. False when one did not end.
inline bool EndPrefixProcesses(const std::string& root) {
  const std::string wanted = "HALVARN_PLATFORM_ROOT=" + root;
  std::vector<uint32_t> killed;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const uint32_t pid = static_cast<uint32_t>(std::stoul(name));
    if (pid == static_cast<uint32_t>(::getpid())) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(in, variable, '\0');) {
      if (variable != wanted) continue;
      if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) killed.push_back(pid);
      break;
    }
  }
  return fixtures::PollUntil(
      [&] { return std::all_of(killed.begin(), killed.end(), [](uint32_t pid) { return ProcessEnded(pid); }); },
      std::chrono::seconds(10));
}

}  // namespace hostfix
