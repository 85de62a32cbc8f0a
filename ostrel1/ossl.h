// OpenSSL for the library: owning pointers, the GOST engine, algorithms.
//
// LoadGost() loads Debian's GOST engine once per process and makes it the
// default for the algorithms it implements, so that GOST keys, certificates,
// digests and CMS work through the ordinary EVP, X509 and CMS calls. It fails
// with kErrGostEngine when the engine cannot be loaded; everything that needs
// OpenSSL calls it first (the initialisers do).
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <memory>

#include "ostrel1/errors.h"

namespace ostrel1 {

template <auto Free>
struct OsslDeleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, OsslDeleter<X509_CRL_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslDeleter<EVP_MD_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OsslDeleter<CMS_ContentInfo_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OsslDeleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OsslDeleter<X509_STORE_CTX_free>>;

// Bytes OpenSSL allocated for the caller (an i2d encoding), OPENSSL_free'd.
struct OpensslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using OpensslBytesPtr = std::unique_ptr<unsigned char, OpensslFree>;

inline X509Ptr ShareCert(X509* cert) {
  X509_up_ref(cert);
  return X509Ptr(cert);
}

uint32_t LoadGost(Errors& errors);

// Algorithms of the engine (null before LoadGost succeeded).
const EVP_MD* GostDigest(int nid);  // NID_id_GostR3411_2012_256 or _512
const EVP_CIPHER* GostContentCipher();  // GOST 28147-89 (CFB, CryptoPro key meshing)

// True for GOST R 34.10-2001 and -2012 keys.
bool IsGostKey(const EVP_PKEY* key);

}  // namespace ostrel1
