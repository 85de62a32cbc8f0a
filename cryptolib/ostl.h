// The crypto library's functions (the OSTL_ exports) as the system calls them.
//
// Every function returns a 32-bit result, 0 = success; the library's codes
// have bit 29 set (cryptolib/ostl_codes.h names the ones callers test).
// OSTL_GetErrorText is the one exception: it returns the buffer it filled, or
// null when it knows no text for the code.
//
// Conventions of every call:
// - The first argument is a CryptoContext, except for the two initialisers
//   and OSTL_GetErrorText; OSTL_FreeMem and OSTL_GetErrorLineEx also take a
//   null context.
// - Texts and paths are NUL-terminated 8-bit text in the ANSI code page.
// - Input blobs stay the caller's. Output blobs and result records are zeroed
//   before the call and released after every call, also after a failure:
//   output blobs with OSTL_FreeMem, records with their own release function.
// - After a failure the library leaves lines on the context's error stack (on
//   the context-less stack when there is no context yet), which
//   OSTL_GetErrorLineEx pops one at a time.
// - One thread per program calls the library.
#pragma once

#include <cstdint>

#include "cryptolib/data_blob.h"
#include "cryptolib/ostl_codes.h"
#include "cryptolib/ostl_records.h"

extern "C" {

// --- Contexts -------------------------------------------------------------

// Opens a context on the stores named in `params` (the service). `version`
// is kInitExVersion. On failure `*context` is left as it was and the error
// stack can be read without a context.
uint32_t OSTL_InitializeEx(uint32_t version, const CryptoInitParams* params, CryptoContext* context);

// Opens a context on the library's own profile `profileName` (the
// configuration program); `flags` are kInitFlag*. Can take long.
uint32_t OSTL_Initialize(const char* profileName, uint32_t flags, CryptoContext* context);

// Closes a context of either initialiser.
uint32_t OSTL_Uninitialize(CryptoContext context);

// A control request. Code kCtrlReloadCrl: `io` is {kCtrlTextSize, a zeroed
// buffer of kCtrlTextSize bytes} that receives the library's report.
// CryptoCodeCtrlAccepted counts as success.
uint32_t OSTL_Ctrl(CryptoContext context, uint32_t code, CtrlBlock* io);

// --- Certificates ---------------------------------------------------------

// Searches the local store and, when the flags allow, the network store.
// CryptoErrCertNotFound when nothing matches.
uint32_t OSTL_FindCert(CryptoContext context, const FindCertParams* params, FindCertResult* result);
uint32_t OSTL_FreeFindResult(CryptoContext context, FindCertResult* result);

// --- Encryption and decryption --------------------------------------------

// Encrypts `inFile` into `outFile` (created by the library) to the
// certificates of `params`. The Str form is the stream variant.
uint32_t OSTL_EncryptFile(CryptoContext context, const EncryptParams* params, const char* inFile,
                          const char* outFile);
uint32_t OSTL_StrEncryptFile(CryptoContext context, const EncryptParams* params, const char* inFile,
                             const char* outFile);
uint32_t OSTL_EncryptMem(CryptoContext context, const EncryptParams* params, const DataBlob* in, DataBlob* out);

// Decrypts with a key the context holds. `result` is released with
// OSTL_FreeDecryptResult right after every call.
uint32_t OSTL_DecryptFile(CryptoContext context, const DecryptParams* params, const char* inFile,
                          const char* outFile, DecryptResult* result);
uint32_t OSTL_StrDecryptFile(CryptoContext context, const DecryptParams* params, const char* inFile,
                             const char* outFile, DecryptResult* result);
uint32_t OSTL_DecryptMem(CryptoContext context, const DecryptParams* params, const DataBlob* in, DataBlob* out,
                         DecryptResult* result);
uint32_t OSTL_FreeDecryptResult(CryptoContext context, DecryptResult* result);

// --- Hashing --------------------------------------------------------------

// The digest of `path` by the algorithm `oid` (kHashOidGost2012_256).
uint32_t OSTL_StrHashFile(CryptoContext context, const char* oid, const char* path, DataBlob* digest);

// --- Signing --------------------------------------------------------------

// Attached signature into `outFile`: of `plainFile` (a fresh signature, with
// `signedFile` null) or added to the signatures of `signedFile` (with
// `plainFile` null).
uint32_t OSTL_SignFile(CryptoContext context, const SignParams* params, const char* plainFile,
                       const char* signedFile, const char* outFile);
// Signature of `dataFile` into `outFile`, added to the detached signature
// file `signatureFile` when that is not null.
uint32_t OSTL_StrSignFile(CryptoContext context, const SignParams* params, const char* dataFile,
                          const char* signatureFile, const char* outFile);
// In memory: `plain` for a fresh signature (with `signedIn` empty), or
// `signedIn` to add a signature to (with `plain` empty).
uint32_t OSTL_SignMem(CryptoContext context, const SignParams* params, const DataBlob* plain,
                      const DataBlob* signedIn, DataBlob* out);

// A signing stream: Init (with an empty `signature`), Update per chunk, Final
// into `out`. Final also ends a stream that is given up.
uint32_t OSTL_StrSignInitMem(CryptoContext context, const SignParams* params, const DataBlob* signature,
                             CryptoStreamHandle* stream);
uint32_t OSTL_StrSignUpdateMem(CryptoContext context, const SignParams* params, CryptoStreamHandle* stream,
                               const DataBlob* chunk);
uint32_t OSTL_StrSignFinalMem(CryptoContext context, const SignParams* params, CryptoStreamHandle* stream,
                              DataBlob* out);

// Separates an attached signature file into its content and its signatures,
// without verifying.
uint32_t OSTL_DetachSignFile(CryptoContext context, const char* signedFile, const char* contentFile,
                             const char* signaturesFile);

// --- Verification and signed information ----------------------------------

// Verifies the signatures of `signedFile` (a detached signature of
// `dataFile` when that is not null); with kVerifyFlagRemoveSignatures the
// content is written to `contentFile` (null: not written).
uint32_t OSTL_VerifyFile(CryptoContext context, const VerifyParams* params, const char* dataFile,
                         const char* signedFile, const char* contentFile, VerifyResult* result);
uint32_t OSTL_StrVerifyFile(CryptoContext context, const VerifyParams* params, const char* dataFile,
                            const char* signedFile, const char* contentFile, VerifyResult* result);
// In memory; `detachedData` null for an attached signature, `content` the
// library's blob (released with OSTL_FreeMem).
uint32_t OSTL_VerifyMem(CryptoContext context, const VerifyParams* params, const DataBlob* detachedData,
                        const DataBlob* signedData, DataBlob* content, VerifyResult* result);

// A verification stream of a detached signature: Init with the signature,
// Update per chunk of data, Final into `out` and `result`. Final also ends a
// stream that is given up.
uint32_t OSTL_StrVerifyInitMem(CryptoContext context, const VerifyParams* params, const DataBlob* signature,
                               CryptoStreamHandle* stream);
uint32_t OSTL_StrVerifyUpdateMem(CryptoContext context, const VerifyParams* params, CryptoStreamHandle* stream,
                                 const DataBlob* chunk);
uint32_t OSTL_StrVerifyFinalMem(CryptoContext context, const VerifyParams* params, CryptoStreamHandle* stream,
                                DataBlob* out, VerifyResult* result);
uint32_t OSTL_FreeVerifyResult(CryptoContext context, VerifyResult* result);

// The kind and number of signatures; CryptoErrNoSignature when there is none.
uint32_t OSTL_SignedInfoFile(CryptoContext context, const char* path, SignedInfoResult* result);
uint32_t OSTL_SignedInfoMem(CryptoContext context, const DataBlob* data, SignedInfoResult* result);
uint32_t OSTL_FreeSignedInfoResult(CryptoContext context, SignedInfoResult* result);

// --- Time stamps ----------------------------------------------------------

// Asks the time-stamp server at `url` for a stamp on signature
// params->signatureIndex: reads `inFile`, writes the stamped signature into
// `outFile` (or into the library's blob `out`).
uint32_t OSTL_TspUrlStampPkcs7File(CryptoContext context, const TspStampParams* params, const char* url,
                                   const char* inFile, const char* outFile);
uint32_t OSTL_TspUrlStampPkcs7Mem(CryptoContext context, const TspStampParams* params, const char* url,
                                  const DataBlob* in, DataBlob* out);

// Checks the time stamp of signature params->signatureIndex;
// CryptoErrNoTimeStamp when it carries none.
uint32_t OSTL_TspVerifyPkcs7File(CryptoContext context, const TspVerifyParams* params, const char* path,
                                 TspVerifyResult* result);
uint32_t OSTL_TspVerifyPkcs7Mem(CryptoContext context, const TspVerifyParams* params, const DataBlob* data,
                                TspVerifyResult* result);
uint32_t OSTL_TspFreeVerifyResult(CryptoContext context, TspVerifyResult* result);

// --- Memory and errors ----------------------------------------------------

// Releases memory the library handed out (output blobs, error-line texts);
// any context or none; a null pointer is accepted.
uint32_t OSTL_FreeMem(CryptoContext context, void* memory);

// The library's description of `code` into `buffer` (NUL-terminated, at most
// `size` bytes with the NUL); returns `buffer`, or null when there is none.
char* OSTL_GetErrorText(uint32_t code, char* buffer, uint32_t size);

// Pops the next entry of the error stack of `context` (null: the stack of
// calls without a context). 0 while there was an entry; nonzero, with nothing
// filled, when none is left. The caller zeroes the outputs before each call.
uint32_t OSTL_GetErrorLineEx(CryptoContext context, DataBlob* error, DataBlob* file, uint32_t* line,
                             DataBlob* data);

}  // extern "C"
