// Crypto contexts: what a CryptoContext handle stands for.
//
// A context holds its key store (private key and certificate), its local
// store, its network store (the LDAP location, or none), its error stack and
// the certificate searches it handed out and that are not released yet.
// It also owns the verification and time-stamp check results it handed out
// and its open signing and verification streams, until they are released or
// the context closes.
// Handles are checked against the set of open contexts before use: a handle
// that is not an open context of this library is refused with
// kErrInvalidContext and never dereferenced.
//
// OpenContext loads both stores (and the code-page settings the texts are
// rendered in) and checks the form of the network store location; a failure
// leaves nothing open.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cryptolib/ostl_records.h"
#include "ostrel1/errors.h"
#include "ostrel1/ossl.h"
#include "ostrel1/stores.h"

namespace ostrel1 {

// One result of OSTL_FindCert: the records and everything they point to.
struct FindResultData {
  std::vector<CertRecord> records;
  std::vector<X509Ptr> certs;  // certs[i] is the certificate of records[i]
  std::vector<uint64_t> ids;   // ids[i] identifies records[i] and its copies
  std::deque<std::string> texts;
  std::deque<std::vector<const char*>> oidLists;
  std::deque<std::vector<uint8_t>> serials;
};

// One result of a verify call: the entries and the signers' records.
struct VerifyResultData {
  std::vector<VerifySignatureEntry> entries;
  FindResultData signers;
};

// Streams (signed_data.h) are deleted where their type is known.
void DeleteStream(CryptoStreamState* stream);
struct StreamDeleter {
  void operator()(CryptoStreamState* stream) const { DeleteStream(stream); }
};

struct ContextOptions {
  std::string keyStore;      // locations as the initialiser got them
  std::string localStore;
  std::string networkStore;  // empty: none
  bool useNetworkStore = false;
  uint32_t flags = 0;        // the initialiser's flags, as given
  std::string profileName;   // OSTL_Initialize only
  bool loadCrls = true;      // OSTL_Ctrl may reload CRLs (off: kInitFlagNotLoadCrl)
  bool useAia = false;       // issuers missing from the local store may be fetched (UseAIA)
};

}  // namespace ostrel1

struct CryptoContextState {
  ostrel1::ContextOptions options;
  ostrel1::KeyStore keyStore;
  ostrel1::LocalStore localStore;
  // Set when the context was asked to use a network store but got none: its
  // searches then go to the local store alone.
  bool networkStoreMissing = false;
  ostrel1::ErrorLines errors;
  std::map<const CertRecord*, std::unique_ptr<ostrel1::FindResultData>> findResults;
  std::unordered_map<uint64_t, X509*> liveRecords;  // record id -> certificate, owned by a find, verify or tsp result
  std::map<const VerifySignatureEntry*, std::unique_ptr<ostrel1::VerifyResultData>> verifyResults;
  // Time-stamp checks: the record of the server's certificate and what it points to.
  std::map<const CertRecord*, std::unique_ptr<ostrel1::FindResultData>> tspResults;
  std::map<const CryptoStreamState*, std::unique_ptr<CryptoStreamState, ostrel1::StreamDeleter>> streams;
};

namespace ostrel1 {

// The state of an open context; null for anything else.
CryptoContextState* LookupContext(CryptoContext context);

// Ends an exported call: a nonzero `code` publishes the call's lines on the
// stack of `context` (when it is a live context) and on the context-less
// stack; 0 empties the stack of `context`, so that it never shows an earlier
// call's lines. Returns `code`. (The release functions do not end here: a
// result released after a failure leaves the failure's lines to be read.)
uint32_t Finish(CryptoContext context, Errors& errors, uint32_t code);

uint32_t OpenContext(const ContextOptions& options, CryptoContext& context, Errors& errors);
void CloseContext(CryptoContextState* state);

}  // namespace ostrel1
