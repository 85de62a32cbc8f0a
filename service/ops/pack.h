// The PACK operation: batches of input files into one ZIP archive each.
//
// PackFiles runs once per pass for a rule whose file search listed names.
// The batch:
//   count    `archCount` names (all listed names when 0 or less); with too
//            few names the rule waits: without `archTimeout` (0 or less) for
//            ever, with it until `archTimeout` minutes after the pass that
//            first found too few (the rule's packTimer, a local-time stamp in
//            FILETIME units; set then and again when the wait ends)
//   size     with `archSize` above 0: names with the temporary extension
//            and files larger than `archSize` KB leave the list silently; the
//            batch ends with the name at which the sum first passes the limit
// The archive: Path Out / ExpandArchiveName(`archName`) [. extension]; a
// taken name fails the pass (code 80) or, with "Rename conf files", takes the
// first free of up to 100 conflict names (name "~" hex). Written with minizip
// over the platform's files (zip_io.h): deflate level 9, entry names in the
// OEM code page, entry times the files' last-write local times, read in
// 512 KB pieces, no ZIP64 (a file of 4 GiB or more is refused, never packed
// truncated).
//
// Each name of the batch takes the road of one input file (file_road.h) up
// to the exclusive open test; its failures are recorded with the batch
// message "Packing '%d' files from directory '%s' to archive '%s' (size: %s)"
// and the file goes to the error folder as usual. A packed file writes no
// record; its claimed file is deleted once the archive is complete, and one
// record with code 0 closes the batch.
//
// An archive is never left half-made: when the archive cannot be written
// (its entry or its close fails), when a file's read fails after its entry
// was begun, on the stop event and on a fatal result, the archive is deleted
// and the files already packed into it take their names back, to be packed
// in a later pass. Result: 0, or the nonzero result of a record or an
// error-folder move that could not be written.
#pragma once

// PackFiles is declared with the other operations in service/engine/operations.h.
#include "service/engine/operations.h"
