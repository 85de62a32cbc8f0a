// Certificate searches: OSTL_FindCert and OSTL_FreeFindResult.
//
// Searches by selector:
//   kFindSelectBySubject (0x10000)      subject equal to the text, exactly
//   kFindSelectSubjectList (0x28084)    subject equal to the text, ignoring
//                                       the case of Latin and Cyrillic letters
//   kFindSelectList (0x84)              every certificate (the text, when
//                                       given, is an LDAP filter)
//   kFindSelectLdapProbe (0x4)          a probe of the network store
// Flags: without kFindFlagAnyKeyUsage a search looks for recipients and
// returns only certificates that pass LocalStore::CheckRecipient (key type
// and usage, valid now, chained to a trust anchor, not revoked). The bits
// 0xE00, and the probe, ask for the network store alone; with
// kFindFlagNetworkStore a search that finds nothing usable in the local store
// asks the network store too, when the context has one (ldap.h: the text of
// kFindSelectList is the chooser's filter there). Certificates from the
// directory pass the same local checks and are never trust anchors. A
// search of the local store reads the store folder again when it changed.
// The network store's failures (unreachable, timed out, refused) are the
// search's failure.
//
// Results: the records in the store's order. Each record carries, in its
// reserved bytes, the identity of its certificate within the context, so that
// a byte-for-byte copy of it names the same certificate (CertOfRecord) until
// the result is released. Nothing found: CryptoErrCertNotFound (the data of
// its error line say why candidates were passed over).
#pragma once

#include <openssl/x509.h>

#include "cryptolib/ostl_records.h"
#include "ostrel1/context.h"

namespace ostrel1 {

// Fills data.records[index] (sized beforehand) for `cert`, with a new
// identity, keeping its texts, OIDs, serial and certificate in `data`. The
// caller registers data.ids in the context's liveRecords while it lives.
void FillRecord(FindResultData& data, size_t index, X509* cert);

// The certificate a record (or a copy of it) names in `state`, null when it
// names none: a record of another context, of a released result, or not a
// record of the library at all.
X509* CertOfRecord(CryptoContextState* state, const CertRecord& record);

}  // namespace ostrel1
