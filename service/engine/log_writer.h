// Daily log files and the log record writer.
//
// Each profile writes two text files a day into the log folder: the
// operations log "YYYY.MM.DD <profile>.txt" and the errors log
// "YYYY.MM.DD <profile> - errors.txt"; a file grown past the size limit
// ("Log filesize" × 1000 bytes) goes on in the parts "YYYY.MM.DD.01 ...",
// ".02", ... (".100" and on after 99). The names always carry the running
// service's profile (g_profileName). Files are never deleted or renamed.
//
// WriteLogRecord writes one record: an operations line for an ordinary
// record, and in the errors log an error line for a nonzero code, the start
// or stop line, or the line of a move into an error folder (errors log only).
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
// Texts are data: the message is written as given when no arguments come
// with it, and with arguments only its "%s" places are filled; a '%' is never
// interpreted otherwise. CR and LF inside the message (a file name holding
// one) are written as '?', so a name cannot start a forged record; callers
// put names into action texts through LogLineText for the same reason.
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
#include <vector>

#include "common/log_names.h"
#include "common/text_template.h"
#include "service/engine/config.h"

// The running service's profile, as its log file names carry it, and the
// size limit of a log file in thousands of bytes. The worker sets both at
// start.
extern std::wstring g_profileName;
extern uint32_t g_logFileSizeLimit;

// Messages the writer recognises.
constexpr const wchar_t* kLogServiceStart = L"ZEMRA VO KVAR: service Initialization";
constexpr const wchar_t* kLogServiceStop = L"ZEMRA VO KVAR: service Uninitialization";
constexpr const wchar_t* kLogMovingToErrorFolder = L"Moving file '%s' (size: %s) into error folder '%s' (size: %s)";
constexpr const wchar_t* kLogMovingFileRemains =
    L"Moving file '%s' (size: %s) into error folder '%s' (size: %s). File remains in Input directory with name '%s'";

// The writer's failure report.
constexpr TextTemplate kTextWriteToLogPath{L"Write to log path %s"};

// Up to six texts for the "%s" places of a message.
using LogArgs = std::vector<std::wstring>;

// Writes one record (see above) and returns 0, or the failure code after the
// failure was reported. `cache` keeps the chosen file names between records
// (a null cache chooses anew for this record only). `profile` is the text of
// the operations line. With `args` the message's "%s" places are filled in
// order (a place beyond the arguments is left empty). An empty description is
// that of the code; the error stack follows the error line.
uint32_t WriteLogRecord(const std::wstring& logFolder, LogFileCache* cache, const std::wstring& profile,
                        uint32_t code, const std::wstring& message, const std::wstring& description = {},
                        const std::wstring& actionText = {}, const LogArgs& args = {},
                        const std::wstring& errorStack = {});

// Chooses the file to write for `logName` (the profile name, or it with
// " - errors"): today's name when the folder holds no file of that log for
// today or a later date; otherwise the newest such file, or, when it is full,
// the next part of its date that is within the limit (created by the walk).
// Today's name is not created here. 0, or the listing's Win32 error, or the
// file-error cause of a failed open.
uint32_t SelectLogFile(const std::wstring& logFolder, const std::wstring& logName, std::wstring& fileName);

// A text for a log line: CR and LF become '?'.
std::wstring LogLineText(const std::wstring& text);
