// INTERIM: stand-ins until the error-report family (common/error_report.h,
// ReportError) and the crypto library's interface (cryptolib/ostl.h,
// CryptoContext) are on this branch. Remove this file then: the registry
// value family calls ReportError with exactly these arguments.
//
// InterimReportError takes ReportError's parameters and returns the code. It
// prints the console form (flag ReportConsole) on standard output and the
// event-log form (flag ReportEventLog) on standard error, with the code text
// and the system's description of the code.
#pragma once

#include <cstdint>

struct CryptoContextState;
typedef CryptoContextState* CryptoContext;

constexpr uint32_t ReportConsole = 1;
constexpr uint32_t ReportEventLog = 2;

uint32_t InterimReportError(CryptoContext context, uint32_t flags, uint32_t code, const char* actionFormat,
                            const char* description = nullptr, const wchar_t* extra = nullptr,
                            const char* arg1 = nullptr, const char* arg2 = nullptr, const char* arg3 = nullptr,
                            const char* arg4 = nullptr);
