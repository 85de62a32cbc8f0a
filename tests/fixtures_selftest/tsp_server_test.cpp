// The time-stamp server: real queries get replies that verify against the
// test PKI; each misbehaving mode breaks exactly what it promises; the
// static files (CRLs) are served; a held connection blocks nothing.
#include "fixtures/tsp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <string>

#include "fixtures/scratch_folder.h"
#include "fixtures/test_pki.h"
#include "fixtures_selftest/selftest_util.h"

namespace {

using fixtures::TspServer;
using fixtures_selftest::LoadStoreFolder;
using fixtures_selftest::ReadBytes;
using Clock = std::chrono::steady_clock;

// Status 0 covers every case without a usable answer: a failed connect or send, a timeout, or a
// reply that is not an HTTP/1.1 response.
struct HttpReply {
  int status = 0;  // 0: no answer
  std::string contentType;
  std::string body;
};

// A plain HTTP/1.0 exchange over one connection, bounded by a deadline.
HttpReply Exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  HttpReply reply;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // MSG_NOSIGNAL keeps a server that has already closed from raising SIGPIPE in the test. A send
  // that is short or fails gives status 0.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return reply;
  }
  // One deadline for the whole read, not for each recv. Reading stops when the server closes
  // (HTTP/1.0, no keep-alive), on a read error, or when the deadline passes. With a 200 ms timeout
  // and no answer, poll waits about 200 ms, returns 0, and the reply keeps status 0.
  const auto deadline = Clock::now() + timeout;
  std::string data;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t headEnd = data.find("\r\n\r\n");
  // Without the "HTTP/1.1 " prefix or the blank line that ends the headers, nothing is parsed,
  // even if bytes arrived.
  if (data.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
  // The code is the three characters after "HTTP/1.1 ", e.g. "HTTP/1.1 415 ..." gives 415.
  reply.status = std::stoi(data.substr(9, 3));
  std::string head = data.substr(0, headEnd);
  size_t ct = head.find("Content-Type: ");
  // Matches the header name exactly, with one space. For the last header line, the head holds no
  // trailing "\r\n", so find gives npos and substr clips the length to the end of the head.
  if (ct != std::string::npos) reply.contentType = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
  reply.body = data.substr(headEnd + 4);
  return reply;
}

// An HTTP/1.0 POST with an explicit Content-Length. The body bytes are appended raw, so a binary
// DER query passes unchanged.
std::string PostRequest(const std::string& contentType, const std::vector<uint8_t>& body) {
  return "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body.begin(), body.end());
}

HttpReply Post(const TspServer& server, const std::vector<uint8_t>& query,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return Exchange(server.Port(), PostRequest("application/timestamp-query", query), timeout);
}

HttpReply Get(const TspServer& server, const std::string& path) {
  return Exchange(server.Port(), "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", std::chrono::seconds(20));
}

// Builds a version-1 query over the digest of the data, with NULL algorithm parameters, a random
// 64-bit nonce and a request for the TSA certificate.
fixtures::TsReqPtr MakeQuery(const EVP_MD* md, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr);
  fixtures::TsReqPtr req(TS_REQ_new());
  TS_REQ_set_version(req.get(), 1);
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* alg = X509_ALGOR_new();
  X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr);
  TS_MSG_IMPRINT_set_algo(imprint, alg);
  TS_MSG_IMPRINT_set_msg(imprint, digest, static_cast<int>(len));
  TS_REQ_set_msg_imprint(req.get(), imprint);
  TS_MSG_IMPRINT_free(imprint);
  X509_ALGOR_free(alg);
  unsigned char nonceBytes[8];
  RAND_bytes(nonceBytes, sizeof nonceBytes);
  // With the top bit cleared, the DER INTEGER of the nonce needs no leading zero byte and stays at
  // most 8 content bytes.
  nonceBytes[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr);
  fixtures::Asn1IntegerPtr nonce(BN_to_ASN1_INTEGER(bn, nullptr));
  BN_free(bn);
  TS_REQ_set_nonce(req.get(), nonce.get());
  // Asks the TSA to put its certificate in the token, which GrantedRepliesVerifyWithTheTsaChain
  // checks.
  TS_REQ_set_cert_req(req.get(), 1);
  return req;
}

std::vector<uint8_t> Der(TS_REQ* req) {
  unsigned char* der = nullptr;
  int len = i2d_TS_REQ(req, &der);
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Null when the body is not a DER TS_RESP, as with the garbage and HTTP-error modes.
fixtures::TsRespPtr ParseReply(const std::string& body) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
  return fixtures::TsRespPtr(d2i_TS_RESP(nullptr, &p, static_cast<long>(body.size())));
}

// TS_RESP_verify_response with the request's nonce and imprint and the
// local store; returns "" when it verifies, else OpenSSL's reason.
std::string VerifyReply(TS_REQ* req, TS_RESP* resp, const std::filesystem::path& storeDir) {
  fixtures::TsVerifyCtxPtr ctx(TS_REQ_to_TS_VERIFY_CTX(req, nullptr));
  TS_VERIFY_CTX_set_store(ctx.get(), LoadStoreFolder(storeDir).release());  // the context owns it
  int ok = TS_RESP_verify_response(ctx.get(), resp);
  std::string why = ok == 1 ? "" : fixtures::OpensslFailure("verify");
  // Clears the queue so that a failure here cannot leak into a later OpensslFailure message.
  ERR_clear_error();
  return why;
}

// Member order matters: pki_ takes server_.BaseUrl() as its publish URL, so the server must exist
// first. Destruction runs in reverse, pki_, then server_, then the folder.
class TspServerTest : public ::testing::Test {
 protected:
  fixtures::ScratchFolder folder_{"tsp"};
  TspServer server_{folder_ / "pki" / "www"};
  fixtures::TestPki pki_{folder_ / "pki", {.publishBaseUrl = server_.BaseUrl()}};
};

// Crosses the TSA key type with the query digest. The token's imprint algorithm must echo the
// query's digest, e.g. a GOST TSA answering a SHA-256 query still reports NID_sha256.
TEST_F(TspServerTest, GrantedRepliesVerifyWithTheTsaChain) {
  struct Case {
    const char* tsa;
    const EVP_MD* md;
    int tokenDigestNid;
  } cases[] = {
      {"tsa-gost", fixtures::GostDigest256(), NID_id_GostR3411_2012_256},
      {"tsa-gost", EVP_sha256(), NID_sha256},
      {"tsa-rsa", EVP_sha256(), NID_sha256},
      {"tsa-rsa", fixtures::GostDigest256(), NID_id_GostR3411_2012_256},
  };
  int served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tsa) + " " + OBJ_nid2sn(EVP_MD_get_type(c.md)));
    server_.SetSigner(pki_, c.tsa);
    auto req = MakeQuery(c.md, "document body");
    auto reply = Post(server_, Der(req.get()));
    // Each POST counts once, and LastQuery must hold the exact bytes that were sent.
    EXPECT_EQ(server_.TspRequests(), ++served);
    EXPECT_EQ(server_.LastQuery(), Der(req.get()));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/timestamp-reply");
    auto resp = ParseReply(reply.body);
    ASSERT_TRUE(resp);
    EXPECT_EQ(ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get()))),
              TS_STATUS_GRANTED);
    EXPECT_EQ(VerifyReply(req.get(), resp.get(), pki_.StoreDir()), "");

    TS_TST_INFO* info = TS_RESP_get_tst_info(resp.get());
    ASSERT_NE(info, nullptr);
    char policy[64];
    OBJ_obj2txt(policy, sizeof policy, TS_TST_INFO_get_policy_id(info), 1);
    EXPECT_STREQ(policy, TspServer::kPolicyOid);
    const ASN1_OBJECT* alg = nullptr;
    X509_ALGOR_get0(&alg, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info)));
    EXPECT_EQ(OBJ_obj2nid(alg), c.tokenDigestNid);
    // The token carries the TSA certificate, as the query asked.
    PKCS7* token = TS_RESP_get_token(resp.get());
    // Reads the certificates of the token's PKCS7 SignedData directly to find the TSA certificate.
    STACK_OF(X509)* certs = token->d.sign->cert;
    bool hasTsa = false;
    for (int i = 0; i < sk_X509_num(certs); ++i)
      hasTsa = hasTsa || X509_cmp(sk_X509_value(certs, i), pki_.Get(c.tsa).cert.get()) == 0;
    EXPECT_TRUE(hasTsa);
  }
}

TEST_F(TspServerTest, TheStandardHttpClientOfOpensslGetsAReply) {
  server_.SetSigner(pki_, "tsa-gost");
  auto req = MakeQuery(fixtures::GostDigest256(), "via OSSL_HTTP_transfer");
  auto der = Der(req.get());
  fixtures::BioPtr body(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  const std::string port = std::to_string(server_.Port());
  // An empty proxy forbids taking one from http_proxy.
  BIO* answer = OSSL_HTTP_transfer(nullptr, "127.0.0.1", port.c_str(), "/", 0, "", nullptr, nullptr, nullptr,
                                   nullptr, nullptr, 0, nullptr, "application/timestamp-query", body.get(),
                                   "application/timestamp-reply", 1, 1 << 20, 20, 0);
  ASSERT_NE(answer, nullptr) << fixtures::OpensslFailure("OSSL_HTTP_transfer");
  fixtures::TsRespPtr resp(d2i_TS_RESP_bio(answer, nullptr));
  BIO_free_all(answer);
  ASSERT_TRUE(resp);
  EXPECT_EQ(VerifyReply(req.get(), resp.get(), pki_.StoreDir()), "");
}

TEST_F(TspServerTest, ATsaOutsideTheLocalStoreIsNotTrusted) {
  fixtures::ScratchFolder other("tsp-other");
  fixtures::TestPki stranger(other.Path(), {.rsa = false});
  server_.SetSigner(stranger, "tsa-gost");
  auto req = MakeQuery(fixtures::GostDigest256(), "data");
  auto reply = Post(server_, Der(req.get()));
  ASSERT_EQ(reply.status, 200);
  auto resp = ParseReply(reply.body);
  ASSERT_TRUE(resp);
  // The same reply is verified twice. Only the store differs, so the failure against the shared
  // PKI's store comes from trust alone.
  EXPECT_NE(VerifyReply(req.get(), resp.get(), pki_.StoreDir()), "");
  EXPECT_EQ(VerifyReply(req.get(), resp.get(), stranger.StoreDir()), "");
}

TEST_F(TspServerTest, MisbehavingModesBreakWhatTheyPromise) {
  server_.SetSigner(pki_, "tsa-gost");
  // The 300 ms delay stays well under Post's 20-second timeout, so the slow mode is still answered
  // and granted.
  server_.SetDelay(std::chrono::milliseconds(300));
  struct Case {
    TspServer::Mode mode;
    int httpStatus;
    bool parses;
    long tsStatus;
    const char* verifyError;  // nullptr: verifies; "" any failure
  } cases[] = {
      {TspServer::Mode::kGrant, 200, true, TS_STATUS_GRANTED, nullptr},
      {TspServer::Mode::kSlow, 200, true, TS_STATUS_GRANTED, nullptr},
      {TspServer::Mode::kReject, 200, true, TS_STATUS_REJECTION, "status code: rejection"},
      {TspServer::Mode::kWrongNonce, 200, true, TS_STATUS_GRANTED, "nonce mismatch"},
      {TspServer::Mode::kWrongImprint, 200, true, TS_STATUS_GRANTED, "message imprint mismatch"},
      {TspServer::Mode::kGarbage, 200, false, 0, nullptr},
      {TspServer::Mode::kHttpError, 500, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    server_.SetMode(c.mode);
    auto req = MakeQuery(fixtures::GostDigest256(), "data");
    auto reply = Post(server_, Der(req.get()));
    ASSERT_EQ(reply.status, c.httpStatus);
    auto resp = ParseReply(reply.body);
    ASSERT_EQ(resp != nullptr, c.parses);
    // Replies that do not parse (garbage, HTTP 500) have nothing further to check.
    if (!resp) continue;
    const TS_STATUS_INFO* status = TS_RESP_get_status_info(resp.get());
    EXPECT_EQ(ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status)), c.tsStatus);
    std::string why = VerifyReply(req.get(), resp.get(), pki_.StoreDir());
    if (c.verifyError == nullptr) {
      EXPECT_EQ(why, "");
    } else {
      // Matches a fragment of OpenSSL's failure text, not the whole message.
      EXPECT_NE(why.find(c.verifyError), std::string::npos) << why;
    }
    if (c.mode == TspServer::Mode::kReject) {
      EXPECT_EQ(TS_RESP_get_token(resp.get()), nullptr);
      // A rejection carries no token, and its failure info has the badRequest bit set.
      EXPECT_EQ(ASN1_BIT_STRING_get_bit(TS_STATUS_INFO_get0_failure_info(status), TS_INFO_BAD_REQUEST), 1);
    }
  }
  // Every mode counts as a TSP request, including garbage and the HTTP error, so the total is 7.
  EXPECT_EQ(server_.TspRequests(), static_cast<int>(std::size(cases)));
}

TEST_F(TspServerTest, AHeldConnectionBlocksNeitherOtherRequestsNorShutdown) {
  server_.SetSigner(pki_, "tsa-gost");
  server_.SetMode(TspServer::Mode::kNoAnswer);
  auto req = MakeQuery(fixtures::GostDigest256(), "data");
  // The held connection: sent, never answered.
  int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server_.Port()));
  ASSERT_EQ(connect(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = PostRequest("application/timestamp-query", Der(req.get()));
  ASSERT_EQ(send(held, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Waits until the server has taken the held query, so the next request cannot race ahead of it.
  ASSERT_TRUE(server_.WaitForTspRequests(1, std::chrono::seconds(20)));

  // A client with a short timeout gets nothing either. Its query is taken
  // in the same mode before the mode changes (the client may give up first).
  auto unanswered = Post(server_, Der(req.get()), std::chrono::milliseconds(200));
  // The 200 ms deadline passes with no data, so the reply keeps status 0.
  EXPECT_EQ(unanswered.status, 0);
  ASSERT_TRUE(server_.WaitForTspRequests(2, std::chrono::seconds(20)));

  server_.SetMode(TspServer::Mode::kGrant);
  auto reply = Post(server_, Der(req.get()));
  EXPECT_EQ(reply.status, 200);
  // Third query: the held one, the unanswered one, and this granted one.
  EXPECT_EQ(server_.TspRequests(), 3);
  pollfd p{held, POLLIN, 0};
  // A zero-timeout poll that returns 0 means no data and no hangup on the held socket.
  EXPECT_EQ(poll(&p, 1, 0), 0);  // still nothing on the held connection
  close(held);
  // The destructor of the fixture then stops the server with the second
  // held connection still open.
}

TEST_F(TspServerTest, ServesTheCrlsAndFollowsTheirChanges) {
  auto crl = Get(server_, "/crl/ca-gost.crl");
  ASSERT_EQ(crl.status, 200);
  EXPECT_EQ(crl.contentType, "application/pkix-crl");
  const auto onDisk = ReadBytes(pki_.CrlPath("ca-gost"));
  EXPECT_EQ(std::vector<uint8_t>(crl.body.begin(), crl.body.end()), onDisk);
  // GET requests are counted per path, and this is the first request for the CRL.
  EXPECT_EQ(server_.GetRequests("/crl/ca-gost.crl"), 1);

  // The URL in the certificates leads to the same file.
  const std::string url = pki_.CrlUrl("ca-gost");
  ASSERT_EQ(url.rfind(server_.BaseUrl(), 0), 0u);
  // Strips the base URL from the certificate's CRL URL to get the path the server serves.
  EXPECT_EQ(Get(server_, url.substr(server_.BaseUrl().size())).body, crl.body);

  auto cert = Get(server_, "/certs/ca-gost.cer");
  EXPECT_EQ(cert.status, 200);
  EXPECT_EQ(std::vector<uint8_t>(cert.body.begin(), cert.body.end()), pki_.Get("ca-gost").certDer);

  // After the revocation, the next GET must return the rewritten CRL, with no restart of the
  // server.
  pki_.Revoke("user-gost", CRL_REASON_KEY_COMPROMISE);
  auto updated = Get(server_, "/crl/ca-gost.crl");
  EXPECT_NE(updated.body, crl.body);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(updated.body.data());
  fixtures::X509CrlPtr parsed(d2i_X509_CRL(nullptr, &p, static_cast<long>(updated.body.size())));
  ASSERT_TRUE(parsed);
  X509_REVOKED* entry = nullptr;
  EXPECT_EQ(X509_CRL_get0_by_cert(parsed.get(), &entry, pki_.Get("user-gost").cert.get()), 1);

  struct Refused {
    const char* path;
    int status;
  } refused[] = {{"/crl/none.crl", 404}, {"/../pki/keys/user-gost.pem", 404}, {"/crl/../../keys/user-gost.pem", 404},
                 {"/", 404}};
  for (const auto& r : refused) EXPECT_EQ(Get(server_, r.path).status, r.status) << r.path;
  // Four GETs before the refused ones (the CRL, the CRL again by URL, the CA certificate, the
  // updated CRL), plus 4 refused, makes 8.
  EXPECT_EQ(server_.GetRequests(), 4 + static_cast<int>(std::size(refused)));
  EXPECT_EQ(server_.TspRequests(), 0);
}

TEST_F(TspServerTest, RefusesWhatIsNotATimeStampQuery) {
  server_.SetSigner(pki_, "tsa-gost");
  EXPECT_EQ(Exchange(server_.Port(), PostRequest("text/plain", {'x'}), std::chrono::seconds(20)).status, 415);
  EXPECT_EQ(Exchange(server_.Port(), "PUT / HTTP/1.0\r\n\r\n", std::chrono::seconds(20)).status, 405);
  // A wrong content type (415) and a wrong method (405) are refused before they count as TSP
  // requests.
  EXPECT_EQ(server_.TspRequests(), 0);
  // Bytes that are no TS_REQ get a rejection from OpenSSL's responder.
  auto reply = Post(server_, {0x30, 0x03, 0x02, 0x01, 0x01});
  // The rejection lives in the TS status of a 200 reply, not in the HTTP status.
  ASSERT_EQ(reply.status, 200);
  auto resp = ParseReply(reply.body);
  ASSERT_TRUE(resp);
  EXPECT_EQ(ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get()))), TS_STATUS_REJECTION);
}

// With no signer set, a time-stamp query gets 500, and a GET for a file that does not exist gets
// 404.
TEST(TspServerAlone, AnswersServerErrorWithoutASigner) {
  TspServer server;
  auto req = MakeQuery(EVP_sha256(), "data");
  EXPECT_EQ(Post(server, Der(req.get())).status, 500);
  EXPECT_EQ(Get(server, "/crl/x.crl").status, 404);
}

}  // namespace
