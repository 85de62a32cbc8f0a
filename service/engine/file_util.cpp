// File utilities: listing by masks, ZIP name separators, whole-file read and
// write; see file_util.h.
#include "service/engine/file_util.h"

#include <cstdio>
#include <utility>
#include <unordered_set>

#include "common/result_codes.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/work_note.h"

uint32_t FindFilesByMasks(const std::wstring& folder, std::vector<std::wstring>& names,
                          const std::vector<std::wstring>& masks, std::vector<RefusedName>* refused) {
  // With no masks nothing is listed, not even the folder, so a missing folder returns 0 here and
  // `names` is left as given.
  if (masks.empty()) return 0;
  std::vector<platform::FolderEntry> entries;
  if (uint32_t code = platform::ListFolder(folder, entries)) return code;
  // Seeded with the caller's names, so a name already present, or found by an earlier mask, is not
  // appended again; a name matched by several masks keeps the place its first mask gave it.
  std::unordered_set<std::wstring> listed(names.begin(), names.end());
  // Marks only entries already refused, so an entry matching several masks enters `refused` once;
  // the set above stops repeats of accepted names.
  std::vector<bool> seen(entries.size(), false);
  for (const auto& mask : masks) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const platform::FolderEntry& entry = entries[i];
      if (!entry.isRegular || IsWorkName(entry.name) || !platform::MatchesMask(entry.name, mask)) continue;
      uint32_t reason = 0;
      if (!entry.validName)
        reason = platform::ERROR_INVALID_NAME;
      else if (platform::PathFromWide(entry.name).size() > kMaxClaimableNameBytes)
        reason = platform::ERROR_FILENAME_EXCED_RANGE;
      if (reason != 0) {
        if (refused != nullptr && !seen[i]) refused->push_back({entry.name, reason});
        seen[i] = true;
        continue;
      }
      if (!listed.insert(entry.name).second) continue;
      names.push_back(entry.name);
    }
  }
  return 0;
}

std::wstring NormalizeSlashes(const std::wstring& path) {
  std::wstring out = path;
  for (auto& c : out)
    if (c == L'\\') c = L'/';
  return out;
}

uint32_t ReadWholeFile(const std::wstring& path, uint32_t& stage, ArrayBlob& data) {
  data.Release();
  platform::FileHandle file;
  uint32_t code = platform::OpenFile(path, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareNone,
                                     platform::Disposition::OpenExisting, file);
  if (code != 0) {
    stage = kWholeFileStageOpen;
    return platform::FileErrorCodeFromWin32(code);
  }
  uint64_t size = 0;
  if ((code = platform::GetFileSizeOf(file, size)) != 0) {
    stage = kWholeFileStageSize;
    return platform::FileErrorCodeFromWin32(code);
  }
  // An empty file is refused as well as a too large one; below the limit the measured size fits
  // the uint32_t length set after the read.
  if (size == 0 || size >= kWholeFileSizeLimit) {
    stage = kWholeFileStageSize;
    return ResultFileSizeOutOfRange;
  }
  ArrayBlob buffer;
  // One byte more than the data, leaving room for a byte after it.
  if (!buffer.Allocate(size + 1)) {
    platform::SetLastError(platform::ERROR_NOT_ENOUGH_MEMORY);
    stage = kWholeFileStageRead;
    return platform::ERROR_NOT_ENOUGH_MEMORY;
  }
  size_t got = 0;
  if ((code = platform::ReadFile(file, buffer.Data(), size, got)) != 0) {
    stage = kWholeFileStageRead;
    return platform::FileErrorCodeFromWin32(code);
  }
  // The length is the count actually read, which can be smaller than the size measured before.
  buffer.SetLength(static_cast<uint32_t>(got));
  // `data` was released at entry and receives the buffer only here, so every failure above leaves
  // it empty.
  data = std::move(buffer);
  return 0;
}

uint32_t WriteWholeFile(const std::wstring& path, uint32_t& stage, const DataBlob& data) {
  platform::FileHandle file;
  uint32_t code = platform::OpenFile(path, platform::kAccessWrite, platform::kShareNone,
                                     platform::Disposition::CreateAlways, file);
  if (code != 0) {
    stage = kWholeFileStageOpen;
    return platform::FileErrorCodeFromWin32(code);
  }
  // This check comes after the create, so when it fails the file already exists, emptied.
  if (data.length != 0 && data.data == nullptr) {
    stage = kWholeFileStageWrite;
    return platform::FileErrorCode(platform::FileErrorCause::Generic);
  }
  // The file was just created or emptied, so the end is offset 0 and the data starts at the
  // beginning.
  code = platform::SeekFile(file, 0, SEEK_END);
  if (code == 0) code = platform::WriteFile(file, data.data, data.length);
  if (code != 0) {
    stage = kWholeFileStageWrite;
    return platform::FileErrorCodeFromWin32(code);
  }
  platform::CloseFile(file);
  return 0;
}
