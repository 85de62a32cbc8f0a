// Error descriptions, error reports and the event log of the service.
//
// A failure reaches a user as a code text ("OSTL error 0x%X" for a code with
// bit 29 set other than 0xFFFFFFFF, else "Error 0x%X"), a description and an
// optional extra text. Descriptions: "Bad parameter" for the codes -9..-1;
// the crypto library's text for 0 and codes with bit 29 set (followed by the
// context's error lines when a context is given); the system's message
// otherwise, else the internet module's; "Error description not found" when
// there is none. Trailing '.', CR and LF are cut from every description.
// This library calls no crypto function: the library's texts are the part of
// crypto_errors/crypto_errors.h, which the service's worker installs as
// ReportToConsoleOrEventLog's describer.
//
// ReportToConsoleOrEventLog delivers a report (common/report_text.h) to the
// console, to the event log or both; it never fails and returns the code it
// was given. The event log is written only between OpenEventSource and
// CloseEventSource; failures of the event log itself are printed on the
// console. Names and paths passed as arguments are data: a '%' in them is
// printed as it stands. The event-log state is process-wide and used by one
// thread (the service thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_template.h"
#include "cryptolib/ostl.h"

// Delivery flags of ReportToConsoleOrEventLog (combinable; 0 delivers nothing).
constexpr uint32_t ReportConsole = 1;
constexpr uint32_t ReportEventLog = 2;

// The event source and the one event of the service.
constexpr const wchar_t* kEventSourceName = L"Halvarn";
constexpr uint32_t kServiceErrorEventId = 0xC0020002;
// An event text longer than this many characters is cut and gets "...".
constexpr size_t kEventTextLimit = 16000;

// "OSTL error 0x%X" or "Error 0x%X" (upper-case hexadecimal, no leading zeros).
std::wstring FormatCodeText(uint32_t code);

// Codes -9 to -1 as signed values: "Bad parameter", though bit 29 is set.
constexpr uint32_t kFirstBadParameterCode = 0xFFFFFFF7;
// The text of a code that has no description.
constexpr const wchar_t* kTextNoErrorDescription = L"Error description not found";

// The description of `code` without the crypto library's texts: "Bad
// parameter" for -9..-1, else GetSystemErrorDescription.
void GetPlainErrorDescription(uint32_t code, std::wstring& description);

// How ReportToConsoleOrEventLog describes a code it is given no description for; the
// describer gets the code and the report's crypto context. The default is
// GetPlainErrorDescription (every code this library reports itself is a
// system code); the service's worker installs GetErrorDescription of
// crypto_errors/crypto_errors.h when it starts. Null restores the default.
// Reports of any thread see the describer installed last.
using ErrorDescriber = void (*)(uint32_t code, std::wstring& description, CryptoContext context);
void SetErrorDescriber(ErrorDescriber describer);

// The system part of a description alone: the system's message of `code`,
// else the internet module's, else "Error description not found"; trailing
// '.', CR and LF cut. No "Bad parameter" range, no crypto-library text.
void GetSystemErrorDescription(uint32_t code, std::wstring& description);

// The description of a file-error cause (1..14) as the file objects report
// it: the cause's own text, never the system text of the same number (cause
// 13 is "disk full", not system error 13); "Error description not found"
// outside 1..14.
void GetFileErrorDescription(uint32_t cause, std::wstring& description);

// Delivers a report and returns `code`. The message is `action` with its
// places filled by `arg1`..`arg4` (8-bit, ANSI) in order (null counts as
// empty); the description is `description` when not null, else the
// describer's for the code and `context`; `extra` (null: empty) follows.
//   console:   message ". " code text " - " description ". " extra "\n"
//   event log: message ".\r\n" code text " - " description ".\r\n" extra "\r\n"
uint32_t ReportToConsoleOrEventLog(CryptoContext context, uint32_t flags, uint32_t code, TextTemplate action,
                                   const char* description = nullptr, const wchar_t* extra = nullptr,
                                   const char* arg1 = nullptr, const char* arg2 = nullptr, const char* arg3 = nullptr,
                                   const char* arg4 = nullptr);

// Registers the event source "Halvarn" and fetches the process user for the
// entries. A failure is printed on the console; without a source, entries are
// not written; without a user, they are written without one.
void OpenEventSource();

// Writes an error entry with the text (cut to kEventTextLimit characters plus
// "..."), the module string and the process string. Nothing when no source is open.
void WriteEventLogEntry(const std::wstring& text);

// Deregisters the source and forgets the user.
void CloseEventSource();
