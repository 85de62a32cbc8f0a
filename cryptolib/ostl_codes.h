// Result codes of the crypto library that the system tests by name.
//
// Every code of the library has bit 29 (0x20000000) set; 0 is success.
// These four are the ones callers compare with; any other nonzero code is a
// failure that is only shown (code text and the library's description).
#pragma once

#include <cstdint>

// OSTL_Ctrl accepted the control request (a CRL reload counts as done).
constexpr uint32_t CryptoCodeCtrlAccepted = 0xE0700001;
// The data carry no signature (signed-information calls).
constexpr uint32_t CryptoErrNoSignature = 0xE070001A;
// A certificate search found nothing.
constexpr uint32_t CryptoErrCertNotFound = 0xE0700046;
// The signature carries no time stamp (time-stamp checks).
constexpr uint32_t CryptoErrNoTimeStamp = 0xE0700106;
