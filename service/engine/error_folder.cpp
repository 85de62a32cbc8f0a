// Error-folder moves and conflict names; see error_folder.h.
#include "service/engine/error_folder.h"

#include <random>

#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/log_writer.h"
#include "service/engine/shared_texts.h"

namespace {

// The message of every record of a move (an error-folder record).
constexpr TextTemplate kLogMovingToErrorFolder{L"Moving file '%s' (size: %s) into error folder '%s' (size: %s)"};
constexpr TextTemplate kActionRenaming{L". Renaming file '%s' (size: %s) into '%s' (size: %s)"};

// Splits on '/' only: "a/b/c.txt" gives "c.txt", and a path without '/' is returned whole.
std::wstring NameOf(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The path of `name` in the folder of `path`.
std::wstring Beside(const std::wstring& path, const std::wstring& name) {
  // For example, "in/x.tmp" with "x" gives "in/x"; with no '/', the name alone is returned.
  const size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? name : path.substr(0, slash + 1) + name;
}

// A path inside an action text: a CR or LF of a name cannot start a line.
std::wstring Shown(const std::wstring& path) { return LogLineText(path); }

// The names a move's records show: the input file under its own name (the
// source without its temporary extension) and the first error-folder path.
struct RecordNames {
  std::wstring inputPath;
  std::wstring errorPath;
};

// The source's size is queried when the record is written, while the target size is passed in by
// the caller.
uint32_t Record(LogSink& log, uint32_t code, const RecordNames& names, const std::wstring& source,
                const std::wstring& targetSize, const std::wstring& action) {
  const std::wstring message =
      FillText(kLogMovingToErrorFolder, {names.inputPath, GetFileSizeText(source), names.errorPath, targetSize});
  return WriteLogRecord(log,
                        {.kind = LogRecordKind::ErrorFolderMove, .code = code, .message = message, .action = action});
}

// Deletes a stale output; a deletion that fails is recorded and the move goes on.
uint32_t DeleteStaleOutput(LogSink& log, const RecordNames& names, const std::wstring& source,
                           const std::wstring& target, const std::wstring& stale) {
  // An empty name or an absent file deletes nothing and writes no record.
  if (stale.empty() || !platform::FileExists(stale)) return 0;
  const uint32_t rc = platform::DeleteFile(stale);
  // A failed deletion yields what WriteLogRecord returns, and the callers stop the move when that
  // is non-zero.
  if (rc == 0) return 0;
  const std::wstring action = FillText(kActionDeleteFile, {Shown(stale), GetFileSizeText(stale)});
  return Record(log, rc, names, source, GetFileSizeText(target), action);
}

// Moves one file, trying conflict names made from `conflictBase` when the
// target is taken. `moved` tells whether the file now lies in the error folder.
uint32_t MoveWithConflictNames(LogSink& log, const std::wstring& source, std::wstring& target, const RecordNames& names,
                               const std::wstring& conflictBase, bool& moved) {
  moved = false;
  uint32_t rc = platform::RenameFile(source, target);
  if (rc == 0) {
    moved = true;
    return 0;
  }
  // Any error other than a taken name is recorded with the "remains" action, and no conflict names
  // are tried.
  if (rc != platform::ERROR_ALREADY_EXISTS) {
    const std::wstring action = FillText(kActionRemainsClaimed, {Shown(source)});
    return Record(log, rc, names, source, GetFileSizeText(target), action);
  }

  uint32_t tries = 0;
  // Each try places a random conflict name beside the original target and stops on success or on
  // any error other than a taken name; `target` keeps the last name tried.
  FirstFreeConflictName(
      conflictBase,
      [&](const std::wstring& name) {
        target = Beside(target, name);
        rc = platform::RenameFile(source, target);
        return rc != platform::ERROR_ALREADY_EXISTS;
      },
      &tries);
  moved = rc == 0;
  // This branch is taken when the last allowed try still did not move the file.
  if (!moved && tries == kConflictNameTries) {
    const std::wstring targetSize = GetFileSizeText(target);
    const std::wstring action = FillText(kActionRenaming, {Shown(names.errorPath), targetSize, Shown(target), L"0"}) +
                                kActionTriesUsedUp + FillText(kActionRemainsClaimed, {Shown(source)});
    return Record(log, rc, names, source, targetSize, action);
  }
  // A move under a conflict name is recorded with ERROR_ALREADY_EXISTS as its code; a failure is
  // recorded with its own error. The source's size reads "0" once the source is gone.
  const std::wstring targetSize = GetFileSizeText(target);
  const std::wstring action =
      FillText(kActionRenaming, {Shown(names.errorPath), GetFileSizeText(source), Shown(target), targetSize});
  return Record(log, moved ? platform::ERROR_ALREADY_EXISTS : rc, names, source, targetSize, action);
}

}  // namespace

uint32_t MoveToErrorFolder(LogSink& log, const std::wstring& source, std::wstring& target,
                           const std::wstring& staleOutput) {
  const std::wstring targetName = NameOf(target);
  // The input is shown under the target's name in the source's folder.
  const RecordNames names{Beside(source, targetName), target};
  if (uint32_t rc = DeleteStaleOutput(log, names, source, target, staleOutput)) return rc;
  bool moved = false;
  return MoveWithConflictNames(log, source, target, names, targetName, moved);
}

uint32_t MovePairToErrorFolder(LogSink& log, const std::wstring& source, std::wstring& target,
                               const std::wstring& staleOutput, const std::wstring& companionSource,
                               std::wstring& companionTarget, const std::wstring& companionStaleOutput) {
  std::wstring companionName, companionExtension;
  if (!companionSource.empty()) {
    companionName = NameOf(companionTarget);
    const size_t dot = companionName.rfind(L'.');
    // For example, "doc.sig" gives "sig"; a name without a dot is used whole.
    companionExtension = dot == std::wstring::npos ? companionName : companionName.substr(dot + 1);
  }

  const std::wstring targetName = NameOf(target);
  // Kept so a conflict rename of the data file can be detected below.
  const std::wstring firstTarget = target;
  const RecordNames names{Beside(source, targetName), target};
  if (uint32_t rc = DeleteStaleOutput(log, names, source, target, staleOutput)) return rc;
  // Both stale outputs are removed before either file moves.
  if (uint32_t rc = DeleteStaleOutput(log, names, source, target, companionStaleOutput)) return rc;

  bool moved = false;
  if (uint32_t rc = MoveWithConflictNames(log, source, target, names, targetName, moved)) return rc;
  // The companion stays with a data file that is still in the input folder.
  if (!moved || companionSource.empty() || !platform::FileExists(companionSource)) return 0;

  const RecordNames companionNames{Beside(companionSource, companionName), Beside(companionTarget, companionName)};
  // When the data file took a conflict name, the companion follows its stem: "doc.p7s" renamed to
  // "doc~1a2b.p7s" gives companion "doc~1a2b.sig".
  if (target != firstTarget) {
    const std::wstring conflictName = NameOf(target);
    const size_t dot = conflictName.find(L'.');
    if (dot != std::wstring::npos)
      companionTarget = Beside(target, conflictName.substr(0, dot) + L"." + companionExtension);
  }
  bool companionMoved = false;
  // If the companion's own target is taken, it gets conflict names made from its own name.
  return MoveWithConflictNames(log, companionSource, companionTarget, companionNames, companionName, companionMoved);
}

std::wstring MakeConflictName(const std::wstring& name) {
  // Seeds a new engine from Random32 on each call and uses its first output.
  std::mt19937 engine(platform::Random32());
  const uint32_t number = static_cast<uint32_t>(engine());
  const size_t dot = name.find(L'.');
  const std::wstring head = name.substr(0, dot);
  const std::wstring rest = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
  // "~hex" goes before the first dot: "a.b.c" becomes "a~ff.b.c", and a name without a dot gets it
  // at the end.
  return head + platform::FormatW(L"~%x", number) + rest;
}

bool FirstFreeConflictName(const std::wstring& base, const std::function<bool(const std::wstring& name)>& take,
                           uint32_t* tries) {
  uint32_t made = 0;
  bool done = false;
  // Makes at most kConflictNameTries names; `tries` reports how many were made, and the result
  // tells whether `take` accepted one.
  while (!done && made < kConflictNameTries) {
    ++made;
    done = take(MakeConflictName(base));
  }
  if (tries != nullptr) *tries = made;
  return done;
}

std::wstring GetFileSizeText(const std::wstring& path) {
  platform::FileHandle file;
  uint64_t size = 0;
  // The file is opened for reading without following links; any failure gives "0", so a missing
  // file and an empty one look alike.
  if (platform::OpenFile(path, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareRead,
                         platform::Disposition::OpenExisting, file) != 0 ||
      platform::GetFileSizeOf(file, size) != 0)
    return L"0";
  return platform::FormatW(L"%lld", static_cast<long long>(size));
}

std::wstring GetClaimSizeText(const std::wstring& path) {
  platform::FileInfo info;
  // A failed query or anything that is not a regular file, such as a folder, gives "0".
  if (platform::GetFileInfo(path, info) != 0 || !info.isRegular) return L"0";
  return platform::FormatW(L"%lld", static_cast<long long>(info.size));
}
