// Work notes, settling of outputs and recovery; see work_note.h.
#include "service/engine/work_note.h"

#include <algorithm>
#include <functional>
#include <map>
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
// A shared note: the entries after this one are the unit's of this number
// (those before the first such entry: one unit's, as in a note of one unit).
constexpr char kTagUnit = 'N';
constexpr char kTagEnded = 'E';  // the unit of the entries is done: recovery passes it over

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

// What a note holds of one unit.
struct NoteContent {
  std::vector<std::wstring> claims, temps;
  std::set<std::wstring> kept;  // claims under their own names
  std::vector<StagedOutput> outputs;
  bool settled = false;
  bool ended = false;
};

// The units of a note, in the order of their first entries.
std::vector<NoteContent> ParseNote(const std::string& bytes) {
  std::vector<std::wstring> fields;
  size_t start = 0;
  for (size_t zero; (zero = bytes.find('\0', start)) != std::string::npos; start = zero + 1)
    fields.push_back(platform::WideFromPath(bytes.substr(start, zero - start)));
  std::vector<NoteContent> units(1);
  std::vector<std::wstring> numbers{L""};  // units[k] is the unit numbered numbers[k]
  size_t current = 0;                      // the unit of the entries read
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::wstring& tag = fields[i];
    if (tag.size() != 1) break;
    const size_t left = fields.size() - i - 1;
    if (tag[0] == kTagUnit && left >= 1) {
      const std::wstring& number = fields[++i];
      current = static_cast<size_t>(std::find(numbers.begin(), numbers.end(), number) - numbers.begin());
      if (current == numbers.size()) {
        numbers.push_back(number);
        units.emplace_back();
      }
      continue;
    }
    NoteContent& note = units[current];
    if (tag[0] == kTagEnded) {
      note.ended = true;
    } else if ((tag[0] == kTagClaim || tag[0] == kTagKept) && left >= 1) {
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
  return units;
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

// Finishes a unit of a note that no running service holds; `placed` counts
// the outputs that the note's units put in place (for their work names).
uint32_t RecoverUnit(LogSink& log, const std::wstring& notePath, const NoteContent& content, unsigned& placed) {
  if (content.settled) {
    for (size_t i = 0; i < content.outputs.size(); ++i) {
      StagedOutput output = content.outputs[i];
      if (!platform::PathExists(output.staged)) continue;
      const std::wstring first = output.final;
      const std::wstring workName =
          platform::JoinPath(platform::FolderOf(output.final), kWorkNamePrefix + TokenOf(platform::FileNameOf(notePath)) +
                                                                   platform::FormatW(L".r%u", placed++));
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
      // Deleted before a crash but before the note ended, the claim's name may
      // since be a new file's, claimed by another running service: it stays.
      if (ClaimsHeldByOthers(platform::FolderOf(claim), notePath).claims.count(platform::FileNameOf(claim))) continue;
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
  return 0;
}

// Finishes the units of a note that no running service holds, those that
// did not end, in their order.
uint32_t RecoverNote(LogSink& log, const std::wstring& notePath) {
  platform::FileHandle note;
  if (platform::OpenLocked(notePath, false, note) != 0) return 0;  // held, or gone meanwhile
  unsigned placed = 0;
  for (const NoteContent& unit : ParseNote(ReadAllOf(note)))
    if (!unit.ended)
      if (uint32_t fatal = RecoverUnit(log, notePath, unit, placed)) return fatal;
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

// A note file and the units that write into it (one, or a shared note's).
// The lock serialises the units' appends and their ends.
struct NoteFile {
  std::mutex lock;
  platform::FileHandle handle;
  std::wstring path, token;
  bool shared = false;  // the units' entries carry their numbers
  uint64_t size = 0;    // the bytes appended
  uint32_t staged = 0;  // staged names given out
  uint32_t units = 0;   // units begun
  uint32_t active = 0;  // units not ended
  uint32_t lastUnit = 0;  // the unit of the last entry appended (shared: 0 before the first)
  bool keep = false;    // a unit was kept: the file stays for recovery
};

namespace {

// Creates a note file in `folder` and takes its lock. A note that a starting
// service's recovery locked in the instant between its creation and its lock
// is given up for a fresh one.
uint32_t CreateNoteFile(const std::wstring& folder, NoteFile& file) {
  uint32_t rc = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    file.token = platform::FormatW(L"%08x%08x", platform::Random32(), platform::Random32());
    file.path = NotePath(folder, file.token);
    rc = platform::OpenLocked(file.path, true, file.handle);
    if (rc != platform::ERROR_LOCK_VIOLATION && rc != platform::ERROR_FILE_EXISTS) break;
  }
  if (rc != 0) file.path.clear();
  else OwnNote(file.path, true);
  return rc;
}

// True when a unit may join the shared note file `file` of `folder`.
bool CanJoin(const std::shared_ptr<NoteFile>& file, const std::wstring& folder) {
  if (!file) return false;
  std::lock_guard<std::mutex> hold(file->lock);
  return file->active > 0 && !file->keep && file->units < kUnitsPerSharedNote &&
         file->path == NotePath(folder, file->token);
}

// Appends an entry of `unit` to the note file, its lock held. In a shared
// note an entry of another unit than the last one's follows its unit's
// number, in the same write (a torn write loses both).
uint32_t AppendEntry(NoteFile& file, uint32_t unit, const std::string& bytes, bool sync) {
  const bool numbered = file.shared && file.lastUnit != unit;
  const std::string written =
      numbered ? std::string(1, kTagUnit) + '\0' + std::to_string(unit) + '\0' + bytes : bytes;
  const uint32_t rc = platform::AppendLocked(file.handle, written, sync);
  if (rc != 0) return rc;
  file.size += written.size();
  if (numbered) file.lastUnit = unit;
  return 0;
}

}  // namespace

uint32_t WorkNote::Begin(const std::wstring& folder, SharedNote* shared) {
  End();
  settled_ = false;
  listFrom_ = 0;
  modeLimit_ = platform::kAllModeBits;
  t_limitingNote = this;
  platform::LimitNewFileModes(modeLimit_);
  if (shared != nullptr && CanJoin(shared->file_, folder)) {
    file_ = shared->file_;
  } else {
    auto file = std::make_shared<NoteFile>();
    if (uint32_t rc = CreateNoteFile(folder, *file)) return rc;
    file->shared = shared != nullptr;
    file_ = std::move(file);
    if (shared != nullptr) shared->file_ = file_;
  }
  std::lock_guard<std::mutex> hold(file_->lock);
  path_ = file_->path;
  unit_ = ++file_->units;
  ++file_->active;
  return 0;
}

uint64_t WorkNote::Size() const {
  std::lock_guard<std::mutex> hold(file_->lock);
  return file_->size;
}

uint32_t WorkNote::Append(const std::string& bytes, bool sync) {
  if (!file_) return platform::ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(file_->lock);
  return AppendEntry(*file_, unit_, bytes, sync);
}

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
  std::lock_guard<std::mutex> hold(file_->lock);
  return platform::JoinPath(platform::FolderOf(finalPath),
                            kWorkNamePrefix + file_->token + platform::FormatW(L".%u", ++file_->staged));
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
  const std::shared_ptr<NoteFile> file = std::move(file_);
  std::lock_guard<std::mutex> hold(file->lock);
  --file->active;
  file->keep = file->keep || keep;
  if (file->active > 0) {
    // The other units go on: recovery passes this one over.
    if (!keep) AppendEntry(*file, unit_, std::string(1, kTagEnded) + '\0', false);
  } else {
    if (!file->keep) platform::DeleteFile(file->path);
    platform::CloseFile(file->handle);
    OwnNote(file->path, false);
  }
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

using PathsOf = std::function<std::vector<std::wstring>(const SettleUnit&)>;

// The distinct paths that `pathsOf` names for the units that `takes`, each
// with the units that name it.
void Gather(const std::vector<SettleUnit>& units, const std::function<bool(const SettleUnit&)>& takes,
            const PathsOf& pathsOf, std::vector<std::wstring>& paths, std::vector<std::vector<size_t>>& owners) {
  std::map<std::wstring, size_t> at;
  for (size_t i = 0; i < units.size(); ++i) {
    if (!takes(units[i])) continue;
    for (const std::wstring& path : pathsOf(units[i])) {
      const auto [entry, added] = at.emplace(path, paths.size());
      if (added) {
        paths.push_back(path);
        owners.emplace_back();
      }
      owners[entry->second].push_back(i);
    }
  }
}

// Syncs the files of the units that `takes` in one round, each distinct one
// once, and with them the names in the folders that `foldersOf` gives
// (platform::SyncFiles); a file's or a folder's failure is that of every
// unit still without one that names it.
// `alsoFolders` (no unit's own) are synced in the same round; `alsoResults`
// gets their results.
void SyncUnitFiles(std::vector<SettleUnit>& units, const std::function<bool(const SettleUnit&)>& takes,
                   const PathsOf& filesOf, const PathsOf& foldersOf = nullptr,
                   const std::vector<std::wstring>& alsoFolders = {}, std::vector<uint32_t>* alsoResults = nullptr) {
  std::vector<std::wstring> files, folders;
  std::vector<std::vector<size_t>> fileOwners, folderOwners;
  Gather(units, takes, filesOf, files, fileOwners);
  if (foldersOf) Gather(units, takes, foldersOf, folders, folderOwners);
  folders.insert(folders.end(), alsoFolders.begin(), alsoFolders.end());
  folderOwners.resize(folders.size());
  std::vector<uint32_t> fileResults, folderResults;
  platform::SyncFiles(files, fileResults, folders, folderResults);
  if (alsoResults != nullptr)
    alsoResults->assign(folderResults.end() - static_cast<std::ptrdiff_t>(alsoFolders.size()), folderResults.end());
  const auto blame = [&](const std::vector<uint32_t>& results, const std::vector<std::vector<size_t>>& owners) {
    for (size_t k = 0; k < results.size(); ++k)
      for (size_t owner : owners[k])
        if (results[k] != 0 && units[owner].result == 0) units[owner].result = results[k];
  };
  blame(fileResults, fileOwners);
  blame(folderResults, folderOwners);
}

}  // namespace

namespace {

// A name's head: up to its first '.', where MakeConflictName puts its marker.
std::wstring HeadOf(const std::wstring& name) { return name.substr(0, name.find(L'.')); }

// `first` (a final name as first listed) under the conflict marker `marker` after its head.
std::wstring Restemmed(const std::wstring& first, const std::wstring& head, const std::wstring& marker) {
  return platform::JoinPath(platform::FolderOf(first), head + marker + platform::FileNameOf(first).substr(head.size()));
}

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
      names.push_back(Restemmed(firsts[i], head, marker));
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

void SettleTogether(std::vector<SettleUnit>& units, DeferredSync* deferred) {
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
  // The staged outputs durable before any mark names them, and the notes'
  // names with them (a sync of the whole file system writes both).
  const PathsOf noteFolders = [](const SettleUnit& unit) {
    return std::vector<std::wstring>{platform::FolderOf(unit.note->path_)};
  };
  // A round before this one may have left its folders to this sync.
  const std::vector<std::wstring> earlier = deferred != nullptr ? deferred->earlier : std::vector<std::wstring>{};
  SyncUnitFiles(
      units, unfailed,
      [](const SettleUnit& unit) {
        std::vector<std::wstring> staged;
        for (const StagedOutput& output : *unit.outputs) staged.push_back(output.staged);
        return staged;
      },
      noteFolders, earlier, deferred != nullptr ? &deferred->earlierResults : nullptr);
  // The marks, then the notes durable (each note file once).
  for (SettleUnit& unit : units)
    if (unfailed(unit)) unit.result = unit.note->AppendSettledMark(*unit.outputs, false);
  SyncUnitFiles(units, unfailed, [](const SettleUnit& unit) { return std::vector<std::wstring>{unit.note->path_}; });
  for (SettleUnit& unit : units) unit.settled = unit.note->settled_ = unfailed(unit);
  // Settled: the outputs in place, their folders durable; then the staged
  // files of copied outputs go.
  std::vector<std::wstring> copiedFrom;
  for (size_t i = 0; i < units.size(); ++i)
    if (units[i].settled) PlaceUnit(units[i], firsts[i], copiedFrom);
  const auto settledInPlace = [](const SettleUnit& unit) { return unit.settled && unit.result == 0; };
  const PathsOf outputFolders = [](const SettleUnit& unit) {
    std::vector<std::wstring> folders;
    for (const StagedOutput& output : *unit.outputs) folders.push_back(platform::FolderOf(output.final));
    return folders;
  };
  if (deferred == nullptr) SyncUnitFolders(units, settledInPlace, outputFolders);
  for (const std::wstring& staged : copiedFrom) platform::DeleteFile(staged);
  if (deferred == nullptr) {
    SyncClaimFolders(copiedFrom);
    return;
  }
  // Left to a later round: the folders of the outputs put in place and of
  // the staged files of copies deleted.
  std::set<std::wstring> left;
  for (const SettleUnit& unit : units)
    if (settledInPlace(unit))
      for (const std::wstring& folder : outputFolders(unit)) left.insert(folder);
  for (const std::wstring& staged : copiedFrom) left.insert(platform::FolderOf(staged));
  deferred->left.assign(left.begin(), left.end());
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

HeldClaims ClaimsHeldByOthers(const std::wstring& folder, const std::wstring& besides) {
  HeldClaims held;
  for (const std::wstring& name : WorkNamesIn(folder)) {
    if (!EndsWith(name, kNoteSuffix)) continue;
    const std::wstring path = platform::JoinPath(folder, name);
    if (IsOwnNote(name) || path == besides || !platform::IsLockHeld(path)) continue;
    platform::FileHandle note;
    if (platform::OpenFile(path, platform::kAccessRead | platform::kAccessNoFollow,
                           platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                           platform::Disposition::OpenExisting, note) != 0) {
      held.unreadable = true;
      continue;
    }
    for (const NoteContent& unit : ParseNote(ReadAllOf(note)))
      if (!unit.ended)
        for (const std::wstring& claim : unit.claims) held.claims.insert(platform::FileNameOf(claim));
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

// --- Listed outputs: a unit's outputs read back from its note in pieces ---

namespace {

// The note is read back through a buffer of this many bytes.
constexpr size_t kListBuffer = 65536;
// Outputs taken in one round of a settling step.
constexpr size_t kListPiece = 1024;

// The outputs listed in a note between two offsets, in their order.
class ListReader {
 public:
  ListReader(platform::FileHandle& note, uint64_t from, uint64_t to) : note_(note), at_(from), to_(to) {}
  // The next output; false at the end of the range or on a read error (rc).
  bool Next(StagedOutput& output) {
    std::string tag, skipped;
    while (NextField(tag)) {
      if (tag.size() != 1) return false;
      if (tag[0] == kTagOutput) {
        std::string staged, final;
        if (!NextField(staged) || !NextField(final)) return false;
        output = {platform::WideFromPath(staged), platform::WideFromPath(final)};
        return true;
      }
      if (tag[0] != kTagSettled && tag[0] != kTagRevoked && tag[0] != kTagEnded && !NextField(skipped)) return false;
    }
    return false;
  }
  uint32_t rc() const { return rc_; }

 private:
  bool NextField(std::string& field) {
    field.clear();
    for (;;) {
      const size_t zero = buffer_.find('\0', pos_);
      if (zero != std::string::npos) {
        field.append(buffer_, pos_, zero - pos_);
        pos_ = zero + 1;
        return true;
      }
      field.append(buffer_, pos_, std::string::npos);
      buffer_.clear();
      pos_ = 0;
      if (at_ >= to_) return false;
      buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kListBuffer, to_ - at_)));
      size_t got = 0;
      rc_ = platform::ReadLocked(note_, at_, buffer_.data(), buffer_.size(), got);
      if (rc_ == 0 && got == 0) rc_ = platform::ERROR_HANDLE_EOF;  // shorter than written
      if (rc_ != 0) {
        buffer_.clear();
        return false;
      }
      buffer_.resize(got);
      at_ += got;
    }
  }

  platform::FileHandle& note_;
  uint64_t at_, to_;
  std::string buffer_;
  size_t pos_ = 0;
  uint32_t rc_ = 0;
};

std::string OutputEntry(const StagedOutput& output) {
  return std::string(1, kTagOutput) + '\0' + Field(output.staged) + Field(output.final);
}

}  // namespace

uint32_t WorkNote::ListOutput(const StagedOutput& output, uint64_t& at) {
  at = Size();
  return Append(OutputEntry(output));
}

uint32_t WorkNote::ReadListed(uint64_t at, StagedOutput& output) {
  ListReader reader(file_->handle, at, Size());
  if (reader.Next(output)) return 0;
  return reader.rc() != 0 ? reader.rc() : platform::ERROR_INVALID_DATA;
}

// The settling of one unit's listed outputs, step by step as SettleTogether
// takes a unit, each step a pass over the list in pieces.
class ListedUnit {
 public:
  ListedUnit(WorkNote& note, bool conflictNames)
      : note_(note), conflictNames_(conflictNames), firstsFrom_(note.listFrom_), firstsTo_(note.Size()) {}

  uint32_t Settle(bool& settled, StagedOutput& shown) {
    settled = false;
    StagedOutput failed;
    bool named = false;  // `failed` is the output that failed
    uint32_t rc = CheckFinalNames(failed, named);
    if (rc == 0) rc = SyncStaged();
    if (rc == 0) rc = note_.MarkSettled({});
    if (rc == 0) {
      settled = true;
      rc = Place(settled, failed, named);
    }
    if (rc == 0) rc = SyncPlaced();
    if (rc != 0) shown = !settled && named ? failed : First();
    return rc;
  }

  void DeleteAll() {
    EachPiece(0, [](std::vector<StagedOutput>& piece, size_t) {
      for (const StagedOutput& output : piece)
        if (IsWorkName(platform::FileNameOf(output.staged)) && platform::FileExists(output.staged))
          platform::DeleteFile(output.staged);
      return true;
    });
  }

 private:
  using Take = std::function<bool(std::vector<StagedOutput>& piece, size_t first)>;

  // Gives `take` the outputs of a range from the one at `start` on, up to
  // kListPiece at a time with the index of the first, until it returns
  // false. 0 or the read error.
  uint32_t EachPieceOf(uint64_t from, uint64_t to, size_t start, const Take& take) {
    ListReader reader(note_.file_->handle, from, to);
    StagedOutput output;
    size_t index = 0;
    for (; index < start && reader.Next(output); ++index) {
    }
    std::vector<StagedOutput> piece;
    for (bool more = true; more;) {
      piece.clear();
      const size_t first = index;
      while (piece.size() < kListPiece && (more = reader.Next(output))) {
        piece.push_back(std::move(output));
        ++index;
      }
      if (reader.rc() != 0) return reader.rc();
      if (!piece.empty() && !take(piece, first)) return 0;
    }
    return reader.rc();
  }
  // The same over the outputs as listed now.
  uint32_t EachPiece(size_t start, const Take& take) {
    return EachPieceOf(note_.listFrom_, note_.Size(), start, take);
  }

  StagedOutput First() {
    StagedOutput first;
    EachPiece(0, [&](std::vector<StagedOutput>& piece, size_t) {
      first = piece.front();
      return false;
    });
    return first;
  }

  // Before the mark: a final name that another writer took since the output
  // check takes a new stem (conflict names on), or fails the unit with 80.
  uint32_t CheckFinalNames(StagedOutput& failed, bool& named) {
    for (size_t from = 0;;) {
      size_t taken = kNoOutput;
      const uint32_t rc = EachPiece(from, [&](std::vector<StagedOutput>& piece, size_t first) {
        for (size_t k = 0; k < piece.size(); ++k) {
          if (!platform::PathExists(piece[k].final)) continue;
          taken = first + k;
          failed = piece[k];
          return false;
        }
        return true;
      });
      if (rc != 0 || taken == kNoOutput) return rc;
      named = true;
      if (!conflictNames_) return platform::ERROR_FILE_EXISTS;
      if (uint32_t stem = NewStem(taken)) return stem;
      named = false;
      from = taken + 1;
    }
  }

  // No output more open than the unit's inputs; the staged outputs durable
  // before the mark names them.
  uint32_t SyncStaged() {
    uint32_t result = 0;
    const uint32_t rc = EachPiece(0, [&](std::vector<StagedOutput>& piece, size_t) {
      std::vector<std::wstring> paths;
      for (const StagedOutput& output : piece) {
        if ((result = platform::LimitModeBits(output.staged, note_.modeLimit_)) != 0) return false;
        paths.push_back(output.staged);
      }
      std::vector<uint32_t> results;
      result = platform::SyncFiles(paths, results);
      return result == 0;
    });
    return rc != 0 ? rc : result;
  }

  // Puts the outputs in place in order, as PlaceUnit does.
  uint32_t Place(bool& settled, StagedOutput& failed, bool& named) {
    uint32_t result = 0;
    for (uint32_t round = 0; round < kConflictNameTries; ++round) {
      size_t placed = 0;
      result = 0;
      const uint32_t read = EachPiece(0, [&](std::vector<StagedOutput>& piece, size_t) {
        for (const StagedOutput& output : piece) {
          bool copy = false;
          if ((result = RenameOrCopyInto(output.staged, output.final, note_.StageName(output.final), copy)) != 0) {
            failed = output;
            named = true;
            return false;
          }
          copied_ = copied_ || copy;
          ++placed;
        }
        return true;
      });
      if (result == 0) result = read;
      if (result == 0) return 0;
      const bool nameTaken = result == platform::ERROR_ALREADY_EXISTS;
      if (nameTaken) result = platform::ERROR_FILE_EXISTS;
      // Back under the staged names; a copied output's staged file is still there.
      bool back = true;
      const uint32_t readBack = EachPiece(0, [&](std::vector<StagedOutput>& piece, size_t first) {
        for (size_t k = 0; k < piece.size() && first + k < placed; ++k) {
          const StagedOutput& output = piece[k];
          back = (platform::PathExists(output.staged) ? platform::DeleteFile(output.final)
                                                      : platform::RenameFile(output.final, output.staged)) == 0 &&
                 back;
        }
        return first + piece.size() < placed;
      });
      if (readBack != 0 || !back || note_.RevokeSettled() != 0) return result;
      settled = false;
      if (!nameTaken || !conflictNames_ || NewStem(placed) != 0) return result;
      if (note_.MarkSettled({}) != 0) return result;
      settled = true;
      named = false;
    }
    return result;
  }

  // Settled and in place: the output folders durable (each once, while
  // they are no more than a piece's outputs); then the staged files of
  // copied outputs go.
  uint32_t SyncPlaced() {
    uint32_t result = 0;
    std::set<std::wstring> synced;
    uint32_t rc = EachPiece(0, [&](std::vector<StagedOutput>& piece, size_t) {
      for (const StagedOutput& output : piece) {
        std::wstring folder = platform::FolderOf(output.final);
        if (synced.count(folder)) continue;
        if (uint32_t sync = platform::SyncFolder(folder); sync != 0 && result == 0) result = sync;
        if (synced.size() >= kListPiece) synced.clear();
        synced.insert(std::move(folder));
      }
      return true;
    });
    if (rc == 0 && result == 0 && copied_) {
      rc = EachPiece(0, [&](std::vector<StagedOutput>& piece, size_t) {
        std::vector<std::wstring> deleted;
        for (const StagedOutput& output : piece)
          if (platform::FileExists(output.staged) && platform::DeleteFile(output.staged) == 0)
            deleted.push_back(output.staged);
        SyncClaimFolders(deleted);
        return true;
      });
    }
    return rc != 0 ? rc : result;
  }

  // Gives the output `taken` and every output whose first name shares its
  // head one fresh conflict marker under which all their final names are
  // free (see NewStem), and lists the outputs again with it after a
  // revocation entry. 0, 80 when kConflictNameTries markers were taken, or
  // the system error.
  uint32_t NewStem(size_t taken) {
    StagedOutput takenFirst;
    uint32_t rc = EachPieceOf(firstsFrom_, firstsTo_, taken, [&](std::vector<StagedOutput>& piece, size_t) {
      takenFirst = piece.front();
      return false;
    });
    if (rc != 0) return rc;
    const std::wstring head = HeadOf(platform::FileNameOf(takenFirst.final));
    std::wstring marker;
    const bool free = FirstFreeConflictName(head, [&](const std::wstring& conflict) {
      const std::wstring candidate = conflict.substr(head.size());
      bool allFree = true;
      rc = EachPieceOf(firstsFrom_, firstsTo_, 0, [&](std::vector<StagedOutput>& piece, size_t) {
        for (const StagedOutput& first : piece)
          if (HeadOf(platform::FileNameOf(first.final)) == head && platform::PathExists(Restemmed(first.final, head, candidate)))
            allFree = false;
        return allFree;
      });
      if (rc == 0 && allFree) marker = candidate;
      return rc != 0 || allFree;
    });
    if (rc != 0) return rc;
    return free ? Relist(head, marker) : platform::ERROR_FILE_EXISTS;
  }

  // Lists the outputs again after a revocation entry, those whose first
  // name has `head` under `marker`.
  uint32_t Relist(const std::wstring& head, const std::wstring& marker) {
    ListReader firsts(note_.file_->handle, firstsFrom_, firstsTo_), current(note_.file_->handle, note_.listFrom_, note_.Size());
    if (uint32_t rc = note_.Append(std::string(1, kTagRevoked) + '\0')) return rc;
    const uint64_t listFrom = note_.Size();
    std::string bytes;
    StagedOutput first, output;
    while (firsts.Next(first) && current.Next(output)) {
      if (HeadOf(platform::FileNameOf(first.final)) == head) output.final = Restemmed(first.final, head, marker);
      bytes += OutputEntry(output);
      if (bytes.size() < kListBuffer) continue;
      if (uint32_t rc = note_.Append(bytes)) return rc;
      bytes.clear();
    }
    if (uint32_t rc = firsts.rc() != 0 ? firsts.rc() : current.rc()) return rc;
    if (uint32_t rc = bytes.empty() ? 0 : note_.Append(bytes)) return rc;
    note_.listFrom_ = listFrom;
    return 0;
  }

  WorkNote& note_;
  const bool conflictNames_;
  const uint64_t firstsFrom_, firstsTo_;  // the outputs as first listed
  bool copied_ = false;                   // an output was copied across mounts
};

uint32_t SettleListedOutputs(WorkNote& note, bool conflictNames, bool& settled, StagedOutput& shown) {
  return ListedUnit(note, conflictNames).Settle(settled, shown);
}

void DeleteListedOutputs(WorkNote& note) { ListedUnit(note, false).DeleteAll(); }
