// The crypto library's result codes.
//
// Every code has bit 29 set (the library's range 0xE0700000..0xE07FFFFF);
// 0 is success. cryptolib/ostl_codes.h names the four codes callers test;
// this header names all of them, for the library and its tests.
// OSTL_GetErrorText knows the text of every code listed here and of no other.
#pragma once

#include <cstdint>

#include "cryptolib/ostl_codes.h"

namespace ostrel1 {

// Calls and contexts.
constexpr uint32_t kErrInvalidParameter = 0xE0700002;    // a null or malformed argument
constexpr uint32_t kErrOutOfMemory = 0xE0700003;
constexpr uint32_t kErrInvalidContext = 0xE0700004;      // not a context of this library, or closed
constexpr uint32_t kErrUnsupportedVersion = 0xE0700005;  // version or record size of the initialiser
constexpr uint32_t kErrGostEngine = 0xE0700006;          // the GOST engine cannot be loaded
constexpr uint32_t kErrNoMoreErrorLines = 0xE0700007;    // OSTL_GetErrorLineEx: the stack is empty
constexpr uint32_t kErrUnknownMemory = 0xE0700008;       // OSTL_FreeMem: not memory of this library
constexpr uint32_t kErrInternal = 0xE0700009;            // a crypto primitive failed unexpectedly

// Stores and profiles.
constexpr uint32_t kErrKeyStoreNotFound = 0xE0700010;
constexpr uint32_t kErrKeyStoreNoKey = 0xE0700011;        // no private key, or more than one
constexpr uint32_t kErrKeyStoreKeyExposed = 0xE0700012;   // the key is readable by others than its owner
constexpr uint32_t kErrKeyStoreNoCertificate = 0xE0700013;  // no certificate of the private key
constexpr uint32_t kErrLocalStoreNotFound = 0xE0700014;
constexpr uint32_t kErrProfileNotFound = 0xE0700015;      // OSTL_Initialize: no profile of that name
constexpr uint32_t kErrProfileRegistry = 0xE0700016;      // the profile list cannot be read
constexpr uint32_t kErrBadLocation = 0xE0700017;          // a store location of an unknown form

// Files.
constexpr uint32_t kErrFileOpen = 0xE0700020;
constexpr uint32_t kErrFileRead = 0xE0700021;
constexpr uint32_t kErrOutputExists = 0xE0700022;
constexpr uint32_t kErrFileCreate = 0xE0700023;
constexpr uint32_t kErrFileWrite = 0xE0700024;
constexpr uint32_t kErrFileTooLarge = 0xE0700025;  // a result that does not fit a memory blob
constexpr uint32_t kErrInputChanged = 0xE0700026;  // the input file changed size while it was read

// Hashing.
constexpr uint32_t kErrUnknownHashAlgorithm = 0xE0700030;
constexpr uint32_t kErrHash = 0xE0700031;

// Certificates and encryption.
constexpr uint32_t kErrNoRecipients = 0xE0700040;
constexpr uint32_t kErrBadCertRecord = 0xE0700041;  // a record that names no live certificate of the context
constexpr uint32_t kErrCertNotForEncryption = 0xE0700042;  // key usage or key type rules it out
constexpr uint32_t kErrCertNotValid = 0xE0700043;  // expired, not yet valid, revoked or not trusted
constexpr uint32_t kErrEncrypt = 0xE0700044;
constexpr uint32_t kErrBadSearch = 0xE0700045;     // unknown selector, or a search without its text
constexpr uint32_t kErrNetworkStoreUnavailable = 0xE0700047;

// Decryption.
constexpr uint32_t kErrNotEnvelope = 0xE0700050;       // not CMS enveloped data
constexpr uint32_t kErrDamagedEnvelope = 0xE0700051;   // malformed encoding
constexpr uint32_t kErrTruncatedEnvelope = 0xE0700052;
constexpr uint32_t kErrNotRecipient = 0xE0700053;      // no recipient of the context's key
constexpr uint32_t kErrKeyDecrypt = 0xE0700054;        // the content key cannot be recovered
constexpr uint32_t kErrContentDecrypt = 0xE0700055;
constexpr uint32_t kErrNoContent = 0xE0700056;         // the envelope carries no encrypted content

// The network store (LDAP).
constexpr uint32_t kErrLdapTimeout = 0xE0700048;      // the directory did not answer in time
constexpr uint32_t kErrLdapBind = 0xE0700049;         // the directory refused the bind (credentials)
constexpr uint32_t kErrLdapSearch = 0xE070004A;       // the directory refused or failed the search
constexpr uint32_t kErrLdapCredentials = 0xE070004B;  // the bind password file cannot be used

// Signatures (CryptoErrNoSignature: the data are not CMS signed data, or
// carry no signer where one is needed).
constexpr uint32_t kErrDamagedSignature = 0xE0700060;    // signed data of malformed encoding
constexpr uint32_t kErrTruncatedSignature = 0xE0700061;
constexpr uint32_t kErrSignatureKind = 0xE0700062;       // attached where detached is wanted, or the reverse
constexpr uint32_t kErrSign = 0xE0700063;                // making the signature failed
constexpr uint32_t kErrSignatureInvalid = 0xE0700064;    // the signature value does not verify
constexpr uint32_t kErrDigestMismatch = 0xE0700065;      // the data differ from what was signed
constexpr uint32_t kErrSignerCertNotFound = 0xE0700066;  // neither in the signature nor in the stores
constexpr uint32_t kErrSignerCertRevoked = 0xE0700067;
constexpr uint32_t kErrSignerCertExpired = 0xE0700068;   // outside its validity period (or one of its issuers)
constexpr uint32_t kErrSignerCertUntrusted = 0xE0700069; // no chain to a trust anchor of the local store
constexpr uint32_t kErrSignerCertInvalid = 0xE070006A;   // key usage, or another fault of the chain
constexpr uint32_t kErrInvalidStream = 0xE070006B;       // not an open stream of this context
constexpr uint32_t kErrRemoveCount = 0xE070006C;         // removeCount differs from the number of signatures

// Control requests, CRL reloading and HTTP.
constexpr uint32_t kErrUnknownControl = 0xE07000A0;      // OSTL_Ctrl: a code the library does not know
constexpr uint32_t kErrCrlLoadingDisabled = 0xE07000A1;  // the context was opened with CRL loading off
constexpr uint32_t kErrCrlNotLoaded = 0xE07000A2;        // no distribution point gave a usable CRL
constexpr uint32_t kErrHttp = 0xE07000A3;                // an HTTP exchange failed (download or time-stamp query)
constexpr uint32_t kErrCrlInvalid = 0xE07000A4;          // not a CRL, or one of another issuer, or stale
constexpr uint32_t kErrCrlBadSignature = 0xE07000A5;     // the CRL's signature does not verify with its issuer's key
constexpr uint32_t kErrCrlIssuerUnknown = 0xE07000A6;    // the CRL's issuer is not a trusted CA of the local store
constexpr uint32_t kErrCrlStore = 0xE07000A7;            // the CRL cannot be written into the local store

// Time stamps (CryptoErrNoTimeStamp, 0xE0700106: the signer carries none).
constexpr uint32_t kErrTspRejected = 0xE0700100;        // the server did not grant the time stamp
constexpr uint32_t kErrTspBadReply = 0xE0700101;        // not a time-stamp reply, or a token that does not decode
constexpr uint32_t kErrTspImprintMismatch = 0xE0700102; // the token stamps other data than the signature value
constexpr uint32_t kErrTspNonceMismatch = 0xE0700103;   // the reply answers another request
constexpr uint32_t kErrTspCertUntrusted = 0xE0700104;   // the server's certificate is unknown, or its chain fails
constexpr uint32_t kErrTspCertPurpose = 0xE0700105;     // the server's certificate is not for time stamping
constexpr uint32_t kErrTspSignatureInvalid = 0xE0700107; // the token's signature does not verify
constexpr uint32_t kErrNoSuchSigner = 0xE0700108;       // no signature of that index
constexpr uint32_t kErrAlreadyStamped = 0xE0700109;     // the signature carries a time stamp already

// The text of a code (null for a code the library does not have).
const char* CodeText(uint32_t code);

}  // namespace ostrel1
