// The layout of a ZIP archive's entries in its file, checked before anything
// of it is unpacked.
//
// Each entry spans its local header and its data (the compressed size the
// central directory states). The spans of all entries and the central
// directory itself must lie inside the file and overlap nowhere: an archive
// whose entries share their data (one stream named by many entries, or data
// read from the central directory) would unpack into far more than its own
// size, and is refused as malformed, as careful unzip tools refuse it. Gaps
// between spans are allowed; a data descriptor after an entry's data is not
// part of its span.
//
// CheckZipLayout reads the end record (and its ZIP64 form), walks the central
// directory and reads every local header. Data before the archive (a
// self-extracting stub) shifts every offset, as minizip reads it. Returns 0
// for a sound layout, ResultZipOverlap when spans overlap or leave the file,
// ArchiveErrArchivedOpen when the records cannot be read as a ZIP archive
// (the central directory holding more records than the end record counts
// among them), or the system error of a failed read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

uint32_t CheckZipLayout(platform::FileHandle& file);

// minizip ends an archive with the end record alone and stops that record's
// 16-bit entry count at 65 535: readers then see no entry past it. For an
// archive of that many entries or more (`entries`, closed, at `path`, with
// no comment) this puts the ZIP64 end record and its locator before the end
// record, as zip tools write them; an archive that has them already, or fewer
// entries, is left as it is. 0, ArchiveErrArchivedOpen when the end record
// is not where it should be, or the system error of a failed read or write.
uint32_t AddZip64EndRecord(const std::wstring& path, uint64_t entries);
