// Archive streams under minizip (a platform file or a caller's memory
// buffer), and the entries' calendar times.
//
// minizip reaches its archive only through a table of I/O functions. This pair
// fills that table so that an archive lives either in a file opened through the
// platform layer (its share modes and Win32 codes) or in a memory buffer of the
// caller. The caller opens the stream itself and hands its address to minizip's
// open call in place of a file name; the open function returns it unchanged,
// and minizip's close releases the file (a memory buffer stays the caller's).
//
// Failures: a file call's Win32 code is kept in `error` (the first one); a
// memory write that would reach or pass the capacity writes nothing and sets
// `full`, so every write leaves at least one byte of the buffer free. minizip
// sees both as a short write or a failed seek. Reads of a file stream go
// through a read-ahead buffer; writes go straight to the file.
#pragma once

#include <cstdint>
#include <memory>

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "platform/files.h"

struct ZipStream {
  platform::FileHandle file;   // a file stream while open
  uint8_t* memory = nullptr;   // a memory stream when set
  uint64_t capacity = 0;       // memory: the buffer's length
  uint64_t size = 0;           // memory: bytes written (writer) or held (reader)
  uint64_t position = 0;       // memory: the current position
  uint32_t error = 0;          // the first failing file call's code
  bool full = false;           // memory: a write would have reached the capacity
  // File streams: bytes read ahead of minizip's reads, which come a field of
  // one to four bytes at a time while it walks the headers. While bytes are
  // held the file's own position is aheadStart + aheadHeld.
  std::unique_ptr<uint8_t[]> ahead;
  uint64_t aheadStart = 0;     // the file offset of ahead[0]
  size_t aheadHeld = 0;        // bytes held
  size_t aheadAt = 0;          // the next byte minizip reads
  bool aheadKnown = false;     // aheadStart + aheadHeld is the file's position
};

// Makes `stream` a memory stream over `buffer`: for writing (empty, capacity
// `length`) or for reading (`length` bytes held).
void OpenZipMemoryStream(ZipStream& stream, uint8_t* buffer, uint64_t length, bool forWriting);

// The I/O table for zipOpen2_64 / unzOpen2_64, whose path argument is the
// address of a ZipStream.
zlib_filefunc64_def ZipStreamFunctions();

// An entry's time fields (full year, month from 0) from a local file time.
tm_zip ZipTimeFromLocal(platform::FileTime localTime);

// An entry's date and time, read as local time, as a file time (UTC).
platform::FileTime FileTimeFromZipTime(const tm_unz& date);
