// The EXEC operation: running the program of a rule's `execName` template.
//
//   ExecuteCommand  when the template names the input file ($N, $F, $E) the
//                   program runs once per listed file and is waited for
//                   without limit; otherwise it runs once per pass and is
//                   waited for `execTimeout` minutes (0: without limit),
//                   after which it is left running; every wait also ends
//                   (the program left running) when the service is asked
//                   to stop
//   SplitExecName   the base name and extension a listed name gives $N, $E
//   ExecWaitMilliseconds  the wait of a single run
//
// The program is started from the argument vector of the expanded template,
// never through a shell: a folder or file name is one argument whatever
// characters it holds. With "$O2C" every argument is passed through the OEM
// code page (characters the page lacks become '?'). EXEC never claims, moves
// or deletes a file on success; the program is expected to consume it.
//
// Failures: per file, an input in use, an existing `pathOut`/name or a
// program that cannot be started send the input into `pathError`; a single
// run that cannot start is recorded and touches nothing. Result: 0, or the
// fatal result of a record or move that could not be written.
#pragma once

#include <cstdint>
#include <string>

// ExecuteCommand is declared with the other operations in
// service/engine/operations.h.
#include "service/engine/operations.h"

// Base name: the part before the first '.', extension: the part after it,
// when that '.' is not the first character; otherwise the whole name and no
// extension.
void SplitExecName(const std::wstring& name, std::wstring& baseName, std::wstring& extension);

// The wait of a single run: `execTimeout` minutes in milliseconds, INFINITE
// for 0. A count that does not fit 32 bits is the longest finite wait, never
// a wrapped-around short one.
uint32_t ExecWaitMilliseconds(uint32_t minutes);
