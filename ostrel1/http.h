// HTTP downloads of the library (CRLs, issuer certificates) through
// OpenSSL's HTTP client.
//
// HttpGet fetches a plain "http://" URL: no proxy, whatever the environment
// says (the library reads no environment variable), redirects followed as
// OpenSSL's client follows them, the whole exchange bounded by `timeout`
// seconds and the body by `maxBytes`. Any other scheme is refused.
//
// Failures: kErrHttp, with the URL and OpenSSL's reason (connection,
// status, size, time) on the error lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrel1/errors.h"

namespace ostrel1 {

// Whether a URL has the scheme HttpGet fetches (case-insensitive "http://").
bool IsHttpUrl(const std::string& url);

uint32_t HttpGet(const std::string& url, size_t maxBytes, int timeout, std::string& body, Errors& errors);

}  // namespace ostrel1
