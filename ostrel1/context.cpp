// Crypto contexts; OSTL_InitializeEx and OSTL_Uninitialize. See context.h.
#include "ostrel1/context.h"

#include <mutex>
#include <unordered_set>

#include "ostrel1/codes.h"
#include "ostrel1/ldap.h"
#include "platform/registry.h"

namespace ostrel1 {
namespace {

// Guards g_contexts: LookupContext, OpenContext and CloseContext each take it around their reads
// and writes of the set.
std::mutex g_contextsMutex;
// The open contexts. A handle is dereferenced only after it is found here, so a closed or unknown
// pointer yields null from LookupContext and kErrInvalidContext from the caller.
std::unordered_set<CryptoContextState*> g_contexts;

}  // namespace

// Compares the pointer value alone, without reading through it; null is refused before the lock is
// taken.
CryptoContextState* LookupContext(CryptoContext context) {
  if (context == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_contextsMutex);
  return g_contexts.count(context) != 0 ? context : nullptr;
}

// Any early return destroys `state` through its unique_ptr, so a failed open leaves nothing
// registered and `context` untouched; only after both stores load and the network location parses
// is the state released into the set.
uint32_t OpenContext(const ContextOptions& options, CryptoContext& context, Errors& errors) {
  if (const uint32_t rc = LoadGost(errors)) return rc;
  // The library renders texts in the ANSI code page of the machine's
  // settings, as the programs calling it do. Unreadable settings leave the
  // defaults (1251 and 866).
  platform::LoadCodePagesFromRegistry();
  auto state = std::make_unique<CryptoContextState>();
  state->options = options;
  std::string keyFolder;
  std::string localFolder;
  if (const uint32_t rc = ResolveLocation(options.keyStore.c_str(), keyFolder, errors)) {
    return OSTL_FAIL(errors, rc, "key store \"%s\"", options.keyStore.c_str());
  }
  if (const uint32_t rc = LoadKeyStore(keyFolder, state->keyStore, errors)) return rc;
  if (const uint32_t rc = ResolveLocation(options.localStore.c_str(), localFolder, errors)) {
    return OSTL_FAIL(errors, rc, "local store \"%s\"", options.localStore.c_str());
  }
  if (const uint32_t rc = state->localStore.Open(localFolder, errors)) return rc;
  // Asked for a network store but given no location: the context is still opened, and its searches
  // use the local store alone.
  state->networkStoreMissing = options.useNetworkStore && options.networkStore.empty();
  if (options.useNetworkStore && !options.networkStore.empty()) {
    LdapLocation location;
    // The parsed location is not kept; this only refuses a malformed location before the context
    // opens.
    if (const uint32_t rc = ParseLdapLocation(options.networkStore, location, errors)) return rc;
  }
  // The lock covers only the insertion and the hand-out, not the store loading above.
  std::lock_guard<std::mutex> lock(g_contextsMutex);
  CryptoContextState* raw = state.release();
  g_contexts.insert(raw);
  context = raw;
  return 0;
}

// Erased under the lock before the delete, so any lookup made after the erase returns null instead
// of the freed state.
void CloseContext(CryptoContextState* state) {
  {
    std::lock_guard<std::mutex> lock(g_contextsMutex);
    g_contexts.erase(state);
  }
  delete state;
}

}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_InitializeEx(uint32_t version, const CryptoInitParams* params, CryptoContext* context) {
  Errors errors;
  if (params == nullptr || context == nullptr) {
    return Finish(nullptr, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null record or context address"));
  }
  // Both the version and the record size must match exactly; either mismatch gives
  // kErrUnsupportedVersion.
  if (version != kInitExVersion) {
    return Finish(nullptr, errors, OSTL_FAIL(errors, kErrUnsupportedVersion, "version %u", version));
  }
  if (params->size != sizeof(CryptoInitParams)) {
    return Finish(nullptr, errors,
                  OSTL_FAIL(errors, kErrUnsupportedVersion, "record size %llu",
                            static_cast<unsigned long long>(params->size)));
  }
  if (params->keyStore == nullptr || params->localStore == nullptr) {
    return Finish(nullptr, errors, OSTL_FAIL(errors, kErrInvalidParameter, "key store or local store missing"));
  }
  ContextOptions options;
  options.flags = params->flags;
  options.keyStore = params->keyStore;
  options.localStore = params->localStore;
  // The network store is on unless kInitExFlagNoNetworkStore is set; AIA fetching is off unless
  // kInitExFlagUseAia is set.
  options.useNetworkStore = (params->flags & kInitExFlagNoNetworkStore) == 0;
  options.useAia = (params->flags & kInitExFlagUseAia) != 0;
  // With the network store off, a given location is ignored and networkStore stays empty, so
  // OpenContext does not flag it as missing.
  if (options.useNetworkStore && params->networkStore != nullptr) options.networkStore = params->networkStore;
  CryptoContext opened = nullptr;
  const uint32_t rc = OpenContext(options, opened, errors);
  if (rc == 0) *context = opened;
  return Finish(nullptr, errors, rc);
}

OSTL_EXPORT uint32_t OSTL_Uninitialize(CryptoContext context) {
  Errors errors;
  CryptoContextState* state = LookupContext(context);
  // A null or unknown handle has no stack of its own, so the failure goes to the context-less
  // stack only.
  if (state == nullptr) return Finish(nullptr, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "Uninitialize"));
  CloseContext(state);
  return 0;
}

namespace ostrel1 {

uint32_t Finish(CryptoContext context, Errors& errors, uint32_t code) {
  if (code == 0) {
    // The context's lines tell of its last call only: an earlier failure's
    // lines must not pass for this call's.
    if (CryptoContextState* state = LookupContext(context)) state->errors.clear();
    return 0;
  }
  // Guarantees a failed call leaves at least one line: the code with empty data.
  if (errors.empty()) OSTL_FAIL(errors, code, "%s", "");
  // Replaces, not appends to, the context's lines with this call's.
  if (CryptoContextState* state = LookupContext(context)) state->errors = errors.lines();
  PublishGlobalLines(errors.lines());
  return code;
}

}  // namespace ostrel1

OSTL_EXPORT uint32_t OSTL_GetErrorLineEx(CryptoContext context, DataBlob* error, DataBlob* file, uint32_t* line,
                                         DataBlob* data) {
  ErrorLineText entry;
  if (context == nullptr) {
    // Null context reads the context-less stack; each call consumes one line, newest first, until
    // kErrNoMoreErrorLines.
    if (!PopGlobalLine(entry)) return kErrNoMoreErrorLines;
  } else {
    CryptoContextState* state = LookupContext(context);
    if (state == nullptr) return kErrInvalidContext;
    if (state->errors.empty()) return kErrNoMoreErrorLines;
    entry = std::move(state->errors.front());
    state->errors.pop_front();
  }
  DataBlob* blobs[] = {error, file, data};
  const std::string* texts[] = {&entry.error, &entry.file, &entry.data};
  // All wanted copies are made before any blob is written, so on out-of-memory the earlier copies
  // are freed and no caller blob changes.
  char* copies[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    if (blobs[i] == nullptr) continue;
    copies[i] = AllocText(*texts[i]);
    if (copies[i] == nullptr) {
      for (int j = 0; j < i; ++j) FreeTracked(copies[j]);
      return kErrOutOfMemory;
    }
  }
  // Null blob addresses are skipped: a caller may ask for any subset of error, file and data.
  for (int i = 0; i < 3; ++i) {
    if (blobs[i] == nullptr) continue;
    blobs[i]->length = static_cast<uint32_t>(texts[i]->size());
    blobs[i]->data = reinterpret_cast<uint8_t*>(copies[i]);
  }
  // The line number is written whenever its address is given, independent of the blobs.
  if (line != nullptr) *line = entry.line;
  return 0;
}
