// OpenSSL for the library; see ossl.h.
//
// The engine interface is deprecated in OpenSSL 3 but is the only way to the
// GOST implementation Debian ships for 3.0; it is confined to this file.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "ostrel1/ossl.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <mutex>

#include "ostrel1/codes.h"

namespace ostrel1 {
namespace {

std::mutex g_engineMutex;
ENGINE* g_engine = nullptr;  // functional reference, kept for the life of the process

}  // namespace

uint32_t LoadGost(Errors& errors) {
  std::lock_guard<std::mutex> lock(g_engineMutex);
  if (g_engine != nullptr) return 0;
  ENGINE* engine = ENGINE_by_id("gost");
  if (engine == nullptr) return OSTL_FAIL(errors, kErrGostEngine, "engine \"gost\" not found");
  if (ENGINE_init(engine) != 1) {
    ENGINE_free(engine);
    return OSTL_FAIL(errors, kErrGostEngine, "engine \"gost\" cannot be initialised");
  }
  ENGINE_free(engine);  // the functional reference of ENGINE_init remains
  if (ENGINE_set_default(engine, ENGINE_METHOD_ALL) != 1) {
    ENGINE_finish(engine);
    return OSTL_FAIL(errors, kErrGostEngine, "engine \"gost\" cannot be made the default");
  }
  g_engine = engine;
  return 0;
}

const EVP_MD* GostDigest(int nid) {
  std::lock_guard<std::mutex> lock(g_engineMutex);
  return g_engine != nullptr ? ENGINE_get_digest(g_engine, nid) : nullptr;
}

const EVP_CIPHER* GostContentCipher() {
  std::lock_guard<std::mutex> lock(g_engineMutex);
  return g_engine != nullptr ? ENGINE_get_cipher(g_engine, NID_id_Gost28147_89) : nullptr;
}

bool IsGostKey(const EVP_PKEY* key) {
  const int id = EVP_PKEY_get_base_id(key);
  return id == NID_id_GostR3410_2001 || id == NID_id_GostR3410_2012_256 || id == NID_id_GostR3410_2012_512;
}

}  // namespace ostrel1
