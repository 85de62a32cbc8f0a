// Sequential input and all-or-nothing output of the library's file and
// memory calls.
//
// Input reads a regular file (or a caller's memory) from start to end.
// Output writes a new file that appears under its name only when Commit
// succeeds: it is written as an unnamed file in the target folder and linked
// in place at the end (a hidden temporary name where the file system has no
// unnamed files) and never replaces an existing file (kErrOutputExists).
// Anything not committed vanishes with the object, so a failed call leaves no
// partial output. The file is not synced: a caller that needs it to outlast
// a power loss syncs it itself (the service writes under staged names and
// syncs a whole batch of outputs in one round before it names them final,
// which costs a fraction of a sync per file). The writeback of a large
// output is started every 8 MiB as it is written, so that the disk writes
// while the call computes and the caller's sync finds little left to do. A
// memory Output collects the bytes for a DataBlob.
//
// Paths are handed to the file system as they come (UTF-8).
// Failures: kErrFileOpen, kErrFileRead, kErrFileCreate, kErrFileWrite,
// kErrOutputExists, kErrFileTooLarge, with the path and the system's reason
// in the error line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cryptolib/data_blob.h"
#include "ostrel1/errors.h"
#include "platform/unique_fd.h"

namespace ostrel1 {

constexpr size_t kChunkSize = 64 * 1024;
// What a signature or envelope adds to its content, at most in the usual
// case (certificates, signer infos, recipients): reserved beside it.
constexpr size_t kMemoryOutputMargin = 64 * 1024;

// The permission bits (rwx of owner, group, others) of the file at `path`;
// all of them when it cannot be read (the open that follows reports why).
unsigned ModeOf(const char* path);

class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  uint32_t OpenFile(const char* path, Errors& errors);
  void OpenMemory(const uint8_t* data, size_t size);

  // Reads up to `size` bytes; `got` is less than `size` only at the end.
  uint32_t Read(uint8_t* buffer, size_t size, size_t& got, Errors& errors);
  // The size when opened.
  uint64_t Size() const { return size_; }

 private:
  platform::unique_fd fd_;
  const uint8_t* memory_ = nullptr;
  size_t memoryPos_ = 0;
  uint64_t size_ = 0;
  std::string path_;
};

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  // `replaceEmpty`: an existing empty regular file of that name is replaced.
  // `modeBits`: the permission bits the file may have at most (those of the
  // inputs it is made from, as `cp` keeps them; see ModeOf); the umask
  // still applies. The file never has more, not even before it is named.
  uint32_t CreateFile(const char* path, Errors& errors, bool replaceEmpty = false, unsigned modeBits = 0777);
  // `expected`: the size the output will likely reach, reserved at once (a
  // whole-file output then grows without copies of itself; pages never
  // written are not resident).
  void CreateMemory(size_t expected = 0);

  uint32_t Write(const void* data, size_t size, Errors& errors);
  uint32_t Commit(Errors& errors);
  uint64_t Written() const { return written_; }

  // A committed memory output as a blob of tracked memory.
  uint32_t TakeBlob(DataBlob& blob, Errors& errors);

 private:
  uint32_t Flush(Errors& errors);
  void Discard();

  platform::unique_fd fd_;
  bool memory_ = false;
  bool committed_ = false;
  bool replaceEmpty_ = false;
  std::string path_;       // the final name
  std::string tempPath_;   // the hidden temporary name, when one was needed
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  uint64_t unstarted_ = 0;  // written since the writeback was last started
};

}  // namespace ostrel1
