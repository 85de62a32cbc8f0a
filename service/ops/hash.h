// The HASH operation: a hash report beside each file of a rule.
//
//   HashFiles         for In/N: the GOST R 34.11-2012 (256-bit) digest of the
//                     file, the report Out/N.<HashExt>, then the file itself
//                     moved to Out/N; the pair always shares one stem
//   HashReportText    the report's bytes
//
// The report, 8-bit text with every line ended by one LF: its own path as it
// was created (ANSI code page), "File hash. Format #1", the digest in
// upper-case hex, "File hash. Format #2", the same with the two digits of
// each byte swapped, "File hash. Format #3", the bytes in reverse order.
//
// Follows the road of one input file (file_road.h) up to the exclusive open
// test, then settles its names itself: the report is created new (with
// "Rename conf files", up to 100 conflict names C give Out/C.<HashExt> and
// the data target Out/C); a data target that is taken is resolved by up to
// 100 conflict names D, moving the data file to Out/D and renaming the report
// to Out/D.<HashExt>. Nothing is deleted on success: the input lives on in
// `pathOut`. Every record carries the message formed before the claim (the
// success record its final form).
//
// Failures move the data file, from where it is at that moment, into the
// error folder, deleting the report when it was written: the library's
// failure (error stack, prefix alone as action text; an existing report is
// left alone), the report's creation ("Create file %s"), open or write
// ("Write into file %s (size: %s)"; a write failure is the file-error cause),
// and the data move ("Moving file '%s' (size: %s) into '%s' (size: %s)").
// Result: 0, or the fatal result of a record or move that could not be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cryptolib/data_blob.h"
// HashFiles is declared with the other operations in service/engine/operations.h.
#include "service/engine/operations.h"

// The report of `digest` whose first line is `reportPath` (in the ANSI code page).
std::string HashReportText(const std::wstring& reportPath, const DataBlob& digest);
