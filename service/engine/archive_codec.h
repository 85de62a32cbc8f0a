// gzip and ZIP codec of one file or one memory buffer.
//
// Interface: GzipFile / GunzipFile (a file into a new gzip file and back),
// GzipBuffer / GunzipBuffer (a DataBlob into a new HeapBlob and back),
// ZipSingleFile / UnzipSingleFile (a file into a new ZIP archive of one entry
// and back), GetArchiveErrorText (the texts of the codes below) and
// FileTimeToTimeT (a local file time as seconds since 1970).
//
// Paths are the file system's own (UTF-8), whatever the ANSI code page. Files are opened without
// sharing; outputs are created anew, replacing a file of that name. Sizes of
// input files are 32-bit. Compression is zlib's deflate at level 9 (memory
// level 8, default strategy): gzip streams with the gzip wrapper, ZIP entries
// raw. The gzip header carries the text flag, the modification time, operating
// system 0 and the given name in the ANSI code page; ZIP entry names are stored
// in the OEM code page.
//
// Failures: every function returns 0 or a code. The caller's error text is
// filled from GetArchiveErrorText when it is still empty, except where a
// function says otherwise (GunzipFile and GunzipBuffer give zlib's messages).
// Partial output files stay on disk for the caller to remove. Decompression
// never yields 0x7FFFFFC8 bytes or more (a larger output fails with
// ArchiveErrPlainSize); a truncated gzip stream fails with ArchiveErrNoEnd; a
// ZIP entry whose data does not match its CRC or size fails with
// ArchiveErrInflate.
#pragma once

#include <cstdint>
#include <string>

#include "common/blob_owners.h"
#include "common/result_codes.h"
#include "cryptolib/data_blob.h"
#include "platform/files.h"
#include "service/engine/file_util.h"

constexpr uint32_t ArchiveErrNoMemory = 0x40001;
constexpr uint32_t ArchiveErrPackInit = 0x40018;
constexpr uint32_t ArchiveErrUnpackInit = 0x40019;
constexpr uint32_t ArchiveErrArchivedCreate = 0x4001A;
constexpr uint32_t ArchiveErrPlainCreate = 0x4001B;
constexpr uint32_t ArchiveErrArchivedSize = 0x4001C;
constexpr uint32_t ArchiveErrPlainSize = 0x4001D;
constexpr uint32_t ArchiveErrArchivedEmpty = 0x4001E;
constexpr uint32_t ArchiveErrPlainEmpty = 0x4001F;
constexpr uint32_t ArchiveErrArchivedOpen = 0x40020;
constexpr uint32_t ArchiveErrPlainOpen = 0x40021;
constexpr uint32_t ArchiveErrArchivedRead = 0x40022;
constexpr uint32_t ArchiveErrPlainRead = 0x40023;
constexpr uint32_t ArchiveErrArchivedWrite = 0x40024;
constexpr uint32_t ArchiveErrPlainWrite = 0x40025;
constexpr uint32_t ArchiveErrDeflate = 0x40026;
constexpr uint32_t ArchiveErrInflate = 0x40027;
constexpr uint32_t ArchiveErrNoEnd = 0x40028;

// Chunk of file reads and of compressed and decompressed output.
constexpr uint32_t kArchiveChunkSize = 0x80000;
// Decompressed output must stay below this many bytes: the whole-file limit,
// which every buffer of the system keeps to.
constexpr uint32_t kArchiveMaxPlainSize = static_cast<uint32_t>(kWholeFileSizeLimit);

// gzip `source` into a new file `target`, naming `headerName` in the header.
uint32_t GzipFile(const std::string& source, const std::string& target, const std::wstring& headerName,
                  std::wstring& errorText);

// Restores a gzip file. A source that is not gzip is copied as it is; members
// that follow each other are joined; other bytes after a member are ignored.
// A read error gives zlib's (negative) error number (-1 for a file error) with
// the text "<path>: <message>" as the error text, replacing what was there.
uint32_t GunzipFile(const std::string& source, const std::string& target, std::wstring& errorText);

// gzip a buffer; the header time is the current time.
uint32_t GzipBuffer(const DataBlob& input, HeapBlob& output, const std::wstring& headerName,
                    std::wstring& errorText);

// Restores a gzip buffer (its first gzip member). The error text becomes
// zlib's message, empty when zlib gave none (except for ArchiveErrNoEnd and
// ArchiveErrPlainSize, which give their own texts).
uint32_t GunzipBuffer(const DataBlob& input, HeapBlob& output, std::wstring& errorText);

// Puts `source` into a new ZIP archive `zipPath` as its one entry `entryName`
// (stored in the OEM code page, the source's last-write time as its time).
uint32_t ZipSingleFile(const std::string& source, const std::string& zipPath, const std::wstring& entryName,
                       std::wstring& errorText);

// Extracts the one entry of `zipPath` into `target`, which gets the entry's
// time. An archive of several entries, or whose entry is a folder, gives
// ResultZipNotSingleFile. The entry's name never names the output.
uint32_t UnzipSingleFile(const std::string& zipPath, const std::string& target, std::wstring& errorText);

// Copies the code's text (at most 1023 characters) and a NUL into `buffer`
// (1024 bytes). Returns 0.
uint32_t GetArchiveErrorText(uint32_t code, char* buffer);

// A file time read as local time, as seconds since 1970 by the C library's
// local-time conversion (daylight saving left for it to find).
int64_t FileTimeToTimeT(platform::FileTime localTime);

// The local time of a file time (UTC), as a file time.
platform::FileTime FileTimeToLocalFileTime(platform::FileTime utcTime);

// The current time as local file time.
platform::FileTime LocalFileTimeNow();

// Sets the bound that decompressed output must stay below (kArchiveMaxPlainSize
// unless changed) and returns the previous one. For tests, which cannot afford
// gigabytes of output; the service never calls it.
uint32_t SetArchivePlainSizeLimit(uint32_t limit);
// The bound that decompressed output must stay below.
uint32_t ArchivePlainSizeLimit();
