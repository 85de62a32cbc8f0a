// ZIP archives of one entry, in a file or in a memory buffer.
//
// Interface. Writer: ZipCreate, ZipAddEntry, ZipGetMemory, ZipClose. Reader:
// ZipOpen, ZipSetBaseFolder, ZipGetEntry, ZipExtractEntry, ZipCloseReader.
// GetZipResultText gives the texts of the result codes below (ZipResultText:
// widened from the ANSI code page). OpenSingleFileZip opens a reader on an
// archive that must hold one file and nothing else. A handle is a
// writer or a reader from its creation to exactly one ZipClose or
// ZipCloseReader; each call refuses the other kind with ZipResultMixed and
// leaves the handle as it was.
//
// Sources and targets are of kind 2 (a file named by a NUL-terminated wide
// path, `const wchar_t*`) or kind 3 (a memory buffer with its length). Entry
// names are stored with '\' turned into '/', in the ANSI code page; an entry
// whose name ends in .Z, .zip, .zoo, .arc, .lzh, .arj, .gz or .tgz (any case)
// is stored, every other one deflated.
//
// Memory archives: every write into the caller's buffer leaves at least one
// byte free; a write that would reach or pass the capacity fails with
// ZipResultMemorySize and leaves the archive failed. ZipGetMemory gives the
// bytes actually written, never more.
//
// Extraction writes to the target the caller names; an entry's name never
// becomes a path. An entry's data must match its stated size and CRC
// (ZipResultCorrupt otherwise), and entries of 0x7FFFFFC8 bytes or more are
// refused, so a crafted archive cannot fill the disk.
//
// The last result of the writer side and of the reader side are process-wide;
// GetZipResultText(1, ...) gives the writer side's. The layer is used by one
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

constexpr uint32_t kZipKindFile = 2;
constexpr uint32_t kZipKindMemory = 3;

constexpr uint32_t ZipResultOk = 0;
constexpr uint32_t ZipResultDuplicateHandle = 0x100;
constexpr uint32_t ZipResultNoFile = 0x200;
constexpr uint32_t ZipResultNoAlloc = 0x300;
constexpr uint32_t ZipResultWrite = 0x400;
constexpr uint32_t ZipResultNotFound = 0x500;
constexpr uint32_t ZipResultMore = 0x600;
constexpr uint32_t ZipResultCorrupt = 0x700;
constexpr uint32_t ZipResultRead = 0x800;
constexpr uint32_t ZipResultArgs = 0x10000;
constexpr uint32_t ZipResultNotMemory = 0x20000;
constexpr uint32_t ZipResultMemorySize = 0x30000;
constexpr uint32_t ZipResultFailed = 0x40000;
constexpr uint32_t ZipResultEnded = 0x50000;
constexpr uint32_t ZipResultMissize = 0x60000;
constexpr uint32_t ZipResultPartlyUnzipped = 0x70000;
constexpr uint32_t ZipResultMixed = 0x80000;
constexpr uint32_t ZipResultNotInitialised = 0x1000000;
constexpr uint32_t ZipResultSeek = 0x2000000;
constexpr uint32_t ZipResultNoChange = 0x4000000;
constexpr uint32_t ZipResultFlate = 0x5000000;

// GetZipResultText's code for "the writer side's last result".
constexpr uint32_t kZipLastWriterResult = 1;

constexpr uint32_t kZipAttributeFolder = 0x10;

struct ZipHandle;

struct ZipEntryInfo {
  int32_t index = 0;             // the entry's index; with index -1, the number of entries
  std::wstring name;             // up to 259 characters
  uint32_t attributes = 0;       // kZipAttributeFolder for a folder
  platform::FileTime creationTime = 0;
  platform::FileTime lastAccessTime = 0;
  platform::FileTime lastWriteTime = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
};

// The capacity a memory archive needs for one entry of `length` bytes named
// `name`, whatever the data: deflate's bound for data that does not compress,
// the entry's two headers with the name, the end record and the byte that
// every write leaves free. 0 when that does not fit in 32 bits.
uint32_t ZipMemoryCapacity(uint32_t length, const std::wstring& name);

// Writer. `target` is a wide path (kind 2, capacity 0) or the caller's buffer
// of `capacity` bytes (kind 3). Null on failure, with the reason as the
// writer side's last result (ZipResultNoFile, ZipResultMemorySize for a
// capacity of 0, ZipResultArgs).
ZipHandle* ZipCreate(void* target, uint32_t capacity, uint32_t kind);

// Adds one entry from a wide path (kind 2, length 0) or `length` bytes of
// memory (kind 3). The entry's time is the file's last-write time, or the
// current local time for memory.
uint32_t ZipAddEntry(ZipHandle* zip, const std::wstring& name, const void* source, uint32_t length, uint32_t kind);

// Finishes a memory archive (once) and gives the caller's buffer and the
// archive's length.
uint32_t ZipGetMemory(ZipHandle* zip, void*& buffer, uint32_t& length);

// Finishes the archive when not yet finished and releases the handle.
uint32_t ZipClose(ZipHandle* zip);

// Reader over a wide path (kind 2) or `length` bytes of memory (kind 3).
ZipHandle* ZipOpen(const void* source, uint32_t length, uint32_t kind, uint32_t& code);

// Sets the base folder of extraction to the root: relative targets are taken
// from there. Callers give full target paths.
uint32_t ZipSetBaseFolder(ZipHandle* zip);

// Index -1: the number of entries in `info.index`. Index 0 and up: that entry.
uint32_t ZipGetEntry(ZipHandle* zip, int32_t index, ZipEntryInfo& info);

// Writes the entry's data to a new file (kind 2: a wide path) or into the
// caller's buffer of `capacity` bytes (kind 3; ZipResultMore when the data does
// not fit, with the buffer filled).
uint32_t ZipExtractEntry(ZipHandle* zip, int32_t index, void* target, uint32_t capacity, uint32_t kind);

uint32_t ZipCloseReader(ZipHandle* zip);

// A reader (as ZipOpen) on an archive of exactly one entry that is not a
// folder, with that entry in `entry`. Null with `code` set otherwise: the
// reader's result, or ResultZipNotSingleFile; the reader is closed then.
ZipHandle* OpenSingleFileZip(const void* source, uint32_t length, uint32_t kind, ZipEntryInfo& entry,
                             uint32_t& code);

// Copies the code's text (at most 1023 characters) and a NUL into `buffer`
// (1024 bytes) and returns the text's length.
uint32_t GetZipResultText(uint32_t code, char* buffer);
std::wstring ZipResultText(uint32_t code);
