// The DELE and MOVE operations: deleting the files of a rule's input folder,
// and moving them into its output folder (with dated subfolders, an
// extension taken off and one added, and an optional copy in `pathOut2`).
//
//   DeleteFiles  In/N deleted; a name ending in ".xtp" is recorded and left
//   MoveFiles    In/N -> Out[/<Folders>]/M, copied first to
//                Out2[/<Copyfolders>]/M when `pathOut2` is set;
//                M = N less ".<DelExt>" (exact, case-sensitive) plus
//                ".<AddExt>"; names ending in ".xtp" are moved like others
//   MovedName    M from N
//
// Neither claims its input (no temporary name, no exclusive open test): the
// platform's delete and move themselves refuse a file that another process
// holds open, so a file still being written stays for a later pass (after
// the move into the error folder, which is refused the same way, has been
// recorded). Moves and copies never replace a file. A target name that is
// taken is a conflict (code 80), or, with "Rename conf files", the first of
// up to 100 conflict names free in both output folders.
//
// Failures: the input goes into `pathError` under its listed name (a copy
// already made is deleted first), and the record carries the system error.
// Result: 0, or the fatal result of a record or move that could not be written.
#pragma once

#include <string>

// DeleteFiles and MoveFiles are declared with the other operations in
// service/engine/operations.h.
#include "service/engine/operations.h"

// The name under which MOVE files N.
std::wstring MovedName(const std::wstring& name, const std::wstring& delExt, const std::wstring& addExt);
