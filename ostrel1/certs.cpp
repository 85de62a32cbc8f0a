// Certificate searches; see certs.h.
#include "ostrel1/certs.h"

#include <atomic>
#include <cstring>

#include "ostrel1/codes.h"
#include "ostrel1/ldap.h"
#include "ostrel1/names.h"

namespace ostrel1 {
namespace {

// Marks the reserved bytes of the library's records.
constexpr char kRecordMagic[8] = {'O', 'S', 'T', 'L', 'C', 'E', 'R', 'T'};

// Identities come from one process-wide counter starting at 1. An id issued in one context
// therefore never appears in another context's liveRecords, and CertOfRecord rejects the other
// context's records.
std::atomic<uint64_t> g_nextRecordId{1};

// Any of these flag bits limits a search to the network store; see the selector and flag rules in
// certs.h.
constexpr uint32_t kNetworkOnlyBits = 0xE00;

enum class Match { kExact, kIgnoreCase, kAll };

// The text is stored in `data`, which owns it, and the returned pointer refers to that stored
// copy.
const char* Keep(FindResultData& data, std::string text) {
  data.texts.push_back(std::move(text));
  return data.texts.back().c_str();
}

// What a search found, and why candidates were passed over.
struct Found {
  // The pointers here are not owned: they point into the local store or into the caller's `owned`
  // vector.
  std::vector<X509*> certs;
  // Every subject match is counted, including rejected ones. This lets FindCert tell "nothing
  // matched" apart from "matched but unusable".
  size_t matched = 0;
  Errors rejected;
};

// A candidate that matched the request: kept, or passed over when a
// recipient is wanted and it cannot be one.
void Consider(CryptoContextState* state, bool recipients, X509* cert, Found& found) {
  ++found.matched;
  // With a recipient wanted, a certificate failing CheckRecipient is skipped, and the reason is
  // recorded in found.rejected rather than returned.
  if (recipients && state->localStore.CheckRecipient(cert, found.rejected) != 0) return;
  found.certs.push_back(cert);
}

uint32_t SearchLocal(CryptoContextState* state, const FindCertParams& params, Match match, Found& found,
                     Errors& errors) {
  // The store is refreshed before its list is walked, so the search sees the folder's current
  // contents. A null text is compared as an empty string. kAll skips subject comparison entirely.
  if (const uint32_t rc = state->localStore.Refresh(errors)) return rc;
  const bool recipients = (params.flags & kFindFlagAnyKeyUsage) == 0;
  const std::string text = params.text != nullptr ? params.text : "";
  for (const StoredCert& stored : state->localStore.Certs()) {
    X509* cert = stored.cert.get();
    if (match != Match::kAll) {
      const std::string subject = RenderName(X509_get_subject_name(cert));
      const bool equal = match == Match::kExact ? subject == text : EqualsIgnoringCase(subject, text);
      if (!equal) continue;
    }
    Consider(state, recipients, cert, found);
  }
  return 0;
}

// The network store's certificates for the request; `owned` keeps them. A
// certificate from the directory is a recipient only after the local
// store's checks (chain to a trust anchor of the store, revocation).
uint32_t SearchNetwork(CryptoContextState* state, const FindCertParams& params, Match match,
                       std::vector<X509Ptr>& owned, Found& found, Errors& errors) {
  const std::string text = params.text != nullptr ? params.text : "";
  // Subject selectors keep their match kind. For kAll with a text, the probe treats the text as an
  // exact subject, and the list treats it as a pattern. kAll without a text asks for everything.
  LdapMatch ldapMatch = LdapMatch::kAll;
  if (match == Match::kExact) ldapMatch = LdapMatch::kExactSubject;
  if (match == Match::kIgnoreCase) ldapMatch = LdapMatch::kSubjectIgnoringCase;
  if (match == Match::kAll && !text.empty()) {
    ldapMatch = params.selector == kFindSelectLdapProbe ? LdapMatch::kExactSubject : LdapMatch::kPattern;
  }
  // The local store is refreshed here too, because Consider checks directory certificates against
  // it.
  if (const uint32_t rc = state->localStore.Refresh(errors)) return rc;
  if (const uint32_t rc = SearchLdap(state->options.networkStore, ldapMatch, text, owned, errors)) return rc;
  const bool recipients = (params.flags & kFindFlagAnyKeyUsage) == 0;
  for (const X509Ptr& cert : owned) Consider(state, recipients, cert.get(), found);
  return 0;
}

uint32_t FindCert(CryptoContextState* state, const FindCertParams& params, FindCertResult& result, Errors& errors) {
  // Each known selector maps to a match kind; any other value fails before anything is read.
  Match match;
  switch (params.selector) {
    case kFindSelectBySubject:
      match = Match::kExact;
      break;
    case kFindSelectSubjectList:
      match = Match::kIgnoreCase;
      break;
    case kFindSelectList:
    case kFindSelectLdapProbe:
      match = Match::kAll;
      break;
    default:
      return OSTL_FAIL(errors, kErrBadSearch, "selector 0x%X", params.selector);
  }
  if (match != Match::kAll && (params.text == nullptr || *params.text == '\0')) {
    return OSTL_FAIL(errors, kErrBadSearch, "selector 0x%X without a subject", params.selector);
  }
  // The probe selector always means the network store alone, whatever the flags.
  const bool networkOnly = (params.flags & kNetworkOnlyBits) != 0 || params.selector == kFindSelectLdapProbe;
  const bool hasNetwork = state->options.useNetworkStore && !state->options.networkStore.empty();
  if (networkOnly && !hasNetwork) {
    return OSTL_FAIL(errors, kErrNetworkStoreUnavailable, "%s",
                     state->networkStoreMissing ? "the context was opened without a network store location"
                                                : "the context does not use a network store");
  }
  Found found;
  std::vector<X509Ptr> fromNetwork;
  // The local store is searched first unless the request is network-only. The directory is then
  // asked only when that left no usable certificate. For example, with kFindFlagNetworkStore and a
  // local match that failed CheckRecipient, the network is still searched.
  if (!networkOnly) {
    if (const uint32_t rc = SearchLocal(state, params, match, found, errors)) return rc;
  }
  // The directory is asked when the local store has nothing usable.
  const bool networkAllowed = networkOnly || (params.flags & kFindFlagNetworkStore) != 0;
  if (found.certs.empty() && networkAllowed && hasNetwork) {
    if (const uint32_t rc = SearchNetwork(state, params, match, fromNetwork, found, errors)) {
      // The local candidates' rejection reasons are added after the network failure, so they are
      // not lost.
      errors.Append(found.rejected);
      return rc;
    }
  }
  // With text "CN=A" and two candidates both rejected, the result is "CN=A: 2 found, none usable
  // for encryption", preceded by each rejection. With no match and no text, only the store's name
  // is reported.
  if (found.certs.empty()) {
    const char* where = networkOnly ? "network store" : "local store";
    const std::string what = params.text != nullptr && *params.text != '\0' ? params.text : where;
    if (found.matched > 0) {
      errors.Append(found.rejected);  // why each candidate was passed over, under the result
      return OSTL_FAIL(errors, CryptoErrCertNotFound, "%s: %zu found, none usable for encryption", what.c_str(),
                       found.matched);
    }
    if (params.text == nullptr || *params.text == '\0') {
      return OSTL_FAIL(errors, CryptoErrCertNotFound, "%s: no certificate", where);
    }
    return OSTL_FAIL(errors, CryptoErrCertNotFound, "%s", what.c_str());
  }

  auto data = std::make_unique<FindResultData>();
  // All records exist before FillRecord runs, and each call fills one slot by index.
  data->records.resize(found.certs.size());  // value-initialised: every reserved byte zero
  for (size_t i = 0; i < found.certs.size(); ++i) FillRecord(*data, i, found.certs[i]);
  // Each id maps to the certificate held by the result's own shared copy. The entry stays valid
  // until OSTL_FreeFindResult erases it.
  for (size_t i = 0; i < found.certs.size(); ++i) state->liveRecords[data->ids[i]] = data->certs[i].get();
  result.count = static_cast<uint32_t>(found.certs.size());
  result.certs = data->records.data();
  // The result is keyed by the array pointer given to the caller. OSTL_FreeFindResult finds it by
  // that same pointer.
  state->findResults[result.certs] = std::move(data);
  return 0;
}

}  // namespace

void FillRecord(FindResultData& data, size_t index, X509* cert) {
  CertRecord& record = data.records[index];
  // fetch_add returns the previous value, so the first record gets 1. The id and the marker bytes
  // are copied into the reserved fields; CertOfRecord reads them back from any byte-for-byte copy.
  const uint64_t id = g_nextRecordId.fetch_add(1);
  std::memcpy(record.reserved0, &id, sizeof id);
  std::memcpy(record.reserved1, kRecordMagic, sizeof kRecordMagic);
  record.issuer = Keep(data, RenderName(X509_get_issuer_name(cert)));
  record.serial = Keep(data, SerialText(cert));
  record.subject = Keep(data, RenderName(X509_get_subject_name(cert)));
  record.keyUsage = KeyUsageByte(cert);
  record.extraText = Keep(data, ValidityText(cert));
  std::vector<const char*> oids;
  for (std::string& oid : CertificateOids(cert)) oids.push_back(Keep(data, std::move(oid)));
  record.oidCount = static_cast<uint32_t>(oids.size());
  data.oidLists.push_back(std::move(oids));
  // An empty OID list is published as a null pointer with a count of 0.
  record.oids = data.oidLists.back().empty() ? nullptr : data.oidLists.back().data();
  data.serials.push_back(SerialBytes(cert));
  record.serialLength = static_cast<uint32_t>(data.serials.back().size());
  record.serialBytes = data.serials.back().data();
  data.certs.push_back(ShareCert(cert));
  data.ids.push_back(id);
}

X509* CertOfRecord(CryptoContextState* state, const CertRecord& record) {
  // Records without the marker bytes are rejected before their id is read. Ids whose result was
  // released are no longer in liveRecords, so they also give null.
  if (std::memcmp(record.reserved1, kRecordMagic, sizeof kRecordMagic) != 0) return nullptr;
  uint64_t id = 0;
  std::memcpy(&id, record.reserved0, sizeof id);
  const auto it = state->liveRecords.find(id);
  return it != state->liveRecords.end() ? it->second : nullptr;
}

}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_FindCert(CryptoContext context, const FindCertParams* params, FindCertResult* result) {
  Errors errors;
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "FindCert"));
  if (params == nullptr || result == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null search record or result"));
  }
  *result = FindCertResult{};
  try {
    return Finish(context, errors, FindCert(state, *params, *result, errors));
  } catch (const std::bad_alloc&) {
    *result = FindCertResult{};
    return Finish(context, errors, OSTL_FAIL(errors, kErrOutOfMemory, "%s", "FindCert"));
  }
}

OSTL_EXPORT uint32_t OSTL_FreeFindResult(CryptoContext context, FindCertResult* result) {
  Errors errors;
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "FreeFindResult"));
  if (result == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null result"));
  // A result with no certificate array counts as already released: the call returns 0 and clears
  // the result again. Releasing the same result twice is therefore harmless, provided the first
  // call's cleared struct is the one passed.
  if (result->certs == nullptr) {
    *result = FindCertResult{};
    return 0;
  }
  const auto it = state->findResults.find(result->certs);
  if (it == state->findResults.end()) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "not a search result of this context"));
  }
  // Erasing the ids first makes every copy of these records stop resolving. Erasing the map entry
  // then releases the texts, OIDs, serials and shared certificates the records point to.
  for (const uint64_t id : it->second->ids) state->liveRecords.erase(id);
  state->findResults.erase(it);
  *result = FindCertResult{};
  return 0;
}
