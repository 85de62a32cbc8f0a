// Work notes, settling of outputs and recovery; see work_note.h.
#include "service/engine/work_note.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/engine/shared_texts.h"

namespace {

constexpr const wchar_t* kNoteSuffix = L".note";
constexpr const wchar_t* kClaimSuffix = L".xtp";

// The note whose claims limit the files this thread creates (see AddClaim).
thread_local const WorkNote* t_limitingNote = nullptr;

// The names of the notes this process holds (their tokens are random): a
// lock test cannot tell them from another process's, as each handle is a
// holder of its own.
std::mutex g_ownNotesLock;
std::set<std::wstring> g_ownNotes;

void OwnNote(const std::wstring& path, bool own) {
  std::lock_guard<std::mutex> hold(g_ownNotesLock);
  if (own)
    g_ownNotes.insert(platform::FileNameOf(path));
  else
    g_ownNotes.erase(platform::FileNameOf(path));
}

bool IsOwnNote(const std::wstring& name) {
  std::lock_guard<std::mutex> hold(g_ownNotesLock);
  return g_ownNotes.count(name) != 0;
}

// Entries of a note: a tag and its fields, each ended by a zero byte.
constexpr char kTagClaim = 'C';
constexpr char kTagTemp = 'T';
constexpr char kTagOutput = 'O';
constexpr char kTagSettled = 'S';
constexpr char kTagDropped = 'D';
constexpr char kTagRevoked = 'U';  // the settled mark before it no longer holds
constexpr char kTagKept = 'K';     // a claim under the input's own name

std::string Field(const std::wstring& text) { return platform::PathFromWide(text) + '\0'; }

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The token of a work name: between the prefix and the next '.'.
std::wstring TokenOf(const std::wstring& name) {
  const size_t start = std::wstring(kWorkNamePrefix).size();
  const size_t dot = name.find(L'.', start);
  return name.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
}

std::wstring NotePath(const std::wstring& folder, const std::wstring& token) {
  return platform::JoinPath(folder, kWorkNamePrefix + token + kNoteSuffix);
}

// What a note holds.
struct NoteContent {
  std::vector<std::wstring> claims, temps;
  std::set<std::wstring> kept;  // claims under their own names
  std::vector<StagedOutput> outputs;
  bool settled = false;
};

NoteContent ParseNote(const std::string& bytes) {
  std::vector<std::wstring> fields;
  size_t start = 0;
  for (size_t zero; (zero = bytes.find('\0', start)) != std::string::npos; start = zero + 1)
    fields.push_back(platform::WideFromPath(bytes.substr(start, zero - start)));
  NoteContent note;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::wstring& tag = fields[i];
    if (tag.size() != 1) break;
    const size_t left = fields.size() - i - 1;
    if ((tag[0] == kTagClaim || tag[0] == kTagKept) && left >= 1) {
      if (tag[0] == kTagKept) note.kept.insert(fields[i + 1]);
      note.claims.push_back(fields[++i]);
    } else if (tag[0] == kTagTemp && left >= 1) {
      note.temps.push_back(fields[++i]);
    } else if (tag[0] == kTagOutput && left >= 2) {
      note.outputs.push_back({fields[i + 1], fields[i + 2]});
      i += 2;
    } else if (tag[0] == kTagDropped && left >= 1) {
      const std::wstring dropped = fields[++i];
      note.claims.erase(std::remove(note.claims.begin(), note.claims.end(), dropped), note.claims.end());
    } else if (tag[0] == kTagSettled) {
      note.settled = true;
    } else if (tag[0] == kTagRevoked) {
      note.settled = false;
      note.outputs.clear();
    } else {
      break;  // a torn entry: the rest was never written
    }
  }
  return note;
}

std::string ReadAllOf(platform::FileHandle& file) {
  std::string bytes;
  char buffer[4096];
  platform::SeekFile(file, 0, SEEK_SET);
  for (size_t got = 0; platform::ReadFile(file, buffer, sizeof buffer, got) == 0 && got > 0;) bytes.append(buffer, got);
  return bytes;
}

// Puts `staged` under `final`, never replacing. Where a rename cannot cross
// into the final folder (another mount of the file system: 17), the output is
// copied there under `workName`, synced, and the copy renamed; `copied` then
// tells that `staged` is still there (deleted once the unit's outputs stand).
uint32_t RenameOrCopyInto(const std::wstring& staged, const std::wstring& final, const std::wstring& workName,
                          bool& copied) {
  copied = false;
  uint32_t rc = platform::RenameFile(staged, final);
  if (rc != platform::ERROR_NOT_SAME_DEVICE) return rc;
  rc = platform::CopyFile(staged, workName, true);
  if (rc == 0) rc = platform::SyncFile(workName);
  if (rc == 0) rc = platform::RenameFile(workName, final);
  if (rc != 0) {
    if (platform::PathExists(workName)) platform::DeleteFile(workName);
    return rc;
  }
  copied = true;
  return 0;
}

// Recovery's placement of a settled unit's output: a taken name gets a
// conflict name. `final` keeps the name used.
uint32_t PutInPlace(const std::wstring& staged, std::wstring& final, const std::wstring& workName) {
  bool copied = false;
  uint32_t rc = RenameOrCopyInto(staged, final, workName, copied);
  if (rc == platform::ERROR_ALREADY_EXISTS) {
    const std::wstring folder = platform::FolderOf(final);
    const std::wstring name = platform::FileNameOf(final);
    FirstFreeConflictName(name, [&](const std::wstring& conflictName) {
      final = platform::JoinPath(folder, conflictName);
      rc = RenameOrCopyInto(staged, final, workName, copied);
      return rc != platform::ERROR_ALREADY_EXISTS;
    });
  }
  if (rc == 0 && copied) platform::DeleteFile(staged);
  return rc;
}

uint32_t Record(LogSink& log, uint32_t code, const std::wstring& message) {
  return WriteLogRecord(log, {LogRecordKind::Ordinary, code, message});
}

std::wstring Shown(const std::wstring& path) { return LogLineText(path); }

// Finishes the unit of a note that no running service holds.
uint32_t RecoverNote(LogSink& log, const std::wstring& notePath) {
  platform::FileHandle note;
  if (platform::OpenLocked(notePath, false, note) != 0) return 0;  // held, or gone meanwhile
  const NoteContent content = ParseNote(ReadAllOf(note));
  if (content.settled) {
    for (size_t i = 0; i < content.outputs.size(); ++i) {
      StagedOutput output = content.outputs[i];
      if (!platform::PathExists(output.staged)) continue;
      const std::wstring first = output.final;
      const std::wstring workName =
          platform::JoinPath(platform::FolderOf(output.final), kWorkNamePrefix + TokenOf(platform::FileNameOf(notePath)) +
                                                                   platform::FormatW(L".r%u", static_cast<unsigned>(i)));
      const uint32_t rc = PutInPlace(output.staged, output.final, workName);
      if (rc == 0) platform::SyncFolder(platform::FolderOf(output.final));
      if (uint32_t fatal = Record(log, rc, FillText(kLogOutputSettled, {Shown(first), Shown(output.final)})))
        return fatal;
    }
    for (const std::wstring& claim : content.claims) {
      // A claim that was itself an output was put in place above: its name
      // may since be another claim's.
      const bool wasOutput = std::any_of(content.outputs.begin(), content.outputs.end(),
                                         [&](const StagedOutput& output) { return output.staged == claim; });
      if (wasOutput || !platform::PathExists(claim)) continue;
      const uint32_t rc = DeleteSettledClaim(claim);
      if (uint32_t fatal = Record(log, rc, FillText(kLogClaimSettled, {Shown(claim)}))) return fatal;
    }
  } else {
    for (const std::wstring& claim : content.claims) {
      if (!platform::PathExists(claim) || !EndsWith(claim, kClaimSuffix) || content.kept.count(claim)) continue;
      const std::wstring name = claim.substr(0, claim.size() - std::wstring(kClaimSuffix).size());
      const uint32_t rc = platform::RenameFile(claim, name);
      if (uint32_t fatal = Record(log, rc, FillText(kLogClaimReturned, {Shown(claim), Shown(name)}))) return fatal;
    }
  }
  for (const std::wstring& temp : content.temps) {
    if (!platform::PathExists(temp)) continue;
    const uint32_t rc = platform::DeleteFile(temp);
    if (uint32_t fatal = Record(log, rc, FillText(kLogUnfinishedDeleted, {Shown(temp)}))) return fatal;
  }
  platform::DeleteFile(notePath);
  return 0;
}

// True when a note of `token` in one of the folders is held by a running service.
bool NoteHeld(const std::vector<std::wstring>& inputFolders, const std::wstring& token) {
  for (const std::wstring& folder : inputFolders) {
    const std::wstring path = NotePath(folder, token);
    if (!platform::PathExists(path)) continue;
    platform::FileHandle note;
    if (platform::OpenLocked(path, false, note) == platform::ERROR_LOCK_VIOLATION) return true;
  }
  return false;
}

std::vector<std::wstring> Distinct(std::vector<std::wstring> folders) {
  folders.erase(std::remove(folders.begin(), folders.end(), std::wstring()), folders.end());
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

std::vector<std::wstring> WorkNamesIn(const std::wstring& folder) {
  std::vector<platform::FolderEntry> entries;
  std::vector<std::wstring> names;
  if (platform::ListFolder(folder, entries) != 0) return names;
  for (const auto& entry : entries)
    if (entry.isRegular && IsWorkName(entry.name)) names.push_back(entry.name);
  return names;
}

}  // namespace

bool IsWorkName(const std::wstring& name) { return name.rfind(kWorkNamePrefix, 0) == 0; }

uint32_t WorkNote::Begin(const std::wstring& folder) {
  End();
  uint32_t rc = 0;
  // A note that a starting service's recovery locked in the instant between
  // its creation and its lock is given up for a fresh one.
  for (int attempt = 0; attempt < 4; ++attempt) {
    token_ = platform::FormatW(L"%08x%08x", platform::Random32(), platform::Random32());
    path_ = NotePath(folder, token_);
    rc = platform::OpenLocked(path_, true, handle_);
    if (rc != platform::ERROR_LOCK_VIOLATION && rc != platform::ERROR_FILE_EXISTS) break;
  }
  if (rc != 0) path_.clear();
  else OwnNote(path_, true);
  staged_ = 0;
  settled_ = false;
  modeLimit_ = platform::kAllModeBits;
  t_limitingNote = this;
  platform::LimitNewFileModes(modeLimit_);
  return rc;
}

uint32_t WorkNote::Append(const std::string& bytes, bool sync) { return platform::AppendLocked(handle_, bytes, sync); }

uint32_t WorkNote::AddClaim(const std::wstring& claimedPath) {
  // The file is still under its own name (the claim follows), or already claimed.
  uint32_t bits = 0;
  const std::wstring name = EndsWith(claimedPath, kClaimSuffix)
                                ? claimedPath.substr(0, claimedPath.size() - std::wstring(kClaimSuffix).size())
                                : claimedPath;
  if (platform::GetModeBits(name, bits) == 0 || platform::GetModeBits(claimedPath, bits) == 0) modeLimit_ &= bits;
  if (t_limitingNote == this) platform::LimitNewFileModes(modeLimit_);
  return Append(std::string(1, kTagClaim) + '\0' + Field(claimedPath));
}

uint32_t WorkNote::AddKeptClaim(const std::wstring& inputPath) {
  return Append(std::string(1, kTagKept) + '\0' + Field(inputPath));
}

uint32_t WorkNote::DropClaim(const std::wstring& claimedPath) {
  return Append(std::string(1, kTagDropped) + '\0' + Field(claimedPath));
}

uint32_t WorkNote::AddTempFile(const std::wstring& path) {
  return Append(std::string(1, kTagTemp) + '\0' + Field(path));
}

uint32_t WorkNote::LeaveTempFile(const std::wstring& path) {
  const bool limiting = t_limitingNote == this;
  WorkNote leftover;
  uint32_t rc = leftover.Begin(platform::FolderOf(path_));
  if (rc == 0) rc = leftover.AddTempFile(path);
  leftover.End(rc == 0);
  // The leftover note took over the thread's limit of new files: this unit's goes on.
  if (limiting) {
    t_limitingNote = this;
    platform::LimitNewFileModes(modeLimit_);
  }
  return rc;
}

std::wstring WorkNote::StageName(const std::wstring& finalPath) {
  return platform::JoinPath(platform::FolderOf(finalPath),
                            kWorkNamePrefix + token_ + platform::FormatW(L".%u", ++staged_));
}

uint32_t WorkNote::AppendSettledMark(const std::vector<StagedOutput>& outputs, bool sync) {
  std::string bytes;
  for (const StagedOutput& output : outputs)
    bytes += std::string(1, kTagOutput) + '\0' + Field(output.staged) + Field(output.final);
  bytes += std::string(1, kTagSettled) + '\0';
  return Append(bytes, sync);
}

uint32_t WorkNote::MarkSettled(const std::vector<StagedOutput>& outputs) {
  if (uint32_t rc = AppendSettledMark(outputs, true)) return rc;
  if (uint32_t rc = platform::SyncFolder(platform::FolderOf(path_))) return rc;
  settled_ = true;
  return 0;
}

uint32_t WorkNote::RevokeSettled() {
  if (uint32_t rc = Append(std::string(1, kTagRevoked) + '\0', true)) return rc;
  settled_ = false;
  return 0;
}

void WorkNote::End(bool keep) {
  if (t_limitingNote == this) {
    t_limitingNote = nullptr;
    platform::LimitNewFileModes(platform::kAllModeBits);
  }
  if (!Active()) return;
  if (!keep) platform::DeleteFile(path_);
  platform::CloseFile(handle_);
  OwnNote(path_, false);
  path_.clear();
  settled_ = false;
}

uint32_t SettleOutputs(WorkNote& note, std::vector<StagedOutput>& outputs, bool conflictNames, bool& settled,
                       size_t* failedOutput) {
  std::vector<SettleUnit> unit{{&note, &outputs, conflictNames}};
  SettleTogether(unit);
  settled = unit[0].settled;
  if (failedOutput != nullptr) *failedOutput = unit[0].failedOutput;
  return unit[0].result;
}

namespace {

// Syncs each distinct folder once; a failure goes to every unit still
// without one whose folders include the failed folder.
void SyncUnitFolders(std::vector<SettleUnit>& units, const std::function<bool(const SettleUnit&)>& takes,
                     const std::function<std::vector<std::wstring>(const SettleUnit&)>& foldersOf) {
  std::set<std::wstring> folders;
  for (const SettleUnit& unit : units)
    if (takes(unit))
      for (const std::wstring& folder : foldersOf(unit)) folders.insert(folder);
  for (const std::wstring& folder : folders) {
    const uint32_t rc = platform::SyncFolder(folder);
    if (rc == 0) continue;
    for (SettleUnit& unit : units) {
      if (!takes(unit)) continue;
      const std::vector<std::wstring> own = foldersOf(unit);
      if (std::find(own.begin(), own.end(), folder) != own.end()) unit.result = rc;
    }
  }
}

// Syncs the files of the units that `takes`, in one round; a file's failure
// is its unit's.
void SyncUnitFiles(std::vector<SettleUnit>& units, const std::function<bool(const SettleUnit&)>& takes,
                   const std::function<std::vector<std::wstring>(const SettleUnit&)>& filesOf) {
  std::vector<std::wstring> paths;
  std::vector<size_t> owners;
  for (size_t i = 0; i < units.size(); ++i) {
    if (!takes(units[i])) continue;
    for (const std::wstring& path : filesOf(units[i])) {
      paths.push_back(path);
      owners.push_back(i);
    }
  }
  std::vector<uint32_t> results;
  platform::SyncFiles(paths, results);
  for (size_t k = 0; k < paths.size(); ++k)
    if (results[k] != 0 && units[owners[k]].result == 0) units[owners[k]].result = results[k];
}

}  // namespace

namespace {

// A name's head: up to its first '.', where MakeConflictName puts its marker.
std::wstring HeadOf(const std::wstring& name) { return name.substr(0, name.find(L'.')); }

// Gives the output `taken` and every output whose first name shares its head
// (a data file and its signature or report, a move and its copy) one fresh
// conflict marker ("~<hex>" after the head) under which all their final names
// are free: such a group keeps one stem. False when kConflictNameTries
// markers were taken.
bool NewStem(std::vector<StagedOutput>& outputs, const std::vector<std::wstring>& firsts, size_t taken) {
  const std::wstring head = HeadOf(platform::FileNameOf(firsts[taken]));
  std::vector<size_t> group;
  for (size_t i = 0; i < outputs.size(); ++i)
    if (HeadOf(platform::FileNameOf(firsts[i])) == head) group.push_back(i);
  return FirstFreeConflictName(head, [&](const std::wstring& conflict) {
    const std::wstring marker = conflict.substr(head.size());
    std::vector<std::wstring> names;
    for (size_t i : group) {
      const std::wstring name = platform::FileNameOf(firsts[i]);
      names.push_back(platform::JoinPath(platform::FolderOf(firsts[i]), head + marker + name.substr(head.size())));
      if (platform::PathExists(names.back())) return false;
    }
    for (size_t k = 0; k < group.size(); ++k) outputs[group[k]].final = names[k];
    return true;
  });
}

// Before the mark: a final name that another writer took since the output
// check takes a new stem (conflict names on), or fails the unit with 80.
void CheckFinalNames(SettleUnit& unit, const std::vector<std::wstring>& firsts) {
  std::vector<StagedOutput>& outputs = *unit.outputs;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!platform::PathExists(outputs[i].final)) continue;
    if (unit.conflictNames && NewStem(outputs, firsts, i)) continue;
    unit.result = platform::ERROR_FILE_EXISTS;
    unit.failedOutput = i;
    return;
  }
}

// Puts the outputs of a settled unit in place, in order. A failure takes
// back what was placed and revokes the mark, so that the unit fails as one
// never settled; a name taken meanwhile, with conflict names on, gives the
// unit a new stem and a new mark instead. Only where taking back fails does
// the unit stay settled with its failure (the next start carries it
// through). `copiedFrom` gets the staged files of outputs that were copied.
void PlaceUnit(SettleUnit& unit, const std::vector<std::wstring>& firsts, std::vector<std::wstring>& copiedFrom) {
  std::vector<StagedOutput>& outputs = *unit.outputs;
  for (uint32_t round = 0; round < kConflictNameTries; ++round) {
    std::vector<bool> copied(outputs.size(), false);
    size_t placed = 0;
    uint32_t rc = 0;
    for (; placed < outputs.size(); ++placed) {
      bool copy = false;
      if ((rc = RenameOrCopyInto(outputs[placed].staged, outputs[placed].final,
                                 unit.note->StageName(outputs[placed].final), copy)) != 0)
        break;
      copied[placed] = copy;
    }
    if (rc == 0) {
      for (size_t i = 0; i < outputs.size(); ++i)
        if (copied[i]) copiedFrom.push_back(outputs[i].staged);
      return;
    }
    const bool nameTaken = rc == platform::ERROR_ALREADY_EXISTS;
    unit.result = nameTaken ? platform::ERROR_FILE_EXISTS : rc;
    unit.failedOutput = placed;
    bool back = true;
    for (size_t i = 0; i < placed; ++i) {
      const StagedOutput& output = outputs[i];
      back = (copied[i] ? platform::DeleteFile(output.final) : platform::RenameFile(output.final, output.staged)) == 0 &&
             back;
    }
    if (!back || unit.note->RevokeSettled() != 0) return;
    unit.settled = false;
    if (!nameTaken || !unit.conflictNames || !NewStem(outputs, firsts, placed)) return;
    if (unit.note->MarkSettled(outputs) != 0) return;
    unit.settled = true;
    unit.result = 0;
    unit.failedOutput = kNoOutput;
  }
}

}  // namespace

void SettleTogether(std::vector<SettleUnit>& units) {
  const auto unfailed = [](const SettleUnit& unit) { return unit.result == 0; };
  // The first final names: conflict names are made from them.
  std::vector<std::vector<std::wstring>> firsts(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    SettleUnit& unit = units[i];
    unit.result = 0, unit.settled = false, unit.failedOutput = kNoOutput;
    for (const StagedOutput& output : *unit.outputs) firsts[i].push_back(output.final);
    CheckFinalNames(unit, firsts[i]);
  }
  // No output more open than the unit's inputs, whoever created it.
  for (SettleUnit& unit : units)
    for (const StagedOutput& output : *unit.outputs)
      if (unit.result == 0) unit.result = platform::LimitModeBits(output.staged, unit.note->modeLimit_);
  // The staged outputs, durable before any mark names them.
  SyncUnitFiles(units, unfailed, [](const SettleUnit& unit) {
    std::vector<std::wstring> staged;
    for (const StagedOutput& output : *unit.outputs) staged.push_back(output.staged);
    return staged;
  });
  // The marks, then the notes and their names durable.
  for (SettleUnit& unit : units)
    if (unfailed(unit)) unit.result = unit.note->AppendSettledMark(*unit.outputs, false);
  SyncUnitFiles(units, unfailed, [](const SettleUnit& unit) { return std::vector<std::wstring>{unit.note->path_}; });
  SyncUnitFolders(units, unfailed, [](const SettleUnit& unit) {
    return std::vector<std::wstring>{platform::FolderOf(unit.note->path_)};
  });
  for (SettleUnit& unit : units) unit.settled = unit.note->settled_ = unfailed(unit);
  // Settled: the outputs in place, their folders durable; then the staged
  // files of copied outputs go.
  std::vector<std::wstring> copiedFrom;
  for (size_t i = 0; i < units.size(); ++i)
    if (units[i].settled) PlaceUnit(units[i], firsts[i], copiedFrom);
  const auto settledInPlace = [](const SettleUnit& unit) { return unit.settled && unit.result == 0; };
  SyncUnitFolders(units, settledInPlace, [](const SettleUnit& unit) {
    std::vector<std::wstring> folders;
    for (const StagedOutput& output : *unit.outputs) folders.push_back(platform::FolderOf(output.final));
    return folders;
  });
  for (const std::wstring& staged : copiedFrom) platform::DeleteFile(staged);
  SyncClaimFolders(copiedFrom);
}

void SyncClaimFolders(const std::vector<std::wstring>& claimedPaths) {
  std::set<std::wstring> folders;
  for (const std::wstring& path : claimedPaths) folders.insert(platform::FolderOf(path));
  // Until this is durable the notes, deleted after it, carry the units.
  for (const std::wstring& folder : folders) platform::SyncFolder(folder);
}

uint32_t DeleteSettledClaim(const std::wstring& claimedPath) {
  if (uint32_t rc = platform::DeleteFile(claimedPath)) return rc;
  // Until this is durable the note, deleted after it, carries the unit.
  platform::SyncFolder(platform::FolderOf(claimedPath));
  return 0;
}

uint32_t RecoverWork(LogSink& log, const RecoveryFolders& folders) {
  const std::vector<std::wstring> inputs = Distinct(folders.inputs);
  for (const std::wstring& folder : inputs) {
    for (const std::wstring& name : WorkNamesIn(folder)) {
      if (!EndsWith(name, kNoteSuffix)) continue;
      if (uint32_t fatal = RecoverNote(log, platform::JoinPath(folder, name))) return fatal;
    }
  }
  std::vector<std::wstring> outputs = folders.outputs;
  outputs.insert(outputs.end(), inputs.begin(), inputs.end());
  for (const std::wstring& folder : Distinct(outputs)) {
    for (const std::wstring& name : WorkNamesIn(folder)) {
      if (EndsWith(name, kNoteSuffix) || NoteHeld(inputs, TokenOf(name))) continue;
      const std::wstring path = platform::JoinPath(folder, name);
      const uint32_t rc = platform::DeleteFile(path);
      if (uint32_t fatal = Record(log, rc, FillText(kLogUnfinishedDeleted, {Shown(path)}))) return fatal;
    }
  }
  return 0;
}

void ServedFolders::Join(const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : Distinct(folders)) use_.Join(folder);
}

HeldClaims ClaimsHeldByOthers(const std::wstring& folder) {
  HeldClaims held;
  for (const std::wstring& name : WorkNamesIn(folder)) {
    if (!EndsWith(name, kNoteSuffix)) continue;
    const std::wstring path = platform::JoinPath(folder, name);
    if (IsOwnNote(name) || !platform::IsLockHeld(path)) continue;
    platform::FileHandle note;
    if (platform::OpenFile(path, platform::kAccessRead | platform::kAccessNoFollow,
                           platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                           platform::Disposition::OpenExisting, note) != 0) {
      held.unreadable = true;
      continue;
    }
    for (const std::wstring& claim : ParseNote(ReadAllOf(note)).claims) held.claims.insert(platform::FileNameOf(claim));
  }
  return held;
}

bool HeldClaims::Names(const std::wstring& claimedPath) const {
  return unreadable || claims.count(platform::FileNameOf(claimedPath)) != 0;
}

bool OthersWorkIn(const std::wstring& folder) {
  if (platform::OthersUseFolder(folder)) return true;
  for (const std::wstring& name : WorkNamesIn(folder)) {
    if (!EndsWith(name, kNoteSuffix)) continue;
    if (!IsOwnNote(name) && platform::IsLockHeld(platform::JoinPath(folder, name))) return true;
  }
  return false;
}
