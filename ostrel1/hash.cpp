// OSTL_StrHashFile: the digest of a file, read in chunks.
//
// Algorithms by OID: "1.2.643.7.1.1.2.2" GOST R 34.11-2012 256-bit and
// "1.2.643.7.1.1.2.3" 512-bit, through the GOST engine; the digest bytes are
// those of the engine. Any other OID fails with kErrUnknownHashAlgorithm.
// The digest blob is tracked memory, released with OSTL_FreeMem; it stays
// empty after a failure.
#include <openssl/obj_mac.h>

#include <cstring>
#include <vector>

#include "ostrel1/codes.h"
#include "ostrel1/context.h"
#include "ostrel1/io.h"
#include "ostrel1/ossl.h"

namespace ostrel1 {
namespace {

struct HashAlgorithm {
  const char* oid;
  int nid;
};

constexpr HashAlgorithm kHashAlgorithms[] = {
    {"1.2.643.7.1.1.2.2", NID_id_GostR3411_2012_256},
    {"1.2.643.7.1.1.2.3", NID_id_GostR3411_2012_512},
};

uint32_t HashFile(const char* oid, const char* path, DataBlob& digest, Errors& errors) {
  const EVP_MD* md = nullptr;
  for (const HashAlgorithm& algorithm : kHashAlgorithms) {
    if (std::strcmp(oid, algorithm.oid) == 0) md = GostDigest(algorithm.nid);
  }
  if (md == nullptr) return OSTL_FAIL(errors, kErrUnknownHashAlgorithm, "OID %s", oid);
  Input input;
  if (const uint32_t rc = input.OpenFile(path, errors)) return rc;
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
    return OSTL_FAIL(errors, kErrHash, "OID %s: initialisation", oid);
  }
  std::vector<uint8_t> buffer(kChunkSize);
  for (;;) {
    size_t got = 0;
    if (const uint32_t rc = input.Read(buffer.data(), buffer.size(), got, errors)) return rc;
    if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) {
      return OSTL_FAIL(errors, kErrHash, "%s", path);
    }
    if (got < buffer.size()) break;
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), value, &length) != 1) return OSTL_FAIL(errors, kErrHash, "%s", path);
  auto* memory = static_cast<uint8_t*>(AllocTracked(length));
  if (memory == nullptr) return OSTL_FAIL(errors, kErrOutOfMemory, "%u bytes", length);
  std::memcpy(memory, value, length);
  digest.length = length;
  digest.data = memory;
  return 0;
}

}  // namespace
}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_StrHashFile(CryptoContext context, const char* oid, const char* path, DataBlob* digest) {
  Errors errors;
  if (LookupContext(context) == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "StrHashFile"));
  }
  if (oid == nullptr || path == nullptr || digest == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null OID, path or digest"));
  }
  *digest = DataBlob{};
  return Finish(context, errors, HashFile(oid, path, *digest, errors));
}
