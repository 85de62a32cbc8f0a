// HTTP downloads and posts; see http.h.
#include "ostrel1/http.h"

#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "ostrel1/codes.h"

namespace ostrel1 {

bool IsHttpUrl(const std::string& url) { return url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0; }

namespace {

using Clock = std::chrono::steady_clock;

// Receive gives up once more than this much has been read without the blank line that ends the
// headers.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// The loop counts from 0, so ten redirections are followed and an eleventh redirect answer fails.
constexpr int kMaxRedirects = 10;

// The parts of an "http://" URL the exchange needs.
struct Target {
  std::string host;      // without the brackets of an IPv6 literal
  std::string port;      // "80" when the URL names none
  std::string authority; // for the Host header, as the URL gives it
  std::string path;      // path and query exactly as given ("/" when empty)
};

bool ParseUrl(const std::string& url, Target& target) {
  if (!IsHttpUrl(url)) return false;
  const std::string rest = url.substr(7);
  // The authority ends at the first "/", "?" or "#", or at the end of the URL when none comes.
  const size_t authorityEnd = rest.find_first_of("/?#");
  target.authority = rest.substr(0, authorityEnd);
  if (target.authority.empty() || target.authority.find('@') != std::string::npos) return false;
  std::string path = authorityEnd == std::string::npos ? std::string() : rest.substr(authorityEnd);
  path = path.substr(0, path.find('#'));  // a fragment is never sent
  if (path.empty() || path[0] != '/') path = "/" + path;
  target.path = path;

  std::string hostPort = target.authority;
  size_t portStart = std::string::npos;
  // An IPv6 literal keeps its colons inside brackets, so its port is looked for only after "]".
  if (hostPort[0] == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string::npos) return false;
    target.host = hostPort.substr(1, close - 1);
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':') return false;
      portStart = close + 2;
    }
  } else {
    // Without brackets the first colon starts the port: "h:8080" gives host "h" and port "8080".
    const size_t colon = hostPort.find(':');
    target.host = hostPort.substr(0, colon);
    if (colon != std::string::npos) portStart = colon + 1;
  }
  target.port = portStart == std::string::npos ? "80" : hostPort.substr(portStart);
  if (target.port.empty()) target.port = "80";
  if (target.host.empty() || target.port.size() > 5 ||
      target.port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  return true;
}

// Gives the milliseconds left for one poll: 0 once the deadline has passed, and at most 60000 so
// the value fits an int. Wait polls again for any time beyond that.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for `events` on the socket; false when the deadline passed first.
bool Wait(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int ms = RemainingMs(deadline);
    if (ms == 0) return false;
    pollfd entry{fd, events, 0};
    // When poll's time runs out it returns 0, and the next turn finds no time left and returns
    // false; an interrupted poll is repeated.
    const int n = poll(&entry, 1, ms);
    if (n > 0) return true;
    // Readiness also covers error and hang-up events, so the send, recv or getsockopt that follows
    // reports them.
    if (n < 0 && errno != EINTR) return true;  // the next call reports the error
  }
}

// Owns one descriptor and closes it on reset and on destruction; reset(-1) only closes.
class Socket {
 public:
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// One exchange: what went wrong, in words, when it fails.
class Exchange {
 public:
  // `method` is kept as a pointer and read by Fail, so it must outlive the exchange; both callers
  // pass literals. The deadline is absolute and shared by connect, send and receive.
  Exchange(const char* method, const std::string& url, Clock::time_point deadline)
      : method_(method), url_(url), deadline_(deadline) {}

  // Connects to the first address of the host that accepts. A refusal fails
  // at once (after the host's other addresses), never waits for the limit.
  bool Connect(const Target& target) {
    // AI_NUMERICSERV matches the port, which ParseUrl allows only as digits. AF_UNSPEC lets both
    // IPv4 and IPv6 addresses be tried, in getaddrinfo's order.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
    if (rc != 0) return Problem("cannot resolve " + target.host + " (" + gai_strerror(rc) + ")");
    // Frees the address list on every return below.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
    std::string reason = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      // The socket is non-blocking so that a connect in progress is bounded by the deadline rather
      // than the system's own timeout. Reset closes the socket of the previous address.
      socket_.reset(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
      if (socket_.get() < 0) {
        reason = std::string("cannot connect (") + std::strerror(errno) + ")";
        continue;
      }
      int error = 0;
      if (::connect(socket_.get(), a->ai_addr, a->ai_addrlen) != 0) {
        error = errno;
        // With EINPROGRESS the connection goes on in the background; once the socket is writable,
        // SO_ERROR gives its outcome (0 for success). A timeout ends the whole attempt without
        // trying the remaining addresses.
        if (error == EINPROGRESS) {
          if (!Wait(socket_.get(), POLLOUT, deadline_)) return Problem("timeout while connecting");
          socklen_t length = sizeof error;
          if (getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
      }
      if (error == 0) return true;
      // Each failed address overwrites the reason, so only the last one tried is reported.
      reason = error == ECONNREFUSED ? std::string("connection refused")
                                     : std::string("cannot connect (") + std::strerror(error) + ")";
    }
    // Closes the socket of the last address, which failed to connect.
    socket_.reset(-1);
    return Problem(reason);
  }

  // Sends all of `data`, resuming after partial sends and waiting for room whenever the socket
  // buffer is full.
  bool Send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL makes a peer that has closed give an error instead of a SIGPIPE that would
      // end the process.
      const ssize_t n = ::send(socket_.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!Wait(socket_.get(), POLLOUT, deadline_)) return Problem("timeout while sending");
      } else if (!(n < 0 && errno == EINTR)) {
        return Problem(std::string("cannot send (") + std::strerror(errno) + ")");
      }
    }
    return true;
  }

  // Reads the answer: the status, the headers (names in lower case) and the
  // whole body, however many pieces it comes in, until the length the
  // headers give or the end of the connection, within the deadline.
  bool Receive(size_t maxBytes, int& status, std::map<std::string, std::string>& headers, std::string& body) {
    std::string data;
    size_t headEnd = std::string::npos;
    // Reads until the blank line that ends the headers; any bytes read beyond it are the start of
    // the body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      // The size is checked before each read of up to 16 KiB.
      if (data.size() > kMaxHeaderBytes) return Problem("headers too long");
      if (!ReadSome(data)) return false;
      if (ended_) return Problem(data.empty() ? "no answer" : "answer cut short in its headers");
    }
    if (!ParseHead(data.substr(0, headEnd), status, headers)) return Problem("not an HTTP answer");
    body = data.substr(headEnd + 4);

    const auto lengthHeader = headers.find("content-length");
    // Only the value "chunked" counts (in any case), and with it any Content-Length is ignored.
    const bool chunked = headers.count("transfer-encoding") != 0 &&
                         strcasecmp(headers["transfer-encoding"].c_str(), "chunked") == 0;
    size_t length = 0;
    const bool known = lengthHeader != headers.end() && !chunked;
    if (known) {
      const std::string& text = lengthHeader->second;
      // Nineteen decimal digits always fit in 64 bits, so std::stoull below never throws for
      // range.
      if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return Problem("bad content length");
      length = std::stoull(text);
      // A declared length above the limit fails before any more of the body is read.
      if (length > maxBytes) return TooLarge(maxBytes);
    }
    // The encoded form of a chunked body may exceed the limit by its framing.
    const size_t limit = chunked ? maxBytes + maxBytes / 8 + 4096 : maxBytes;
    // With a known length this reads until that many body bytes have arrived; otherwise it reads
    // until the server closes the connection, which the request asks for.
    while (known ? body.size() < length : !ended_) {
      // The raw body is checked before each read. A chunked body gets room for its framing:
      // maxBytes 1048576 gives a limit of 1048576 + 131072 + 4096 = 1183744.
      if (body.size() > limit) return TooLarge(maxBytes);
      if (!ReadSome(body)) return false;
      // The server closed before sending the declared length.
      if (ended_ && known && body.size() < length) return Problem("answer cut short");
    }
    // Bytes past the declared length are dropped: Content-Length 5 with "hello!!" received keeps
    // "hello".
    if (known) body.resize(length);
    if (chunked && !Dechunk(body)) return Problem("damaged chunked answer");
    // The decoded chunked body, or a body read to the end of the connection, is held to maxBytes
    // here.
    if (body.size() > maxBytes) return TooLarge(maxBytes);
    return true;
  }

  uint32_t Fail(Errors& errors) const {
    return OSTL_FAIL(errors, kErrHttp, "%s %s: %s", method_, url_.c_str(), problem_.c_str());
  }

  // Records why the exchange failed and returns false, so a step can end with return Problem(...).
  // HttpGet and HttpPost also call it to record a status or content-type problem before Fail.
  bool Problem(const std::string& problem) {
    problem_ = problem;
    return false;
  }

 private:
  bool TooLarge(size_t maxBytes) { return Problem("more than " + std::to_string(maxBytes) + " bytes"); }

  // Appends what the connection has; sets ended_ at its end.
  bool ReadSome(std::string& into) {
    // One recv appends at most 16 KiB; callers loop until they have what they need.
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        return true;
      }
      // recv returning 0 is the orderly end of the connection. True is still returned so that the
      // caller can judge whether the answer was complete.
      if (n == 0) {
        ended_ = true;
        return true;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return Problem(std::string("cannot receive (") + std::strerror(errno) + ")");
      // Nothing can be read yet on the non-blocking socket, so this waits for data within the
      // deadline and tries again.
      if (!Wait(socket_.get(), POLLIN, deadline_)) return Problem("timeout while waiting for the answer");
    }
  }

  // `head` holds the status line and header lines, without the final blank line.
  static bool ParseHead(const std::string& head, int& status, std::map<std::string, std::string>& headers) {
    const size_t lineEnd = std::min(head.find("\r\n"), head.size());
    const std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.0 200" is 12 characters, the shortest status line accepted. The three characters
    // after the first space must be digits: "HTTP/1.1 404 Not Found" gives 404.
    if (statusLine.size() < 12 || statusLine.compare(0, 5, "HTTP/") != 0) return false;
    const size_t space = statusLine.find(' ');
    if (space == std::string::npos || space + 4 > statusLine.size()) return false;
    const std::string code = statusLine.substr(space + 1, 3);
    if (code.find_first_not_of("0123456789") != std::string::npos) return false;
    status = std::stoi(code);
    // When `head` is only the status line, lineEnd equals its size and `at` starts past the end,
    // so no header is read.
    size_t at = lineEnd + 2;
    while (at < head.size()) {
      size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(at, end - at);
      const size_t colon = line.find(':');
      // Lines without a colon are skipped, and a repeated name keeps its last value.
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Lower-cases ASCII only, by adding 32 to 'A'..'Z', whatever the locale.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        // Spaces and tabs are trimmed from both ends of the value, so an all-blank value becomes
        // empty.
        const size_t first = line.find_first_not_of(" \t", colon + 1);
        const size_t last = line.find_last_not_of(" \t");
        headers[name] = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
      }
      at = end + 2;
    }
    return true;
  }

  // Joins the chunks of a chunked body (extensions and trailers dropped).
  static bool Dechunk(std::string& body) {
    // For "5\r\nhello\r\n0\r\n\r\n" the result is "hello".
    std::string joined;
    size_t at = 0;
    for (;;) {
      const size_t lineEnd = body.find("\r\n", at);
      if (lineEnd == std::string::npos) return false;
      // The size text ends at a ";" that starts an extension, or at the CR of its line.
      const std::string sizeText = body.substr(at, body.find_first_of(";\r", at) - at);
      // With at most 15 hex digits, std::stoull never gets a value beyond 64 bits.
      if (sizeText.empty() || sizeText.size() > 15 ||
          sizeText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
      const size_t size = std::stoull(sizeText, nullptr, 16);
      at = lineEnd + 2;
      // A zero-size chunk ends the body, and whatever follows it (trailers) is ignored.
      if (size == 0) break;
      // The chunk's data and the two bytes of its line end must all have arrived; those two bytes
      // are skipped without being checked.
      if (body.size() - at < size + 2) return false;
      joined.append(body, at, size);
      at += size + 2;
    }
    body = std::move(joined);
    return true;
  }

  const char* method_;
  std::string url_;
  Clock::time_point deadline_;
  Socket socket_;
  bool ended_ = false;
  std::string problem_;
};

// Builds an HTTP/1.0 request with "Connection: close", so the server ends the connection after its
// answer, and that is how Receive finds the end of a body without Content-Length. Content-Type and
// Content-Length are sent only with a body.
std::string Request(const char* method, const Target& target, const std::string& contentType,
                    const std::string* body) {
  std::string request = std::string(method) + " " + target.path + " HTTP/1.0\r\nHost: " + target.authority +
                        "\r\nAccept: */*\r\nConnection: close\r\n";
  if (body != nullptr)
    request += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
  request += "\r\n";
  if (body != nullptr) request += *body;
  return request;
}

// Compares the media type before any ";" parameters, with trailing blanks removed and case
// ignored: "Text/Plain ; charset=utf-8" matches "text/plain".
bool TypeIs(const std::string& header, const std::string& expected) {
  const std::string type = header.substr(0, header.find(';'));
  const size_t last = type.find_last_not_of(" \t");
  return strcasecmp(type.substr(0, last == std::string::npos ? 0 : last + 1).c_str(), expected.c_str()) == 0;
}

// Only these redirect statuses are followed; any other status but 200 fails.
bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

// `body` is empty after every failure.
uint32_t HttpGet(const std::string& url, size_t maxBytes, int timeout, std::string& body, Errors& errors) {
  body.clear();
  if (!IsHttpUrl(url)) return OSTL_FAIL(errors, kErrHttp, "%s: only http:// is fetched", url.c_str());
  // A single deadline, computed once, bounds the whole chain of redirections.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    Target target;
    // A redirect to any other scheme, such as https, fails here as "not a URL".
    if (!ParseUrl(current, target)) return OSTL_FAIL(errors, kErrHttp, "%s: not a URL", current.c_str());
    Exchange exchange("GET", current, deadline);
    int status = 0;
    std::map<std::string, std::string> headers;
    if (!exchange.Connect(target) || !exchange.Send(Request("GET", target, "", nullptr)) ||
        !exchange.Receive(maxBytes, status, headers, body)) {
      body.clear();
      return exchange.Fail(errors);
    }
    // A redirect status without a Location header falls through to the status check and fails
    // there.
    if (IsRedirect(status) && headers.count("location") != 0) {
      if (redirects == kMaxRedirects) {
        exchange.Problem("too many redirections");
        body.clear();
        return exchange.Fail(errors);
      }
      const std::string& location = headers["location"];
      // A path on the same server, or another http:// address.
      current = !location.empty() && location[0] == '/' ? "http://" + target.authority + location : location;
      body.clear();
      continue;
    }
    if (status != 200) {
      exchange.Problem("HTTP status code=" + std::to_string(status));
      body.clear();
      return exchange.Fail(errors);
    }
    // A 200 answer with no body counts as a failure.
    if (body.empty()) return OSTL_FAIL(errors, kErrHttp, "GET %s: empty answer", current.c_str());
    return 0;
  }
}

// Posts once and follows no redirection; `answer` is empty after every failure.
uint32_t HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                  const std::string& expectedType, size_t maxBytes, int timeout, std::string& answer, Errors& errors) {
  answer.clear();
  if (!IsHttpUrl(url)) return OSTL_FAIL(errors, kErrHttp, "%s: only http:// is posted to", url.c_str());
  Target target;
  if (!ParseUrl(url, target)) return OSTL_FAIL(errors, kErrHttp, "%s: not a URL", url.c_str());
  Exchange exchange("POST", url, Clock::now() + std::chrono::seconds(timeout));
  int status = 0;
  std::map<std::string, std::string> headers;
  if (!exchange.Connect(target) || !exchange.Send(Request("POST", target, contentType, &body)) ||
      !exchange.Receive(maxBytes, status, headers, answer)) {
    answer.clear();
    return exchange.Fail(errors);
  }
  if (status != 200) {
    exchange.Problem("HTTP status code=" + std::to_string(status));
  } else if (!TypeIs(headers["content-type"], expectedType)) {
    exchange.Problem("content type \"" + headers["content-type"] + "\", not " + expectedType);
  } else if (answer.empty()) {
    exchange.Problem("empty answer");
  } else {
    return 0;
  }
  answer.clear();
  return exchange.Fail(errors);
}

}  // namespace ostrel1
