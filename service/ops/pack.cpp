// The PACK operation; see pack.h.
#include "service/ops/pack.h"

#include <zlib.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <new>

#include "common/result_codes.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/archive_codec.h"
#include "service/engine/error_folder.h"
#include "service/engine/stop_event.h"
#include "service/engine/zip_io.h"
#include "service/engine/zip_layout.h"
#include "service/ops/date_template.h"
#include "service/ops/file_road.h"

namespace {

using platform::Disposition;
using platform::FileHandle;

constexpr TextTemplate kMessagePacking{L"Packing '%d' files from directory '%s' to archive '%s' (size: %s)"};
constexpr const wchar_t* kDescriptionCreate = L"Archived data file creation failure";
constexpr const wchar_t* kDescriptionWrite = L"Archived data writing to file failure";
constexpr TextTemplate kActionTimes{L"Get file '%s' (size: %s) creation time"};

constexpr uint64_t kMinute = 600000000;  // 100-ns units
constexpr int kLevel = 9;
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;

// The local clock read as a FILETIME-form stamp (no time-zone conversion
// after the local reading), to the millisecond.
uint64_t LocalStampNow() {
  const platform::FileTime utc = platform::FileTimeFromUnix(0) +
                                 static_cast<uint64_t>(platform::UnixTimeMsNow()) * 10000;
  return FileTimeToLocalFileTime(utc);
}

// A file's size as the size limit reads it: opened for reading with read
// sharing; 0 when it cannot be opened.
uint64_t SharedSize(const std::wstring& path) {
  FileHandle file;
  if (platform::OpenFile(path, platform::kAccessRead, platform::kShareRead, Disposition::OpenExisting, file) != 0)
    return 0;
  uint64_t size = 0;
  if (platform::GetFileSizeOf(file, size) != 0) size = 0;
  platform::CloseFile(file);
  return size;
}

std::wstring ArchivePath(const RuleConfig& rule, const std::wstring& name, const std::wstring& extension) {
  return RulePath(rule.pathOut, name) + (extension.empty() ? L"" : L"." + extension);
}

// How many names of the list (from its front) make the batch; may remove
// names from the list (size limit). 0: nothing to pack in this pass.
size_t ChooseBatch(FileNames& names, const RuleConfig& rule, uint64_t& packTimer) {
  // The three numbers are signed: a value above 0x7FFFFFFF is "0 or less".
  const int32_t archCount = static_cast<int32_t>(rule.archCount);
  const int32_t archSize = static_cast<int32_t>(rule.archSize);
  const int32_t archTimeout = static_cast<int32_t>(rule.archTimeout);
  size_t count = archCount > 0 ? static_cast<size_t>(archCount) : names.size();
  if (count > names.size()) {
    if (archTimeout <= 0) return 0;
    const uint64_t now = LocalStampNow();
    if (packTimer == 0) {
      packTimer = now;
      return 0;
    }
    const uint64_t deadline = packTimer + static_cast<uint64_t>(archTimeout) * kMinute;
    if (deadline > now) return 0;
    packTimer = now;
    count = names.size();
  }
  if (archSize > 0) {
    const uint64_t limit = static_cast<uint64_t>(archSize) * 1024;
    for (size_t i = names.size(); i-- > 0;) {
      if (LastExtension(names[i]) == kTempExtension || SharedSize(RulePath(rule.pathIn, names[i])) > limit)
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
    }
    uint64_t sum = 0;
    size_t counted = 0;
    for (const std::wstring& name : names) {
      sum += SharedSize(RulePath(rule.pathIn, name));
      ++counted;
      if (sum > limit) break;
    }
    if (counted < count) count = counted;
  }
  return count;
}

// The open archive of one call and the names packed into it. The archive is
// one unit of work (work_note.h): every file's claim is named in the batch's
// note, the archive is written under a staged name and settled with the
// claims, so that a crash leaves either the inputs or the whole archive.
struct PackBatch {
  std::wstring path;            // the archive's final name
  std::wstring staged;          // where it is written
  std::shared_ptr<WorkNote> note = std::make_shared<WorkNote>();
  ZipStream stream;             // must outlive `zip`
  zipFile zip = nullptr;
  std::vector<std::wstring> packed;  // claimed paths whose entry is complete
  bool abandoned = false;       // the archive cannot be completed
};

// Closes the staged archive and deletes it; the packed files take their
// names back. The note ends; it stays for the next start's recovery when
// something could not be undone here.
void AbandonArchive(PackBatch& batch) {
  if (batch.zip != nullptr) zipClose(batch.zip, nullptr);
  batch.zip = nullptr;
  bool undone = !platform::PathExists(batch.staged) || platform::DeleteFile(batch.staged) == 0;
  for (const std::wstring& claimed : batch.packed) {
    const std::wstring original = claimed.substr(0, claimed.size() - 1 - std::wcslen(kTempExtension));
    // Never replaces; otherwise it stays claimed for the recovery.
    if (platform::RenameFile(claimed, original) != 0) undone = false;
  }
  batch.packed.clear();
  batch.note->End(!undone);
}

// Puts the complete archive in place with its claims (SettleOutputs), then
// deletes the claims. A claim that cannot be deleted is recorded and stays
// with the note, which the next start finishes. 0 or a fatal result.
uint32_t SettleArchive(RoadContext& road, PackBatch& batch, const std::wstring& message,
                       const std::function<std::wstring(const std::wstring&)>& batchMessage) {
  std::vector<StagedOutput> outputs{{batch.staged, batch.path}};
  bool settled = false;
  const uint32_t rc = SettleOutputs(*batch.note, outputs, road.profile->renameConfFiles != 0, settled);
  batch.path = outputs[0].final;
  if (rc != 0) {
    const std::wstring action = ActionPrefix(road) + FillText(kActionCreateFile, {Shown(batch.path)});
    if (!settled) {
      AbandonArchive(batch);
      return WriteRoadRecord(road, rc, message, L"", action);
    }
    batch.note->End(true);
    return WriteRoadRecord(road, rc, message, L"", action);
  }
  const std::wstring done = road.prefix + batchMessage(GetFileSizeText(batch.path));
  if (uint32_t fatal = WriteRoadRecord(road, 0, done)) {
    batch.note->End(true);
    return fatal;
  }
  bool deleted = true;
  for (const std::wstring& claimed : batch.packed) {
    const std::wstring size = GetFileSizeText(claimed);
    if (uint32_t failed = DeleteSettledClaim(claimed)) {
      deleted = false;
      const std::wstring action = ActionPrefix(road) + FillText(kActionDeleteFile, {Shown(claimed), size}) +
                                  FillText(kActionRemainsClaimed, {Shown(claimed)});
      if (uint32_t fatal = WriteRoadRecord(road, failed, done, L"", action)) {
        batch.note->End(true);
        return fatal;
      }
    }
  }
  batch.note->End(!deleted);
  return 0;
}

bool ArchiveWriteFailed(const PackBatch& batch, int zipResult) {
  return zipResult != ZIP_OK || batch.stream.error != 0;
}

// The work of one claimed file: its entry in the archive. False with
// `failure` set when the file goes to the error folder; `batch.abandoned`
// set when the archive itself cannot be completed.
bool PackOne(PackBatch& batch, RoadFile& file, StepFailure& failure) {
  const auto claimedSize = [&] { return GetFileSizeText(file.claimedPath); };
  FileHandle input;
  if (uint32_t rc = platform::OpenFile(file.claimedPath, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareNone,
                                       Disposition::OpenExisting, input)) {
    failure = StepFailure{rc, L"", FillText(kActionOpen, {Shown(file.inputPath), claimedSize()}), false};
    return false;
  }
  uint64_t size64 = 0;
  uint32_t rc = platform::GetFileSizeOf(input, size64);
  // Entries carry no ZIP64 data: a file of 4 GiB or more is refused whole.
  if (rc == 0 && size64 > 0xFFFFFFFFu) rc = platform::ERROR_ARITHMETIC_OVERFLOW;
  if (rc != 0) {
    failure = StepFailure{rc, L"", FillText(kActionGetSize, {Shown(file.inputPath)}), false};
    return false;
  }
  const uint32_t size = static_cast<uint32_t>(size64);
  // The file is open without sharing now, so its size is told from here on.
  const std::wstring sizeText = std::to_wstring(size);
  uint32_t wholePieces = size / kArchiveChunkSize;
  uint32_t lastPiece = size % kArchiveChunkSize;
  if (lastPiece == 0 && wholePieces > 0) {
    --wholePieces;
    lastPiece = kArchiveChunkSize;
  }

  const std::string entryName = platform::WideToOem(platform::AnsiToWide(platform::WideToAnsi(file.inputName)));
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kArchiveChunkSize]);
  if (!buffer) {
    failure = StepFailure{platform::ERROR_NOT_ENOUGH_MEMORY, L"", kActionMemory, false};
    return false;
  }
  platform::FileInfo info;
  if (uint32_t code = platform::GetFileInfo(file.claimedPath, info)) {
    failure = StepFailure{code, L"", FillText(kActionTimes, {Shown(file.inputPath), sizeText}), false};
    return false;
  }
  zip_fileinfo entryInfo{};
  entryInfo.tmz_date = ZipTimeFromLocal(FileTimeToLocalFileTime(info.lastWrite));
  const auto archiveFailure = [&] {
    return StepFailure{
        ArchiveErrArchivedWrite, kDescriptionWrite,
        FillText(kActionArchive, {Shown(file.inputPath), sizeText, Shown(batch.path), GetFileSizeText(batch.staged)}),
        false};
  };
  if (zipOpenNewFileInZip3_64(batch.zip, entryName.c_str(), &entryInfo, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              kLevel, 0, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY, nullptr, 0, 0) != ZIP_OK) {
    failure = archiveFailure();
    batch.abandoned = true;
    return false;
  }

  // From here on the entry is begun: a failure cannot be taken back out of
  // the archive, so the archive is abandoned rather than left holding a
  // truncated entry under the file's name.
  for (uint32_t piece = 0; piece <= wholePieces; ++piece) {
    const uint32_t wanted = piece < wholePieces ? kArchiveChunkSize : lastPiece;
    if (wanted == 0) break;
    size_t read = 0;
    uint32_t code = platform::ReadFile(input, buffer.get(), wanted, read);
    if (code == 0 && read != wanted) code = platform::ERROR_HANDLE_EOF;
    if (code != 0) {
      failure = StepFailure{code, L"", FillText(kActionReadFile, {Shown(file.inputPath), sizeText}), false};
      batch.abandoned = true;
      return false;
    }
    if (ArchiveWriteFailed(batch, zipWriteInFileInZip(batch.zip, buffer.get(), wanted))) {
      failure = archiveFailure();
      batch.abandoned = true;
      return false;
    }
  }
  platform::CloseFile(input);
  if (ArchiveWriteFailed(batch, zipCloseFileInZip(batch.zip))) {
    failure = archiveFailure();
    batch.abandoned = true;
    return false;
  }
  batch.packed.push_back(file.claimedPath);
  return true;
}

}  // namespace

uint32_t PackFiles(const OperationCall& call) {
  FileNames& names = call.names;
  if (names.empty()) return 0;
  const RuleConfig& rule = call.rule;
  const std::wstring& archiveExt = call.archiveExt;
  RoadContext road = CallRoad(call, false);

  std::wstring archiveName;
  ExpandArchiveName(rule.archName, archiveName);
  PackBatch batch;
  batch.path = ArchivePath(rule, archiveName, archiveExt);

  const size_t count = ChooseBatch(names, rule, call.packTimer);
  if (count == 0) return 0;
  const std::vector<std::wstring> batchNames(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count));

  const auto batchMessage = [&](const std::wstring& archiveSize) {
    return FillText(kMessagePacking, {std::to_wstring(static_cast<int>(count)), rule.pathIn, batch.path, archiveSize});
  };
  std::wstring message = road.prefix + batchMessage(L"0");

  // A conflict name is "~<hex>" after the archive's name.
  StepFailure failure;
  const bool settled = SettleOutputNames(
      call.profile.renameConfFiles != 0, L"", [&] { return platform::PathExists(batch.path); },
      [&](const std::wstring& conflict) { batch.path = ArchivePath(rule, archiveName + conflict, archiveExt); },
      batch.path, failure);
  message = road.prefix + batchMessage(L"0");
  if (!settled) return WriteRoadRecord(road, failure.code, message, L"", ActionPrefix(road) + failure.action);

  // The archive is written under a staged name of the batch's note and put
  // in place once complete, never replacing a file of its name.
  if (batch.note->Begin(platform::FolderOf(RulePath(rule.pathIn, L"-"))) == 0) {
    batch.staged = batch.note->StageName(batch.path);
    if (platform::OpenFile(batch.staged, platform::kAccessRead | platform::kAccessWrite, platform::kShareNone,
                           Disposition::CreateNew, batch.stream.file) == 0) {
      zlib_filefunc64_def functions = ZipStreamFunctions();
      batch.zip = zipOpen2_64(&batch.stream, APPEND_STATUS_CREATE, nullptr, &functions);
      if (batch.zip == nullptr) {
        platform::CloseFile(batch.stream.file);
        platform::DeleteFile(batch.staged);
      }
    }
  }
  if (batch.zip == nullptr) {
    batch.note->End(platform::PathExists(batch.staged));
    return WriteRoadRecord(road, ArchiveErrArchivedCreate, message, kDescriptionCreate);
  }

  FileOperation operation;
  operation.outputBase = [](const std::wstring& name) { return name; };
  operation.outputPath = [&](const std::wstring&) { return batch.path; };
  operation.message = [&](const RoadFile&, const std::wstring&, const std::wstring&, MessageForm) {
    return batchMessage(L"0");
  };
  operation.afterClaim = [&](RoadContext& context, RoadFile& file) -> uint32_t {
    StepFailure failure;
    if (PackOne(batch, file, failure)) return 0;
    return FailRoadFile(context, file, failure, file.claimedPath, L"");
  };
  operation.batchNote = batch.note;

  for (const std::wstring& name : batchNames) {
    if (StopRequested()) {
      AbandonArchive(batch);
      return 0;
    }
    const size_t packedBefore = batch.packed.size();
    const uint32_t rc = RunFileRoad({name}, road, operation);
    // A file that left the batch (error folder, never claimed) leaves its note.
    if (batch.packed.size() == packedBefore)
      batch.note->DropClaim(RulePath(rule.pathIn, name) + L"." + kTempExtension);
    if (rc != 0 || batch.abandoned) {
      AbandonArchive(batch);
      return rc;
    }
  }

  const int closed = zipClose(batch.zip, nullptr);
  batch.zip = nullptr;
  if (ArchiveWriteFailed(batch, closed) || AddZip64EndRecord(batch.staged, batch.packed.size()) != 0) {
    AbandonArchive(batch);
    return WriteRoadRecord(road, ArchiveErrArchivedWrite, message, kDescriptionWrite);
  }
  return SettleArchive(road, batch, message, batchMessage);
}
