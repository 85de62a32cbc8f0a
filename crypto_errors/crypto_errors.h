// The crypto library's part of error descriptions, for the programs that link
// the library (the service and the configuration program; the monitor shows
// no library text and links none).
//
// GetErrorDescription is the whole description of a code: "Bad parameter" for
// -9..-1; the library's text for 0 and codes with bit 29 set (followed by the
// context's error lines when a context is given); the system's description
// otherwise (GetPlainErrorDescription, common/error_report.h). Trailing '.',
// CR and LF are cut. The service's worker installs it as ReportToConsoleOrEventLog's
// describer.
#pragma once

#include <string>

#include "cryptolib/ostl.h"

// The description of `code`; `context` (or null) adds the library's error lines.
void GetErrorDescription(uint32_t code, std::wstring& description, CryptoContext context);

// Pops the error stack of `context` and appends "\r\n" and one
// "%s,\r\nfile: %s, line %d, data: %s.\r\n" per entry. Nothing without a context.
void AppendCryptoErrorLines(CryptoContext context, std::wstring& text);

// The error stack of `context` (null: the context-less stack), entries
// numbered from 1: "OSTL stek, error number %d\r\nError: ...\r\nFile: ...\r\n
// Data: ...\r\n". Empty when the stack has no entry.
std::wstring GetCryptoErrorStack(CryptoContext context);
