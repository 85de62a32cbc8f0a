// HTTP exchanges of the library (CRLs and issuer certificates downloaded,
// time-stamp queries posted) through OpenSSL's HTTP client.
//
// HttpGet fetches a plain "http://" URL: no proxy, whatever the environment
// says (the library reads no environment variable), redirects followed as
// OpenSSL's client follows them, the whole exchange bounded by `timeout`
// seconds and the body by `maxBytes`. Any other scheme is refused.
//
// HttpPost posts `body` as `contentType` to a plain "http://" URL under the
// same rules (no proxy, one connection, bounded in time and size) and gives
// the answer's body, which must come with status 200 and `expectedType`.
//
// Failures: kErrHttp, with the URL and OpenSSL's reason (connection,
// status, content type, size, time) on the error lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrel1/errors.h"

namespace ostrel1 {

// Whether a URL has the scheme HttpGet fetches (case-insensitive "http://").
bool IsHttpUrl(const std::string& url);

uint32_t HttpGet(const std::string& url, size_t maxBytes, int timeout, std::string& body, Errors& errors);

uint32_t HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                  const std::string& expectedType, size_t maxBytes, int timeout, std::string& answer, Errors& errors);

}  // namespace ostrel1
