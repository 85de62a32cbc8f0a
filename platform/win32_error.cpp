// Win32 error codes: the thread's last error, errno mapping and message texts.
#include "platform/win32_error.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace {

// Each thread has its own copy, starting at ERROR_SUCCESS. A code set on one thread is never seen
// by GetLastError on another.
thread_local uint32_t t_lastError = ERROR_SUCCESS;

// Pairs a code with its text. The text points at a wide string literal, so it stays valid for the
// life of the process and Lookup can copy it at any time.
struct MessageEntry {
  uint32_t code;
  const wchar_t* text;
};

// English system texts of the codes the system can produce.
constexpr MessageEntry kSystemMessages[] = {
    {0, L"The operation completed successfully.\r\n"},
    {1, L"Incorrect function.\r\n"},
    {2, L"The system cannot find the file specified.\r\n"},
    {3, L"The system cannot find the path specified.\r\n"},
    {4, L"The system cannot open the file.\r\n"},
    {5, L"Access is denied.\r\n"},
    {6, L"The handle is invalid.\r\n"},
    {8, L"Not enough memory resources are available to process this command.\r\n"},
    {13, L"The data is invalid.\r\n"},
    {14, L"Not enough memory resources are available to complete this operation.\r\n"},
    {15, L"The system cannot find the drive specified.\r\n"},
    {16, L"The directory cannot be removed.\r\n"},
    {17, L"The system cannot move the file to a different disk drive.\r\n"},
    {18, L"There are no more files.\r\n"},
    {19, L"The media is write protected.\r\n"},
    {21, L"The device is not ready.\r\n"},
    {25, L"The drive cannot locate a specific area or track on the disk.\r\n"},
    {29, L"The system cannot write to the specified device.\r\n"},
    {30, L"The system cannot read from the specified device.\r\n"},
    {31, L"A device attached to the system is not functioning.\r\n"},
    {32, L"The process cannot access the file because it is being used by another process.\r\n"},
    {33, L"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, L"Reached the end of the file.\r\n"},
    {39, L"The disk is full.\r\n"},
    {50, L"The request is not supported.\r\n"},
    {80, L"The file exists.\r\n"},
    {82, L"The directory or file cannot be created.\r\n"},
    {87, L"The parameter is incorrect.\r\n"},
    {109, L"The pipe has been ended.\r\n"},
    {110, L"The system cannot open the device or file specified.\r\n"},
    {111, L"The file name is too long.\r\n"},
    {112, L"There is not enough space on the disk.\r\n"},
    {120, L"This function is not supported on this system.\r\n"},
    {121, L"The semaphore timeout period has expired.\r\n"},
    {122, L"The data area passed to a system call is too small.\r\n"},
    {123, L"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, L"The specified module could not be found.\r\n"},
    {127, L"The specified procedure could not be found.\r\n"},
    {145, L"The directory is not empty.\r\n"},
    {170, L"The requested resource is in use.\r\n"},
    {183, L"Cannot create a file when that file already exists.\r\n"},
    {193, L"%1 is not a valid Win32 application.\r\n"},
    {206, L"The filename or extension is too long.\r\n"},
    {230, L"The pipe state is invalid.\r\n"},
    {234, L"More data is available.\r\n"},
    {259, L"No more data is available.\r\n"},
    {267, L"The directory name is invalid.\r\n"},
    {288, L"Attempt to release mutex not owned by caller.\r\n"},
    {299, L"Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
    {317, L"The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {487, L"Attempt to access invalid address.\r\n"},
    {534, L"Arithmetic result exceeded 32 bits.\r\n"},
    {535, L"There is a process on other end of the pipe.\r\n"},
    {995, L"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {997, L"Overlapped I/O operation is in progress.\r\n"},
    {998, L"Invalid access to memory location.\r\n"},
    {1004, L"Invalid flags.\r\n"},
    {1011, L"The configuration registry key could not be opened.\r\n"},
    {1012, L"The configuration registry key could not be read.\r\n"},
    {1013, L"The configuration registry key could not be written.\r\n"},
    {1015, L"The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy or log was absent or corrupted.\r\n"},
    {1016, L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, or flush, one of the files that contain the system's image of the registry.\r\n"},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1051, L"A stop control has been sent to a service that other running services are dependent on.\r\n"},
    {1052, L"The requested control is not valid for this service.\r\n"},
    {1053, L"The service did not respond to the start or control request in a timely fashion.\r\n"},
    {1054, L"A thread could not be created for the service.\r\n"},
    {1055, L"The service database is locked.\r\n"},
    {1056, L"An instance of the service is already running.\r\n"},
    {1057, L"The account name is invalid or does not exist, or the password is invalid for the account name specified.\r\n"},
    {1058, L"The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.\r\n"},
    {1059, L"Circular service dependency was specified.\r\n"},
    {1060, L"The specified service does not exist as an installed service.\r\n"},
    {1061, L"The service cannot accept control messages at this time.\r\n"},
    {1062, L"The service has not been started.\r\n"},
    {1063, L"The service process could not connect to the service controller.\r\n"},
    {1064, L"An exception occurred in the service when handling the control request.\r\n"},
    {1065, L"The database specified does not exist.\r\n"},
    {1066, L"The service has returned a service-specific error code.\r\n"},
    {1067, L"The process terminated unexpectedly.\r\n"},
    {1068, L"The dependency service or group failed to start.\r\n"},
    {1069, L"The service did not start due to a logon failure.\r\n"},
    {1070, L"After starting, the service hung in a start-pending state.\r\n"},
    {1071, L"The specified service database lock is invalid.\r\n"},
    {1072, L"The specified service has been marked for deletion.\r\n"},
    {1073, L"The specified service already exists.\r\n"},
    {1077, L"No attempts to start the service have been made since the last boot.\r\n"},
    {1078, L"The name is already in use as either a service name or a service display name.\r\n"},
    {1083, L"The executable program that this service is configured to run in does not implement the service.\r\n"},
    {1115, L"A system shutdown is in progress.\r\n"},
    {1127, L"While accessing the hard disk, a disk operation failed even after retries.\r\n"},
    {1305, L"The revision level is unknown.\r\n"},
    {1332, L"No mapping between account names and security IDs was done.\r\n"},
    {1336, L"The access control list (ACL) structure is invalid.\r\n"},
    {1337, L"The security ID structure is invalid.\r\n"},
    {1338, L"The security descriptor structure is invalid.\r\n"},
    {1460, L"This operation returned because the timeout period expired.\r\n"},
    {1804, L"The specified datatype is invalid.\r\n"},
    {1812, L"The specified image file did not contain a resource section.\r\n"},
    {1921, L"The name of the file cannot be resolved by the system.\r\n"},
};

// Texts of the internet module (the HTTP client used for time stamps and CRLs).
constexpr MessageEntry kInternetMessages[] = {
    {12001, L"No more handles could be generated at this time.\r\n"},
    {12002, L"The operation timed out\r\n"},
    {12004, L"An internal error occurred in the Microsoft Internet extensions.\r\n"},
    {12005, L"The URL is invalid.\r\n"},
    {12006, L"The URL does not use a recognized protocol\r\n"},
    {12007, L"The server name or address could not be resolved\r\n"},
    {12013, L"The user name is incorrect\r\n"},
    {12014, L"The password is incorrect\r\n"},
    {12015, L"The login request was denied\r\n"},
    {12017, L"The operation has been canceled\r\n"},
    {12029, L"A connection with the server could not be established\r\n"},
    {12030, L"The connection with the server was terminated abnormally\r\n"},
    {12031, L"The connection with the server was reset\r\n"},
    {12152, L"The server returned an invalid or unrecognized response\r\n"},
    {12175, L"A security error occurred\r\n"},
};

// Scans the table in order and copies the text of the first entry whose code matches. The tables
// are short, so a linear search is enough.
template <size_t N>
bool Lookup(const MessageEntry (&table)[N], uint32_t code, std::wstring& text) {
  for (const auto& entry : table) {
    if (entry.code == code) {
      text = entry.text;
      return true;
    }
  }
  // On a miss `text` is left as the caller passed it. Callers that ignore the result, such as
  // hkreg's Failure with its empty string, then print an empty message for a code the table lacks.
  return false;
}

// Only '/' counts as a separator. A path with no slash names an entry of the current directory,
// which is taken to exist. For example, "/etc/x" checks "/etc", "/x" checks "/", and "a/b/c"
// checks "a/b".
bool FolderOfPathExists(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  // stat follows symbolic links, so a link to a directory counts as a folder. Any stat failure,
  // including a permission error on the way, gives false.
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Reads only the calling thread's slot. It stays as last set until the thread calls SetLastError
// again.
uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

// Maps one errno value to one Win32 code with no system call. Both flags matter only for ENOENT
// and EEXIST; every other value ignores them.
uint32_t Win32FromErrno(int err, bool missingFolder, bool createNew) {
  switch (err) {
    // errno 0 gives success. A caller that reads errno after a call that did not set it therefore
    // reports no failure.
    case 0: return ERROR_SUCCESS;
    // Without the flag the code cannot tell a missing file from a missing folder, so it gives 2.
    // Win32FromErrnoForPath decides the flag by looking at the disk.
    case ENOENT: return missingFolder ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    // EEXIST gives 80 when the caller asked to create a new file, and 183 in every other case.
    case EEXIST: return createNew ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    // Opening a directory as a file gives EISDIR, which is reported as access denied rather than
    // as an invalid name.
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    // Both the per-process limit and the system-wide limit on descriptors give 4.
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY:
    // A busy file or device and a would-block condition all read as a sharing violation (32).
    // Callers that retry on 32 also retry on EAGAIN.
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    case EIO: return ERROR_GEN_FAILURE;
    // A file grown past its size limit gives the same disk-full code (112) as ENOSPC and EDQUOT.
    case EFBIG: return ERROR_DISK_FULL;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    // Any errno not listed, such as ECONNREFUSED, becomes the generic 31, so the original errno
    // cannot be recovered from the result.
    default: return ERROR_GEN_FAILURE;
  }
}

// Only ENOENT touches the file system. Every other errno goes straight to Win32FromErrno with
// missingFolder false and the caller's createNew.
uint32_t Win32FromErrnoForPath(int err, const std::string& path, bool createNew) {
  // The folder is checked after the call has failed, so the result reflects the folder's state at
  // that moment. For example, fopen("/no/such/f") fails with ENOENT, and since "/no/such" is
  // missing the result is 3.
  if (err == ENOENT) return FolderOfPathExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  return Win32FromErrno(err, false, createNew);
}

// Searches only the system table. Internet codes such as 12002 return false here, and the texts
// keep their final "\r\n".
bool SystemMessageText(uint32_t code, std::wstring& text) { return Lookup(kSystemMessages, code, text); }

// Searches only the internet table, so system codes such as 5 return false here. Some of these
// texts end without a period before the "\r\n".
bool InternetMessageText(uint32_t code, std::wstring& text) {
  return Lookup(kInternetMessages, code, text);
}

}  // namespace platform
