// The texts of the library's result codes; see codes.h.
#include "ostrel1/codes.h"

namespace ostrel1 {
namespace {

struct CodeEntry {
  uint32_t code;
  const char* text;
};

// One line per code of codes.h and cryptolib/ostl_codes.h.
constexpr CodeEntry kCodes[] = {
    {0, "No error"},
    {CryptoCodeCtrlAccepted, "The control request was accepted"},
    {kErrInvalidParameter, "Invalid parameter"},
    {kErrOutOfMemory, "Not enough memory"},
    {kErrInvalidContext, "Invalid or closed crypto context"},
    {kErrUnsupportedVersion, "Unsupported version or size of the initialisation record"},
    {kErrGostEngine, "The GOST engine cannot be loaded"},
    {kErrNoMoreErrorLines, "No more error lines"},
    {kErrUnknownMemory, "The memory was not handed out by the crypto library"},
    {kErrInternal, "Internal error of a cryptographic primitive"},
    {kErrKeyStoreNotFound, "Key store not found"},
    {kErrKeyStoreNoKey, "The key store does not hold exactly one private key"},
    {kErrKeyStoreKeyExposed, "The private key of the key store is accessible to others than its owner"},
    {kErrKeyStoreNoCertificate, "The key store holds no certificate of its private key"},
    {kErrLocalStoreNotFound, "Local certificate store not found"},
    {kErrProfileNotFound, "Crypto profile not found"},
    {kErrProfileRegistry, "The crypto profiles cannot be read from the registry"},
    {kErrBadLocation, "Invalid store location"},
    {CryptoErrNoSignature, "The data carry no signature"},
    {kErrFileOpen, "Cannot open the file"},
    {kErrFileRead, "Cannot read the file"},
    {kErrOutputExists, "The output file already exists"},
    {kErrFileCreate, "Cannot create the output file"},
    {kErrFileWrite, "Cannot write the output file"},
    {kErrFileTooLarge, "The data are too large"},
    {kErrInputChanged, "The input file changed while it was read"},
    {kErrUnknownHashAlgorithm, "Unknown hash algorithm"},
    {kErrHash, "Hash calculation failed"},
    {kErrNoRecipients, "No recipient certificates given"},
    {kErrBadCertRecord, "The certificate record is not valid in this context"},
    {kErrCertNotForEncryption, "The certificate cannot be used for encryption"},
    {kErrCertNotValid, "The certificate is not valid"},
    {kErrEncrypt, "Encryption failed"},
    {kErrBadSearch, "Invalid certificate search parameters"},
    {CryptoErrCertNotFound, "Certificate not found"},
    {kErrNetworkStoreUnavailable, "The network certificate store (LDAP) is not available"},
    {kErrNotEnvelope, "The data are not encrypted (CMS enveloped) data"},
    {kErrDamagedEnvelope, "The encrypted data are damaged"},
    {kErrTruncatedEnvelope, "The encrypted data are truncated"},
    {kErrNotRecipient, "The data are not encrypted for the key of this crypto profile"},
    {kErrKeyDecrypt, "The content encryption key cannot be decrypted"},
    {kErrContentDecrypt, "Decryption of the content failed"},
    {kErrNoContent, "The encrypted data carry no content"},
    {kErrDamagedSignature, "The signed data are damaged"},
    {kErrTruncatedSignature, "The signed data are truncated"},
    {kErrSignatureKind, "The signature is attached where a detached one is expected, or the reverse"},
    {kErrSign, "Signing failed"},
    {kErrSignatureInvalid, "The signature is not valid"},
    {kErrDigestMismatch, "The signed data have been changed: the message digest differs"},
    {kErrSignerCertNotFound, "The signer's certificate was not found"},
    {kErrSignerCertRevoked, "The signer's certificate is revoked"},
    {kErrSignerCertExpired, "The signer's certificate (or a certificate of its chain) has expired or is not yet valid"},
    {kErrSignerCertUntrusted, "The signer's certificate does not chain to a trusted root of the local store"},
    {kErrSignerCertInvalid, "The signer's certificate is not valid for signing"},
    {kErrInvalidStream, "Invalid or finished stream"},
    {kErrRemoveCount, "The number of signatures to remove differs from the number of signatures"},
    {CryptoErrNoTimeStamp, "The signature carries no time stamp"},
    {kErrTspRejected, "The time-stamp server did not grant the time stamp"},
    {kErrTspBadReply, "The time-stamp server's reply or the time-stamp token is damaged"},
    {kErrTspImprintMismatch, "The time stamp does not belong to the signature"},
    {kErrTspNonceMismatch, "The time-stamp reply does not answer the request (nonce)"},
    {kErrTspCertUntrusted, "The time-stamp server's certificate is not trusted"},
    {kErrTspCertPurpose, "The time-stamp server's certificate is not for time stamping"},
    {kErrTspSignatureInvalid, "The signature of the time-stamp token is not valid"},
    {kErrNoSuchSigner, "There is no signature of that number"},
    {kErrAlreadyStamped, "The signature carries a time stamp already"},
    {kErrLdapTimeout, "The network certificate store (LDAP) did not answer in time"},
    {kErrLdapBind, "The network certificate store (LDAP) refused the login"},
    {kErrLdapSearch, "The search in the network certificate store (LDAP) failed"},
    {kErrLdapCredentials, "The password file of the network certificate store (LDAP) cannot be used"},
    {kErrUnknownControl, "Unknown control request"},
    {kErrCrlLoadingDisabled, "CRL loading is disabled for this crypto context"},
    {kErrCrlNotLoaded, "No CRL could be loaded from the distribution points"},
    {kErrHttp, "HTTP exchange failed"},
    {kErrCrlInvalid, "The CRL is not valid"},
    {kErrCrlBadSignature, "The signature of the CRL is not valid"},
    {kErrCrlIssuerUnknown, "The issuer of the CRL is not a trusted certificate of the local store"},
    {kErrCrlStore, "The CRL cannot be stored in the local store"},
};

}  // namespace

// A linear search of kCodes in table order. It returns the first entry whose code matches, and
// null for a code that has no entry, so callers must handle a missing text.
const char* CodeText(uint32_t code) {
  for (const CodeEntry& entry : kCodes) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

}  // namespace ostrel1
