// HTTP exchanges of the library (CRLs and issuer certificates downloaded,
// time-stamp queries posted): HTTP/1.0 over a plain TCP connection, one
// connection per exchange, no proxy whatever the environment says (the
// library reads no environment variable).
//
// HttpGet fetches a plain "http://" URL, following up to ten redirections to
// other "http://" addresses; HttpPost posts `body` as `contentType` and gives
// the answer's body, which must come with status 200 and `expectedType`.
// Either sends the URL's path and query exactly as given. The whole exchange
// is bounded by `timeout` seconds (name resolution excepted) and the body by
// `maxBytes`; a body is read whole however late and in however many pieces
// it comes (to its Content-Length, or to the end of the connection), also
// chunked. A refused connection fails at once. Any other scheme is refused.
//
// Failures: kErrHttp, with the method, the URL and the reason (connection
// refused, timeout, HTTP status code=N, content type, size, a cut answer)
// on the error line.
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
