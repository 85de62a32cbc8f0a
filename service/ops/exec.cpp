// The EXEC operation; see exec.h.
#include "service/ops/exec.h"

#include <cstdint>
#include <vector>

#include "common/result_codes.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/engine/stop_event.h"
#include "service/ops/date_template.h"
#include "service/ops/file_road.h"

namespace {

constexpr TextTemplate kMessageExecute{L"Executing file '%s' in directory '%s'"};

// How often a wait for a program looks at the stop event.
constexpr uint32_t kStopLookMs = 250;

// Starts the program of a command, waits up to `waitMs` and lets it go
// (still running when the wait ran out). 0, or why it could not start.
uint32_t RunProgram(const ExecCommand& command, bool oem, uint32_t waitMs) {
  std::vector<std::wstring> argv = command.argv;
  // The program receives its arguments as they would read in the OEM page:
  // every argument goes through it, a character it lacks becoming '?'.
  if (oem)
    for (std::wstring& argument : argv) argument = platform::OemToWide(platform::WideToOem(argument));
  if (argv.empty()) return platform::ERROR_FILE_NOT_FOUND;  // an empty `execName` names no program
  platform::ProcessOptions options;
  options.searchPath = true;  // a bare program name is looked up in PATH
  options.nullStdio = true;   // the service hands the program no handles of its own
  platform::ProcessInfo process;
  if (uint32_t rc = platform::StartProcess(argv, options, process)) return rc;
  // The wait also ends when the service is asked to stop: a program that
  // does not end must not hold the stop request. It is left running then,
  // as after a wait that ran out.
  const uint64_t start = platform::GetTickCount64();
  for (;;) {
    uint32_t slice = kStopLookMs;
    if (waitMs != platform::INFINITE) {
      const uint64_t waited = platform::GetTickCount64() - start;
      if (waited >= waitMs) break;
      if (waitMs - waited < slice) slice = static_cast<uint32_t>(waitMs - waited);
    }
    if (platform::WaitForProcess(process, slice) != platform::WAIT_TIMEOUT || StopRequested()) break;
  }
  platform::CloseProcess(process);
  return 0;
}

struct ExecRoad {
  RoadContext road;
  std::wstring firstMessage;  // prefix + the template as configured and `pathIn`
};

// Moves the input into the error folder (the mover may take a conflict name
// there) and writes the record with
// ". File moved to error directory..." added.
uint32_t FailToErrorFolder(RoadContext& road, const std::wstring& inputPath, std::wstring errorPath,
                           std::wstring message, uint32_t code, const std::wstring& action,
                           const std::wstring& staleOutput) {
  if (uint32_t fatal = MoveToErrorFolder(*road.log, inputPath, errorPath, staleOutput)) return fatal;
  message += FillText(kMessageMovedToError, {errorPath});
  return WriteRoadRecord(road, code, message, L"", action);
}

// One listed name in per-file mode: the road without the claim.
uint32_t ExecuteForFile(ExecRoad& exec, const std::wstring& name) {
  RoadContext& road = exec.road;
  const RuleConfig& rule = *road.rule;
  const std::wstring inputPath = RulePath(rule.pathIn, name);
  const std::wstring errorPath = RulePath(rule.pathError, name);
  std::wstring message = exec.firstMessage;

  if (LastExtension(name) == kTempExtension)
    return WriteRoadRecord(road, ResultTempFileSkipped, message,
                           FillText(kDescriptionTempSkipped, {Shown(inputPath), kTempExtension}));
  if (!platform::PathExists(inputPath))
    return WriteRoadRecord(road, ResultFileNotFound, message, FillText(kDescriptionNotFound, {Shown(inputPath)}));

  const auto openAction = [&] {
    return ActionPrefix(road) + FillText(kActionOpen, {Shown(inputPath), GetFileSizeText(inputPath)});
  };
  platform::FileInfo info;
  if (uint32_t rc = platform::GetFileInfo(inputPath, info))
    return WriteRoadRecord(road, rc, message, L"", openAction() + FillText(kActionRemainsClaimed, {Shown(inputPath)}));
  // A symlink or folder in a listed file's place is refused like a file in use.
  if (uint32_t rc = ExclusiveOpenTest(inputPath, info)) {
    std::wstring action = openAction();
    if (info.attributes & platform::FILE_ATTRIBUTE_READONLY) action += kActionReadOnly;
    return FailToErrorFolder(road, inputPath, errorPath, message, rc, action, L"");
  }

  // `pathOut`/name only serves this check; the command line does not use it.
  std::wstring outputPath = RulePath(rule.pathOut, name);
  StepFailure failure;
  if (!SettleOutputNames(
          road.profile->renameConfFiles != 0, name, [&] { return platform::PathExists(outputPath); },
          [&](const std::wstring& conflictName) { outputPath = RulePath(rule.pathOut, conflictName); }, outputPath,
          failure))
    return FailToErrorFolder(road, inputPath, errorPath, message, failure.code, ActionPrefix(road) + failure.action,
                             L"");

  std::wstring baseName, extension;
  SplitExecName(name, baseName, extension);
  ExecCommand command;
  bool usesFile = false, oem = false;
  ExpandExecCommand(rule.execName, rule.pathIn, baseName, extension, rule.pathOut, command, usesFile, oem);
  message = road.prefix + FillText(kMessageExecute, {command.commandLine, rule.pathIn});
  if (uint32_t rc = RunProgram(command, oem, platform::INFINITE))
    return FailToErrorFolder(road, inputPath, errorPath, message, rc, L"", outputPath);
  return WriteRoadRecord(road, 0, message);
}

}  // namespace

uint32_t ExecuteCommand(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  ExecRoad exec{CallRoad(call, false), {}};
  exec.firstMessage = exec.road.prefix + FillText(kMessageExecute, {rule.execName, rule.pathIn});

  ExecCommand single;
  bool usesFile = false, oem = false;
  ExpandExecCommand(rule.execName, rule.pathIn, L"", L"", rule.pathOut, single, usesFile, oem);

  if (usesFile) {
    for (const std::wstring& name : call.names) {
      if (StopRequested()) return 0;
      if (uint32_t rc = ExecuteForFile(exec, name)) return rc;
    }
    return 0;
  }

  if (StopRequested()) return 0;
  const std::wstring message = exec.road.prefix + FillText(kMessageExecute, {single.commandLine, rule.pathIn});
  const uint32_t rc = RunProgram(single, oem, ExecWaitMilliseconds(rule.execTimeout));
  return WriteRoadRecord(exec.road, rc, message);
}

void SplitExecName(const std::wstring& name, std::wstring& baseName, std::wstring& extension) {
  const size_t dot = name.find(L'.');
  // No '.' after the first character, or only a last one: the whole name is
  // the base, so that base and extension always join back into the name.
  if (dot == std::wstring::npos || dot == 0 || dot + 1 == name.size()) {
    baseName = name;
    extension.clear();
    return;
  }
  baseName = name.substr(0, dot);
  extension = name.substr(dot + 1);
}

uint32_t ExecWaitMilliseconds(uint32_t minutes) {
  if (minutes == 0) return platform::INFINITE;
  const uint64_t ms = static_cast<uint64_t>(minutes) * 60000u;
  return ms >= platform::INFINITE ? platform::INFINITE - 1 : static_cast<uint32_t>(ms);
}
