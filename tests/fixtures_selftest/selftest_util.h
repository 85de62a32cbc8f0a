// Helpers shared by the fixtures' own tests.
#pragma once

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/ossl_ptr.h"

namespace fixtures_selftest {

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An X509_STORE made from the files of a local-store folder as they lie on
// disk: DER certificates (.cer) and DER CRLs (.crl), with CRL checks of the
// whole chain when the folder holds CRLs.
inline fixtures::X509StorePtr LoadStoreFolder(const std::filesystem::path& dir) {
  fixtures::X509StorePtr store(X509_STORE_new());
  bool crls = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto bytes = ReadBytes(entry.path());
    const unsigned char* p = bytes.data();
    if (entry.path().extension() == ".cer") {
      fixtures::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
      if (cert) X509_STORE_add_cert(store.get(), cert.get());
    } else if (entry.path().extension() == ".crl") {
      fixtures::X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
      if (crl) X509_STORE_add_crl(store.get(), crl.get());
      crls = crls || crl != nullptr;
    }
  }
  if (crls) X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  return store;
}

// X509_V_OK or the verification error of a certificate against a store.
inline int VerifyCert(X509_STORE* store, X509* cert, const std::vector<X509*>& untrusted = {}) {
  fixtures::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (X509* x : untrusted) sk_X509_push(chain, x);
  X509_STORE_CTX_init(ctx.get(), store, cert, chain);
  int ok = X509_verify_cert(ctx.get());
  int error = X509_STORE_CTX_get_error(ctx.get());
  sk_X509_free(chain);
  ERR_clear_error();
  return ok == 1 ? X509_V_OK : error;
}

}  // namespace fixtures_selftest
