// Archive streams under minizip: the I/O table over a platform file or a
// memory buffer (see zip_io.h).
#include "service/engine/zip_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/win32_error.h"

namespace {

ZipStream* StreamOf(voidpf stream) { return static_cast<ZipStream*>(stream); }

// Only the first failing file call's code is kept; a later failure never overwrites it, so `error`
// names the call that started the trouble.
void KeepError(ZipStream& stream, uint32_t code) {
  if (stream.error == 0) stream.error = code;
}

// The "name" minizip hands over is the ZipStream address the caller gave to zipOpen2_64 or
// unzOpen2_64, so it becomes the handle unchanged and the mode is ignored.
voidpf ZCALLBACK OpenStream(voidpf, const void* name, int) {
  return const_cast<void*>(name);
}

// Reads of a file stream at most this many bytes are served from the
// read-ahead buffer, which is refilled this many bytes at a time.
constexpr size_t kReadAhead = 0x10000;

// Forgets the bytes read ahead; the file's position stays as it is.
void DropAhead(ZipStream& stream, bool positionKnown) {
  // With a known position the file stands at aheadStart + aheadHeld, so moving aheadStart there
  // keeps it the offset of the next fill; e.g. start 100 with 4096 held becomes 4196.
  if (positionKnown) stream.aheadStart += stream.aheadHeld;
  stream.aheadHeld = stream.aheadAt = 0;
  stream.aheadKnown = positionKnown;
}

// Serves held bytes first, then reads straight into the caller's buffer for a rest of 64 KiB or
// more, else refills the buffer; e.g. 10 held and 20 asked gives 10 copied, a refill, and 10 more
// with aheadAt 10.
uLong ReadFileStream(ZipStream& stream, uint8_t* buffer, size_t size) {
  size_t done = std::min(size, stream.aheadHeld - stream.aheadAt);
  if (done > 0) std::memcpy(buffer, stream.ahead.get() + stream.aheadAt, done);
  stream.aheadAt += done;
  if (done == size) return static_cast<uLong>(done);
  // What is held is used up: the file's position is the reader's.
  DropAhead(stream, stream.aheadKnown);
  size_t read = 0;
  if (size - done >= kReadAhead) {
    uint32_t code = platform::ReadFile(stream.file, buffer + done, size - done, read);
    if (code != 0) {
      KeepError(stream, code);
      // After a failed read the file's position is unknown, so the next buffered read asks the
      // file for it again.
      DropAhead(stream, false);
      return 0;
    }
    stream.aheadStart += read;
    return static_cast<uLong>(done + read);
  }
  // The buffer is made once per stream with nothrow new, so a failed allocation becomes
  // ERROR_NOT_ENOUGH_MEMORY instead of an exception through minizip's C callbacks.
  if (!stream.ahead) stream.ahead.reset(new (std::nothrow) uint8_t[kReadAhead]);
  if (!stream.ahead) {
    KeepError(stream, platform::ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The first read, and any read after a write or failure, asks the file where it stands before
  // aheadStart can be trusted.
  if (!stream.aheadKnown) {
    uint64_t position = 0;
    if (uint32_t code = platform::SeekFile(stream.file, 0, SEEK_CUR, &position)) {
      KeepError(stream, code);
      return 0;
    }
    stream.aheadStart = position;
    stream.aheadKnown = true;
  }
  uint32_t code = platform::ReadFile(stream.file, stream.ahead.get(), kReadAhead, read);
  if (code != 0) {
    KeepError(stream, code);
    DropAhead(stream, false);
    return 0;
  }
  stream.aheadHeld = read;
  // Near the end of the file a fill holds fewer bytes, so the read returns short; e.g. 7 bytes
  // left and 10 asked returns 7.
  const size_t more = std::min(size - done, read);
  std::memcpy(buffer + done, stream.ahead.get(), more);
  stream.aheadAt = more;
  return static_cast<uLong>(done + more);
}

uLong ZCALLBACK ReadStream(voidpf, voidpf handle, void* buffer, uLong size) {
  ZipStream& stream = *StreamOf(handle);
  if (stream.memory != nullptr) {
    // A position at or past `size`, which a seek up to the capacity allows, reads 0 bytes.
    uint64_t available = stream.position < stream.size ? stream.size - stream.position : 0;
    uint64_t n = size < available ? size : available;
    if (n > 0) std::memcpy(buffer, stream.memory + stream.position, n);
    stream.position += n;
    return static_cast<uLong>(n);
  }
  return ReadFileStream(stream, static_cast<uint8_t*>(buffer), size);
}

uLong ZCALLBACK WriteStream(voidpf, voidpf handle, const void* buffer, uLong size) {
  ZipStream& stream = *StreamOf(handle);
  if (stream.memory != nullptr) {
    // One byte of the buffer always stays free.
    if (stream.full || stream.position >= stream.capacity || size >= stream.capacity - stream.position) {
      stream.full = true;
      return 0;
    }
    std::memcpy(stream.memory + stream.position, buffer, size);
    stream.position += size;
    if (stream.position > stream.size) stream.size = stream.position;
    return size;
  }
  // A write goes where the reader stands, not past what was read ahead.
  if (stream.aheadAt < stream.aheadHeld) {
    if (uint32_t code = platform::SeekFile(stream.file, static_cast<int64_t>(stream.aheadStart + stream.aheadAt),
                                           SEEK_SET)) {
      KeepError(stream, code);
      DropAhead(stream, false);
      return 0;
    }
  }
  // After the write the file's position is no longer aheadStart + aheadHeld, so it is marked
  // unknown.
  DropAhead(stream, false);
  uint32_t code = platform::WriteFile(stream.file, buffer, size);
  if (code != 0) {
    KeepError(stream, code);
    return 0;
  }
  return size;
}

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf handle) {
  ZipStream& stream = *StreamOf(handle);
  if (stream.memory != nullptr) return stream.position;
  // While bytes are held the reader's position is computed without a file call; failure reports
  // (ZPOS64_T)-1.
  if (stream.aheadHeld > 0) return stream.aheadStart + stream.aheadAt;
  uint64_t position = 0;
  uint32_t code = platform::SeekFile(stream.file, 0, SEEK_CUR, &position);
  if (code != 0) {
    KeepError(stream, code);
    return static_cast<ZPOS64_T>(-1);
  }
  return position;
}

long ZCALLBACK SeekStream(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
  ZipStream& stream = *StreamOf(handle);
  int whence = SEEK_SET;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: whence = SEEK_SET; break;
    case ZLIB_FILEFUNC_SEEK_CUR: whence = SEEK_CUR; break;
    case ZLIB_FILEFUNC_SEEK_END: whence = SEEK_END; break;
    default: return -1;
  }
  if (stream.memory != nullptr) {
    // minizip passes unsigned offsets; a backward move arrives as a wrapped value.
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? stream.position : stream.size;
    uint64_t target = base + offset;
    if (target > stream.capacity) return -1;
    stream.position = target;
    return 0;
  }
  // SEEK_END is excluded because the held bytes do not tell where the file ends; e.g. start 1000,
  // 500 held, aheadAt 200, SEEK_CUR +100 gives aheadAt 300 with no call.
  if (stream.aheadHeld > 0 && whence != SEEK_END) {
    // A move within what was read ahead costs no call; any other starts from
    // the reader's position, not the file's.
    const uint64_t target = (whence == SEEK_SET ? 0 : stream.aheadStart + stream.aheadAt) + offset;
    if (target >= stream.aheadStart && target <= stream.aheadStart + stream.aheadHeld) {
      stream.aheadAt = static_cast<size_t>(target - stream.aheadStart);
      return 0;
    }
    // An outside target becomes absolute because the file's own position differs from the
    // reader's.
    offset = target;
    whence = SEEK_SET;
  }
  uint64_t position = 0;
  uint32_t code = platform::SeekFile(stream.file, static_cast<int64_t>(offset), whence, &position);
  if (code != 0) {
    KeepError(stream, code);
    DropAhead(stream, false);
    return -1;
  }
  // The file reports its position after the seek and nothing is held, so the position is known
  // again.
  stream.aheadStart = position;
  stream.aheadHeld = stream.aheadAt = 0;
  stream.aheadKnown = true;
  return 0;
}

int ZCALLBACK CloseStream(voidpf, voidpf handle) {
  ZipStream& stream = *StreamOf(handle);
  // Only a file stream is closed; a memory buffer stays the caller's.
  if (stream.memory == nullptr) platform::CloseFile(stream.file);
  return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf handle) {
  const ZipStream& stream = *StreamOf(handle);
  // minizip sees an error when any file call failed or a memory write was refused.
  return stream.error != 0 || stream.full ? 1 : 0;
}

}  // namespace

// Only the memory fields, `error` and `full` are set; the file and read-ahead fields are left as
// they are.
void OpenZipMemoryStream(ZipStream& stream, uint8_t* buffer, uint64_t length, bool forWriting) {
  stream.memory = buffer;
  stream.capacity = length;
  stream.size = forWriting ? 0 : length;
  stream.position = 0;
  stream.error = 0;
  stream.full = false;
}

zlib_filefunc64_def ZipStreamFunctions() {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = OpenStream;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell64_file = TellStream;
  functions.zseek64_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = StreamError;
  functions.opaque = nullptr;
  return functions;
}

tm_zip ZipTimeFromLocal(platform::FileTime localTime) {
  time_t seconds = static_cast<time_t>(platform::UnixFromFileTime(localTime));
  std::tm fields{};
  // The file time is already local, so breaking it down as UTC yields the local wall-clock fields
  // without a second zone shift; the month stays counted from 0.
  gmtime_r(&seconds, &fields);
  tm_zip time{};
  time.tm_sec = static_cast<uInt>(fields.tm_sec);
  time.tm_min = static_cast<uInt>(fields.tm_min);
  time.tm_hour = static_cast<uInt>(fields.tm_hour);
  time.tm_mday = static_cast<uInt>(fields.tm_mday);
  time.tm_mon = static_cast<uInt>(fields.tm_mon);
  time.tm_year = static_cast<uInt>(fields.tm_year + 1900);
  return time;
}

platform::FileTime FileTimeFromZipTime(const tm_unz& date) {
  std::tm fields{};
  fields.tm_sec = static_cast<int>(date.tm_sec);
  fields.tm_min = static_cast<int>(date.tm_min);
  fields.tm_hour = static_cast<int>(date.tm_hour);
  fields.tm_mday = static_cast<int>(date.tm_mday);
  fields.tm_mon = static_cast<int>(date.tm_mon);
  fields.tm_year = static_cast<int>(date.tm_year) - 1900;
  // mktime reads the fields as local time and, with tm_isdst -1, decides daylight saving itself
  // before the result becomes a UTC file time.
  fields.tm_isdst = -1;
  return platform::FileTimeFromUnix(static_cast<int64_t>(mktime(&fields)));
}
