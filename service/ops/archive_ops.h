// The ARCH and UNAR operations: each input file on its own into a ZIP
// archive of one entry or a gzip file, and back.
//
//   ArchiveFiles    In/N -> Out/N.<ext> (Out/N when the archive extension is
//                   empty); gzip when the rule's `zipFile` is 2, else ZIP,
//                   the entry or header named N
//   UnarchiveFiles  In/N -> Out/M, M = N less ".<ext>" when that is its last
//                   extension (exact, case-sensitive), else N; the name of a
//                   ZIP entry never names the output
//   UnarchivedName  M from N
//
// Both follow the road of one input file (file_road.h) step for step; the
// archive codec (service/engine/archive_codec.h) does the work. Conflict
// names are made from N (ARCH, ".<ext>" added) or from M (UNAR).
//
// The codec reaches the files by their own (UTF-8) paths, so a name the ANSI
// code page cannot hold is processed like any other.
//
// A codec failure moves the input into the error folder, deletes what was
// written under the output name, and records the codec's code with its text
// as the description. Result: 0, or the fatal result of a record or move
// that could not be written.
#pragma once

#include <string>

// ArchiveFiles and UnarchiveFiles are declared with the other operations in
// service/engine/operations.h.
#include "service/engine/operations.h"

std::wstring UnarchivedName(const std::wstring& name, const std::wstring& archiveExt);
