// The event log on syslog and an append-only event-log file; see eventlog.h.
#include "platform/eventlog.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "platform/locations.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {

// A registered source holds the name that prefixes syslog messages and fills each entry's source
// field, plus the descriptor of the event-log file opened for it; -1 means no file.
struct EventSource {
  std::wstring name;
  int fd = -1;
};

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0640;  // entries may name paths and users: not for everybody

// Records code as the last error and returns it, so callers can write return Fail(code).
uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

// Creates `path` and its missing parents.
uint32_t MakeFolders(const std::string& path) {
  // The search starts at index 1 so that the leading slash of an absolute path yields no empty
  // prefix. For example, "/var/log/app" creates "/var", "/var/log", then the whole path; EEXIST is
  // tolerated at each step.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) return Win32FromErrnoForPath(errno, prefix);
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  // EEXIST is also reported when a file stands at the path, so the final stat confirms that a
  // directory exists, else ERROR_DIRECTORY.
  if (::stat(path.c_str(), &st) != 0) return Win32FromErrnoForPath(errno, path);
  return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_DIRECTORY;
}

// Writes all of `data`, looping over short writes.
uint32_t WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return Win32FromErrno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

// Escapes the UTF-8 form so that a field never holds a tab or newline, which separate fields and
// entries. Backslash, tab, CR and LF get letter escapes, and other control bytes and DEL become
// \xHH, for example 0x1B as \x1B; bytes from 0x80 up pass unchanged.
std::string Escape(const std::wstring& text) {
  std::string out;
  for (char c : WideToUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses Escape and rejects a trailing backslash, an unknown escape or a \x without two hex
// digits, for example a field ending in "\x4". Lowercase hex is accepted although Escape writes
// uppercase.
bool Unescape(const std::string& field, std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'x': {
        const int high = i + 1 < field.size() ? HexDigit(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  text = Utf8ToWide(out);
  return true;
}

const char* TypeName(uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    default: return "Unknown";
  }
}

// Unknown types get LOG_INFO, while TypeName calls them "Unknown".
int SyslogPriority(uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

std::wstring LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char text[64];
  // The local time is written with a numeric UTC offset so that entries from different zones stay
  // comparable.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return Utf8ToWide(text);
}

// Returns "-" for no user, "uid N" when the name is empty, and otherwise "name (uid N)".
std::wstring UserText(const EventUser* user) {
  if (user == nullptr) return L"-";
  const std::wstring uid = L"uid " + std::to_wstring(user->uid);
  return user->name.empty() ? uid : user->name + L" (" + uid + L")";
}

// Always returns at least one field: an empty line gives one empty field and "a\t\tb" gives "a",
// "", "b". At npos, substr clamps the length to the end of the line.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

std::wstring EventLogFilePath() { return LogFolder() + L"/events.log"; }

EventSourceHandle RegisterEventSource(const std::wstring& name) {
  if (name.empty()) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (uint32_t rc = MakeFolders(PathFromWide(LogFolder())); rc != ERROR_SUCCESS) {
    Fail(rc);
    return nullptr;
  }
  const std::string path = PathFromWide(EventLogFilePath());
  // O_APPEND places each write at the end of the file, and O_NOFOLLOW makes the open fail when the
  // file's last component is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0) {
    Fail(Win32FromErrnoForPath(errno, path));
    return nullptr;
  }
  auto source = std::make_unique<EventSource>();
  source->name = name;
  source->fd = fd;
  SetLastError(ERROR_SUCCESS);
  // Ownership passes to the caller, who must release the source with DeregisterEventSource.
  return source.release();
}

uint32_t ReportEvent(EventSourceHandle source, uint16_t type, uint16_t category, uint32_t eventId,
                     const EventUser* user, const std::vector<std::wstring>& strings) {
  if (source == nullptr || source->fd < 0) return Fail(ERROR_INVALID_HANDLE);
  EventLogEntry entry;
  entry.time = LocalTimeText();
  entry.source = source->name;
  entry.type = Utf8ToWide(TypeName(type));
  entry.category = category;
  entry.eventId = eventId;
  entry.user = UserText(user);
  entry.strings = strings;
  const std::string line = FormatEventLogLine(entry);

  // The syslog text is the escaped name, the id in hex and each string followed by ';'; for
  // example, source "Svc", id 5 and strings {"a"} give "Svc [0x00000005]: a;".
  std::string message = Escape(source->name) + FormatA(" [0x%08X]:", eventId);
  for (const auto& s : strings) message += " " + Escape(s) + ";";
  ::syslog(LOG_USER | SyslogPriority(type), "%s", message.c_str());

  // One write per entry, so that entries of several processes do not mix.
  if (uint32_t rc = WriteAll(source->fd, line + "\n"); rc != ERROR_SUCCESS) return Fail(rc);
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

uint32_t DeregisterEventSource(EventSourceHandle source) {
  if (source == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (source->fd >= 0) ::close(source->fd);
  delete source;
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

uint32_t GetProcessUser(EventUser& user) {
  user.uid = ::geteuid();
  user.name.clear();
  // sysconf may return -1 when there is no limit, so 16384 bytes are used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry {};
  passwd* found = nullptr;
  for (;;) {
    const int err = ::getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found);
    // On ERANGE the buffer doubles, 16384 to 32768 and so on, while it is below 1 MiB; after that
    // ERANGE is returned as a failure.
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0) return Fail(Win32FromErrno(err));
    break;
  }
  // A uid without a passwd entry leaves the name empty and still succeeds.
  if (found != nullptr && found->pw_name != nullptr) user.name = Utf8ToWide(found->pw_name);
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }
uint32_t CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

std::string FormatEventLogLine(const EventLogEntry& entry) {
  // The first six fields are fixed in this order: time, source, type, category in decimal, id as
  // 0x plus eight hex digits, and user; each string then takes one more field, which
  // ParseEventLogLine relies on.
  std::string line = Escape(entry.time) + "\t" + Escape(entry.source) + "\t" + Escape(entry.type) + "\t" +
                     std::to_string(entry.category) + "\t" + FormatA("0x%08X", entry.eventId) + "\t" +
                     Escape(entry.user);
  for (const auto& s : entry.strings) line += "\t" + Escape(s);
  return line;
}

bool ParseEventLogLine(const std::string& line, EventLogEntry& entry) {
  const std::vector<std::string> fields = SplitTabs(line);
  // Fewer than six fields means a malformed line. The entry is built in parsed so that the
  // caller's entry stays untouched on failure.
  if (fields.size() < 6) return false;
  EventLogEntry parsed;
  if (!Unescape(fields[0], parsed.time) || !Unescape(fields[1], parsed.source) ||
      !Unescape(fields[2], parsed.type) || !Unescape(fields[5], parsed.user))
    return false;
  char* end = nullptr;
  const unsigned long category = std::strtoul(fields[3].c_str(), &end, 10);
  // The category must be non-empty decimal with nothing after it and at most 65535.
  if (fields[3].empty() || *end != '\0' || category > 0xFFFF) return false;
  parsed.category = static_cast<uint16_t>(category);
  const unsigned long id = std::strtoul(fields[4].c_str(), &end, 16);
  // The id must start with "0x" and hold at least one digit; strtoul in base 16 accepts the prefix
  // itself, so "0x0000001F" gives 31.
  if (fields[4].size() < 3 || fields[4].compare(0, 2, "0x") != 0 || *end != '\0' || id > 0xFFFFFFFFul) return false;
  parsed.eventId = static_cast<uint32_t>(id);
  for (size_t i = 6; i < fields.size(); ++i) {
    std::wstring text;
    if (!Unescape(fields[i], text)) return false;
    parsed.strings.push_back(std::move(text));
  }
  entry = std::move(parsed);
  return true;
}

uint32_t ReadEventLog(std::vector<EventLogEntry>& entries) {
  entries.clear();
  const std::string path = PathFromWide(EventLogFilePath());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing log file means no events and succeeds with an empty list.
    if (errno == ENOENT) return ERROR_SUCCESS;
    return Fail(Win32FromErrnoForPath(errno, path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(ERROR_OPEN_FAILED);
  std::string line;
  while (std::getline(in, line)) {
    EventLogEntry entry;
    // Lines that do not parse are skipped without failing the read.
    if (ParseEventLogLine(line, entry)) entries.push_back(std::move(entry));
  }
  // bad() marks a read error; reaching the end of the file sets only eof and fail, which the loop
  // expects.
  if (in.bad()) return Fail(ERROR_READ_FAULT);
  return ERROR_SUCCESS;
}

}  // namespace platform
