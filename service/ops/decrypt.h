// The DECR and LDEC operations: decryption of the files of a rule with its
// CS profile, optionally unpacked after.
//
//   DecryptFiles         In/N -> Out/M, M = DecryptedName(N)
//   DecryptedName        N without its EncExt (or else without the ExtExt
//                        extensions in list order), then without the archive
//                        extension when `zipFile` is not 0
//
// With `zipFile` 0 the library writes Out/M itself. Otherwise the decrypted
// content is an archive: it is decrypted into a "~xx" file of the platform's
// private temporary folder (decrypted data is nowhere else), unpacked from
// there into Out/M (a ZIP archive of exactly one file with `zipFile` 1, gzip
// with any other value) and deleted whatever happens. Stream flag 0 decrypts
// with OSTL_DecryptFile (DECR), 1 with OSTL_StrDecryptFile (LDEC); the
// result record is released right after the call. Conflict names are made
// from M.
//
// Follows the road of one input file (file_road.h). Failures of the work:
// a temporary file that cannot be made (the system error); the library's
// failure with its error stack and the prefix alone as action text; the ZIP
// reader's result and its text, or ResultZipNotSingleFile ("Only zipfiles
// with one archived file are supported"), or gunzip's result and error text,
// with "Unarchiving file '%s' (size: %s)". Each moves the input into the
// error folder, deletes the partial output and records the code.
// Result: 0, or the fatal result of a record or move that could not be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// DecryptFiles is declared with the other operations in service/engine/operations.h.
#include "service/engine/operations.h"

// The output name of N; `archived` is `zipFile` not 0. Exact, case-sensitive.
// A claimed name ("xtp", skipped anyway) is its own output name.
std::wstring DecryptedName(const std::wstring& name, const std::wstring& encExt, const std::wstring& archiveExt,
                           const std::vector<std::wstring>& extExt, bool archived);
