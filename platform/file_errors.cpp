// The class library's file-error causes; see file_errors.h.
#include "platform/file_errors.h"

#include "platform/win32_error.h"

namespace platform {

// Many Win32 codes share one cause, so the cause alone cannot recover the exact system code; for
// example ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL both give DiskFull (13).
FileErrorCause FileErrorCauseFromWin32(uint32_t win32Code) {
  switch (win32Code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case ERROR_NO_MORE_FILES:
    case ERROR_OPEN_FAILED:
      return FileErrorCause::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return FileErrorCause::BadPath;
    case ERROR_TOO_MANY_OPEN_FILES:
      return FileErrorCause::TooManyOpenFiles;
    // A target that already exists, or a busy one, is reported as AccessDenied, the same as a
    // refused permission.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CANNOT_MAKE:
    case ERROR_BUSY:
      return FileErrorCause::AccessDenied;
    case ERROR_BAD_EXE_FORMAT:
      return FileErrorCause::InvalidFile;
    // A folder removal refused because the folder still has entries is grouped with removing the
    // current folder.
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DIR_NOT_EMPTY:
      return FileErrorCause::RemoveCurrentFolder;
    // A read fault is reported as a failed positioning (BadSeek, 9), not as HardIo.
    case ERROR_SEEK:
    case ERROR_READ_FAULT:
      return FileErrorCause::BadSeek;
    case ERROR_NOT_READY:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_IO_PENDING:
    case ERROR_DISK_OPERATION_FAILED:
      return FileErrorCause::HardIo;
    case ERROR_SHARING_VIOLATION:
      return FileErrorCause::SharingViolation;
    case ERROR_LOCK_VIOLATION:
      return FileErrorCause::LockViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return FileErrorCause::DiskFull;
    case ERROR_HANDLE_EOF:
      return FileErrorCause::EndOfFile;
    // Any code not listed, including 0, falls here and gives Generic (1).
    default:
      return FileErrorCause::Generic;
  }
}

// For example, ERROR_SHARING_VIOLATION becomes SharingViolation, which is returned as 11.
uint32_t FileErrorCodeFromWin32(uint32_t win32Code) {
  return FileErrorCode(FileErrorCauseFromWin32(win32Code));
}

// The raw number is cast to the enum before the switch, so a value with no enumerator matches no
// case and falls through past the switch.
const wchar_t* FileErrorCauseText(uint32_t cause) {
  switch (static_cast<FileErrorCause>(cause)) {
    case FileErrorCause::Generic: return L"An unspecified error occurred while accessing the file";
    case FileErrorCause::FileNotFound: return L"The file could not be found";
    case FileErrorCause::BadPath: return L"The path of the file is invalid or does not exist";
    case FileErrorCause::TooManyOpenFiles: return L"Too many files are open";
    case FileErrorCause::AccessDenied: return L"Access to the file was denied";
    case FileErrorCause::InvalidFile: return L"The file handle is invalid";
    case FileErrorCause::RemoveCurrentFolder: return L"The current folder cannot be removed";
    case FileErrorCause::FolderFull: return L"The folder cannot hold any more entries";
    case FileErrorCause::BadSeek: return L"The file position could not be set";
    case FileErrorCause::HardIo: return L"A hardware error occurred while accessing the file";
    case FileErrorCause::SharingViolation: return L"The file is in use by another program";
    case FileErrorCause::LockViolation: return L"A region of the file is locked";
    case FileErrorCause::DiskFull: return L"The disk is full";
    case FileErrorCause::EndOfFile: return L"The end of the file was reached";
  }
  // Reached only for numbers outside 1..14, such as 0 or 15, so callers must check for null before
  // using the text.
  return nullptr;
}

}  // namespace platform
