// Time stamps on new signatures: the signing operations ask a time-stamp
// server, through the crypto library, to stamp the signature they have just
// added (the last one) before the result is delivered.
//
//   StampSignatureFile  the signature file O is stamped through a "~xx" file
//                       of the platform's private temporary folder, which then
//                       replaces O; the temporary file is gone on every path
//   StampSignatureMem   a signed blob in memory; the signed blob is released
//                       whatever the result, the stamped one is the caller's
//   TspUrl              the server address: the ServerTSP element without its
//                       trailing '/' and '\', then one "/"
//
// The index is the number of signatures the data held before the new one was
// added (0 for a fresh signature). The steps write no record and move no
// file: on failure they fill a StepFailure (code, action text, whether the
// context's error stack belongs to the record) and the caller records it.
// Failures: the temporary file cannot be made (system error); the library
// refuses the stamp ("Setting TSP from server %s to the last signature of
// file %s ..." with the element as configured, error stack); O cannot be
// deleted ("Delete file %s (size: %s)"; O keeps the unstamped signature); the
// stamped file cannot be copied to O ("Coping file '%s' ..."; O is gone).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/blob_owners.h"
#include "cryptolib/ostl.h"
#include "service/ops/file_road.h"

std::string TspUrl(const std::wstring& serverTsp);

// `shownPath`: the name the failure texts show for O (its final name while
// O is written under a staged one); empty: O's own. `note`: the unit's work
// note, which names the temporary file (DeleteRoadTempFile).
bool StampSignatureFile(CryptoContext context, const std::wstring& serverTsp, uint32_t index,
                        const std::wstring& signaturePath, const std::wstring& inputPath,
                        const std::wstring& inputSize, StepFailure& failure, const std::wstring& shownPath = L"",
                        const std::shared_ptr<WorkNote>& note = nullptr);

// `signedData` is released; on success `stamped` holds the library's blob,
// on failure it is empty.
bool StampSignatureMem(CryptoContext context, const std::wstring& serverTsp, uint32_t index, LibraryBlob& signedData,
                       const std::wstring& inputPath, const std::wstring& inputSize, const std::wstring& outputPath,
                       LibraryBlob& stamped, StepFailure& failure);
