// DCCX: decryption and verification of signed, encrypted files in memory.
//
//   DecryptVerifyFiles  (declared with the other operations in
//                       service/engine/operations.h) for each In/N: the whole
//                       file is read, decrypted with the rule's context,
//                       unpacked when `zipFile` is not 0 (a ZIP archive of
//                       exactly one file with 1, gzip with any other value),
//                       required to carry attached signatures, their time
//                       stamps checked when AutoVerifyTSP, verified with the
//                       signatures removed in the same call, the signature
//                       count and the rule's signer lists checked, the verify
//                       file Out/N.<VerifyFileExt> written when the report
//                       switch is on, and the content written to Out/M
//   DecryptVerifiedName M: N less its EncExt (or else the ExtExt extensions
//                       in list order), less the archive extension when
//                       archived, less the signature extension
//
// Follows the road of one input file (file_road.h) up to the exclusive open
// test; an output name in use, or a verify file in use while the report
// switch is on, is a conflict (code 80, or with "Rename conf files" one
// conflict name C for both: Out/C and Out/C<removed extensions>.<VerifyFileExt>).
//
// Nothing decrypted is ever put on disk but the verified content. Every
// buffer and library record of a file is released before its record is
// written. Failures move the claimed input into the error folder with one
// record (texts of the checks in verify_report.h); what the operation wrote
// (the verify file, a partly written output) is removed first, and nothing
// it did not write is touched. Result: 0, or the fatal result of a record or
// move that could not be written.
#pragma once

#include <string>
#include <vector>

#include "service/engine/operations.h"

// The output name of N. Exact, case-sensitive comparisons; an extension is
// taken off only when the name has one.
std::wstring DecryptVerifiedName(const std::wstring& name, const std::wstring& encExt, const std::wstring& archiveExt,
                                 const std::vector<std::wstring>& extExt, bool archived, const std::wstring& sigExt);
