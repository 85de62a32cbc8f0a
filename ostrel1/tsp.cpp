// Time stamps of signatures (RFC 3161): OSTL_TspUrlStampPkcs7File,
// OSTL_TspUrlStampPkcs7Mem, OSTL_TspVerifyPkcs7File, OSTL_TspVerifyPkcs7Mem
// and OSTL_TspFreeVerifyResult.
//
// Stamping signature i of signed data, attached or detached (TspStampParams:
// flags kTspStampFlags, signatureIndex i):
//  1. the signed data are read; the file form reads its input once, an
//     attached content streaming into the output as it is read;
//  2. a query goes by HTTP POST to the URL (http.h: no proxy, bounded in time
//     and size): the digest of signer i's signature value by the signer's
//     digest algorithm (SHA-256 where the library lacks that one), a random
//     64-bit nonce, and the server's certificate requested;
//  3. the reply is taken only when it grants the stamp, its token stamps that
//     digest with that nonce, and the token holds up as every token must
//     (CheckToken below);
//  4. only then the token goes into signer i's unsigned attributes as the
//     signature-time-stamp attribute (id-aa-timeStampToken). Signer i's
//     other elements and every other signer stay byte for byte as they were.
// A signature that carries a time stamp already is not stamped again
// (kErrAlreadyStamped). The file form writes `outFile`, which may be an
// existing empty file, whole or not at all; the memory form gives DER in a
// blob for OSTL_FreeMem. Nothing is written when any step fails.
//
// A token holds up when it is signed data of one signer with a TSTInfo of
// version 1, the signer's certificate (in the token or the local store) chains
// to a trust anchor of the local store and is not revoked
// (LocalStore::VerifyChain, the token's certificates as intermediates only),
// is for time stamping alone (a critical extended key usage timeStamping and
// no other), and the token's signature and its signing-certificate attribute
// verify with it.
//
// Checking the time stamp of signature i (TspVerifyParams: flags 0, mode
// kTspVerifyMode): CryptoErrNoTimeStamp when signer i carries none; else
// every token of the signer must stamp its signature value and hold up, now.
// The result gives the time of the (first) stamp and a record of its server's
// certificate as soon as the token names them, also when a check fails after
// that; OSTL_TspFreeVerifyResult releases it.
//
// Failures: kErrInvalidParameter, kErrNoSuchSigner, kErrAlreadyStamped,
// kErrHttp, kErrTspRejected, kErrTspBadReply, kErrTspImprintMismatch,
// kErrTspNonceMismatch, kErrTspCertUntrusted, kErrTspCertPurpose,
// kErrTspSignatureInvalid, CryptoErrNoTimeStamp, the codes of reading signed
// data and those of io.h.
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>
#include <vector>

#include "ostrel1/certs.h"
#include "ostrel1/codes.h"
#include "ostrel1/context.h"
#include "ostrel1/http.h"
#include "ostrel1/names.h"
#include "ostrel1/signed_data.h"

namespace ostrel1 {
namespace {

constexpr int kQueryTimeout = 15;  // seconds, the whole exchange with the server
constexpr size_t kMaxReplyBytes = 1024 * 1024;
constexpr size_t kMaxTokenBytes = 1024 * 1024;
const char* const kQueryType = "application/timestamp-query";
const char* const kReplyType = "application/timestamp-reply";

// The attribute type id-aa-timeStampToken (1.2.840.113549.1.9.16.2.14), DER.
const std::string kTimeStampTokenOid("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E", 13);

using TsReqPtr = std::unique_ptr<TS_REQ, OsslDeleter<TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, OsslDeleter<TS_RESP_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, OsslDeleter<TS_TST_INFO_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, OsslDeleter<PKCS7_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, OsslDeleter<ASN1_INTEGER_free>>;

struct CertStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;  // holds no references

std::string Bytes(const ASN1_STRING* value) {
  return value != nullptr ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                        static_cast<size_t>(ASN1_STRING_length(value)))
                          : std::string();
}

// Seconds since 1970 of an ASN.1 time; 0 when it does not fit 32 bits.
uint32_t Seconds(const ASN1_TIME* time) {
  struct tm parts {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
  const time_t seconds = timegm(&parts);
  return seconds > 0 && seconds <= static_cast<time_t>(UINT32_MAX) ? static_cast<uint32_t>(seconds) : 0;
}

// Signer `index` of signed data, as OpenSSL decodes it.
struct Signer {
  CmsPtr cms;  // owns si
  CMS_SignerInfo* si = nullptr;
  std::string signature;  // the signature value
  int digestNid = NID_undef;
};

uint32_t FindSigner(const SignedParts& parts, uint32_t index, Signer& signer, Errors& errors) {
  const size_t count = parts.signerInfos.size();
  if (index >= count) {
    return OSTL_FAIL(errors, kErrNoSuchSigner, "signature index %u: the signed data hold %zu signatures", index, count);
  }
  signer.cms = DecodeParts(parts);
  STACK_OF(CMS_SignerInfo)* infos = signer.cms ? CMS_get0_SignerInfos(signer.cms.get()) : nullptr;
  if (infos == nullptr || static_cast<size_t>(sk_CMS_SignerInfo_num(infos)) != count) {
    return OSTL_FAIL(errors, kErrDamagedSignature, "the signer information cannot be decoded");
  }
  signer.si = sk_CMS_SignerInfo_value(infos, static_cast<int>(index));
  signer.signature = Bytes(CMS_SignerInfo_get0_signature(signer.si));
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(signer.si, nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT* digestOid = nullptr;
  if (digest != nullptr) X509_ALGOR_get0(&digestOid, nullptr, nullptr, digest);
  signer.digestNid = OBJ_obj2nid(digestOid);
  if (signer.signature.empty()) return OSTL_FAIL(errors, kErrDamagedSignature, "signature %u has no value", index + 1);
  return 0;
}

// The time-stamp tokens of a signer (DER), in order; an empty string stands
// for an attribute value that is no token at all.
std::vector<std::string> TokensOf(CMS_SignerInfo* si) {
  std::vector<std::string> tokens;
  for (int i = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1); i >= 0;
       i = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, i)) {
    X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(si, i);
    const int values = X509_ATTRIBUTE_count(attribute);
    if (values <= 0) tokens.emplace_back();
    for (int v = 0; v < values; ++v) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
      tokens.push_back(value != nullptr && value->type == V_ASN1_SEQUENCE ? Bytes(value->value.sequence) : "");
    }
  }
  return tokens;
}

// What a token tells, as far as it was read.
struct TokenFacts {
  uint32_t time = 0;
  X509Ptr server;  // the server's certificate
};

// The digest of `data` by `md`.
std::string DigestBytes(const EVP_MD* md, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Checks a token (see the top of the file) and that it stamps `stamped`
// (with the digest `expectedNid` when that is not NID_undef).
uint32_t CheckToken(CryptoContextState* state, PKCS7* token, TS_TST_INFO* info, const std::string& stamped,
                    int expectedNid, TokenFacts& facts, Errors& errors) {
  facts.time = Seconds(TS_TST_INFO_get_time(info));
  if (!PKCS7_type_is_signed(token) || token->d.sign == nullptr) {
    return OSTL_FAIL(errors, kErrTspBadReply, "the token is not signed data");
  }
  if (TS_TST_INFO_get_version(info) != 1) {
    return OSTL_FAIL(errors, kErrTspBadReply, "token version %ld", TS_TST_INFO_get_version(info));
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = PKCS7_get_signer_info(token);
  if (sk_PKCS7_SIGNER_INFO_num(signerInfos) != 1) {
    return OSTL_FAIL(errors, kErrTspBadReply, "the token has %d signers, one expected",
                     sk_PKCS7_SIGNER_INFO_num(signerInfos));
  }

  // The server's certificate: the token's, or one of the local store.
  CertStack known(sk_X509_new_null());
  if (!known) return OSTL_FAIL(errors, kErrOutOfMemory, "time-stamp token");
  for (const StoredCert& stored : state->localStore.Certs()) {
    if (sk_X509_push(known.get(), stored.cert.get()) <= 0) {
      return OSTL_FAIL(errors, kErrOutOfMemory, "time-stamp token");
    }
  }
  CertStack signers(PKCS7_get0_signers(token, known.get(), 0));
  if (!signers || sk_X509_num(signers.get()) != 1) {
    ERR_clear_error();
    return OSTL_FAIL(errors, kErrTspCertUntrusted,
                     "the time-stamp server's certificate is neither in the token nor in the local store");
  }
  facts.server = ShareCert(sk_X509_value(signers.get(), 0));
  X509* server = facts.server.get();
  const std::string subject = RenderName(X509_get_subject_name(server));

  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
  const X509_ALGOR* algorithm = imprint != nullptr ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  const ASN1_OBJECT* algorithmOid = nullptr;
  if (algorithm != nullptr) X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
  const int nid = OBJ_obj2nid(algorithmOid);
  if (expectedNid != NID_undef && nid != expectedNid) {
    return OSTL_FAIL(errors, kErrTspImprintMismatch, "digest algorithm %s stamped, %s asked for",
                     nid != NID_undef ? OBJ_nid2sn(nid) : "unknown", OBJ_nid2sn(expectedNid));
  }
  const EVP_MD* md = nid != NID_undef ? DigestOf(nid) : nullptr;
  if (md == nullptr) {
    ERR_clear_error();
    return OSTL_FAIL(errors, kErrTspBadReply, "the token's digest algorithm %s is not available",
                     nid != NID_undef ? OBJ_nid2sn(nid) : "unknown");
  }
  const std::string digest = DigestBytes(md, stamped);
  if (digest.empty() || digest != Bytes(TS_MSG_IMPRINT_get_msg(imprint))) {
    return OSTL_FAIL(errors, kErrTspImprintMismatch, "the token of %s stamps other data than the signature value",
                     subject.c_str());
  }

  std::vector<X509Ptr> chain;
  if (state->localStore.VerifyChain(server, token->d.sign->cert, errors, &chain) != 0) {
    return OSTL_FAIL(errors, kErrTspCertUntrusted, "time-stamp server %s", subject.c_str());
  }
  if (X509_check_purpose(server, X509_PURPOSE_TIMESTAMP_SIGN, 0) != 1) {
    ERR_clear_error();
    return OSTL_FAIL(errors, kErrTspCertPurpose,
                     "%s: not a certificate for time stamping alone (critical extended key usage timeStamping)",
                     subject.c_str());
  }

  // The signature and the signing-certificate attribute, on the chain just
  // checked: its anchor alone trusted, its other links as intermediates.
  X509StorePtr anchor(X509_STORE_new());
  CertStack links(sk_X509_new_null());
  if (!anchor || !links || chain.empty() || X509_STORE_add_cert(anchor.get(), chain.back().get()) != 1) {
    return OSTL_FAIL(errors, kErrOutOfMemory, "time-stamp token");
  }
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    if (sk_X509_push(links.get(), chain[i].get()) <= 0) return OSTL_FAIL(errors, kErrOutOfMemory, "time-stamp token");
  }
  X509* verifiedSigner = nullptr;
  const int verified = TS_RESP_verify_signature(token, links.get(), anchor.get(), &verifiedSigner);
  const bool same = verified == 1 && verifiedSigner != nullptr && X509_cmp(verifiedSigner, server) == 0;
  X509_free(verifiedSigner);
  if (!same) return OSTL_FAIL(errors, kErrTspSignatureInvalid, "the token of %s", subject.c_str());
  ERR_clear_error();
  return 0;
}

// --- Stamping ---------------------------------------------------------------

// A query for the digest `digest` by `nid`, with `nonce`, asking for the
// server's certificate.
uint32_t MakeQuery(int nid, const std::string& digest, const ASN1_INTEGER* nonce, std::string& der, Errors& errors) {
  TsReqPtr query(TS_REQ_new());
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* algorithm = X509_ALGOR_new();
  bool ok = query && imprint != nullptr && algorithm != nullptr && TS_REQ_set_version(query.get(), 1) == 1 &&
            X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) == 1 &&
            TS_MSG_IMPRINT_set_algo(imprint, algorithm) == 1 &&
            TS_MSG_IMPRINT_set_msg(imprint, reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                                   static_cast<int>(digest.size())) == 1 &&
            TS_REQ_set_msg_imprint(query.get(), imprint) == 1 && TS_REQ_set_nonce(query.get(), nonce) == 1 &&
            TS_REQ_set_cert_req(query.get(), 1) == 1;
  X509_ALGOR_free(algorithm);
  TS_MSG_IMPRINT_free(imprint);
  unsigned char* bytes = nullptr;
  const int length = ok ? i2d_TS_REQ(query.get(), &bytes) : 0;
  ok = length > 0;
  if (ok) der.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  return ok ? 0 : OSTL_FAIL(errors, kErrInternal, "making the time-stamp query");
}

// A random positive nonce of 64 bits.
Asn1IntegerPtr MakeNonce() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return nullptr;
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x01);  // positive, never 0, always 8 bytes
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  Asn1IntegerPtr nonce(bn != nullptr ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr);
  BN_free(bn);
  return nonce;
}

// The rejection as text: the status, the server's words and the failure bits.
std::string RejectionText(const TS_STATUS_INFO* status) {
  static const char* const kStatuses[] = {"granted", "grantedWithMods", "rejection", "waiting", "revocationWarning",
                                          "revocationNotification"};
  const long code = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
  std::string text = code >= 0 && code < 6 ? kStatuses[code] : Format("status %ld", code);
  const STACK_OF(ASN1_UTF8STRING)* words = TS_STATUS_INFO_get0_text(status);
  for (int i = 0; i < sk_ASN1_UTF8STRING_num(words); ++i) {
    text += ", \"" + Bytes(sk_ASN1_UTF8STRING_value(words, i)) + "\"";
  }
  static const std::pair<int, const char*> kFailures[] = {
      {TS_INFO_BAD_ALG, "badAlg"},           {TS_INFO_BAD_REQUEST, "badRequest"},
      {TS_INFO_BAD_DATA_FORMAT, "badDataFormat"}, {TS_INFO_TIME_NOT_AVAILABLE, "timeNotAvailable"},
      {TS_INFO_UNACCEPTED_POLICY, "unacceptedPolicy"}, {TS_INFO_UNACCEPTED_EXTENSION, "unacceptedExtension"},
      {TS_INFO_ADD_INFO_NOT_AVAILABLE, "addInfoNotAvailable"}, {TS_INFO_SYSTEM_FAILURE, "systemFailure"}};
  const ASN1_BIT_STRING* failure = TS_STATUS_INFO_get0_failure_info(status);
  for (const auto& [bit, name] : kFailures) {
    if (failure != nullptr && ASN1_BIT_STRING_get_bit(failure, bit) == 1) text += std::string(", ") + name;
  }
  return text;
}

// The token of a reply as the server encoded it: the element after the
// status of TimeStampResp.
uint32_t RawToken(const std::string& reply, std::string& token, Errors& errors) {
  Input input;
  input.OpenMemory(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  BerReader reader(input, kErrTspBadReply, kErrTspBadReply);
  TlvHeader header;
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  const BerContainer response = reader.ContainerOf(header);
  std::string status;
  if (const uint32_t rc = reader.ReadElement(header, status, kMaxReplyBytes, errors)) return rc;
  bool more = false;
  if (const uint32_t rc = reader.HasMore(response, more, errors)) return rc;
  if (!more) return OSTL_FAIL(errors, kErrTspBadReply, "the reply holds no token");
  return reader.ReadElement(header, token, kMaxTokenBytes, errors);
}

// Asks the server at `url` for a token over signer's signature value; 0
// with the token (DER) only when the reply and the token check out.
uint32_t FetchToken(CryptoContextState* state, const std::string& url, const Signer& signer, std::string& token,
                    Errors& errors) {
  int nid = signer.digestNid;
  const EVP_MD* md = nid != NID_undef ? DigestOf(nid) : nullptr;
  if (md == nullptr) {
    nid = NID_sha256;
    md = EVP_sha256();
  }
  ERR_clear_error();
  const std::string digest = DigestBytes(md, signer.signature);
  Asn1IntegerPtr nonce = MakeNonce();
  if (digest.empty() || !nonce) return OSTL_FAIL(errors, kErrInternal, "digest and nonce of the time-stamp query");
  std::string query;
  if (const uint32_t rc = MakeQuery(nid, digest, nonce.get(), query, errors)) return rc;
  std::string reply;
  if (const uint32_t rc = HttpPost(url, kQueryType, query, kReplyType, kMaxReplyBytes, kQueryTimeout, reply, errors)) {
    return rc;
  }

  const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
  TsRespPtr response(d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.size())));
  if (!response || p != reinterpret_cast<const unsigned char*>(reply.data()) + reply.size()) {
    return OSTL_FAIL(errors, kErrTspBadReply, "%s: not a time-stamp reply", url.c_str());
  }
  const TS_STATUS_INFO* status = TS_RESP_get_status_info(response.get());
  const long code = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
  if (code != TS_STATUS_GRANTED && code != TS_STATUS_GRANTED_WITH_MODS) {
    return OSTL_FAIL(errors, kErrTspRejected, "%s: %s", url.c_str(), RejectionText(status).c_str());
  }
  PKCS7* signedToken = TS_RESP_get_token(response.get());
  TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
  if (signedToken == nullptr || info == nullptr) {
    return OSTL_FAIL(errors, kErrTspBadReply, "%s: granted without a token", url.c_str());
  }
  const ASN1_INTEGER* answered = TS_TST_INFO_get_nonce(info);
  if (answered == nullptr || ASN1_INTEGER_cmp(answered, nonce.get()) != 0) {
    return OSTL_FAIL(errors, kErrTspNonceMismatch, "%s: the token %s", url.c_str(),
                     answered == nullptr ? "has no nonce" : "carries another nonce than the query");
  }
  TokenFacts facts;
  if (const uint32_t rc = CheckToken(state, signedToken, info, signer.signature, nid, facts, errors)) return rc;
  return RawToken(reply, token, errors);
}

// `signerInfo` with `attribute` added to its unsigned attributes: every
// element before them kept as it is, and the attributes it had.
uint32_t AddUnsignedAttribute(const std::string& signerInfo, const std::string& attribute, std::string& changed,
                              Errors& errors) {
  Input input;
  input.OpenMemory(reinterpret_cast<const uint8_t*>(signerInfo.data()), signerInfo.size());
  BerReader reader(input, kErrDamagedSignature, kErrTruncatedSignature);
  TlvHeader header;
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  if (header.identifier != kTagSequence) return OSTL_FAIL(errors, kErrDamagedSignature, "signer information");
  const BerContainer info = reader.ContainerOf(header);
  std::string body;
  std::string attributes;
  bool unsignedSeen = false;
  for (;;) {
    bool more = false;
    if (const uint32_t rc = reader.HasMore(info, more, errors)) return rc;
    if (!more) break;
    if (unsignedSeen) return OSTL_FAIL(errors, kErrDamagedSignature, "data after the unsigned attributes");
    TlvHeader child;
    if (const uint32_t rc = reader.ReadHeader(child, errors)) return rc;
    if (child.identifier != kTagContext1) {
      if (const uint32_t rc = reader.ReadRest(child, body, signerInfo.size(), errors)) return rc;
      continue;
    }
    unsignedSeen = true;
    const BerContainer list = reader.ContainerOf(child);
    for (;;) {
      if (const uint32_t rc = reader.HasMore(list, more, errors)) return rc;
      if (!more) break;
      TlvHeader item;
      if (const uint32_t rc = reader.ReadElement(item, attributes, signerInfo.size(), errors)) return rc;
    }
  }
  bool end = false;
  if (const uint32_t rc = reader.AtInputEnd(end, errors)) return rc;
  if (!end) return OSTL_FAIL(errors, kErrDamagedSignature, "data after the signer information");
  attributes += attribute;
  body += DerHeader(kTagContext1, attributes.size()) + attributes;
  changed = DerHeader(kTagSequence, body.size()) + body;
  return 0;
}

// Stamps signer `index` of the signed data open in `input` (head `parts`
// read) into `output`, framed as SignedRewrite says.
uint32_t Stamp(CryptoContextState* state, uint32_t index, const std::string& url, ContentInput& input,
               SignedParts& parts, const Reopen& reopen, Output& output, Errors& errors) {
  SignedRewrite rewrite(parts, reopen, output);
  if (const uint32_t rc = rewrite.Begin(errors)) return rc;
  if (const uint32_t rc = rewrite.Pump(input, [](const uint8_t*, size_t) { return 0u; }, errors)) return rc;
  if (const uint32_t rc = input.ReadTail(parts, errors)) return rc;

  Signer signer;
  if (const uint32_t rc = FindSigner(parts, index, signer, errors)) return rc;
  if (!TokensOf(signer.si).empty()) {
    return OSTL_FAIL(errors, kErrAlreadyStamped, "signature %u of %zu", index + 1, parts.signerInfos.size());
  }
  std::string token;
  if (const uint32_t rc = FetchToken(state, url, signer, token, errors)) return rc;
  const std::string values = DerHeader(kTagSet, token.size()) + token;
  const std::string attribute =
      DerHeader(kTagSequence, kTimeStampTokenOid.size() + values.size()) + kTimeStampTokenOid + values;
  std::string stamped;
  if (const uint32_t rc = AddUnsignedAttribute(parts.signerInfos[index], attribute, stamped, errors)) return rc;
  parts.signerInfos[index] = std::move(stamped);
  Signer check;  // what was made reads back as one token of that signer
  if (FindSigner(parts, index, check, errors) != 0 || TokensOf(check.si) != std::vector<std::string>{token}) {
    return OSTL_FAIL(errors, kErrInternal, "the stamped signer information does not read back");
  }
  return rewrite.Finish("stamped", errors);
}

uint32_t CheckStampCall(CryptoContextState* state, const TspStampParams* params, const char* url, const char* call,
                        Errors& errors) {
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", call);
  if (params == nullptr || url == nullptr) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "%s: null parameters or URL", call);
  }
  if (params->flags != kTspStampFlags) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "%s: flags %u, %u expected", call, params->flags, kTspStampFlags);
  }
  return 0;
}

uint32_t StampFileCall(CryptoContext context, const TspStampParams* params, const char* url, const char* inFile,
                       const char* outFile, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (const uint32_t rc = CheckStampCall(state, params, url, "TspUrlStampPkcs7File", errors)) return rc;
  if (inFile == nullptr || outFile == nullptr) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "TspUrlStampPkcs7File: null file name");
  }
  ContentInput input;
  SignedParts parts;
  if (const uint32_t rc = input.OpenFile(inFile, true, &parts, errors)) return rc;
  Output output;
  if (const uint32_t rc = output.CreateFile(outFile, errors, true, ModeOf(inFile))) return rc;
  return Stamp(state, params->signatureIndex, url, input, parts, nullptr, output, errors);
}

uint32_t StampMemCall(CryptoContext context, const TspStampParams* params, const char* url, const DataBlob* in,
                      DataBlob* out, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (const uint32_t rc = CheckStampCall(state, params, url, "TspUrlStampPkcs7Mem", errors)) return rc;
  if (in == nullptr || out == nullptr || (in->data == nullptr && in->length != 0)) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "TspUrlStampPkcs7Mem: null input or output");
  }
  *out = DataBlob{};
  const Reopen reopen = [&](ContentInput& again, Errors& e) {
    SignedParts scratch;
    return again.OpenMemory(in->data, in->length, true, &scratch, e);
  };
  ContentInput input;
  SignedParts parts;
  if (const uint32_t rc = input.OpenMemory(in->data, in->length, true, &parts, errors)) return rc;
  Output output;
  output.CreateMemory();
  if (const uint32_t rc = Stamp(state, params->signatureIndex, url, input, parts, reopen, output, errors)) return rc;
  return output.TakeBlob(*out, errors);
}

// --- Checking ---------------------------------------------------------------

// Hands the server's certificate to the caller as a record of the context.
void PublishServer(CryptoContextState* state, X509* server, TspVerifyResult& result) {
  auto data = std::make_unique<FindResultData>();
  data->records.resize(1);  // value-initialised: every reserved byte zero
  FillRecord(*data, 0, server);
  state->liveRecords[data->ids[0]] = data->certs[0].get();
  result.tspCert = data->records.data();
  state->tspResults[result.tspCert] = std::move(data);
}

uint32_t CheckStamps(CryptoContextState* state, uint32_t index, ContentInput& input, SignedParts& parts,
                     TspVerifyResult& result, Errors& errors) {
  uint64_t length = 0;
  if (const uint32_t rc = input.Pump([](const uint8_t*, size_t) -> uint32_t { return 0; }, length, errors)) return rc;
  if (const uint32_t rc = input.ReadTail(parts, errors)) return rc;
  Signer signer;
  if (const uint32_t rc = FindSigner(parts, index, signer, errors)) return rc;
  const std::vector<std::string> tokens = TokensOf(signer.si);
  if (tokens.empty()) {
    return OSTL_FAIL(errors, CryptoErrNoTimeStamp, "signature %u of %zu", index + 1, parts.signerInfos.size());
  }
  uint32_t first = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(tokens[i].data());
    Pkcs7Ptr token(tokens[i].empty() ? nullptr : d2i_PKCS7(nullptr, &p, static_cast<long>(tokens[i].size())));
    TstInfoPtr info(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
    uint32_t rc = 0;
    TokenFacts facts;
    if (!info) {
      rc = OSTL_FAIL(errors, kErrTspBadReply, "signature %u: time-stamp token %zu does not decode", index + 1, i + 1);
    } else {
      rc = CheckToken(state, token.get(), info.get(), signer.signature, NID_undef, facts, errors);
    }
    if (i == 0) {
      result.time = facts.time;
      if (facts.server) PublishServer(state, facts.server.get(), result);
    }
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

uint32_t VerifyCall(CryptoContext context, const TspVerifyParams* params, const char* path, const DataBlob* data,
                    TspVerifyResult* result, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "TspVerifyPkcs7");
  if (params == nullptr || result == nullptr || (path == nullptr && (data == nullptr ||
                                                                     (data->data == nullptr && data->length != 0)))) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "TspVerifyPkcs7: null parameters, data or result");
  }
  *result = TspVerifyResult{};
  if (params->flags != 0 || params->mode != kTspVerifyMode) {
    return OSTL_FAIL(errors, kErrInvalidParameter, "TspVerifyPkcs7: flags %u and mode %u, 0 and %u expected",
                     params->flags, params->mode, kTspVerifyMode);
  }
  ContentInput input;
  SignedParts parts;
  const uint32_t opened = path != nullptr ? input.OpenFile(path, true, &parts, errors)
                                          : input.OpenMemory(data->data, data->length, true, &parts, errors);
  if (opened != 0) return opened;
  return CheckStamps(state, params->signatureIndex, input, parts, *result, errors);
}

}  // namespace
}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_TspUrlStampPkcs7File(CryptoContext context, const TspStampParams* params, const char* url,
                                               const char* inFile, const char* outFile) {
  Errors errors;
  return Finish(context, errors, Guarded("TspUrlStampPkcs7File", errors, [&] {
                  return StampFileCall(context, params, url, inFile, outFile, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_TspUrlStampPkcs7Mem(CryptoContext context, const TspStampParams* params, const char* url,
                                              const DataBlob* in, DataBlob* out) {
  Errors errors;
  return Finish(context, errors, Guarded("TspUrlStampPkcs7Mem", errors, [&] {
                  return StampMemCall(context, params, url, in, out, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_TspVerifyPkcs7File(CryptoContext context, const TspVerifyParams* params, const char* path,
                                             TspVerifyResult* result) {
  Errors errors;
  if (path == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "TspVerifyPkcs7File: null path"));
  }
  return Finish(context, errors, Guarded("TspVerifyPkcs7File", errors, [&] {
                  return VerifyCall(context, params, path, nullptr, result, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_TspVerifyPkcs7Mem(CryptoContext context, const TspVerifyParams* params, const DataBlob* data,
                                            TspVerifyResult* result) {
  Errors errors;
  if (data == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "TspVerifyPkcs7Mem: null data"));
  }
  return Finish(context, errors, Guarded("TspVerifyPkcs7Mem", errors, [&] {
                  return VerifyCall(context, params, nullptr, data, result, errors);
                }));
}

OSTL_EXPORT uint32_t OSTL_TspFreeVerifyResult(CryptoContext context, TspVerifyResult* result) {
  Errors errors;
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "TspFreeVerifyResult"));
  }
  if (result == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null result"));
  if (result->tspCert != nullptr) {
    const auto it = state->tspResults.find(result->tspCert);
    if (it == state->tspResults.end()) {
      return Finish(context, errors,
                    OSTL_FAIL(errors, kErrInvalidParameter, "not a time-stamp result of this context"));
    }
    for (const uint64_t id : it->second->ids) state->liveRecords.erase(id);
    state->tspResults.erase(it);
  }
  *result = TspVerifyResult{};
  return 0;
}
