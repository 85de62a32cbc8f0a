// Control requests: OSTL_Ctrl. Code kCtrlReloadCrl reloads CRLs.
//
// The reload gathers the CRL distribution points (their "http://" URIs) of
// every certificate of the local store and of the key store, one set per
// issuer, and for each issuer tries its points in order until one gives a
// CRL that
//   - names that issuer and is no delta CRL,
//   - verifies with the issuer's key, the issuer being a CA certificate
//     allowed to sign CRLs that chains to a trust anchor of the local store
//     (with UseAIA an issuer missing from the store may be fetched from the
//     certificate's caIssuers URI; it is used only when it chains so, and
//     never stored),
//   - was not issued in the future, and is not older than the CRL the store
//     holds for that issuer.
// Only such a CRL is written into the local store (LocalStore::StoreCrl),
// and the context uses it at once. Each download is bounded in time and
// size, and the whole reload in time: points left when it runs out are
// reported as not tried.
//
// The report (the caller's buffer, NUL-terminated, cut to its size) is empty
// when every issuer's CRL was loaded or was current; otherwise it lists what
// failed, one issuer a line, and the failures' lines are on the error stack.
// Results: CryptoCodeCtrlAccepted when at least one CRL was loaded, or none
// was to be loaded; kErrCrlNotLoaded when no issuer's CRL could be loaded;
// kErrCrlLoadingDisabled for a context opened with kInitFlagNotLoadCrl
// (nothing is fetched); kErrUnknownControl, kErrInvalidParameter,
// kErrInvalidContext.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ostrel1/codes.h"
#include "ostrel1/context.h"
#include "ostrel1/http.h"
#include "ostrel1/names.h"

namespace ostrel1 {
namespace {

constexpr int kDownloadTimeout = 15;        // seconds, each download
constexpr int kReloadTimeLimit = 120;       // seconds, the whole reload
constexpr size_t kMaxCrlBytes = 16 * 1024 * 1024;
constexpr size_t kMaxCertBytes = 64 * 1024;
constexpr long kClockSkew = 300;            // seconds a CRL may be dated ahead

using Clock = std::chrono::steady_clock;

// The distribution points of one issuer, and a certificate it issued.
struct IssuerPoints {
  std::string identity;  // issuer name (DER) and authority key identifier
  X509Ptr issued;
  std::vector<std::string> urls;  // "http://" URIs, each once, in order met
  std::vector<std::string> unusable;  // why other points were passed over
};

std::string Der(const X509_NAME* name) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(name, &der);
  std::string text = length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)) : "";
  OPENSSL_free(der);
  return text;
}

std::string UriText(const GENERAL_NAME* name) {
  if (name == nullptr || name->type != GEN_URI) return std::string();
  const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)), static_cast<size_t>(ASN1_STRING_length(uri)));
}

void AddPoints(X509* cert, std::vector<IssuerPoints>& issuers) {
  if (X509_check_issued(cert, cert) == X509_V_OK) return;  // self-issued: no issuer above it
  auto* points = static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
  if (points == nullptr) return;
  std::string identity = Der(X509_get_issuer_name(cert));
  if (const ASN1_OCTET_STRING* keyId = X509_get0_authority_key_id(cert)) {
    identity += std::string(1, '\0') +
                std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(keyId)), static_cast<size_t>(ASN1_STRING_length(keyId)));
  }
  IssuerPoints* entry = nullptr;
  for (IssuerPoints& known : issuers) {
    if (known.identity == identity) entry = &known;
  }
  if (entry == nullptr) {
    issuers.push_back(IssuerPoints{identity, ShareCert(cert), {}, {}});
    entry = &issuers.back();
  }
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
    if (point->CRLissuer != nullptr) {
      entry->unusable.push_back("a point of an indirect CRL (not used)");
      continue;
    }
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      const std::string uri = UriText(sk_GENERAL_NAME_value(names, j));
      if (uri.empty()) continue;
      if (!IsHttpUrl(uri)) {
        entry->unusable.push_back(uri + ": only http:// points are used");
        continue;
      }
      bool known = false;
      for (const std::string& url : entry->urls) known = known || url == uri;
      if (!known) entry->urls.push_back(uri);
    }
  }
  sk_DIST_POINT_pop_free(points, DIST_POINT_free);
}

bool MaySignCrls(X509* cert) {
  const uint32_t usage = X509_get_key_usage(cert);  // all bits without the extension
  return X509_check_ca(cert) >= 1 && (usage & KU_CRL_SIGN) != 0;
}

// The caIssuers URIs of a certificate's authority information access.
std::vector<std::string> CaIssuerUrls(X509* cert) {
  std::vector<std::string> urls;
  auto* access = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr));
  for (int i = 0; access != nullptr && i < sk_ACCESS_DESCRIPTION_num(access); ++i) {
    const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access, i);
    if (OBJ_obj2nid(description->method) != NID_ad_ca_issuers) continue;
    const std::string uri = UriText(description->location);
    if (IsHttpUrl(uri)) urls.push_back(uri);
  }
  AUTHORITY_INFO_ACCESS_free(access);
  return urls;
}

// One DER object, or the first PEM block of its kind.
X509Ptr ParseCert(const std::string& body) {
  const auto* der = reinterpret_cast<const unsigned char*>(body.data());
  const unsigned char* p = der;
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(body.size())));
  if (cert && p == der + body.size()) return cert;
  BioPtr bio(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

X509CrlPtr ParseCrl(const std::string& body) {
  const auto* der = reinterpret_cast<const unsigned char*>(body.data());
  const unsigned char* p = der;
  X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(body.size())));
  if (crl && p == der + body.size()) return crl;
  BioPtr bio(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
  return X509CrlPtr(bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The latest failure in a line: its data (which names the URL), its code's
// text and, for a download, OpenSSL's reason beneath it.
std::string Describe(const Errors& errors) {
  if (errors.empty()) return "failed";
  const ErrorLineText& top = errors.lines().front();
  std::string text = top.data + " - " + top.error;
  if (top.error.find(Format("(0x%X)", kErrHttp)) == std::string::npos) return text;
  // OpenSSL's lines beneath, the root cause last: "error:...::<reason>".
  const ErrorLineText* cause = nullptr;
  for (size_t i = 1; i < errors.lines().size() && errors.lines()[i].error.rfind("error:", 0) == 0; ++i) {
    cause = &errors.lines()[i];
  }
  if (cause != nullptr) {
    const size_t colons = cause->error.rfind("::");
    text += " (" + (colons == std::string::npos ? cause->error : cause->error.substr(colons + 2));
    if (!cause->data.empty()) text += ": " + cause->data;
    text += ")";
  }
  return text;
}

class Reload {
 public:
  explicit Reload(CryptoContextState* state) : state_(state), deadline_(Clock::now() + std::chrono::seconds(kReloadTimeLimit)) {}

  // `problems` gets one line per issuer whose CRL was not loaded (or was
  // loaded outdated); `loaded` counts the issuers whose CRL is current now.
  uint32_t Run(std::vector<std::string>& problems, size_t& loaded, size_t& issuerCount, Errors& errors) {
    if (const uint32_t rc = state_->localStore.Refresh(errors)) return rc;
    std::vector<IssuerPoints> issuers;
    for (const StoredCert& stored : state_->localStore.Certs()) AddPoints(stored.cert.get(), issuers);
    if (state_->keyStore.cert) AddPoints(state_->keyStore.cert.get(), issuers);
    issuerCount = issuers.size();
    for (IssuerPoints& points : issuers) {
      const std::string issuerName = RenderName(X509_get_issuer_name(points.issued.get()));
      if (points.urls.empty()) {
        problems.push_back(issuerName + ": no usable distribution point" +
                           (points.unusable.empty() ? "" : " (" + points.unusable.front() + ")"));
        continue;
      }
      Errors attempt;
      std::string problem;
      if (LoadOne(points, problem, attempt) == 0) {
        ++loaded;
        if (!problem.empty()) problems.push_back(issuerName + ": " + problem);
      } else {
        problems.push_back(issuerName + ": " + problem);
        errors.Append(attempt);
      }
    }
    return 0;
  }

 private:
  bool OutOfTime() const { return Clock::now() >= deadline_; }

  // The issuer certificate of `issued` that may sign its CRLs: from the
  // local store, or with UseAIA from its caIssuers URIs.
  uint32_t FindIssuer(X509* issued, X509Ptr& issuer, std::string& problem, Errors& errors) {
    Errors passedOver;
    for (const StoredCert& stored : state_->localStore.Certs()) {
      X509* candidate = stored.cert.get();
      if (X509_check_issued(candidate, issued) != X509_V_OK || !MaySignCrls(candidate)) continue;
      if (state_->localStore.VerifyChain(candidate, nullptr, passedOver) != 0) continue;
      issuer = ShareCert(candidate);
      return 0;
    }
    if (state_->options.useAia) {
      for (const std::string& url : CaIssuerUrls(issued)) {
        if (OutOfTime()) break;
        std::string body;
        if (HttpGet(url, kMaxCertBytes, kDownloadTimeout, body, passedOver) != 0) continue;
        X509Ptr fetched = ParseCert(body);
        if (!fetched || X509_check_issued(fetched.get(), issued) != X509_V_OK || !MaySignCrls(fetched.get())) {
          OSTL_FAIL(passedOver, kErrCrlIssuerUnknown, "%s: not the issuer's certificate", url.c_str());
          continue;
        }
        if (state_->localStore.VerifyChain(fetched.get(), nullptr, passedOver) != 0) continue;
        issuer = std::move(fetched);
        return 0;
      }
    }
    ERR_clear_error();
    errors.Append(passedOver);
    problem = state_->options.useAia ? "the issuer's certificate is neither in the local store nor at its caIssuers "
                                       "address, or does not chain to a trust anchor"
                                     : "the issuer's certificate is not in the local store, or does not chain to a "
                                       "trust anchor";
    return OSTL_FAIL(errors, kErrCrlIssuerUnknown, "%s: %s", RenderName(X509_get_issuer_name(issued)).c_str(),
                     problem.c_str());
  }

  // Checks a downloaded CRL against its issuer; 0 when it may be stored.
  uint32_t Check(X509_CRL* crl, X509* issuer, const std::string& url, bool& newer, Errors& errors) {
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0) {
      return OSTL_FAIL(errors, kErrCrlInvalid, "%s: a CRL of %s", url.c_str(),
                       RenderName(X509_CRL_get_issuer(crl)).c_str());
    }
    int critical = 0;
    void* delta = X509_CRL_get_ext_d2i(crl, NID_delta_crl, &critical, nullptr);
    ASN1_INTEGER_free(static_cast<ASN1_INTEGER*>(delta));
    if (delta != nullptr) return OSTL_FAIL(errors, kErrCrlInvalid, "%s: a delta CRL (not used)", url.c_str());
    if (X509_CRL_verify(crl, X509_get0_pubkey(issuer)) != 1) {
      return OSTL_FAIL(errors, kErrCrlBadSignature, "%s: the signature does not verify with the key of %s",
                       url.c_str(), RenderName(X509_get_subject_name(issuer)).c_str());
    }
    time_t ahead = std::time(nullptr) + kClockSkew;
    if (X509_cmp_time(X509_CRL_get0_lastUpdate(crl), &ahead) > 0) {
      return OSTL_FAIL(errors, kErrCrlInvalid, "%s: issued in the future", url.c_str());
    }
    newer = true;
    if (X509_CRL* held = state_->localStore.CrlOf(issuer)) {
      const int age = CompareCrlAge(crl, held);
      if (age < 0) return OSTL_FAIL(errors, kErrCrlInvalid, "%s: older than the CRL in the local store", url.c_str());
      newer = age > 0;
    }
    return 0;
  }

  uint32_t LoadOne(IssuerPoints& points, std::string& problem, Errors& errors) {
    X509Ptr issuer;
    if (const uint32_t rc = FindIssuer(points.issued.get(), issuer, problem, errors)) return rc;
    uint32_t rc = 0;
    for (const std::string& url : points.urls) {
      if (OutOfTime()) {
        problem = url + ": not tried, the reload ran out of time";
        return OSTL_FAIL(errors, kErrCrlNotLoaded, "%s", problem.c_str());
      }
      std::string body;
      rc = HttpGet(url, kMaxCrlBytes, kDownloadTimeout, body, errors);
      X509CrlPtr crl;
      if (rc == 0) {
        crl = ParseCrl(body);
        if (!crl) rc = OSTL_FAIL(errors, kErrCrlInvalid, "%s: not a CRL", url.c_str());
      }
      bool newer = false;
      if (rc == 0) rc = Check(crl.get(), issuer.get(), url, newer, errors);
      if (rc == 0 && newer) rc = state_->localStore.StoreCrl(crl.get(), issuer.get(), errors);
      if (rc == 0) {
        time_t now = std::time(nullptr);
        const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.get());
        if (next != nullptr && X509_cmp_time(next, &now) < 0) problem = url + ": the CRL is outdated";
        return 0;
      }
      problem = Describe(errors);
    }
    ERR_clear_error();
    return rc;
  }

  CryptoContextState* state_;
  Clock::time_point deadline_;
};

// The report as 8-bit text into the caller's buffer, cut to fit.
void WriteReport(const std::vector<std::string>& lines, CtrlBlock& io) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  const size_t room = io.length - 1;
  if (text.size() > room) text = text.substr(0, room >= 3 ? room - 3 : 0) + std::string(room >= 3 ? "..." : "");
  std::memcpy(io.data, text.data(), text.size());
  io.data[text.size()] = '\0';
}

}  // namespace
}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_Ctrl(CryptoContext context, uint32_t code, CtrlBlock* io) {
  Errors errors;
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "Ctrl"));
  if (code != kCtrlReloadCrl) return Finish(context, errors, OSTL_FAIL(errors, kErrUnknownControl, "code %u", code));
  if (io == nullptr || io->data == nullptr || io->length == 0) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null or empty control block"));
  }
  io->data[0] = '\0';
  if (!state->options.loadCrls) {
    WriteReport({"CRL loading is disabled for this crypto context"}, *io);
    return Finish(context, errors, OSTL_FAIL(errors, kErrCrlLoadingDisabled, "%s", "reload of CRLs"));
  }
  std::vector<std::string> problems;
  size_t loaded = 0;
  size_t issuers = 0;
  uint32_t rc = 0;
  try {
    rc = Reload(state).Run(problems, loaded, issuers, errors);
  } catch (const std::bad_alloc&) {
    rc = OSTL_FAIL(errors, kErrOutOfMemory, "%s", "reload of CRLs");
  }
  if (rc != 0) return Finish(context, errors, rc);
  if (problems.empty()) return CryptoCodeCtrlAccepted;
  problems.insert(problems.begin(), Format("CRLs of %zu issuers: %zu loaded or current", issuers, loaded));
  WriteReport(problems, *io);
  if (loaded == 0) return Finish(context, errors, OSTL_FAIL(errors, kErrCrlNotLoaded, "%zu issuers", issuers));
  return Finish(context, errors, OSTL_FAIL(errors, CryptoCodeCtrlAccepted, "%zu of %zu issuers' CRLs loaded", loaded, issuers));
}
