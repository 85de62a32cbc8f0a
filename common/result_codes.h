// Result codes of the system.
//
// A result code is an unsigned 32-bit value, 0 = success. The space is shared:
// system (Win32) error codes; the crypto library's codes (bit 29 set); the
// system's own codes below (bit 29 set too); the archive codec's codes
// 0x40001..0x40028; the ZIP layer's codes 0 and 0x100..0x5000000; negative
// codes of the Base64 codec (-2..-7) and zlib's negative error numbers.
#pragma once

#include <cstdint>

#include "cryptolib/ostl_codes.h"  // the crypto library's codes that callers test

constexpr uint32_t kCryptoCodeBit = 0x20000000;

// The system's own codes.
constexpr uint32_t ResultCrlUpdated = 0xE1718000;
constexpr uint32_t ResultSignersNotFound = 0xE1718001;
constexpr uint32_t ResultBadSignatureType = 0xE1718002;
constexpr uint32_t ResultSignatureCountMismatch = 0xE1718003;
constexpr uint32_t ResultFileSizeOutOfRange = 0xE1718004;
constexpr uint32_t ResultZipNotSingleFile = 0xE1718006;
constexpr uint32_t ResultModifyTimeUnavailable = 0xE1718007;
constexpr uint32_t ResultGzipHeaderNotSet = 0xE1718008;
constexpr uint32_t ResultGzipHeaderNotRead = 0xE1718009;
constexpr uint32_t ResultTempFileSkipped = 0xE171800A;
constexpr uint32_t ResultFileNotFound = 0xE171800B;
constexpr uint32_t ResultUnpackNameConflict = 0xE171800D;
// A ZIP archive whose entries overlap each other or its central directory.
constexpr uint32_t ResultZipOverlap = 0xE1718010;
