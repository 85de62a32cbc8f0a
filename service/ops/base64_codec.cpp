// Base64 file codec (see base64_codec.h).
#include "service/ops/base64_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/text.h"
#include "platform/win32_error.h"

namespace {

using platform::FileHandle;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A group completed past this index ends the chunk's walk, so that every
// chunk but the last starts on a group boundary.
constexpr int32_t kLastGroupStart = 29980;

int32_t SystemError(uint32_t code) { return static_cast<int32_t>(code); }

// The 6-bit value of every byte, -1 for a byte outside the alphabet.
struct ValueTable {
  int8_t values[256];
  constexpr ValueTable() : values() {
    for (int8_t& value : values) value = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr ValueTable kValues;

int ValueOf(uint8_t byte) { return kValues.values[byte]; }

// The two characters of every 12-bit value, in output order.
struct PairTable {
  char pairs[4096][2];
  constexpr PairTable() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 0x3F];
    }
  }
};
constexpr PairTable kPairs;

// Encodes `groups` whole groups of 3 bytes into 4 characters each.
void EncodeGroups(const uint8_t* in, uint8_t* out, uint32_t groups) {
  for (uint32_t g = 0; g < groups; ++g, in += 3, out += 4) {
    const uint32_t bits = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs.pairs[bits >> 12], 2);
    std::memcpy(out + 2, kPairs.pairs[bits & 0xFFF], 2);
  }
}

bool IsLabelByte(uint8_t byte) {
  return byte == ' ' || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

// Reads exactly `size` bytes: a file that ends early is a read failure too.
int32_t ReadChunk(FileHandle& source, uint8_t* buffer, size_t size) {
  size_t read = 0;
  if (uint32_t code = platform::ReadFile(source, buffer, size, read)) return SystemError(code);
  if (read != size) return SystemError(platform::ERROR_HANDLE_EOF);
  return 0;
}

// The output written between two starts of its writeback (StartWriteBack).
constexpr uint64_t kWriteBackStep = 8 << 20;

int32_t WriteChunk(FileHandle& target, const uint8_t* buffer, size_t size) {
  if (size == 0) return 0;
  return SystemError(platform::WriteFile(target, buffer, size));
}

// WriteChunk, and the writeback started after every kWriteBackStep bytes.
int32_t WriteChunkBehind(FileHandle& target, const uint8_t* buffer, size_t size, uint64_t& unstarted) {
  if (int32_t code = WriteChunk(target, buffer, size)) return code;
  if ((unstarted += size) >= kWriteBackStep) {
    platform::StartWriteBack(target);
    unstarted = 0;
  }
  return 0;
}

// The armour line's text after its dashes and blanks: `word`, a label of
// blanks, capitals and digits, dashes, then line-break bytes. Returns the
// index reached, or Base64ErrArmour when `word` is not there.
int32_t SkipArmourLine(const uint8_t* buffer, int32_t length, const char* word) {
  int32_t i = 0;
  while (i < length && buffer[i] == '-') ++i;
  while (i < length && buffer[i] == ' ') ++i;
  int32_t wordLength = static_cast<int32_t>(std::strlen(word));
  if (length - i < wordLength || std::memcmp(buffer + i, word, wordLength) != 0) return Base64ErrArmour;
  i += wordLength;
  while (i < length && IsLabelByte(buffer[i])) ++i;
  while (i < length && buffer[i] == '-') ++i;
  while (i < length && buffer[i] <= 0x20) ++i;
  return i;
}

}  // namespace

int32_t SkipBase64Header(const uint8_t* buffer, int32_t length) { return SkipArmourLine(buffer, length, "BEGIN"); }

int32_t CheckBase64Footer(const uint8_t* buffer, int32_t length) {
  int32_t i = SkipArmourLine(buffer, length, "END");
  if (i < 0) return i;
  return i == length ? 0 : Base64ErrAfterFooter;
}

int32_t Base64EncodeStream(FileHandle& source, FileHandle& target, int64_t size, uint8_t* input, uint8_t* output) {
  int64_t remaining = size;
  uint32_t lineCount = 0;  // characters since the last line feed, across chunks
  uint64_t unstarted = 0;
  while (remaining > 0) {
    uint32_t n = remaining < kBase64InputBufferSize ? static_cast<uint32_t>(remaining) : kBase64InputBufferSize;
    if (int32_t code = ReadChunk(source, input, n)) return code;
    remaining -= n;
    std::memset(input + n, 0, 3 * ((n + 2) / 3) - n);  // the last group's missing bytes

    // Line by line: the groups up to the end of the line (or of the
    // chunk), then the line feed of a full line.
    size_t o = 0;
    const uint32_t groups = (n + 2) / 3;
    for (uint32_t g = 0; g < groups;) {
      const uint32_t run = std::min((kBase64LineLength - lineCount) / 4, groups - g);
      EncodeGroups(input + 3 * g, output + o, run);
      g += run;
      o += 4 * run;
      lineCount += 4 * run;
      if (remaining == 0 && g == groups) {
        if (n % 3 == 1) output[o - 2] = output[o - 1] = '=';
        if (n % 3 == 2) output[o - 1] = '=';
      }
      if (lineCount == kBase64LineLength) {
        output[o++] = '\n';
        lineCount = 0;
      }
    }
    if (int32_t code = WriteChunkBehind(target, output, o, unstarted)) return code;
  }
  return 0;
}

int32_t Base64DecodeStream(FileHandle& source, FileHandle& target, int64_t size, uint8_t* input, uint8_t* output) {
  int64_t remaining = size;
  int padCount = 0;
  bool footerPending = false;
  uint64_t unstarted = 0;
  while (remaining > 0) {
    bool firstChunk = remaining == size;
    int32_t n = remaining < kBase64InputBufferSize ? static_cast<int32_t>(remaining) : kBase64InputBufferSize;
    if (int32_t code = ReadChunk(source, input, static_cast<size_t>(n))) return code;
    remaining -= n;

    int groupPosition = 0;
    int controlRun = 0;
    size_t outLength = 0;  // complete bytes; output[outLength] holds the partial one
    int32_t stepBack = 0;
    for (int32_t i = 0; i < n; ++i) {
      // A whole group of four data characters at once.
      if (groupPosition == 0 && padCount == 0 && i + 3 < n) {
        const int a = ValueOf(input[i]), b = ValueOf(input[i + 1]), c = ValueOf(input[i + 2]),
                  d = ValueOf(input[i + 3]);
        if ((a | b | c | d) >= 0) {
          output[outLength] = static_cast<uint8_t>((a << 2) | (b >> 4));
          output[outLength + 1] = static_cast<uint8_t>((b << 4) | (c >> 2));
          output[outLength + 2] = static_cast<uint8_t>((c << 6) | d);
          outLength += 3;
          controlRun = 0;
          i += 3;
          if (i > kLastGroupStart) {
            stepBack = n - i - 1;
            break;
          }
          continue;
        }
      }
      uint8_t byte = input[i];
      if (byte < 0x20) {
        if (++controlRun > 3) return Base64ErrControlRun;
        continue;
      }
      controlRun = 0;
      if (byte == '-') {
        if (firstChunk && i == 0) {
          i = SkipBase64Header(input, n);
          if (i <= 0) return i;
          if (i >= n) break;  // the header fills the chunk
          byte = input[i];    // taken below as '=' or data; a dash gives Base64ErrBadSymbol
        } else if (footerPending) {
          int32_t result = CheckBase64Footer(input + i, n - i);
          // The bytes decoded before the END line belong to the output.
          if (result == 0) return WriteChunk(target, output, outLength);
          return result;
        } else {
          // A first dash: the next chunk starts after it, and a second dash
          // is read as the END line.
          footerPending = true;
          stepBack = n - i - 1;
          break;
        }
      }
      if (byte == '=') {
        if (++padCount > 2) return Base64ErrPadding;
        continue;
      }
      if (padCount > 0) return Base64ErrDataAfterPadding;
      int value = ValueOf(byte);
      if (value < 0) return Base64ErrBadSymbol;
      uint8_t bits = static_cast<uint8_t>(value);
      switch (groupPosition) {
        case 0:
          output[outLength] = static_cast<uint8_t>(bits << 2);
          break;
        case 1:
          output[outLength++] |= static_cast<uint8_t>(bits >> 4);
          output[outLength] = static_cast<uint8_t>(bits << 4);
          break;
        case 2:
          output[outLength++] |= static_cast<uint8_t>(bits >> 2);
          output[outLength] = static_cast<uint8_t>(bits << 6);
          break;
        default:
          output[outLength++] |= bits;
          break;
      }
      groupPosition = (groupPosition + 1) % 4;
      if (groupPosition == 0 && i > kLastGroupStart) {
        stepBack = n - i - 1;
        break;
      }
    }
    if (int32_t code = WriteChunkBehind(target, output, outLength, unstarted)) return code;
    if (stepBack != 0) {
      if (uint32_t code = platform::SeekFile(source, -static_cast<int64_t>(stepBack), SEEK_CUR))
        return SystemError(code);
      remaining += stepBack;
    }
  }
  return 0;
}

int32_t Base64ConvertFile(const std::string& source, const std::string& target, bool encode) {
  FileHandle sourceFile;
  if (uint32_t code = platform::OpenFile(platform::WideFromPath(source), platform::kAccessRead | platform::kAccessNoFollow,
                                         platform::kShareRead,
                                         platform::Disposition::OpenExisting, sourceFile))
    return SystemError(code);
  uint64_t size = 0;
  if (uint32_t code = platform::GetFileSizeOf(sourceFile, size)) return SystemError(code);
  FileHandle targetFile;
  if (uint32_t code = platform::OpenFile(platform::WideFromPath(target), platform::kAccessWrite, platform::kShareRead,
                                         platform::Disposition::CreateAlways, targetFile))
    return SystemError(code);

  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kBase64InputBufferSize]);
  std::unique_ptr<uint8_t[]> output(
      new (std::nothrow) uint8_t[encode ? kBase64EncodeOutputSize : kBase64DecodeOutputSize]);
  if (!input || !output) return SystemError(platform::ERROR_NOT_ENOUGH_MEMORY);

  int64_t length = static_cast<int64_t>(size);
  int32_t result = encode ? Base64EncodeStream(sourceFile, targetFile, length, input.get(), output.get())
                          : Base64DecodeStream(sourceFile, targetFile, length, input.get(), output.get());
  platform::CloseFile(sourceFile);
  platform::CloseFile(targetFile);
  return result;
}
