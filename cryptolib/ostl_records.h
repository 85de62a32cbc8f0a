// Records of the crypto library's interface, byte for byte as the library
// exchanges them (64-bit, little-endian), with the flag values the system
// passes.
//
// Sizes and offsets are fixed by the library and asserted below. Every byte
// that a record does not name is reserved: the caller zeroes the whole record
// before it fills it (value-initialise: `EncryptParams params{};`). Records the
// library fills are zeroed before the call and released after it with their
// own release function, also after a failed call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptolib/data_blob.h"

// An opened context of the library: an opaque 64-bit handle, the first
// argument of every call but the two initialisers and OSTL_GetErrorText.
struct CryptoContextState;
typedef CryptoContextState* CryptoContext;

// A stream of the library's streaming memory calls: set to null before the
// initialising call, filled by it, passed by address to every later call.
struct CryptoStreamState;
typedef CryptoStreamState* CryptoStreamHandle;

static_assert(sizeof(CryptoContext) == 8 && sizeof(CryptoStreamHandle) == 8, "handles are 64-bit");

// ---------------------------------------------------------------------------
// Contexts

// Version argument of OSTL_InitializeEx.
constexpr uint32_t kInitExVersion = 1;

// Flags of CryptoInitParams (OSTL_InitializeEx, the service).
constexpr uint32_t kInitExFlagBase = 0x1;             // always set
constexpr uint32_t kInitExFlagNoNetworkStore = 0x4;   // the network store (LDAP) is not used
constexpr uint32_t kInitExFlagNotCopyToLocal = 0x20;  // "NotCopyToLocal"
constexpr uint32_t kInitExFlagUseAia = 0x400;         // "UseAIA"

// Flags of OSTL_Initialize (the configuration program).
constexpr uint32_t kInitFlagNotLoadCrl = 0x1;           // "NotLoadCrl"
constexpr uint32_t kInitFlagNoNetworkStore = 0x4;       // "NotUseLDAP"
constexpr uint32_t kInitFlagNotCopyToLocal = 0x20;      // "NotCopyToLocal"
constexpr uint32_t kInitFlagBase = 0x40;                // always set
constexpr uint32_t kInitFlagUseAia = 0x400;             // "UseAIA"
constexpr uint32_t kInitFlagNewSelection = 0x80000000;  // picking new certificates (recipients, added signers)

// The record of OSTL_InitializeEx. Texts are NUL-terminated, ANSI code page.
struct CryptoInitParams {
  uint64_t size;             // sizeof(CryptoInitParams), 48
  uint32_t flags;            // kInitExFlag*
  uint32_t reserved1;
  const char* keyStore;      // the key store ("PSE")
  const char* localStore;    // the local certificate store ("LOCAL")
  const char* networkStore;  // "LDAP"; null with kInitExFlagNoNetworkStore
  uint64_t reserved2;
};
static_assert(sizeof(CryptoInitParams) == 48);
static_assert(offsetof(CryptoInitParams, flags) == 8);
static_assert(offsetof(CryptoInitParams, reserved1) == 12);
static_assert(offsetof(CryptoInitParams, keyStore) == 16);
static_assert(offsetof(CryptoInitParams, localStore) == 24);
static_assert(offsetof(CryptoInitParams, networkStore) == 32);
static_assert(offsetof(CryptoInitParams, reserved2) == 40);

// OSTL_Ctrl code 4: reload the CRLs of the context's stores from their
// distribution points. The control block is a DataBlob {1024, buffer of 1024
// zeroed bytes}; the library leaves a NUL-terminated 8-bit report in it.
constexpr uint32_t kCtrlReloadCrl = 4;
constexpr uint32_t kCtrlTextSize = 1024;
typedef DataBlob CtrlBlock;

// ---------------------------------------------------------------------------
// Certificates

// The library's certificate record (408 bytes, owned by the library). Only
// the named fields are read; texts are NUL-terminated 8-bit (ANSI) text or null.
struct CertRecord {
  uint8_t reserved0[8];
  const char* issuer;
  const char* serial;   // serial number as text
  const char* subject;
  uint8_t reserved1[32];
  uint8_t keyUsage;     // usable for recipients when keyUsage & kCertKeyUsageRecipientMask
  uint8_t reserved2[255];
  const char* extraText;  // collected by the configuration program's subject search, shown nowhere
  uint8_t reserved3[16];
  uint32_t oidCount;
  uint32_t reserved4;
  const char* const* oids;  // oidCount NUL-terminated OID texts
  uint8_t reserved5[32];
  uint32_t serialLength;      // the serial number in binary
  uint32_t reserved6;
  const uint8_t* serialBytes;
};
static_assert(sizeof(CertRecord) == 408);
static_assert(offsetof(CertRecord, issuer) == 8);
static_assert(offsetof(CertRecord, serial) == 16);
static_assert(offsetof(CertRecord, subject) == 24);
static_assert(offsetof(CertRecord, keyUsage) == 64);
static_assert(offsetof(CertRecord, extraText) == 320);
static_assert(offsetof(CertRecord, oidCount) == 344);
static_assert(offsetof(CertRecord, oids) == 352);
static_assert(offsetof(CertRecord, serialLength) == 392);
static_assert(offsetof(CertRecord, serialBytes) == 400);

constexpr uint8_t kCertKeyUsageRecipientMask = 0x1C;

// Search flags of FindCertParams.
constexpr uint32_t kFindFlagNetworkStore = 0x4;   // the network store (LDAP) may be searched
constexpr uint32_t kFindFlagAnyKeyUsage = 0x100;  // certificates of every key usage are wanted
constexpr uint32_t kFindFlagsNetworkOnly = 0xE04;                 // searches of the network store only
constexpr uint32_t kFindFlagsNetworkOnlyAnyKeyUsage = 0xF04;      // the same, every key usage

// The value at offset 16 of FindCertParams, as the callers pass it.
constexpr uint32_t kFindOptionText = 4;  // the recipient, subject and LDAP-filter searches; else 0

// Match selectors of FindCertParams.
constexpr uint32_t kFindSelectBySubject = 0x10000;      // the service's recipient search
constexpr uint32_t kFindSelectLdapProbe = 0x4;          // the configuration program's network probe
constexpr uint32_t kFindSelectList = 0x84;              // listing the local store, LDAP filter search
constexpr uint32_t kFindSelectSubjectList = 0x28084;    // the configuration program's subject search

// The search record of OSTL_FindCert (432 bytes).
struct FindCertParams {
  uint32_t flags;          // kFindFlag*
  uint8_t reserved0[12];
  uint32_t option;         // kFindOptionText or 0
  uint8_t reserved1[20];
  const char* text;        // subject or LDAP filter, NUL-terminated ANSI text, or null
  uint8_t reserved2[376];
  uint32_t selector;       // kFindSelect*
  uint32_t reserved3;
};
static_assert(sizeof(FindCertParams) == 432);
static_assert(offsetof(FindCertParams, option) == 16);
static_assert(offsetof(FindCertParams, text) == 40);
static_assert(offsetof(FindCertParams, selector) == 424);

// The result of OSTL_FindCert, released with OSTL_FreeFindResult.
struct FindCertResult {
  uint32_t count;
  uint32_t reserved;
  CertRecord* certs;  // count records, owned by the library
};
static_assert(sizeof(FindCertResult) == 16);
static_assert(offsetof(FindCertResult, certs) == 8);

// The certificate records found for a rule's recipients, copied byte for byte
// in recipients order (within a recipient in the library's order). The copies
// point into the search results, which stay unreleased until the operation
// that receives the array has returned. Not a record of the library: the
// caller's own array, handed on as EncryptParams.certs / certCount.
struct RecipientCertArray {
  std::vector<CertRecord> records;

  void Append(const FindCertResult& found) {
    if (found.certs != nullptr) records.insert(records.end(), found.certs, found.certs + found.count);
  }
  uint32_t Count() const { return static_cast<uint32_t>(records.size()); }
  CertRecord* Data() { return records.empty() ? nullptr : records.data(); }
};

// ---------------------------------------------------------------------------
// Encryption and decryption

constexpr uint32_t kEncryptFlagsFile = 1;  // the file calls of ENCR and LENC
constexpr uint32_t kEncryptFlagsMem = 0;   // the memory call of SGEN

// The parameters of OSTL_EncryptFile, OSTL_StrEncryptFile and OSTL_EncryptMem (32 bytes).
struct EncryptParams {
  uint32_t flags;
  uint32_t reserved0;
  uint64_t reserved1;
  uint32_t certCount;
  uint32_t reserved2;
  CertRecord* certs;  // the recipients' certificate records
};
static_assert(sizeof(EncryptParams) == 32);
static_assert(offsetof(EncryptParams, reserved1) == 8);
static_assert(offsetof(EncryptParams, certCount) == 16);
static_assert(offsetof(EncryptParams, certs) == 24);

constexpr uint32_t kDecryptFlags = 1;
constexpr uint32_t kDecryptOptions = 0x8003;

// The parameters of OSTL_DecryptFile, OSTL_StrDecryptFile and OSTL_DecryptMem (24 bytes).
struct DecryptParams {
  uint32_t flags;    // kDecryptFlags
  uint32_t reserved0;
  uint64_t reserved1;
  uint32_t options;  // kDecryptOptions
  uint32_t reserved2;
};
static_assert(sizeof(DecryptParams) == 24);
static_assert(offsetof(DecryptParams, reserved1) == 8);
static_assert(offsetof(DecryptParams, options) == 16);

// The result of the decrypt calls (408 bytes): filled by the library, never
// read by the system, released with OSTL_FreeDecryptResult after every call.
// The caller clears `head` and `body` (the gap between them is not cleared).
struct DecryptResult {
  uint32_t head;
  uint32_t gap;
  uint8_t body[400];
};
static_assert(sizeof(DecryptResult) == 408);
static_assert(offsetof(DecryptResult, body) == 8);

// ---------------------------------------------------------------------------
// Hashing

// GOST R 34.11-2012, 256-bit digest: the algorithm of OSTL_StrHashFile.
constexpr const char* kHashOidGost2012_256 = "1.2.643.7.1.1.2.2";

// ---------------------------------------------------------------------------
// Signing

constexpr uint32_t kSignFlagPkcs7 = 0x1;     // always: a PKCS#7 signature
constexpr uint32_t kSignFlagDetached = 0x2;  // a detached signature
constexpr uint32_t kSignFlagAddCert = 0x8;   // the signer's certificate goes into the signature

// The parameters of every sign call (16 bytes).
struct SignParams {
  uint32_t flags;  // kSignFlag*
  uint32_t reserved0;
  uint64_t reserved1;
};
static_assert(sizeof(SignParams) == 16);
static_assert(offsetof(SignParams, reserved1) == 8);

// ---------------------------------------------------------------------------
// Signed information and verification

constexpr uint32_t kSignedInfoPkcs7 = 0x1;     // the signature is PKCS#7 (CMS signed data)
constexpr uint32_t kSignedInfoDetached = 0x2;  // the data are not inside the signature

// The result of OSTL_SignedInfoFile and OSTL_SignedInfoMem (16 bytes),
// released with OSTL_FreeSignedInfoResult.
struct SignedInfoResult {
  uint32_t flags;  // kSignedInfo*
  uint32_t count;  // number of signatures
  void* reserved;  // filled by the library, not read
};
static_assert(sizeof(SignedInfoResult) == 16);
static_assert(offsetof(SignedInfoResult, count) == 4);
static_assert(offsetof(SignedInfoResult, reserved) == 8);

constexpr uint32_t kVerifyFlagPkcs7 = 0x1;             // PKCS#7 signature
constexpr uint32_t kVerifyFlagDetached = 0x2;          // the signed data are passed separately
constexpr uint32_t kVerifyFlagRemoveSignatures = 0x4;  // the content comes back without the signatures
constexpr uint32_t kVerifyFlagNotCopyToLocal = 0x4000; // certificates are not copied into the local store
constexpr uint32_t kVerifyOptions = 0x407;             // every verification of the verifying operations

// The parameters of the verify calls (80 bytes).
struct VerifyParams {
  uint32_t flags;  // kVerifyFlag*
  uint8_t reserved0[60];
  uint32_t removeCount;  // with kVerifyFlagRemoveSignatures the signature count, else 0
  uint32_t reserved1;
  uint32_t options;      // kVerifyOptions (0 when a signing operation checks existing signatures)
  uint32_t reserved2;
};
static_assert(sizeof(VerifyParams) == 80);
static_assert(offsetof(VerifyParams, removeCount) == 64);
static_assert(offsetof(VerifyParams, options) == 72);

// One signature of a VerifyResult (16 bytes), in the library's order.
struct VerifySignatureEntry {
  uint32_t status;       // 0 valid, else a result code
  uint32_t signingTime;  // seconds since 1970-01-01 00:00 UTC, unsigned
  CertRecord* signer;    // the signer's certificate, or null
};
static_assert(sizeof(VerifySignatureEntry) == 16);
static_assert(offsetof(VerifySignatureEntry, signingTime) == 4);
static_assert(offsetof(VerifySignatureEntry, signer) == 8);

// The result of the verify calls (16 bytes), filled also when the call fails;
// released with OSTL_FreeVerifyResult.
struct VerifyResult {
  uint32_t count;
  uint32_t reserved;
  VerifySignatureEntry* entries;  // count entries, owned by the library
};
static_assert(sizeof(VerifyResult) == 16);
static_assert(offsetof(VerifyResult, entries) == 8);

// ---------------------------------------------------------------------------
// Time stamps

constexpr uint32_t kTspStampFlags = 6;

// The parameters of the time-stamp calls (24 bytes).
struct TspStampParams {
  uint32_t flags;  // kTspStampFlags
  uint32_t reserved0;
  uint64_t reserved1;
  uint32_t signatureIndex;  // the signature to stamp, from 0
  uint32_t reserved2;
};
static_assert(sizeof(TspStampParams) == 24);
static_assert(offsetof(TspStampParams, reserved1) == 8);
static_assert(offsetof(TspStampParams, signatureIndex) == 16);

constexpr uint32_t kTspVerifyMode = 3;

// The parameters of the time-stamp checks (24 bytes).
struct TspVerifyParams {
  uint32_t flags;  // 0
  uint32_t reserved0;
  uint64_t reserved1;
  uint32_t signatureIndex;  // the signature whose time stamp is checked, from 0
  uint32_t mode;            // kTspVerifyMode
};
static_assert(sizeof(TspVerifyParams) == 24);
static_assert(offsetof(TspVerifyParams, reserved1) == 8);
static_assert(offsetof(TspVerifyParams, signatureIndex) == 16);
static_assert(offsetof(TspVerifyParams, mode) == 20);

// The result of a time-stamp check (16 bytes), released with OSTL_TspFreeVerifyResult.
struct TspVerifyResult {
  uint32_t time;  // time of the stamp, seconds since 1970-01-01 00:00 UTC; 0 none
  uint32_t reserved;
  CertRecord* tspCert;  // the time-stamp server's certificate, or null
};
static_assert(sizeof(TspVerifyResult) == 16);
static_assert(offsetof(TspVerifyResult, tspCert) == 8);

// ---------------------------------------------------------------------------
// Errors

// Size of the buffer handed to OSTL_GetErrorText.
constexpr uint32_t kErrorTextSize = 1024;

// One entry of a context's error stack, as OSTL_GetErrorLineEx returns it
// through four output parameters. Each text is NUL-terminated 8-bit text (its
// length is not read) or null, released with OSTL_FreeMem after use.
struct ErrorLine {
  DataBlob error;
  DataBlob file;  // the library's source file
  uint32_t line;  // line in that file
  DataBlob data;
};
