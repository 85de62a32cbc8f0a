// The UNPK operation: the ZIP archives of a rule's input folder unpacked
// into its output folder, every entry with the folders of its path.
//
//   UnpackFiles  In/N claimed as In/N.xtp, each entry written under Out
//                (entry names read in the OEM code page and taken through
//                the ANSI one, '?' for a character it lacks; '\' and '/' both
//                separators, date groups of the folder templates expanded);
//                on success the archive is deleted
//
// Every entry stays inside `pathOut`: a name that begins with a separator or
// a drive ("C:"), a ".." component, or a name too long for the 256-byte name
// buffer is refused; folders are made one level at a time and a symlink met
// on the way counts as a file in the way, never followed; files are created
// only where nothing stands. A file in the way of a folder is a name conflict
// (ResultUnpackNameConflict) or, with "Rename conf files", a conflict folder
// "<name>~<8 hex digits>" (an existing one reused); a taken file name is code
// 80 or a conflict name.
//
// An archive whose entries overlap each other or its central directory is
// refused before anything is written (ResultZipOverlap, zip_layout.h).
//
// All or nothing per archive: on any failure the files already unpacked from
// it are deleted (folders made stay) and the archive goes into
// `pathError`. A damaged entry (a read error or a CRC that does not match)
// fails the archive. Result: 0, or the fatal result of a record or move that
// could not be written.
#pragma once

// UnpackFiles is declared with the other operations in
// service/engine/operations.h.
#include "service/engine/operations.h"
