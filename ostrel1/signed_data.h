// CMS SignedData: its parts, read and written around streamed content, and
// the making and checking of signatures. The signing, verification,
// signed-information and detaching calls (sign.cpp, verify.cpp) are built on
// this; no form of them holds the content whole unless it hands it back in
// memory.
//
// SignedParts holds signed data as raw elements. Nothing of an existing
// signer is ever encoded again: co-signing appends one SignerInfo (and the
// new signer's certificate and digest algorithm when they are new) and keeps
// every other element byte for byte. A time stamp of signer i belongs in the
// unsigned attributes of signerInfos[i] (read the parts with ContentInput,
// replace that one element, write them back with EncodeSigned); the other
// elements stay as they are.
//
// SignedDataReader reads signed data, DER or BER, attached or detached, from
// an Input: the parts before the content, the content piece by piece, then
// the rest. Data that are not CMS signed data fail with CryptoErrNoSignature;
// malformed signed data with kErrDamagedSignature or kErrTruncatedSignature.
//
// EncodeSigned writes parts around their content: DER with definite lengths
// (the content length known beforehand), or BER with indefinite lengths and
// the content in pieces (the signatures written after the content).
//
// ContentInput reads the content to sign or verify: plain data, or the
// content of attached signed data, from a file or from memory.
//
// SignatureMaker makes one new signer over streamed content with the key of
// a context: a SignerInfo with the content-type, signing-time and
// message-digest attributes, GOST R 34.11-2012 digests for GOST 2012 keys
// (GOST R 34.11-94 for GOST 2001), SHA-256 for RSA and EC keys; the signer's
// certificate goes with it under kSignFlagAddCert. Failure: kErrSign.
//
// SignatureChecker checks every signer over streamed content. A signer is
// valid only when its certificate is found (in the signature, the local
// store or the key store), its signature verifies, the message digest
// matches the content, its certificate chains to a trust anchor of the local
// store and is not revoked by a CRL of the store, at the time of the check,
// and its key usage allows signing (checked in this order; the first fault
// is the signer's status). Certificates of the signature serve
// only as intermediates. Without kVerifyFlagNotCopyToLocal the certificates
// of valid signers' chains that the store lacks are imported into it (never
// a self-signed one: LocalStore::Import).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cryptolib/ostl_records.h"
#include "ostrel1/ber.h"
#include "ostrel1/codes.h"
#include "ostrel1/context.h"
#include "ostrel1/errors.h"
#include "ostrel1/io.h"
#include "ostrel1/ossl.h"

namespace ostrel1 {

struct SignedParts {
  int version = 1;
  std::vector<std::string> digestAlgorithms;  // AlgorithmIdentifier elements
  std::string contentType;                    // OID element of the encapsulated content
  bool attached = false;                      // the content is inside
  std::vector<std::string> certificates;      // CertificateChoices elements
  std::vector<std::string> crls;              // RevocationInfoChoice elements
  std::vector<std::string> signerInfos;       // SignerInfo elements, in order
};

// Signed data of id-data content without any signer yet.
SignedParts FreshParts();

class SignedDataReader {
 public:
  explicit SignedDataReader(Input& input);

  // Everything before the content; parts.attached tells whether it follows.
  uint32_t ReadHead(SignedParts& parts, Errors& errors);
  // Up to `size` content bytes; `got` is 0 at the end (at once when detached).
  uint32_t ReadContent(uint8_t* buffer, size_t size, size_t& got, Errors& errors);
  // After the content: certificates, CRLs, signer information, the end.
  uint32_t ReadTail(SignedParts& parts, Errors& errors);

 private:
  uint32_t ReadItems(const TlvHeader& header, std::vector<std::string>& items, Errors& errors);

  BerReader reader_;
  BerContainer contentInfo_, explicit_, signedData_, encap_, eContent_;
  BerContentReader content_;
  bool attached_ = false;
  size_t total_ = 0;  // bytes of the parts kept so far
};

struct SignedFrame {
  std::string prefix;  // before the content
  std::string suffix;  // after it
};

// The encoding of `parts` around `contentLength` bytes of content (attached
// parts only). Definite framing: the content bytes go between prefix and
// suffix as they are. Indefinite framing: each piece of content goes as
// ContentPieceHeader(n) and its n bytes; its prefix depends only on the
// version, digest algorithms and content type.
SignedFrame EncodeSigned(const SignedParts& parts, Framing framing, uint64_t contentLength);
std::string ContentPieceHeader(size_t length);

// OpenSSL's view of `parts` without their content (null when they do not
// decode): enough for everything about the signers but their digests.
CmsPtr DecodeParts(const SignedParts& parts);

// The digest of a NID: the GOST engine's for GOST digests, OpenSSL's own
// else; null for one the library does not have.
const EVP_MD* DigestOf(int nid);

// Adds the algorithm to parts.digestAlgorithms unless one of its OID is there.
void AddDigestAlgorithm(SignedParts& parts, const std::string& algorithm);

using ContentSink = std::function<uint32_t(const uint8_t* data, size_t size)>;

class ContentInput {
 public:
  // `head` (signed data only) receives the parts before the content.
  uint32_t OpenFile(const char* path, bool isSigned, SignedParts* head, Errors& errors);
  uint32_t OpenMemory(const uint8_t* data, size_t size, bool isSigned, SignedParts* head, Errors& errors);
  // Hands the whole content to `sink` in pieces; `length` counts the bytes.
  uint32_t Pump(const ContentSink& sink, uint64_t& length, Errors& errors);
  // Signed data: the rest after the content (to be called after Pump).
  uint32_t ReadTail(SignedParts& parts, Errors& errors);
  // Whether the content is that of signed data.
  bool IsSigned() const { return reader_ != nullptr; }

 private:
  uint32_t Open(bool isSigned, SignedParts* head, Errors& errors);

  Input input_;
  std::unique_ptr<SignedDataReader> reader_;
};

class SignatureMaker {
 public:
  uint32_t Begin(CryptoContextState* state, uint32_t signFlags, const std::string& contentType, Errors& errors);
  // The new signer's digest algorithm (known after Begin).
  const std::string& DigestAlgorithm() const { return digestAlgorithm_; }
  uint32_t Update(const uint8_t* data, size_t size, Errors& errors);
  // Signs and adds the new signer to `parts` (as the last one).
  uint32_t Finish(SignedParts& parts, Errors& errors);

 private:
  CmsPtr cms_;
  BioPtr chain_;
  std::string digestAlgorithm_;
};

class SignatureChecker {
 public:
  // Digests by the digest algorithms of `parts` (the head is enough).
  uint32_t Begin(const SignedParts& parts, Errors& errors);
  uint32_t Update(const uint8_t* data, size_t size, Errors& errors);
  // Checks every signer of the complete `parts`: one entry per signer, in
  // order, whatever the outcome. 0 when there is at least one signer and
  // every signer is valid; CryptoErrNoSignature without a signer; else the
  // status of the first signer that is not valid.
  uint32_t Finish(CryptoContextState* state, const SignedParts& parts, bool importCerts, VerifyResultData& result,
                  Errors& errors);

 private:
  BioPtr chain_;
  std::vector<int> digests_;  // the NIDs the chain computes
};

// Signs the content of `content` (opened; `parts` are the signed data to add
// to: the head of `content` when that is signed data, a detached signature
// read whole, or FreshParts) into `output`, attached or detached by `signFlags`.
// Without `reopen` the content is read once and an attached output is framed
// with indefinite lengths; with it, an attached output is DER and the content
// is read a second time from what `reopen` opens.
using Reopen = std::function<uint32_t(ContentInput& content, Errors& errors)>;

// Writes signed data anew around their content (signing, stamping). Streamed
// (an attached content read once, no `reopen`): the head goes out with
// indefinite lengths before the content, each piece of content as it is
// pumped, the tail at the end. Otherwise the whole is written as DER at the
// end, an attached content read a second time from what `reopen` opens.
class SignedRewrite {
 public:
  SignedRewrite(SignedParts& parts, const Reopen& reopen, Output& output)
      : parts_(parts), reopen_(reopen), output_(output), streamed_(parts.attached && !reopen) {}
  // The head, when streamed. Call once `parts` carry what the head depends on.
  uint32_t Begin(Errors& errors);
  // Reads the content of `input`, handing each piece to `inspect` and, when
  // streamed, to the output.
  uint32_t Pump(ContentInput& input, const ContentSink& inspect, Errors& errors);
  // The rest of the encoding of `parts` as they are now; commits the output.
  // `activity` names what was done, for the error when the content changed.
  uint32_t Finish(const char* activity, Errors& errors);

 private:
  SignedParts& parts_;
  const Reopen& reopen_;
  Output& output_;
  const bool streamed_;
  SignedFrame start_;
  uint64_t length_ = 0;
};

uint32_t SignContent(CryptoContextState* state, uint32_t signFlags, SignedParts& parts, ContentInput& content,
                     const Reopen& reopen, Output& output, Errors& errors);

// The streams of a context: Open registers one and fills the handle; Find
// gives the open stream of that kind, null for anything else; End releases
// it and clears the handle.
CryptoStreamHandle OpenStream(CryptoContextState* state, std::unique_ptr<CryptoStreamState> stream);
CryptoStreamState* FindStream(CryptoContextState* state, const CryptoStreamHandle* handle, bool signing);
void EndStream(CryptoContextState* state, CryptoStreamHandle* handle);

// Runs a call, turning a failed allocation into kErrOutOfMemory.
template <class Call>
uint32_t Guarded(const char* name, Errors& errors, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return OSTL_FAIL(errors, kErrOutOfMemory, "%s", name);
  }
}

// Hands a verify call's result to the caller: the entries stay with the
// context until OSTL_FreeVerifyResult.
void PublishVerifyResult(CryptoContextState* state, std::unique_ptr<VerifyResultData> data, VerifyResult& result);

}  // namespace ostrel1

// A signing or verification stream of the memory calls.
struct CryptoStreamState {
  bool signing = false;
  uint32_t flags = 0;
  uint32_t removeCount = 0;
  ostrel1::SignedParts parts;        // signing: the signers to add to; verifying: the signature
  ostrel1::SignatureMaker maker;
  ostrel1::SignatureChecker checker;
  std::string content;               // attached signing, or verifying with removal: the content so far
};
