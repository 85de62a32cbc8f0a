// Base64 file codec: encodes any file, decodes a Base64 file that may be
// wrapped in armour lines ("-----BEGIN ...-----" before the data, "-----END
// ...-----" after it).
//
// Interface: Base64ConvertFile converts one file into another through two
// fixed buffers; Base64EncodeStream and Base64DecodeStream do the work on open
// files; SkipBase64Header and CheckBase64Footer read the armour lines.
//
// The form is RFC 4648's standard alphabet with '=' padding. The encoder
// writes a line feed after every 76 characters (the last line ends with one
// only when it is full) and no armour. The decoder passes over line breaks and
// up to 3 control bytes in a row, accepts data without padding, and reads the
// source in 30000-byte chunks, moving the file position back over a partial
// group or a dash instead of carrying bytes from chunk to chunk.
//
// Results: 0; a positive system error code of the failing file call; or one
// of the decoder's format errors below. The target keeps what was written
// before a failure; removing it is the caller's business.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

constexpr int32_t Base64ErrBadSymbol = -2;          // a byte that is not Base64, '=', a dash or a control byte
constexpr int32_t Base64ErrControlRun = -3;         // more than 3 bytes below 0x20 in a row
constexpr int32_t Base64ErrArmour = -4;             // a dash line that does not read BEGIN (first) or END
constexpr int32_t Base64ErrAfterFooter = -5;        // text after the END line
constexpr int32_t Base64ErrPadding = -6;            // more than two '='
constexpr int32_t Base64ErrDataAfterPadding = -7;   // data after a '='

constexpr uint32_t kBase64InputBufferSize = 30000;
constexpr uint32_t kBase64EncodeOutputSize = 45008;
constexpr uint32_t kBase64DecodeOutputSize = 30000;
constexpr uint32_t kBase64LineLength = 76;

// Converts `source` into a new `target` (both paths UTF-8, the file system's):
// encodes when `encode` is set, else decodes.
int32_t Base64ConvertFile(const std::string& source, const std::string& target, bool encode);

// `size` bytes of `source` into `target`; `input` holds kBase64InputBufferSize
// bytes, `output` kBase64EncodeOutputSize (encoding) or
// kBase64DecodeOutputSize (decoding).
int32_t Base64EncodeStream(platform::FileHandle& source, platform::FileHandle& target, int64_t size, uint8_t* input,
                           uint8_t* output);
int32_t Base64DecodeStream(platform::FileHandle& source, platform::FileHandle& target, int64_t size, uint8_t* input,
                           uint8_t* output);

// The index of the first data byte after an armour header at the start of
// `buffer`, or Base64ErrArmour.
int32_t SkipBase64Header(const uint8_t* buffer, int32_t length);

// 0 when `buffer` holds a valid END line followed only by bytes of 0x20 and
// below; else Base64ErrArmour or Base64ErrAfterFooter.
int32_t CheckBase64Footer(const uint8_t* buffer, int32_t length);
