// Daily log files and the log record writer.
//
// Each profile writes two text files a day into the log folder: the
// operations log "YYYY.MM.DD <profile>.txt" and the errors log
// "YYYY.MM.DD <profile> - errors.txt"; a file grown past the size limit
// ("Log filesize" × 1000 bytes) goes on in the parts "YYYY.MM.DD.01 ...",
// ".02", ... (".100" and on after 99). The names always carry the running
// service's profile, the sink's. Files are never deleted or renamed.
//
// The worker owns the one LogSink of the service (folder, profile, size
// limit, the chosen file names) and hands it to the operations and the
// error-folder movers; nothing of it is global.
//
// WriteLogRecord writes one LogRecord through the sink; the record's kind
// chooses its lines: an operations line for an ordinary record, and in the
// errors log an error line for a nonzero code, the start or stop line, or
// the line of a move into an error folder (errors log only).
// Lines are built as wide text and written in the ANSI code page, each ending
// in CR LF, with no header and no byte-order mark; every record opens,
// appends to and closes its files, nothing is buffered. A file is opened for
// writing while others may only read it: a reader (the monitor) must share
// write access.
//
//   time " | " "Profile: " profile " | " Success|Error " | " message CRLF
//   time " | " code text " - " description ". " action text CRLF [stack]
//   time " | " message CRLF                                (start, stop)
//   time " | " message [". " code text " - " description [". " action] ". "] CRLF
//
// The line of a move into an error folder is appended only to an errors file
// that exists (the service's start line makes it); every other line creates
// its file when missing.
//
// Texts are data: the message is finished text (filled by the caller with
// FillText) and written as given; a '%' in it is an ordinary character. CR
// and LF inside the message (a file name holding one) are written as '?', so
// a name cannot start a forged record; callers put names into action texts
// through LogLineText for the same reason.
//
// The file chosen for a log is the newest one whose name is exactly a date
// (with an optional part number), a blank and the log's own name: the files
// of another profile whose name ends the same way ("north sales" beside
// "sales", "x - errors" beside "x") are never chosen.
//
// Failure: a file that cannot be chosen, opened or written. The writer
// reports "Write to log path %s" on the console and the event log (the text
// shows what was lost) and returns the failure code: the listing's Win32
// error, or the class library's file-error cause (1..14) of the open or
// write. The caller passes it up; the worker stops the service on it. Lines
// already written by the record stay written.
#pragma once

#include <cstdint>
#include <string>

#include "common/log_names.h"
#include "common/text_template.h"
#include "service/engine/config_reader.h"

// The start and stop messages of the service.
constexpr const wchar_t* kLogServiceStart = L"ZEMRA VO KVAR: service Initialization";
constexpr const wchar_t* kLogServiceStop = L"ZEMRA VO KVAR: service Uninitialization";

// The writer's failure report.
constexpr TextTemplate kTextWriteToLogPath{L"Write to log path %s"};

// The names of the current log files, chosen by the first record and kept.
struct LogFileCache {
  std::wstring operationsLogFile;
  std::wstring errorsLogFile;
};

// Where the records go: one per running service, owned by the worker.
struct LogSink {
  std::wstring folder;                            // the log folder
  std::wstring profile;                           // the running service's profile: file names and operations lines
  uint32_t sizeLimit = kDefaultLogFileSizeLimit;  // "Log filesize", thousands of bytes
  LogFileCache files{};                           // empty until the first record chooses them
};

// What a record is; it chooses the record's lines.
enum class LogRecordKind {
  Ordinary,         // operations line; error line for a nonzero code
  ServiceStart,     // the same, and with code 0 the start line in the errors log
  ServiceStop,      // the same with the stop line
  ErrorFolderMove,  // the error-folder line, in the errors log alone
};

struct LogRecord {
  LogRecordKind kind = LogRecordKind::Ordinary;
  uint32_t code = 0;
  std::wstring message{};      // finished text
  std::wstring description{};  // empty: the code's own
  std::wstring action{};       // the error line's action text
  std::wstring errorStack{};   // follows the error line
};

// Writes one record (see above) through `log`, choosing its files when none
// are cached yet. 0, or the failure code after the failure was reported.
uint32_t WriteLogRecord(LogSink& log, const LogRecord& record);

// Chooses the file to write for `logName` (the profile name, or it with
// " - errors"): today's name when the folder holds no file of that log for
// today or a later date; otherwise the newest such file, or, when it is full,
// the next part of its date that is within the limit (created by the walk).
// Today's name is not created here. 0, or the listing's Win32 error, or the
// file-error cause of a failed open.
uint32_t SelectLogFile(const LogSink& log, const std::wstring& logName, std::wstring& fileName);

// A text for a log line: CR and LF become '?'.
std::wstring LogLineText(const std::wstring& text);
