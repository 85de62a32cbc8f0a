// The network certificate store: certificate searches in an LDAP directory
// through OpenLDAP's client library.
//
// Location forms (the network store text of a context):
//   ldap://host[:port]/<base DN>[?attributes?scope?filter?extensions]
//   ldaps://...                    the same over TLS (the server's
//                                  certificate is verified)
//   host[:port]                    ldap://, with the directory's naming
//                                  contexts as bases
// Without a base DN the naming contexts of the directory's root entry are
// searched. The scope defaults to the whole subtree; a filter in the URL is
// combined with the library's own ("and"). Extensions:
//   bindname=<DN>       a simple bind as this DN, with
//   x-bindpwfile=<path> the file holding its password (first line); it must
//                       be a regular file that nobody but its owner may read
//                       or write
//   x-timeout=<seconds> bounds connecting and each search (1..120; 15)
// Without bindname the directory is read anonymously. A critical extension
// ("!name=...") the library does not know is refused. Credentials are never
// shown: error lines name the location as scheme://host:port/base only.
//
// Searches: every search asks for entries holding a userCertificate and
// builds its filter here, each value escaped (RFC 4515: '*', '(', ')', '\'
// and NUL), never from raw caller text. The directory only preselects: every
// certificate returned is matched again against the request by its own
// subject, so what an entry's attributes claim does not decide.
//   kExactSubject, kSubjectIgnoringCase   the subject text as the library
//                  renders it (names.h), exactly or ignoring case
//   kPattern       the chooser's filter: "TAG=pattern" (TAG one of the
//                  subject tags, '*' any run of characters) matched against
//                  the certificate's attributes of that tag; "*=*" or "*":
//                  every certificate; anything else a pattern of the whole
//                  subject
//   kAll           every certificate
// Nothing found is no failure (empty result). At most kMaxLdapEntries
// entries are read per search.
//
// Failures: kErrBadLocation (ParseLdapLocation), kErrNetworkStoreUnavailable
// (no connection), kErrLdapTimeout, kErrLdapBind, kErrLdapSearch,
// kErrLdapCredentials (the password file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel1/errors.h"
#include "ostrel1/ossl.h"

namespace ostrel1 {

constexpr int kMaxLdapEntries = 1000;

struct LdapLocation {
  std::string server;        // scheme://host:port, for ldap_initialize
  std::string base;          // empty: the naming contexts
  int scope = 2;             // LDAP_SCOPE_SUBTREE unless the URL names another
  std::string filter;        // the URL's own filter, or empty
  std::string bindDn;        // empty: anonymous
  std::string passwordFile;
  int timeout = 15;          // seconds
  std::string shown;         // scheme://host:port/base, for error lines
};

uint32_t ParseLdapLocation(const std::string& text, LdapLocation& location, Errors& errors);

enum class LdapMatch { kExactSubject, kSubjectIgnoringCase, kPattern, kAll };

// The certificates of the directory at `location` that match; empty when
// none does.
uint32_t SearchLdap(const std::string& location, LdapMatch match, const std::string& text,
                    std::vector<X509Ptr>& certs, Errors& errors);

}  // namespace ostrel1
