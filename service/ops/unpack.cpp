// The UNPK operation; see unpack.h.
#include "service/ops/unpack.h"

#include <memory>
#include <new>
#include <functional>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/archive_codec.h"
#include "service/engine/error_folder.h"
#include "service/engine/zip_io.h"
#include "service/engine/zip_layout.h"
#include "service/ops/date_template.h"
#include "service/ops/file_road.h"

namespace {

constexpr TextTemplate kMessageUnpack{L"Unpacking files from archive '%s' (size: %s) to directory '%s'"};
constexpr const wchar_t* kSuffixUnpacked = L" (unpacked files: %d)";
constexpr const wchar_t* kDescriptionOpenFailure = L"Archived data file opening failure";
constexpr const wchar_t* kDescriptionNameConflict =
    L"Name conflict between unpacking directory and existing file was occurred";
constexpr const wchar_t* kDescriptionOutside = L"Entry name leads outside the unpacking directory";
constexpr const wchar_t* kDescriptionTooLong = L"Entry name is too long";
constexpr const wchar_t* kDescriptionDamaged = L"Archived data of the entry is damaged";
constexpr TextTemplate kActionEntry{L"Unpacking entry '%s'"};
constexpr const wchar_t* kDescriptionOverlap = L"Entries of the archive overlap each other or its central directory";
constexpr const wchar_t* kDescriptionEntryTooLarge = L"Unarchived data file size of the entry is out of range";
constexpr const wchar_t* kDescriptionNoRoom = L"Unpacked files would not fit into the free space of the directory";
constexpr TextTemplate kActionUnpackSize{L"Unpacking %s bytes into directory '%s' (free space: %s bytes)"};

// Entry names are read into this many bytes with their terminator.
constexpr uint32_t kEntryNameBytes = 256;
// Entry data passes through one buffer of this size.
constexpr size_t kUnpackBufferSize = 524288;
// The characters after "~" of a reusable conflict folder.
constexpr size_t kConflictFolderDigits = 8;
// Room an archive leaves free in the file system of `pathOut`, for the
// logs and the other rules.
constexpr uint64_t kUnpackSpaceReserve = 64ull << 20;

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// True for an archive of no entries: only the end record ("PK\5\6", no
// entries, no central directory, its comment to the end), which minizip
// refuses to open.
bool IsEmptyArchive(const std::wstring& path) {
  platform::FileHandle file;
  if (platform::OpenFile(path, platform::kAccessRead, platform::kShareNone, platform::Disposition::OpenExisting,
                         file) != 0)
    return false;
  uint8_t record[22] = {};
  size_t read = 0;
  uint64_t size = 0;
  const bool ok = platform::GetFileSizeOf(file, size) == 0 &&
                  platform::ReadFile(file, record, sizeof record, read) == 0 && read == sizeof record;
  platform::CloseFile(file);
  const auto u16 = [&](size_t at) { return static_cast<uint32_t>(record[at] | (record[at + 1] << 8)); };
  return ok && record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 && u16(8) == 0 &&
         u16(10) == 0 && u16(12) == 0 && u16(14) == 0 && size == sizeof record + u16(20);
}

// The final names that the archive's files took so far. Each is kept as a
// hash of the name and where the work note lists the file (a name looked
// for is compared with the note's entry where the hash matches), in slots
// of 16 bytes of which at most three quarters are taken: a few dozen bytes a
// file whatever the length of its name, where the names themselves took a
// kilobyte and more.
class PlannedNames {
 public:
  void Add(const std::wstring& path, uint64_t listedAt) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
    Put({Hash(path), listedAt + 1});
    ++used_;
  }
  // True for a name taken (also where the note could not be read back).
  bool Contains(WorkNote& note, const std::wstring& path) const {
    if (slots_.empty()) return false;
    const uint64_t hash = Hash(path);
    for (size_t i = hash & (slots_.size() - 1); slots_[i].listed != 0; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].hash != hash) continue;
      StagedOutput listed;
      if (note.ReadListed(slots_[i].listed - 1, listed) != 0 || listed.final == path) return true;
    }
    return false;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint64_t listed = 0;  // where the note lists the file, plus one; 0: a free slot
  };
  static uint64_t Hash(const std::wstring& path) { return std::hash<std::wstring>{}(path); }
  void Put(const Slot& slot) {
    size_t i = slot.hash & (slots_.size() - 1);
    while (slots_[i].listed != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.listed != 0) Put(slot);
  }
  std::vector<Slot> slots_;  // a power of two of them, open addressing
  size_t used_ = 0;
};

// The state of one archive. Its files are written under staged names of the
// archive's work note, each listed in the note once whole (not kept in
// memory), and settled together once every entry is whole, so the unpacked
// tree appears whole or not at all.
struct Unpacking {
  const RoadContext* road = nullptr;
  WorkNote* note = nullptr;
  int files = 0;          // the staged files listed so far
  PlannedNames planned;   // their final names
  std::unique_ptr<uint8_t[]> buffer;
  StepFailure failure;
  // What the archive may still write, and what it wrote so far.
  uint64_t room = 0;
  uint64_t written = 0;
};

bool Fail(Unpacking& state, uint32_t code, const std::wstring& description, const std::wstring& action) {
  state.failure = StepFailure{code, description, action, false};
  return false;
}

// The failure of an entry as a whole: its stored name shown.
bool FailEntry(Unpacking& state, uint32_t code, const std::wstring& description, const std::wstring& stored) {
  return Fail(state, code, description, FillText(kActionEntry, {Shown(stored)}));
}

// A conflict folder already made beside `folder`. The names "<name>~" and
// eight more characters are looked at in name order; a candidate is a real
// folder (not a symlink) among them. When the first name is a candidate it
// is taken, otherwise the last candidate after it.
bool FindConflictFolder(const std::wstring& parent, const std::wstring& component, std::wstring& found,
                        uint32_t& code) {
  std::vector<platform::FolderEntry> entries;
  code = platform::ListFolder(parent, entries);
  if (code != 0) return false;
  const std::wstring head = component + L"~";
  found.clear();
  bool first = true;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name.size() != head.size() + kConflictFolderDigits || entry.name.compare(0, head.size(), head) != 0)
      continue;
    const bool candidate = entry.isDirectory && entry.validName;
    if (candidate) found = RulePath(parent, entry.name);
    if (first && candidate) return true;
    first = false;
  }
  return true;
}

// Steps into `component` below `current`, making the folder when missing.
// A file or a symlink in its place is a name conflict (a conflict folder
// with "Rename conf files").
bool EnterFolder(Unpacking& state, std::wstring& current, const std::wstring& component) {
  const RoadContext& road = *state.road;
  const std::wstring& pathOut = road.rule->pathOut;
  const std::wstring parent = current;
  current = RulePath(parent, component);

  platform::FileInfo info;
  uint32_t rc = platform::GetFileInfo(current, info);
  if (rc == 0 && info.isDirectory && !info.isSymlink) return true;
  // A file of this archive, not yet in place, stands there as well.
  if (rc != 0 && state.planned.Contains(*state.note, current)) rc = 0;
  if (rc != 0 && rc != platform::ERROR_FILE_NOT_FOUND && rc != platform::ERROR_PATH_NOT_FOUND)
    return Fail(state, rc, L"", FillText(kActionOpen, {Shown(pathOut), GetFileSizeText(pathOut)}));
  if (rc == 0) {
    // A file (or a symlink) stands where the folder is to be.
    if (road.profile->renameConfFiles == 0)
      return Fail(state, ResultUnpackNameConflict, kDescriptionNameConflict,
                  FillText(kActionCreateFolder, {Shown(pathOut)}));
    std::wstring reused;
    uint32_t searchCode = 0;
    if (!FindConflictFolder(parent, component, reused, searchCode))
      return Fail(state, searchCode, L"", FillText(kActionSearchFiles, {Shown(parent)}));
    if (!reused.empty()) {
      current = reused;
      return true;
    }
    const bool free = FirstFreeConflictName(component, [&](const std::wstring& conflictName) {
      current = RulePath(parent, conflictName);
      return !platform::PathExists(current);
    });
    if (!free)
      return Fail(state, ResultUnpackNameConflict, kDescriptionNameConflict,
                  FillText(kActionCreateFile, {Shown(pathOut)}) + kActionTriesUsedUp);
  }
  rc = platform::CreateFolder(current);
  if (rc != 0 && rc != platform::ERROR_ALREADY_EXISTS)
    return Fail(state, rc, L"", FillText(kActionCreateFolder, {Shown(pathOut)}));
  // Whatever now stands there must be a real folder: never a symlink made
  // in the meantime.
  if (platform::GetFileInfo(current, info) != 0 || !info.isDirectory || info.isSymlink)
    return Fail(state, ResultUnpackNameConflict, kDescriptionNameConflict,
                FillText(kActionCreateFolder, {Shown(pathOut)}));
  return true;
}

// The entry's components below `pathOut`, the last one being the file name
// of a file entry. False (with the failure) for a name that would leave it.
bool EntryComponents(Unpacking& state, const std::wstring& stored, std::vector<std::wstring>& components) {
  // Separators at either end are trimmed, so "/a/b" and "\\a\\b\\" give the
  // tree a/b below the output folder; a drive ("C:") or a ".." is refused.
  const bool drive = stored.size() >= 2 && stored[1] == L':';
  if (!drive) {
    SplitFolderTemplate(stored, components);
    bool inside = true;
    for (const std::wstring& component : components)
      if (component == L"..") inside = false;
    if (inside) {
      // "." and empty components (separators in a row or at the ends) name no folder.
      std::vector<std::wstring> kept;
      for (std::wstring& component : components)
        if (!component.empty() && component != L".") kept.push_back(std::move(component));
      components.swap(kept);
      return true;
    }
  }
  return FailEntry(state, platform::ERROR_INVALID_NAME, kDescriptionOutside, stored);
}

// The stored name of the current entry, and its information.
bool CurrentEntry(unzFile zip, unz_file_info64& info, std::wstring& stored) {
  char name[kEntryNameBytes] = {};
  if (unzGetCurrentFileInfo64(zip, &info, name, kEntryNameBytes, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  // Stored in the OEM code page and taken through the ANSI one: a character
  // that the ANSI page lacks becomes '?', as in every name of the system.
  stored = platform::AnsiToWide(platform::WideToAnsi(platform::OemToWide(
      std::string(name, info.size_filename < kEntryNameBytes ? info.size_filename : kEntryNameBytes - 1))));
  return true;
}

// Bounds the archive before anything is written: every entry below the limit
// of one unarchived file (as UNAR keeps), all of them together within the
// free space of `pathOut` less a reserve. The sizes the archive states bound
// what minizip gives; the bytes written are counted against the same bounds.
bool BoundArchive(Unpacking& state, unzFile zip, uint64_t entries) {
  const std::wstring& pathOut = state.road->rule->pathOut;
  uint64_t free = 0;
  if (uint32_t rc = platform::GetFreeSpace(pathOut, free))
    return Fail(state, rc, L"", FillText(kActionCreateFolder, {Shown(pathOut)}));
  state.room = free > kUnpackSpaceReserve ? free - kUnpackSpaceReserve : 0;
  uint64_t total = 0;
  for (uint64_t index = 0; index < entries; ++index) {
    unz_file_info64 info{};
    std::wstring stored;
    if ((index > 0 && unzGoToNextFile(zip) != UNZ_OK) || !CurrentEntry(zip, info, stored))
      return Fail(state, ArchiveErrArchivedOpen, kDescriptionOpenFailure, L"");
    if (info.uncompressed_size >= ArchivePlainSizeLimit())
      return FailEntry(state, ArchiveErrPlainSize, kDescriptionEntryTooLarge, stored);
    total = info.uncompressed_size > UINT64_MAX - total ? UINT64_MAX : total + info.uncompressed_size;
  }
  if (total > state.room)
    return Fail(state, platform::ERROR_DISK_FULL, kDescriptionNoRoom,
                FillText(kActionUnpackSize, {std::to_wstring(total), Shown(pathOut), std::to_wstring(free)}));
  if (entries > 0 && unzGoToFirstFile(zip) != UNZ_OK)
    return Fail(state, ArchiveErrArchivedOpen, kDescriptionOpenFailure, L"");
  return true;
}

// Writes the open entry under a staged name for `path` (created new, named
// in the note so that a crash does not leave it behind), listed in the note
// once whole. False on failure, the partial file deleted.
bool WriteEntry(Unpacking& state, unzFile zip, const std::wstring& path, const std::wstring& stored) {
  const std::wstring staged = state.note->StageName(path);
  platform::FileHandle output;
  uint32_t created = state.note->AddTempFile(staged);
  if (created == 0)
    created = platform::OpenFile(staged, platform::kAccessWrite, platform::kShareNone,
                                 platform::Disposition::CreateNew, output);
  if (created != 0) return Fail(state, created, L"", FillText(kActionCreateFile, {Shown(path)}));
  uint64_t entryBytes = 0;
  for (;;) {
    const int n = unzReadCurrentFile(zip, state.buffer.get(), kUnpackBufferSize);
    if (n == 0) break;
    if (n > 0) {
      entryBytes += static_cast<uint64_t>(n);
      state.written += static_cast<uint64_t>(n);
    }
    const bool tooLarge = entryBytes >= ArchivePlainSizeLimit();
    const bool noRoom = state.written > state.room;
    uint32_t rc = 0;
    if (n < 0 || tooLarge || noRoom ||
        (rc = platform::WriteFile(output, state.buffer.get(), static_cast<size_t>(n))) != 0) {
      platform::CloseFile(output);
      platform::DeleteFile(staged);
      if (n < 0) return FailEntry(state, ArchiveErrInflate, kDescriptionDamaged, stored);
      if (tooLarge) return FailEntry(state, ArchiveErrPlainSize, kDescriptionEntryTooLarge, stored);
      if (noRoom)
        return Fail(state, platform::ERROR_DISK_FULL, kDescriptionNoRoom,
                    FillText(kActionUnpackSize, {std::to_wstring(state.written), Shown(state.road->rule->pathOut),
                                                 std::to_wstring(state.room + kUnpackSpaceReserve)}));
      return Fail(state, rc, L"", FillText(kActionWriteIntoFile, {Shown(path), GetFileSizeText(staged)}));
    }
  }
  platform::CloseFile(output);
  uint64_t listedAt = 0;
  if (uint32_t rc = state.note->ListOutput({staged, path}, listedAt)) {
    platform::DeleteFile(staged);
    return Fail(state, rc, L"", FillText(kActionCreateFile, {Shown(path)}));
  }
  state.planned.Add(path, listedAt);
  ++state.files;
  return true;
}

// The entry at minizip's current position.
bool UnpackEntry(Unpacking& state, unzFile zip) {
  const RoadContext& road = *state.road;
  unz_file_info64 info{};
  std::wstring stored;
  if (!CurrentEntry(zip, info, stored)) return Fail(state, ArchiveErrArchivedOpen, kDescriptionOpenFailure, L"");
  if (unzOpenCurrentFile(zip) != UNZ_OK) return Fail(state, ArchiveErrArchivedOpen, kDescriptionOpenFailure, L"");

  bool done = false;
  do {
    if (info.size_filename >= kEntryNameBytes) {
      FailEntry(state, platform::ERROR_INVALID_NAME, kDescriptionTooLong, stored);
      break;
    }
    const bool folderEntry = stored.empty() || IsSeparator(stored.back());
    std::vector<std::wstring> components;
    if (!EntryComponents(state, stored, components)) break;
    std::wstring fileName;
    if (!folderEntry) {
      if (components.empty()) {  // "a/." and the like name no file
        FailEntry(state, platform::ERROR_INVALID_NAME, kDescriptionOutside, stored);
        break;
      }
      fileName = components.back();
      components.pop_back();
    }
    std::wstring current = road.rule->pathOut;
    bool entered = true;
    for (const std::wstring& component : components)
      if (!(entered = EnterFolder(state, current, component))) break;
    if (!entered) break;
    if (folderEntry) {
      done = true;
      break;
    }

    std::wstring path = RulePath(current, fileName);
    StepFailure taken;
    if (!SettleOutputNames(
            road.profile->renameConfFiles != 0, fileName,
            [&] { return platform::PathExists(path) || state.planned.Contains(*state.note, path); },
            [&](const std::wstring& conflictName) { path = RulePath(current, conflictName); }, path, taken)) {
      Fail(state, taken.code, taken.description, taken.action);
      break;
    }
    if (!WriteEntry(state, zip, path, stored)) break;
    done = true;
  } while (false);

  // The entry's data must be whole: minizip checks its CRC on closing.
  const bool whole = unzCloseCurrentFile(zip) == UNZ_OK;
  if (done && !whole) return FailEntry(state, ArchiveErrInflate, kDescriptionDamaged, stored);
  return done;
}

// Refuses, before anything is written, an archive whose entries overlap each
// other or its central directory (see zip_layout.h).
bool SoundLayout(Unpacking& state, platform::FileHandle& archive, const RoadFile& file) {
  const uint32_t rc = CheckZipLayout(archive);
  if (rc == 0) return true;
  if (rc == ResultZipOverlap) return Fail(state, rc, kDescriptionOverlap, L"");
  if (rc == ArchiveErrArchivedOpen) return Fail(state, rc, kDescriptionOpenFailure, L"");
  return Fail(state, rc, L"", FillText(kActionOpen, {Shown(file.inputPath), GetFileSizeText(file.claimedPath)}));
}

// Unpacks the claimed archive of `file`; `count` gets the number of files.
bool UnpackArchive(const RoadContext& road, RoadFile& file, StepFailure& failure, int& count) {
  Unpacking state;
  state.road = &road;
  state.note = file.note.get();
  count = 0;
  const auto failed = [&] {
    // All or nothing: what this archive wrote goes again.
    DeleteListedOutputs(*state.note);
    failure = state.failure;
    return false;
  };

  {
    platform::FileHandle archive;
    if (uint32_t rc = platform::OpenFile(file.claimedPath, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareNone,
                                         platform::Disposition::OpenExisting, archive)) {
      Fail(state, rc, L"", FillText(kActionOpen, {Shown(file.inputPath), GetFileSizeText(file.claimedPath)}));
      return failed();
    }
    uint64_t size = 0;
    if (uint32_t rc = platform::GetFileSizeOf(archive, size)) {
      Fail(state, rc, L"", FillText(kActionGetSize, {Shown(file.inputPath)}));
      return failed();
    }
    if (!SoundLayout(state, archive, file)) return failed();
  }

  ZipStream stream;
  if (platform::OpenFile(file.claimedPath, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareNone,
                         platform::Disposition::OpenExisting, stream.file) != 0) {
    Fail(state, ArchiveErrArchivedOpen, kDescriptionOpenFailure, L"");
    return failed();
  }
  zlib_filefunc64_def functions = ZipStreamFunctions();
  unzFile zip = unzOpen2_64(&stream, &functions);
  if (zip == nullptr) {
    platform::CloseFile(stream.file);
    if (IsEmptyArchive(file.claimedPath)) return true;
    Fail(state, ArchiveErrArchivedOpen, kDescriptionOpenFailure, L"");
    return failed();
  }
  std::unique_ptr<void, int (*)(unzFile)> closer(zip, unzClose);
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    Fail(state, ArchiveErrArchivedOpen, kDescriptionOpenFailure, L"");
    return failed();
  }
  if (!BoundArchive(state, zip, global.number_entry)) return failed();
  state.buffer.reset(new (std::nothrow) uint8_t[kUnpackBufferSize]);
  if (!state.buffer) {
    Fail(state, platform::ERROR_NOT_ENOUGH_MEMORY, L"", kActionMemory);
    return failed();
  }

  for (uint64_t index = 0; index < global.number_entry; ++index) {
    if (index > 0 && unzGoToNextFile(zip) != UNZ_OK) {
      Fail(state, ArchiveErrArchivedOpen, kDescriptionOpenFailure, L"");
      return failed();
    }
    if (!UnpackEntry(state, zip)) return failed();
  }
  count = state.files;
  return true;
}

}  // namespace

uint32_t UnpackFiles(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  RoadContext road = CallRoad(call, false);

  int count = 0;
  FileOperation operation;
  operation.outputBase = [](const std::wstring& name) { return name; };
  // The archive has no output name of its own: nothing to check or remove.
  operation.outputPath = [](const std::wstring&) { return std::wstring(); };
  operation.outputTaken = [](const RoadFile&) { return false; };
  operation.message = [&](const RoadFile& file, const std::wstring& inputSize, const std::wstring&, MessageForm form) {
    std::wstring message = FillText(kMessageUnpack, {file.inputPath, inputSize, rule.pathOut});
    if (form == MessageForm::Done) message += platform::FormatW(kSuffixUnpacked, count);
    return message;
  };
  // The road's tail after the claim, with the archive's files settled as one
  // unit before the success record (there is no output name to settle).
  operation.afterClaim = [&](RoadContext& context, RoadFile& file) -> uint32_t {
    file.message =
        FormMessage(context, operation, file, MessageForm::Settled, GetFileSizeText(file.claimedPath), L"0");
    StepFailure failure;
    if (!UnpackArchive(context, file, failure, count))
      return FailRoadFile(context, file, failure, file.claimedPath, L"");
    if (count > 0) {
      if (uint32_t fatal = SettleListedRoadOutputs(context, file)) return fatal;
      if (!file.note->Settled()) return 0;
    }
    return FinishRoadFile(context, operation, file, GetFileSizeText(file.claimedPath));
  };

  // Names with the temporary extension are passed over without a record.
  std::vector<std::wstring> archives;
  for (const std::wstring& name : call.names)
    if (LastExtension(name) != kTempExtension) archives.push_back(name);
  return RunFileRoad(archives, road, operation);
}
