// HTTP downloads; see http.h.
#include "ostrel1/http.h"

#include <openssl/bio.h>
#include <openssl/http.h>
#include <strings.h>

#include "ostrel1/codes.h"
#include "ostrel1/ossl.h"

namespace ostrel1 {

bool IsHttpUrl(const std::string& url) { return url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0; }

namespace {

// Reads a response body whole, up to `maxBytes`.
uint32_t ReadBody(BIO* response, const char* method, const std::string& url, size_t maxBytes, std::string& body,
                  Errors& errors) {
  char buffer[16 * 1024];
  for (;;) {
    const int n = BIO_read(response, buffer, sizeof buffer);
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
    if (body.size() > maxBytes) {
      return OSTL_FAIL(errors, kErrHttp, "%s %s: more than %zu bytes", method, url.c_str(), maxBytes);
    }
  }
  if (body.empty()) return OSTL_FAIL(errors, kErrHttp, "%s %s: empty answer", method, url.c_str());
  return 0;
}

}  // namespace

uint32_t HttpGet(const std::string& url, size_t maxBytes, int timeout, std::string& body, Errors& errors) {
  body.clear();
  if (!IsHttpUrl(url)) return OSTL_FAIL(errors, kErrHttp, "%s: only http:// is fetched", url.c_str());
  // proxy "" means no proxy at all (null would take http_proxy from the
  // environment); expect_asn1 0: the caller parses the body itself.
  BioPtr response(OSSL_HTTP_get(url.c_str(), "", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                0, maxBytes, timeout));
  if (!response) return OSTL_FAIL(errors, kErrHttp, "GET %s", url.c_str());
  return ReadBody(response.get(), "GET", url, maxBytes, body, errors);
}

uint32_t HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                  const std::string& expectedType, size_t maxBytes, int timeout, std::string& answer, Errors& errors) {
  answer.clear();
  if (!IsHttpUrl(url)) return OSTL_FAIL(errors, kErrHttp, "%s: only http:// is posted to", url.c_str());
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  int tls = 0;
  if (OSSL_HTTP_parse_url(url.c_str(), &tls, nullptr, &host, &port, nullptr, &path, &query, nullptr) != 1) {
    return OSTL_FAIL(errors, kErrHttp, "%s: not a URL", url.c_str());
  }
  std::string target = path != nullptr ? path : "/";
  if (query != nullptr) target += std::string("?") + query;
  BioPtr request(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
  BioPtr response;
  if (request) {
    // As in HttpGet: proxy "" is no proxy at all; no connection is kept.
    response.reset(OSSL_HTTP_transfer(nullptr, host, port, target.c_str(), 0, "", nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr, contentType.c_str(), request.get(), expectedType.c_str(), 0,
                                      maxBytes, timeout, 0));
  }
  OPENSSL_free(host);
  OPENSSL_free(port);
  OPENSSL_free(path);
  OPENSSL_free(query);
  if (!response) return OSTL_FAIL(errors, kErrHttp, "POST %s", url.c_str());
  return ReadBody(response.get(), "POST", url, maxBytes, answer, errors);
}

}  // namespace ostrel1
