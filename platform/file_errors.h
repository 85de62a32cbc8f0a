// The class library's file-error causes.
//
// A failed open, read or write of a file object is reported by its cause, a
// small number of its own (1..14), not by the system's error code: the
// whole-file reader and writer, the log writer and the report writers return
// it as their result. This maps a Win32 code to its cause and gives each cause
// an English description (a short sentence without final period or line end).
// Codes without a more precise cause map to Generic.
#pragma once

#include <cstdint>

namespace platform {

enum class FileErrorCause : uint32_t {
  Generic = 1,
  FileNotFound = 2,
  BadPath = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidFile = 6,
  RemoveCurrentFolder = 7,
  FolderFull = 8,
  BadSeek = 9,
  HardIo = 10,
  SharingViolation = 11,
  LockViolation = 12,
  DiskFull = 13,
  EndOfFile = 14,
};

constexpr uint32_t kFirstFileErrorCause = 1;
constexpr uint32_t kLastFileErrorCause = 14;

// The cause of a failed file operation that reported `win32Code` (not 0).
FileErrorCause FileErrorCauseFromWin32(uint32_t win32Code);

// The cause as the 32-bit result code the callers return.
inline uint32_t FileErrorCode(FileErrorCause cause) { return static_cast<uint32_t>(cause); }

// The cause of a Win32 code, as a result code: FileErrorCode(FileErrorCauseFromWin32(code)).
uint32_t FileErrorCodeFromWin32(uint32_t win32Code);

// The English description of a cause; nullptr for a number outside 1..14.
const wchar_t* FileErrorCauseText(uint32_t cause);

}  // namespace platform
