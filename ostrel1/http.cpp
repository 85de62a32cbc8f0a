// HTTP downloads; see http.h.
#include "ostrel1/http.h"

#include <openssl/bio.h>
#include <openssl/http.h>
#include <strings.h>

#include "ostrel1/codes.h"
#include "ostrel1/ossl.h"

namespace ostrel1 {

bool IsHttpUrl(const std::string& url) { return url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0; }

uint32_t HttpGet(const std::string& url, size_t maxBytes, int timeout, std::string& body, Errors& errors) {
  body.clear();
  if (!IsHttpUrl(url)) return OSTL_FAIL(errors, kErrHttp, "%s: only http:// is fetched", url.c_str());
  // proxy "" means no proxy at all (null would take http_proxy from the
  // environment); expect_asn1 0: the caller parses the body itself.
  BioPtr response(OSSL_HTTP_get(url.c_str(), "", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                0, maxBytes, timeout));
  if (!response) return OSTL_FAIL(errors, kErrHttp, "GET %s", url.c_str());
  char buffer[16 * 1024];
  for (;;) {
    const int n = BIO_read(response.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
    if (body.size() > maxBytes) return OSTL_FAIL(errors, kErrHttp, "GET %s: more than %zu bytes", url.c_str(), maxBytes);
  }
  if (body.empty()) return OSTL_FAIL(errors, kErrHttp, "GET %s: empty answer", url.c_str());
  return 0;
}

}  // namespace ostrel1
