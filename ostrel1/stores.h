// Key stores and local certificate stores.
//
// A location names a folder, plainly or in one of the forms the profile list
// builds: "pse://signed/<path>", "pse://<path>", "file://<path>"; a '\'
// counts as a '/' ("pse://signed//home/u/ostrel\local.pse" is the folder
// /home/u/ostrel/local.pse). Any other "<scheme>://" is refused.
//
// A key store ("pse") folder holds exactly one unencrypted private key (PEM
// or DER, PKCS#8 or the traditional forms) and its certificate, beside any
// other certificates. The key file must be a regular file (not a symlink)
// that nobody but its owner may read or write. Failures: kErrKeyStoreNotFound,
// kErrKeyStoreNoKey, kErrKeyStoreKeyExposed, kErrKeyStoreNoCertificate.
//
// A local store folder holds certificates and CRLs (PEM, several to a file,
// or DER), read from its regular files in name order; a certificate found
// twice counts once, files of other content are passed over. Its trust
// anchors are its self-signed CA certificates. Refresh() reads the folder
// again when its files changed since the last reading. Failure:
// kErrLocalStoreNotFound.
//
// Of several CRLs of one issuer (its name and key identifier) the store uses
// the newest: the highest CRL number, else the latest thisUpdate. StoreCrl
// writes a CRL into the folder as "crl-<issuer key id>-<number>.crl" (a new
// file, committed whole; the key id is 16 hexadecimal digits of the SHA-1 of
// the issuer's public key), removes the older files of that form for the same
// issuer, and reads the store again. Failure: kErrCrlStore.
//
// VerifyChain tells whether a certificate (a recipient, a signer, a CRL's
// or a time stamp's issuer) is valid now, chains to a trust anchor of the
// store and is not revoked by the store's CRL of its issuer (the newest, as
// above): 0, else kErrCertNotValid with OpenSSL's reason, which `reason`
// receives too (X509_V_OK when the chain holds). `extra` (the certificates
// that came with a signature) serve as intermediates only: a trust anchor is
// always a certificate of the store. `chain` receives the chain from the
// certificate to its anchor when it holds.
//
// CheckRecipient tells whether a certificate may receive encrypted data now:
// its key is RSA, EC or GOST, its key usage (when restricted) includes key
// or data encipherment or key agreement, and it is valid now, chains to a
// trust anchor of the local store and is not revoked by a CRL of the store
// (a CA without a CRL in the store, or with an outdated one, does not fail
// the check). Failures: kErrCertNotForEncryption, kErrCertNotValid.
//
// Import adds a certificate that came with a signature to the store folder
// as "<SHA-1>.cer"; a self-signed certificate is never imported, so that
// nothing from a signed file can ever become a trust anchor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel1/errors.h"
#include "ostrel1/ossl.h"

namespace ostrel1 {

uint32_t ResolveLocation(const char* location, std::string& folder, Errors& errors);

struct KeyStore {
  std::string folder;
  EvpPkeyPtr key;
  X509Ptr cert;
};

uint32_t LoadKeyStore(const std::string& folder, KeyStore& store, Errors& errors);

// Of two CRLs of one issuer: > 0 when `a` is newer than `b` (a higher CRL
// number; without numbers on both, a later thisUpdate), 0 when neither is.
int CompareCrlAge(const X509_CRL* a, const X509_CRL* b);

struct FileEntry;

struct StoredCert {
  X509Ptr cert;
  bool anchor = false;
};

class LocalStore {
 public:
  LocalStore() = default;
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;
  ~LocalStore();

  uint32_t Open(const std::string& folder, Errors& errors);
  uint32_t Refresh(Errors& errors);

  const std::string& Folder() const { return folder_; }
  const std::vector<StoredCert>& Certs() const { return certs_; }
  size_t CrlCount() const { return crls_.size(); }

  uint32_t CheckRecipient(X509* cert, Errors& errors) const;
  uint32_t VerifyChain(X509* cert, STACK_OF(X509)* extra, Errors& errors, std::vector<X509Ptr>* chain = nullptr,
                       int* reason = nullptr) const;

  // The CRL the store uses for certificates of `issuer`, or null.
  X509_CRL* CrlOf(X509* issuer) const;
  uint32_t StoreCrl(X509_CRL* crl, X509* issuer, Errors& errors);

  // Whether the store holds a certificate equal to `cert`.
  bool Contains(const X509* cert) const;
  uint32_t Import(X509* cert, Errors& errors);

 private:
  uint32_t Load(const std::vector<FileEntry>& files, const std::string& snapshot, Errors& errors);

  std::string folder_;
  std::string snapshot_;  // names, sizes and times of the files last read
  std::vector<StoredCert> certs_;
  std::vector<X509CrlPtr> crls_;
  X509StorePtr trust_;                // anchors and CRLs
  STACK_OF(X509)* untrusted_ = nullptr;  // the other certificates, for chain building
};

}  // namespace ostrel1
