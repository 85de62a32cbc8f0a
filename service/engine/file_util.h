// File utilities shared by the worker, the log writer and the in-memory
// signing, verification and re-signing operations.
//
//   FindFilesByMasks  appends the names (without folder) of the regular files
//                     of a folder that match any of the masks
//   NormalizeSlashes  turns the separators of a ZIP entry name into '/'
//   ReadWholeFile     reads a whole file, opened exclusively, into a DataBlob
//   WriteWholeFile    creates (or empties) a file and writes a DataBlob into it
//
// Failures: FindFilesByMasks returns the Win32 error of a listing that failed
// (3 for a missing folder); the whole-file functions return the class library's
// file-error cause (platform/file_errors.h) of a failed open, read or write, or
// ResultFileSizeOutOfRange, and the stage at which they failed. None of them
// logs anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/blob_owners.h"
#include "cryptolib/data_blob.h"

// Stage of a whole-file function, written only when it fails.
constexpr uint32_t kWholeFileStageOpen = 1;   // the file could not be opened (or created)
constexpr uint32_t kWholeFileStageSize = 2;   // reading: the size was refused
constexpr uint32_t kWholeFileStageWrite = 2;  // writing: the write failed
constexpr uint32_t kWholeFileStageRead = 3;   // reading: no memory, or the read failed

// Files of this many bytes or more (and empty files) are not read whole.
constexpr uint64_t kWholeFileSizeLimit = 0x7FFFFFC8;

// For each mask in order, appends the names of the folder's regular files
// that match it (ASCII case-insensitive wildcards) and are not in `names`
// yet (compared exactly). Folders, symlinks, FIFOs, devices and sockets are
// never listed, nor names this system cannot address (a control character,
// bytes that are not UTF-8), nor names too long to take the claim's
// extension, nor the service's own work names (work_note.h). Returns 0, or the listing's error (3 when the folder does not
// exist; names added before stay).
//
// `refused`, when given, gets the regular files that match a mask but are
// not listed for their names, once each, with the reason: ERROR_INVALID_NAME
// (a control character, bytes that are not UTF-8) or
// ERROR_FILENAME_EXCED_RANGE (too long to claim). Their names are as the
// listing decoded them, for records only.
struct RefusedName {
  std::wstring name;
  uint32_t code = 0;
};
uint32_t FindFilesByMasks(const std::wstring& folder, std::vector<std::wstring>& names,
                          const std::vector<std::wstring>& masks, std::vector<RefusedName>* refused = nullptr);

// The longest name, in bytes of the file system, that can still be claimed:
// the claim adds "." and a three-letter extension within the system's limit
// of 255 bytes for one name.
constexpr size_t kMaxClaimableNameBytes = 255 - 4;

// A copy of a ZIP entry name with every '\' replaced by '/', the separator of
// this system's paths; a '/' stays. Some archivers store "a\b.txt" for a/b.txt.
std::wstring NormalizeSlashes(const std::wstring& path);

// Reads the whole file, opened for reading with no other opener allowed, into
// a buffer of size + 1 zeroed bytes (a zero byte follows the data). Stage 1: the open failed (cause
// code; 11 when the file is in use). Stage 2: the size is 0 or at least
// kWholeFileSizeLimit (ResultFileSizeOutOfRange), or could not be read (cause
// code). Stage 3: no memory (ERROR_NOT_ENOUGH_MEMORY) or the read failed (cause
// code). On failure `data` is empty.
uint32_t ReadWholeFile(const std::wstring& path, uint32_t& stage, ArrayBlob& data);

// Creates the file (an existing one is emptied) for writing with no other
// opener allowed, and writes data.length bytes. Stage 1: the create failed;
// stage 2: the write failed (what was written stays, for the caller to
// remove). Codes are file-error causes.
uint32_t WriteWholeFile(const std::wstring& path, uint32_t& stage, const DataBlob& data);

// The same function under the name the decrypt-and-verify operation uses.
inline uint32_t AppendWholeFile(const std::wstring& path, uint32_t& stage, const DataBlob& data) {
  return WriteWholeFile(path, stage, data);
}
