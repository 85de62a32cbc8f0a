// Daily log files and the log record writer; see log_writer.h.
#include "service/engine/log_writer.h"

#include <climits>
#include <cstdio>
#include <string_view>

#include "common/error_report.h"
#include "common/log_names.h"
#include "crypto_errors/crypto_errors.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service/engine/file_util.h"
#include "service/engine/messages.h"

namespace {

using platform::Disposition;

LogNameKey Today() {
  platform::SystemTime now;
  platform::GetLocalTime(now);
  return LogNameKey{now.year, now.month, now.day, 0};
}

// "Log filesize" × 1000 as a signed 32-bit number; a file above it is full.
int64_t SizeLimitBytes(uint32_t sizeLimit) {
  const int64_t limit = static_cast<int64_t>(sizeLimit) * 1000;
  return limit > INT32_MAX ? INT32_MAX : limit;
}

// A failed step: its code, and whether that code is a file-error cause (an
// open or write) rather than a Win32 code (the listing).
struct LogFailure {
  uint32_t code = 0;
  bool fileCause = false;
};

uint32_t Fail(LogFailure& failure, uint32_t code, bool fileCause) {
  failure.code = code;
  failure.fileCause = fileCause;
  return code;
}

// Opens a log file for writing, others may read but not write. The code is
// the file-error cause of a failure.
uint32_t OpenLogFile(const std::wstring& path, Disposition disposition, platform::FileHandle& file) {
  const uint32_t rc = platform::OpenFile(path, platform::kAccessWrite, platform::kShareRead, disposition, file);
  return rc == 0 ? 0 : platform::FileErrorCodeFromWin32(rc);
}

// Opens (creating when missing) and measures a log file: is it within the limit?
uint32_t CheckLogFile(const LogSink& log, const std::wstring& name, bool& withinLimit, LogFailure& failure) {
  const std::wstring path = platform::JoinPath(log.folder, name);
  platform::FileHandle file;
  if (uint32_t code = OpenLogFile(path, Disposition::OpenAlways, file)) return Fail(failure, code, true);
  uint64_t size = 0;
  if (uint32_t rc = platform::GetFileSizeOf(file, size))
    return Fail(failure, platform::FileErrorCodeFromWin32(rc), true);
  withinLimit = size <= static_cast<uint64_t>(SizeLimitBytes(log.sizeLimit));
  return 0;
}

// The first part of `date` from `firstPart` on that is within the limit.
uint32_t WalkParts(const LogSink& log, const LogNameKey& date, int64_t firstPart, const std::wstring& logName,
                   std::wstring& fileName, LogFailure& failure) {
  for (int64_t part = firstPart;; ++part) {
    const std::wstring name = LogPartFileName(date, part, logName);
    bool within = false;
    if (uint32_t code = CheckLogFile(log, name, within, failure)) return code;
    if (within) {
      fileName = name;
      return 0;
    }
  }
}

uint32_t Select(const LogSink& log, const std::wstring& logName, std::wstring& fileName, LogFailure& failure) {
  const LogNameKey today = Today();
  std::vector<std::wstring> names;
  if (uint32_t code = FindFilesByMasks(log.folder, names, {L"????.??.??* " + logName + L".txt"}))
    return Fail(failure, code, false);

  // The listing is in name order; of equal keys the first one stays.
  bool found = false;
  LogNameKey newest;
  std::wstring newestName;
  for (const auto& name : names) {
    LogNameKey key;
    if (!ParseOwnLogName(name, logName, key)) continue;
    if (!found || LogKeyGreater(key, newest)) {
      found = true;
      newest = key;
      newestName = name;
    }
  }
  if (!found || LogDateLater(today, newest)) {
    fileName = LogDayFileName(today, logName);
    return 0;
  }
  bool within = false;
  if (uint32_t code = CheckLogFile(log, newestName, within, failure)) return code;
  if (within) {
    fileName = newestName;
    return 0;
  }
  return WalkParts(log, newest, newest.part + 1, logName, fileName, failure);
}

// Makes sure of the file of one log: the cached name while it is within the
// limit, else the next part of its date; a choice when none is cached.
uint32_t EnsureLogFile(const LogSink& log, const std::wstring& logName, std::wstring& cached, LogFailure& failure) {
  std::wstring chosen;
  if (!cached.empty()) {
    bool within = false;
    if (uint32_t code = CheckLogFile(log, cached, within, failure)) return code;
    if (within) return 0;
    LogNameKey key;
    if (ParseChosenLogName(cached, key)) {
      if (uint32_t code = WalkParts(log, key, key.part + 1, logName, chosen, failure)) return code;
      cached = chosen;
      return 0;
    }
  }
  if (uint32_t code = Select(log, logName, chosen, failure)) return code;
  cached = chosen;
  return 0;
}

// The report of a record that could not be written: on the console, then
// on the event log (and the console when `echo`) with what was lost.
uint32_t ReportWriteFailure(const LogFailure& failure, const std::wstring& path, const std::wstring& lost,
                            bool echo) {
  OpenEventSource();
  std::wstring describe;
  if (failure.fileCause)
    GetFileErrorDescription(failure.code, describe);
  else
    GetErrorDescription(failure.code, describe, nullptr);
  const std::string description = platform::WideToAnsi(describe);
  const std::string where = platform::WideToAnsi(path);
  ReportToConsoleOrEventLog(nullptr, ReportConsole, failure.code, kTextWriteToLogPath, description.c_str(), nullptr,
                            where.c_str());
  ReportToConsoleOrEventLog(nullptr, ReportEventLog | (echo ? ReportConsole : 0), failure.code, kTextWriteToLogPath,
                            description.c_str(), lost.c_str(), where.c_str());
  CloseEventSource();
  return failure.code;
}

// Appends one line (in the ANSI code page) to a log file. A failed open
// reports `lostOnOpen` (echoed on the console with `echoOnOpen`); a failed
// seek or write reports the line itself, on both.
uint32_t AppendLine(const std::wstring& path, Disposition disposition, const std::wstring& line,
                    const std::wstring& lostOnOpen, bool echoOnOpen) {
  platform::FileHandle file;
  if (uint32_t code = OpenLogFile(path, disposition, file))
    return ReportWriteFailure(LogFailure{code, true}, path, lostOnOpen, echoOnOpen);
  const std::string bytes = platform::WideToAnsi(line);
  uint32_t rc = platform::SeekFile(file, 0, SEEK_END);
  if (rc == 0) rc = platform::WriteFile(file, bytes.data(), bytes.size());
  platform::CloseFile(file);
  if (rc != 0) return ReportWriteFailure(LogFailure{platform::FileErrorCodeFromWin32(rc), true}, path, line, true);
  return 0;
}

}  // namespace

std::wstring LogLineText(const std::wstring& text) {
  std::wstring out = text;
  for (auto& c : out)
    if (c == L'\r' || c == L'\n') c = L'?';
  return out;
}

uint32_t SelectLogFile(const LogSink& log, const std::wstring& logName, std::wstring& fileName) {
  LogFailure failure;
  return Select(log, logName, fileName, failure);
}

namespace {

// The error-folder line: time " | " message, then for a nonzero code
// ". " code text " - " description [". " action] ". ".
std::wstring ErrorFolderLine(const std::wstring& time, const std::wstring& text, const LogRecord& record,
                             const std::wstring& codeText, const std::wstring& describe) {
  std::wstring line = time + L" | " + text;
  if (record.code != 0) {
    line += L". " + codeText + L" - " + describe;
    if (!record.action.empty()) line += L". " + record.action;
    line += L". ";
  }
  return line + L"\r\n";
}

}  // namespace

uint32_t WriteLogRecord(LogSink& log, const LogRecord& record) {
  const uint32_t code = record.code;
  const std::wstring text = LogLineText(record.message);
  platform::SystemTime now;
  platform::GetLocalTime(now);
  const std::wstring time = FormatLogTime(now);
  const std::wstring operationsLine = time + L" | " + kMsgProfileWord + LogLineText(log.profile) + L" | " +
                                      (code == 0 ? kMsgStatusSuccess : kMsgStatusError) + L" | " + text + L"\r\n";

  // Both files are made sure of for every record.
  LogFailure failure;
  if (EnsureLogFile(log, log.profile, log.files.operationsLogFile, failure) != 0 ||
      EnsureLogFile(log, log.profile + kErrorsLogSuffix, log.files.errorsLogFile, failure) != 0)
    return ReportWriteFailure(failure, log.folder, operationsLine, true);
  const std::wstring operationsPath = platform::JoinPath(log.folder, log.files.operationsLogFile);
  const std::wstring errorsPath = platform::JoinPath(log.folder, log.files.errorsLogFile);

  std::wstring codeText, describe;
  if (code != 0) {
    codeText = FormatCodeText(code);
    if (record.description.empty())
      GetErrorDescription(code, describe, nullptr);
    else
      describe = record.description;
  }

  if (record.kind == LogRecordKind::ErrorFolderMove) {
    const std::wstring line = ErrorFolderLine(time, text, record, codeText, describe);
    return AppendLine(errorsPath, Disposition::OpenExisting, line, line, true);
  }

  const std::wstring& action = record.action;
  std::wstring lost = operationsLine;
  if (code != 0) lost += codeText + L" - " + describe + L". " + action + L"\r\n" + record.errorStack;
  if (uint32_t rc = AppendLine(operationsPath, Disposition::OpenAlways, operationsLine, lost, false)) return rc;

  const bool startOrStop = record.kind == LogRecordKind::ServiceStart || record.kind == LogRecordKind::ServiceStop;
  if (code == 0 && startOrStop) {
    const std::wstring line = time + L" | " + text + L"\r\n";
    if (uint32_t rc = AppendLine(errorsPath, Disposition::OpenAlways, line, line, false)) return rc;
  }
  if (code != 0) {
    const std::wstring line =
        time + L" | " + codeText + L" - " + describe + L". " + action + L"\r\n" + record.errorStack;
    if (uint32_t rc = AppendLine(errorsPath, Disposition::OpenAlways, line, text + L".\r\n" + line, false)) return rc;
  }
  return 0;
}
