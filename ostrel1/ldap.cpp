// The network certificate store (LDAP); see ldap.h.
#include "ostrel1/ldap.h"

#include <fcntl.h>
#include <ldap.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "ostrel1/codes.h"
#include "ostrel1/names.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace ostrel1 {
namespace {

// Seconds allowed for connecting and for each search when the location has no x-timeout extension.
constexpr int kDefaultTimeout = 15;
// The largest x-timeout ParseLdapLocation accepts; the smallest is 1.
constexpr int kMaxTimeout = 120;
// A password file larger than this many bytes is refused before it is read, and at most this many
// bytes are ever read from it.
constexpr size_t kMaxPasswordFile = 4096;
// Caps how many naming contexts of the root entry become search bases, so that a directory listing
// many contexts cannot multiply the searches.
constexpr size_t kMaxNamingContexts = 8;

// The subject tags of names.h and the directory attribute of each (empty:
// none in the common schemas; such attributes are matched by the library
// alone).
struct TagAttribute {
  const char* tag;
  const char* attribute;
};
constexpr TagAttribute kTagAttributes[] = {
    {"CN", "cn"},        {"SN", "sn"},         {"GN", "givenName"}, {"C", "c"},     {"ST", "st"},
    {"L", "l"},          {"STREET", "street"}, {"O", "o"},          {"OU", "ou"},   {"T", "title"},
    {"OGRN", ""},        {"OGRNIP", ""},       {"SNILS", ""},       {"INN", ""},    {"DC", "dc"},
    {"EMAIL", "mail"},   {"UNSTRUCTUREDNAME", ""}, {"UNSTRUCTUREDADDRESS", ""},
};

// A presence assertion: every search sent includes it, so entries without a certificate are not
// returned.
constexpr const char* kHasCertificate = "(userCertificate=*)";

// Linear lookup, ignoring case, of a tag in kTagAttributes, so "cn" and "Cn" both find the "CN"
// entry; null for an unknown tag.
const TagAttribute* FindTag(std::string_view tag) {
  for (const TagAttribute& entry : kTagAttributes) {
    // The length test comes first because strncasecmp over tag.size() alone would let "C" match
    // the prefix of "CN".
    if (tag.size() == std::strlen(entry.tag) && strncasecmp(tag.data(), entry.tag, tag.size()) == 0) return &entry;
  }
  return nullptr;
}

// Whether `text` at `at` begins an attribute: a known tag and '='.
bool AttributeStartsAt(std::string_view text, size_t at) {
  // The text between `at` and the next '=' must be a whole known tag; `equals > at` rules out an
  // empty tag such as "=x".
  const size_t equals = text.find('=', at);
  return equals != std::string_view::npos && equals > at && FindTag(text.substr(at, equals - at)) != nullptr;
}

// The value of the first `tag` attribute of a subject text as the library
// renders it (values are not escaped: a value ends where ',' or '+' is
// followed by another attribute). False when there is none.
bool SubjectAttribute(std::string_view subject, std::string_view tag, std::string& value) {
  // Each pass takes one attribute, from `start` up to the next ',' or '+' that begins another
  // attribute; separators inside a value are skipped over.
  size_t start = 0;
  for (;;) {
    size_t end = start;
    for (;;) {
      end = subject.find_first_of(",+", end);
      // Example: in "CN=Smith, John,O=Acme" the comma before " John" is followed by " John,O",
      // which is no tag, so the search goes on; the comma before "O=Acme" ends the first
      // attribute, giving CN = "Smith, John".
      if (end == std::string_view::npos || AttributeStartsAt(subject, end + 1)) break;
      ++end;
    }
    const std::string_view attribute =
        subject.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t equals = attribute.find('=');
    if (equals != std::string_view::npos && attribute.substr(0, equals).size() == tag.size() &&
        strncasecmp(attribute.data(), tag.data(), tag.size()) == 0) {
      value = std::string(attribute.substr(equals + 1));
      return true;
    }
    // The last attribute has been checked and none had the tag.
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Converts text in the local code page to UTF-8, the encoding of LDAPv3 attribute values, by way
// of wide characters.
std::string Utf8(std::string_view ansi) { return platform::WideToUtf8(platform::AnsiToWide(ansi)); }

// An assertion value of a filter (RFC 4515): '*', '(', ')', '\' and NUL as
// "\2a", "\28", "\29", "\5c", "\00".
std::string EscapeFilterValue(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      // Each special byte becomes a backslash and two lower-case hex digits: '*' gives "\2a", '('
      // gives "\28".
      escaped += Format("\\%02x", static_cast<unsigned char>(c));
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// "(attribute=value)" for a pattern in which '*' is the wildcard: equality
// without one, presence for "*" alone, else a substring assertion of the
// escaped pieces.
std::string PatternFilter(const char* attribute, std::string_view pattern) {
  // Without a wildcard the pattern is an equality assertion, e.g. "Smith" gives "(cn=Smith)".
  if (pattern.find('*') == std::string_view::npos) {
    return Format("(%s=%s)", attribute, EscapeFilterValue(pattern).c_str());
  }
  std::string assertion;
  bool lastWasStar = false;
  size_t start = 0;
  for (;;) {
    const size_t star = pattern.find('*', start);
    const std::string_view piece = pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start);
    assertion += EscapeFilterValue(piece);
    if (star == std::string_view::npos) break;
    // lastWasStar stays true after the first '*', so only an empty piece after a star is skipped:
    // "a**b" gives pieces "a", "", "b" and the assertion "a*b", while a leading "*a" still keeps
    // its star as "*a".
    if (!(lastWasStar && piece.empty())) assertion += '*';  // "**" is one wildcard
    lastWasStar = true;
    start = star + 1;
  }
  return Format("(%s=%s)", attribute, assertion.c_str());
}

// A search: the directory's filter and the library's own test of each
// certificate.
struct Request {
  std::string filter;
  std::function<bool(X509*)> accepts;
};

// Builds the directory filter (a preselection only) and the local test that decides; the caller
// adds the location's filter and the presence assertion is already part of each filter built here.
uint32_t MakeRequest(LdapMatch match, const std::string& text, Request& request, Errors& errors) {
  switch (match) {
    case LdapMatch::kExactSubject:
    case LdapMatch::kSubjectIgnoringCase: {
      std::string cn;
      // Only the CN narrows the directory search; without a CN every certificate entry is fetched
      // and the full subject comparison below decides.
      if (SubjectAttribute(text, "CN", cn)) {
        request.filter = Format("(&(cn=%s)%s)", EscapeFilterValue(Utf8(cn)).c_str(), kHasCertificate);
      } else {
        request.filter = kHasCertificate;
      }
      const bool exact = match == LdapMatch::kExactSubject;
      // The subject is rendered again from each certificate, so a directory entry whose cn matches
      // but whose certificate subject differs is dropped.
      request.accepts = [text, exact](X509* cert) {
        const std::string subject = RenderName(X509_get_subject_name(cert));
        return exact ? subject == text : EqualsIgnoringCase(subject, text);
      };
      return 0;
    }
    case LdapMatch::kAll:
      request.filter = kHasCertificate;
      request.accepts = [](X509*) { return true; };
      return 0;
    case LdapMatch::kPattern:
      break;
  }
  // "*" and "*=*" select every certificate, the same as kAll.
  if (text == "*" || text == "*=*") {
    request.filter = kHasCertificate;
    request.accepts = [](X509*) { return true; };
    return 0;
  }
  const size_t equals = text.find('=');
  const TagAttribute* tag = equals != std::string::npos ? FindTag(std::string_view(text).substr(0, equals)) : nullptr;
  // Text with no '=' or an unknown tag is taken as a pattern of the whole rendered subject, so
  // only the local test can apply it.
  if (tag == nullptr) {
    // A pattern of the whole subject: no directory attribute holds it.
    request.filter = kHasCertificate;
    request.accepts = [text](X509* cert) {
      return MatchesPatternIgnoringCase(RenderName(X509_get_subject_name(cert)), text);
    };
    return 0;
  }
  const std::string pattern = text.substr(equals + 1);
  // "CN=" with nothing after the '=' is refused instead of being read as an empty equality.
  if (pattern.empty()) return OSTL_FAIL(errors, kErrBadSearch, "%s: no pattern", text.c_str());
  // Tags such as INN or SNILS have no directory attribute, so the directory returns all
  // certificate entries and the local test alone filters them.
  if (*tag->attribute != '\0') {
    request.filter = Format("(&%s%s)", PatternFilter(tag->attribute, Utf8(pattern)).c_str(), kHasCertificate);
  } else {
    request.filter = kHasCertificate;
  }
  // The tag is kept in kTagAttributes' own spelling, whatever case the caller used, for comparison
  // with the tags NameAttributes yields.
  const std::string tagText = tag->tag;
  request.accepts = [tagText, pattern](X509* cert) {
    for (const auto& [attributeTag, value] : NameAttributes(X509_get_subject_name(cert))) {
      if (attributeTag == tagText && MatchesPatternIgnoringCase(value, pattern)) return true;
    }
    return false;
  };
  return 0;
}

// The password: the first line of a file only its owner may read or write.
uint32_t ReadPassword(const LdapLocation& location, std::string& password, Errors& errors) {
  password.clear();
  const char* path = location.passwordFile.c_str();
  // O_NOFOLLOW refuses a symbolic link as the last path component; O_NONBLOCK keeps the open of a
  // FIFO from waiting for a writer, and the regular-file check below then refuses it.
  platform::unique_fd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return OSTL_FAIL(errors, kErrLdapCredentials, "%s: %s", path, std::strerror(errno));
  struct stat info {};
  uint32_t rc = 0;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    rc = OSTL_FAIL(errors, kErrLdapCredentials, "%s: not a regular file", path);
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    rc = OSTL_FAIL(errors, kErrLdapCredentials, "%s: mode %04o (must be accessible to its owner only)", path,
                   static_cast<unsigned>(info.st_mode & 07777));
  } else if (info.st_size > static_cast<off_t>(kMaxPasswordFile)) {
    rc = OSTL_FAIL(errors, kErrLdapCredentials, "%s: larger than %zu bytes", path, kMaxPasswordFile);
  } else {
    // Reads until end of file or until kMaxPasswordFile bytes, so a file that grew after fstat is
    // still cut off at the limit.
    password.resize(kMaxPasswordFile);
    size_t done = 0;
    for (;;) {
      const ssize_t n = ::read(fd.get(), password.data() + done, password.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) rc = OSTL_FAIL(errors, kErrLdapCredentials, "%s: %s", path, std::strerror(errno));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
      if (done == password.size()) break;
    }
    // Keeps only the first line; with no line break find_first_of gives npos and min keeps all
    // `done` bytes, e.g. "secret\n" leaves "secret".
    password.resize(std::min(done, password.find_first_of("\r\n")));
    if (rc == 0 && password.empty()) rc = OSTL_FAIL(errors, kErrLdapCredentials, "%s: no password", path);
  }
  // Closes the file before the buffer is wiped on failure.
  fd.reset();
  if (rc != 0) {
    // A failed read may have left password bytes in the buffer, so they are overwritten before the
    // string is cleared.
    OPENSSL_cleanse(password.data(), password.size());
    password.clear();
  }
  return rc;
}

// Maps an OpenLDAP result code to the library's failure: connection loss to
// kErrNetworkStoreUnavailable, either timeout to kErrLdapTimeout, anything else to kErrLdapSearch.
uint32_t CodeOf(int result) {
  switch (result) {
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
      return kErrNetworkStoreUnavailable;
    case LDAP_TIMEOUT:
    case LDAP_TIMELIMIT_EXCEEDED:
      return kErrLdapTimeout;
    default:
      return kErrLdapSearch;
  }
}

// One connection to the directory, unbound when it goes.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // ld_ is null unless ldap_initialize succeeded, so only a handle that was created is unbound,
  // whether or not the bind worked.
  ~Connection() {
    if (ld_ != nullptr) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  }

  uint32_t Open(const LdapLocation& location, Errors& errors) {
    // Search reads the timeout through this pointer, so Open must come first and the location must
    // outlive the connection.
    location_ = &location;
    // ldap_initialize only parses the server URL; the network connection is made by the first bind
    // or search, under the timeouts set below.
    int rc = ldap_initialize(&ld_, location.server.c_str());
    if (rc != LDAP_SUCCESS) {
      ld_ = nullptr;
      return OSTL_FAIL(errors, kErrBadLocation, "%s: %s", location.shown.c_str(), ldap_err2string(rc));
    }
    const int version = LDAP_VERSION3;
    const int entries = kMaxLdapEntries;
    const int deref = LDAP_DEREF_NEVER;
    timeval timeout{location.timeout, 0};
    // Referrals are not followed, so only the named server is queried; aliases are never
    // dereferenced and the server is asked for at most kMaxLdapEntries entries.
    bool ok = ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &timeout) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &timeout) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_SIZELIMIT, &entries) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_DEREF, &deref) == LDAP_OPT_SUCCESS;
    if (ok && location.server.rfind("ldaps:", 0) == 0) {
      const int demand = LDAP_OPT_X_TLS_DEMAND;
      const int fresh = 0;
      // The demand setting makes the TLS handshake fail unless the server's certificate verifies;
      // the new context makes that setting apply to this handle.
      ok = ldap_set_option(ld_, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) == LDAP_OPT_SUCCESS &&
           ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &fresh) == LDAP_OPT_SUCCESS;
    }
    if (!ok) return OSTL_FAIL(errors, kErrInternal, "%s: LDAP options", location.shown.c_str());
    // Without a bind DN the connection reads anonymously and no password file is opened.
    if (location.bindDn.empty()) return 0;  // anonymous: no bind needed in LDAPv3
    std::string password;
    if (const uint32_t failed = ReadPassword(location, password, errors)) return failed;
    berval credentials{static_cast<ber_len_t>(password.size()), password.data()};
    rc = ldap_sasl_bind_s(ld_, location.bindDn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    // The password is wiped as soon as the bind returns, so it does not linger in freed memory.
    OPENSSL_cleanse(password.data(), password.size());
    if (rc == LDAP_SUCCESS) return 0;
    // The server's diagnostic is left out: it may repeat what was sent.
    const uint32_t code = rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT ? CodeOf(rc)
                                                                                                  : kErrLdapBind;
    return OSTL_FAIL(errors, code, "%s: bind: %s", location.shown.c_str(), ldap_err2string(rc));
  }

  // Runs a search; `each` sees every entry that arrived (also when the
  // directory stopped at its size limit).
  uint32_t Search(const std::string& base, int scope, const std::string& filter, char** attributes,
                  const std::function<void(LDAPMessage*)>& each, Errors& errors) {
    // The same timeout bounds each search separately, so several bases can take several timeouts
    // in all.
    timeval timeout{location_->timeout, 0};
    LDAPMessage* result = nullptr;
    const int rc = ldap_search_ext_s(ld_, base.c_str(), scope, filter.c_str(), attributes, 0, nullptr, nullptr,
                                     &timeout, kMaxLdapEntries, &result);
    // Entries are handed on even when rc reports a failure, since a size-limited result still
    // holds the entries that arrived before the limit.
    if (result != nullptr) {
      for (LDAPMessage* entry = ldap_first_entry(ld_, result); entry != nullptr; entry = ldap_next_entry(ld_, entry)) {
        each(entry);
      }
      ldap_msgfree(result);
    }
    // A size limit counts as success: the caller gets up to kMaxLdapEntries entries and no error.
    if (rc == LDAP_SUCCESS || rc == LDAP_SIZELIMIT_EXCEEDED) return 0;
    std::string detail;
    char* diagnostic = nullptr;
    // The server's diagnostic text, when present and not empty, is added in parentheses to the
    // error line and then freed.
    if (ldap_get_option(ld_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS && diagnostic != nullptr) {
      if (*diagnostic != '\0') detail = Format(" (%s)", diagnostic);
      ldap_memfree(diagnostic);
    }
    return OSTL_FAIL(errors, CodeOf(rc), "%s: search base \"%s\" filter %s: %s%s", location_->shown.c_str(),
                     base.c_str(), filter.c_str(), ldap_err2string(rc), detail.c_str());
  }

  LDAP* get() const { return ld_; }

 private:
  LDAP* ld_ = nullptr;
  const LdapLocation* location_ = nullptr;
};

// The naming contexts of the directory's root entry.
uint32_t NamingContexts(Connection& connection, std::vector<std::string>& bases, Errors& errors) {
  // Writable arrays, because the C interface takes char* attribute names.
  char name[] = "namingContexts";
  char* attributes[] = {name, nullptr};
  // A base-scope search of the empty DN reads the root entry, whose namingContexts values become
  // the bases; a root entry without any leaves the list empty and the search finds nothing.
  const uint32_t rc = connection.Search(
      "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes,
      [&](LDAPMessage* entry) {
        berval** values = ldap_get_values_len(connection.get(), entry, name);
        for (int i = 0; values != nullptr && values[i] != nullptr && bases.size() < kMaxNamingContexts; ++i) {
          bases.emplace_back(values[i]->bv_val, values[i]->bv_len);
        }
        ldap_value_free_len(values);
      },
      errors);
  return rc;
}

}  // namespace

uint32_t ParseLdapLocation(const std::string& text, LdapLocation& location, Errors& errors) {
  location = LdapLocation{};
  // The text itself is never repeated in a line: it may hold a password
  // where none belongs.
  if (text.empty()) return OSTL_FAIL(errors, kErrBadLocation, "network store: empty location");
  const std::string url = text.find("://") == std::string::npos ? "ldap://" + text : text;
  LDAPURLDesc* parsed = nullptr;
  if (ldap_url_parse(url.c_str(), &parsed) != LDAP_URL_SUCCESS || parsed == nullptr) {
    return OSTL_FAIL(errors, kErrBadLocation, "network store: the location is not an LDAP URL");
  }
  std::unique_ptr<LDAPURLDesc, OsslDeleter<ldap_free_urldesc>> owner(parsed);
  const std::string scheme = parsed->lud_scheme != nullptr ? parsed->lud_scheme : "";
  if (scheme != "ldap" && scheme != "ldaps") {
    return OSTL_FAIL(errors, kErrBadLocation, "network store: the scheme \"%s\" is not ldap or ldaps", scheme.c_str());
  }
  const std::string host = parsed->lud_host != nullptr ? parsed->lud_host : "";
  if (host.empty()) return OSTL_FAIL(errors, kErrBadLocation, "network store: no host in the location");
  // A missing port becomes the standard one of the scheme, 389 for ldap and 636 for ldaps.
  const int port = parsed->lud_port != 0 ? parsed->lud_port : (scheme == "ldaps" ? LDAPS_PORT : LDAP_PORT);
  const std::string hostPart = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  location.server = Format("%s://%s:%d", scheme.c_str(), hostPart.c_str(), port);
  location.base = parsed->lud_dn != nullptr ? parsed->lud_dn : "";
  // Built from server and base alone, so no extension, such as the bind name or password path,
  // reaches an error line.
  location.shown = location.server + "/" + location.base;
  // The URL's own default scope is the base entry alone; ours is the
  // subtree unless the URL names one ("/dn?attributes?scope...").
  const size_t attributesMark = url.find('?');
  const size_t scopeMark = attributesMark == std::string::npos ? attributesMark : url.find('?', attributesMark + 1);
  if (scopeMark != std::string::npos && scopeMark + 1 < url.size() && url[scopeMark + 1] != '?') {
    location.scope = parsed->lud_scope;
  }
  if (parsed->lud_filter != nullptr && *parsed->lud_filter != '\0') {
    location.filter = parsed->lud_filter;
    // A filter written without parentheses, e.g. "cn=a", becomes "(cn=a)" so it can be nested in
    // "(&...)".
    if (location.filter.front() != '(') location.filter = "(" + location.filter + ")";
  }
  location.timeout = kDefaultTimeout;
  for (char** ext = parsed->lud_exts; ext != nullptr && *ext != nullptr; ++ext) {
    std::string_view item = *ext;
    // A leading '!' marks a critical extension; it is removed before the type is compared.
    const bool critical = !item.empty() && item.front() == '!';
    if (critical) item.remove_prefix(1);
    const size_t equals = item.find('=');
    const std::string type(item.substr(0, equals));
    const std::string value(equals == std::string_view::npos ? "" : item.substr(equals + 1));
    if (strcasecmp(type.c_str(), "bindname") == 0) {
      location.bindDn = value;
    } else if (strcasecmp(type.c_str(), "x-bindpwfile") == 0) {
      location.passwordFile = value;
    } else if (strcasecmp(type.c_str(), "x-timeout") == 0) {
      char* end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      // The whole value must be a number from 1 to 120: "30" passes, "0", "121", "5s" and an empty
      // value fail.
      if (value.empty() || *end != '\0' || seconds < 1 || seconds > kMaxTimeout) {
        return OSTL_FAIL(errors, kErrBadLocation, "%s: x-timeout must be 1 to %d seconds", location.shown.c_str(),
                         kMaxTimeout);
      }
      location.timeout = static_cast<int>(seconds);
    } else if (critical) {
      return OSTL_FAIL(errors, kErrBadLocation, "%s: unknown critical extension \"%s\"", location.shown.c_str(),
                       type.c_str());
    }
  }
  // A bind name without a password file, or a password file without a bind name, is refused.
  if (location.bindDn.empty() != location.passwordFile.empty()) {
    return OSTL_FAIL(errors, kErrBadLocation, "%s: bindname and x-bindpwfile go together", location.shown.c_str());
  }
  return 0;
}

uint32_t SearchLdap(const std::string& locationText, LdapMatch match, const std::string& text,
                    std::vector<X509Ptr>& certs, Errors& errors) {
  LdapLocation location;
  if (const uint32_t rc = ParseLdapLocation(locationText, location, errors)) return rc;
  Request request;
  if (const uint32_t rc = MakeRequest(match, text, request, errors)) return rc;
  // The location's filter and the request's are joined by "and", e.g.
  // "(&(ou=x)(userCertificate=*))".
  const std::string filter =
      location.filter.empty() ? request.filter : "(&" + location.filter + request.filter + ")";
  Connection connection;
  if (const uint32_t rc = connection.Open(location, errors)) return rc;
  std::vector<std::string> bases;
  // A base in the location is searched alone; otherwise the root entry's naming contexts are each
  // searched in turn.
  if (!location.base.empty()) {
    bases.push_back(location.base);
  } else if (const uint32_t rc = NamingContexts(connection, bases, errors)) {
    return rc;
  }
  // Asks for the certificates in their binary transfer form, so values arrive as DER.
  char certificate[] = "userCertificate;binary";
  char* attributes[] = {certificate, nullptr};
  for (const std::string& base : bases) {
    const uint32_t rc = connection.Search(
        base, location.scope, filter, attributes,
        [&](LDAPMessage* entry) {
          BerElement* position = nullptr;
          for (char* name = ldap_first_attribute(connection.get(), entry, &position); name != nullptr;
               name = ldap_next_attribute(connection.get(), entry, position)) {
            // Accepts the attribute name bare or with options, ignoring case; 15 is the length of
            // "userCertificate".
            const bool isCertificate = strncasecmp(name, "userCertificate", 15) == 0 && (name[15] == '\0' || name[15] == ';');
            berval** values = isCertificate ? ldap_get_values_len(connection.get(), entry, name) : nullptr;
            for (int i = 0; values != nullptr && values[i] != nullptr; ++i) {
              const auto* der = reinterpret_cast<const unsigned char*>(values[i]->bv_val);
              const unsigned char* p = der;
              X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(values[i]->bv_len)));
              // A value must decode as one certificate that uses every byte and must pass the
              // request's local test; anything else is skipped.
              if (!cert || p != der + values[i]->bv_len || !request.accepts(cert.get())) continue;
              // A certificate already found, under this base or an earlier one, is not added
              // twice; X509_cmp compares the certificates' contents.
              const bool known = std::any_of(certs.begin(), certs.end(),
                                             [&](const X509Ptr& had) { return X509_cmp(had.get(), cert.get()) == 0; });
              if (!known) certs.push_back(std::move(cert));
            }
            ldap_value_free_len(values);
            ldap_memfree(name);
          }
          // Frees the attribute iterator; the 0 leaves the entry's buffer to ldap_msgfree.
          ber_free(position, 0);
        },
        errors);
    // The first base whose search fails ends the call with that failure; certificates from earlier
    // bases stay in `certs`.
    if (rc != 0) return rc;
  }
  // Values that failed to decode left errors on the OpenSSL error queue; a search that succeeded
  // clears them.
  ERR_clear_error();  // values that were not certificates
  return 0;
}

}  // namespace ostrel1
