// CMS SignedData: parts, reading, encoding, making and checking signers; see
// signed_data.h.
#include "ostrel1/signed_data.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "ostrel1/certs.h"
#include "ostrel1/codes.h"
#include "ostrel1/names.h"

namespace ostrel1 {
namespace {

// id-signedData (1.2.840.113549.1.7.2) and id-data (1.2.840.113549.1.7.1).
const std::string kSignedDataOid("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 11);
const std::string kDataOid("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 11);

// The elements around the content are small; anything larger is not a
// signature of ours to handle.
constexpr size_t kMaxElement = 32 * 1024 * 1024;
// kMaxElement caps each single item read by ReadItems. kMaxParts caps the running total of all
// such items read by one reader. Many elements that each stay under the per-element cap still
// cannot add up past it.
constexpr size_t kMaxParts = 64 * 1024 * 1024;

// Finish tests these two bits together. A certificate whose key-usage byte has neither bit set
// fails as invalid. A KeyUsageByte result of 0xFF skips the test.
constexpr uint8_t kKeyUsageDigitalSignature = 0x01;  // bits of KeyUsageByte
constexpr uint8_t kKeyUsageNonRepudiation = 0x02;

// Two zero bytes are the end-of-contents marker that closes one indefinite-length element.
// EncodeSigned's indefinite suffix emits one marker for each element its prefix opened with
// Indefinite.
const std::string kEndOfContents(2, '\0');

// Builds a definite-length element: the header from DerHeader for the body's size, followed by the
// body unchanged.
std::string Wrap(uint8_t identifier, const std::string& body) { return DerHeader(identifier, body.size()) + body; }

// Concatenates already encoded elements in vector order without changing them. The order of the
// stored raw items is therefore the order in which they are written back.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item;
  return text;
}

// A tag byte followed by 0x80, the BER indefinite-length marker. Each such opening must later be
// matched by one kEndOfContents.
std::string Indefinite(uint8_t identifier) { return std::string{static_cast<char>(identifier), '\x80'}; }

// Returns 0 on a match. Otherwise it records a damaged-signature error with the found tag, its
// byte offset and the expected tag. Callers pass the nonzero code straight up.
uint32_t Expect(const TlvHeader& header, uint8_t identifier, const char* what, Errors& errors) {
  if (header.identifier == identifier) return 0;
  return OSTL_FAIL(errors, kErrDamagedSignature, "%s: tag 0x%02X at byte %llu, 0x%02X expected", what,
                   header.identifier, static_cast<unsigned long long>(header.start), identifier);
}

// Succeeds only while the container still holds an element, so an empty container counts as
// damage. Errors from HasMore itself are returned unchanged.
uint32_t ExpectChild(BerReader& reader, const BerContainer& container, const char* what, Errors& errors) {
  bool more = false;
  if (const uint32_t rc = reader.HasMore(container, more, errors)) return rc;
  if (!more) return OSTL_FAIL(errors, kErrDamagedSignature, "%s missing", what);
  return 0;
}

// The counterpart of ExpectChild: anything left in the container fails, so trailing elements are
// rejected rather than skipped.
uint32_t ExpectEnd(BerReader& reader, const BerContainer& container, const char* what, Errors& errors) {
  bool more = false;
  if (const uint32_t rc = reader.HasMore(container, more, errors)) return rc;
  if (more) return OSTL_FAIL(errors, kErrDamagedSignature, "unexpected data at the end of %s", what);
  return 0;
}

// The OID of an AlgorithmIdentifier element as a NID (NID_undef when it
// does not decode).
int AlgorithmNid(const std::string& raw) {
  // d2i parses the raw element. A failed parse or an OID unknown to OpenSSL leaves NID_undef.
  // ERR_clear_error drops whatever a failed parse queued, so later OpenSSL checks do not see stale
  // entries.
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(raw.size()));
  int nid = NID_undef;
  if (algorithm != nullptr) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    nid = OBJ_obj2nid(object);
    X509_ALGOR_free(algorithm);
  }
  ERR_clear_error();
  return nid;
}

// Flag 1 of OBJ_obj2txt forces the dotted numeric form. Two algorithm elements that differ only in
// their parameters therefore give equal text. An element that does not parse gives an empty
// string. OIDs longer than the 128-byte buffer are cut short.
std::string AlgorithmOidText(const std::string& raw) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(raw.size()));
  std::string text;
  if (algorithm != nullptr) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    char buffer[128] = {};
    OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    text = buffer;
    X509_ALGOR_free(algorithm);
  }
  ERR_clear_error();
  return text;
}

// Each GOST key type is paired with its matching hash through GostDigest, and RSA and EC keys use
// SHA-256. Any other key type yields null, which SignatureMaker::Begin reports as a key that
// cannot sign.
const EVP_MD* SigningDigest(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2012_256:
      return GostDigest(NID_id_GostR3411_2012_256);
    case NID_id_GostR3410_2012_512:
      return GostDigest(NID_id_GostR3411_2012_512);
    case NID_id_GostR3410_2001:
      return GostDigest(NID_id_GostR3411_94);
    case EVP_PKEY_RSA:
    case EVP_PKEY_EC:
      return EVP_sha256();
    default:
      return nullptr;
  }
}

std::string SubjectOf(X509* cert) { return RenderName(X509_get_subject_name(cert)); }

// The signing-time attribute as seconds since 1970 (0 without one, or out of
// the 32-bit range).
uint32_t SigningTime(CMS_SignerInfo* si) {
  const int index = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
  if (index < 0) return 0;
  X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, index);
  const ASN1_TYPE* value = attribute != nullptr ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
  if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return 0;
  struct tm parts {};
  if (ASN1_TIME_to_tm(value->value.asn1_string, &parts) != 1) return 0;
  const time_t seconds = timegm(&parts);
  return seconds > 0 && seconds <= static_cast<time_t>(UINT32_MAX) ? static_cast<uint32_t>(seconds) : 0;
}

// Maps an X509 verification error to this library's codes. Expired and not-yet-valid certificates
// share the expired code, and the trust-anchor problems listed share the untrusted code. Every
// unlisted error becomes the invalid-certificate code.
uint32_t ChainStatus(int error) {
  switch (error) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_CERT_REVOKED:
      return kErrSignerCertRevoked;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kErrSignerCertExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kErrSignerCertUntrusted;
    default:
      return kErrSignerCertInvalid;
  }
}

// The content-type attribute names the content type of the signed data
// (OpenSSL does not compare them).
bool ContentTypeMatches(CMS_ContentInfo* cms, CMS_SignerInfo* si) {
  // With lastpos -3, OpenSSL returns the value only when the attribute occurs exactly once and
  // holds exactly one value. A repeated or multi-valued content-type attribute therefore counts as
  // a mismatch, and so does a missing one.
  const auto* signedType = static_cast<const ASN1_OBJECT*>(
      CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT));
  const ASN1_OBJECT* type = CMS_get0_eContentType(cms);
  return signedType != nullptr && type != nullptr && OBJ_cmp(signedType, type) == 0;
}

}  // namespace

// The three GOST hashes are fetched through GostDigest rather than OpenSSL's name table. All other
// NIDs go through EVP_get_digestbynid, which yields null for unknown ones.
const EVP_MD* DigestOf(int nid) {
  if (nid == NID_id_GostR3411_2012_256 || nid == NID_id_GostR3411_2012_512 || nid == NID_id_GostR3411_94) {
    return GostDigest(nid);
  }
  return EVP_get_digestbynid(nid);
}

// Rebuilds a DER ContentInfo from the parts with the content left out, so OpenSSL can parse the
// signer infos and certificates without the content bytes. The copy leaves the caller's parts
// untouched. The result is empty when OpenSSL rejects the encoding.
CmsPtr DecodeParts(const SignedParts& parts) {
  SignedParts detached = parts;
  detached.attached = false;
  const std::string der = EncodeSigned(detached, Framing::kDefinite, 0).prefix;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

// ---------------------------------------------------------------------------
// Parts and their encoding

SignedParts FreshParts() {
  // The content type defaults to id-data; every other field keeps the SignedParts default.
  SignedParts parts;
  parts.contentType = kDataOid;
  return parts;
}

// Skips an algorithm already present, either byte for byte or with the same OID. When the new
// element does not decode, its OID text is empty, so only exact byte equality counts as a
// duplicate. The first encoding seen is the one kept.
void AddDigestAlgorithm(SignedParts& parts, const std::string& algorithm) {
  const std::string oid = AlgorithmOidText(algorithm);
  for (const std::string& known : parts.digestAlgorithms) {
    if (known == algorithm || (!oid.empty() && AlgorithmOidText(known) == oid)) return;
  }
  parts.digestAlgorithms.push_back(algorithm);
}

// Inside the indefinite constructed OCTET STRING, each piece of content is written as its own
// definite primitive OCTET STRING sized to that piece.
std::string ContentPieceHeader(size_t length) { return DerHeader(kTagOctetString, length); }

// Returns everything except the content bytes: prefix goes before the content and suffix after it,
// so the content can be streamed in between. The version is written as a one-byte INTEGER, so
// parts.version must be 0..127. The reader accepts only 0..5.
SignedFrame EncodeSigned(const SignedParts& parts, Framing framing, uint64_t contentLength) {
  const std::string version{static_cast<char>(kTagInteger), '\x01', static_cast<char>(parts.version)};
  const std::string algorithms = Wrap(kTagSet, Joined(parts.digestAlgorithms));
  std::string after;
  // Optional [0] certificates and [1] CRLs come before the mandatory SET of signer infos, in the
  // order CMS SignedData requires.
  if (!parts.certificates.empty()) after += Wrap(kTagContext0, Joined(parts.certificates));
  if (!parts.crls.empty()) after += Wrap(kTagContext1, Joined(parts.crls));
  after += Wrap(kTagSet, Joined(parts.signerInfos));
  SignedFrame frame;
  // For detached data the whole structure goes into the prefix with no eContent. The suffix stays
  // empty and contentLength is not used.
  if (!parts.attached) {
    const std::string signedData = Wrap(kTagSequence, version + algorithms + Wrap(kTagSequence, parts.contentType) + after);
    frame.prefix = Wrap(kTagSequence, kSignedDataOid + Wrap(kTagContext0, signedData));
    return frame;
  }
  // With every length left indefinite, the prefix does not depend on the content length or on the
  // certificates, CRLs and signers. The suffix closes the OCTET STRING, the [0] and the
  // encapsulated sequence (three markers). It then appends those trailing parts and closes
  // SignedData, the outer [0] and ContentInfo.
  if (framing == Framing::kIndefinite) {
    frame.prefix = Indefinite(kTagSequence) + kSignedDataOid + Indefinite(kTagContext0) + Indefinite(kTagSequence) +
                   version + algorithms + Indefinite(kTagSequence) + parts.contentType + Indefinite(kTagContext0) +
                   Indefinite(kTagOctetStringConstructed);
    frame.suffix = kEndOfContents + kEndOfContents + kEndOfContents + after + kEndOfContents + kEndOfContents +
                   kEndOfContents;
    return frame;
  }
  // Definite lengths are worked out from the inside out. With the usual DER length form, a
  // 300-byte content needs a 4-byte OCTET STRING header, because 300 takes two length bytes. The
  // [0] header then covers 304 bytes, and each outer header counts its inner headers the same way.
  const std::string octetHeader = DerHeader(kTagOctetString, contentLength);
  const std::string explicitHeader = DerHeader(kTagContext0, octetHeader.size() + contentLength);
  const uint64_t encapLength = parts.contentType.size() + explicitHeader.size() + octetHeader.size() + contentLength;
  const std::string encapHeader = DerHeader(kTagSequence, encapLength);
  const uint64_t signedLength = version.size() + algorithms.size() + encapHeader.size() + encapLength + after.size();
  const std::string signedHeader = DerHeader(kTagSequence, signedLength);
  const std::string outerExplicit = DerHeader(kTagContext0, signedHeader.size() + signedLength);
  const uint64_t outerLength = kSignedDataOid.size() + outerExplicit.size() + signedHeader.size() + signedLength;
  // The prefix lists the headers in nesting order, down to the content's own header. The suffix is
  // only the trailing parts, because every definite length above already counts them.
  frame.prefix = DerHeader(kTagSequence, outerLength) + kSignedDataOid + outerExplicit + signedHeader + version +
                 algorithms + encapHeader + parts.contentType + explicitHeader + octetHeader;
  frame.suffix = after;
  return frame;
}

// ---------------------------------------------------------------------------
// Reading

SignedDataReader::SignedDataReader(Input& input)
    : reader_(input, kErrDamagedSignature, kErrTruncatedSignature) {}

// Reads up to the first content byte and records the containers for ContentInfo, the outer [0],
// SignedData, the encapsulated content and eContent. ReadTail uses them later for its end checks.
// The content itself is left for ReadContent.
uint32_t SignedDataReader::ReadHead(SignedParts& parts, Errors& errors) {
  parts = SignedParts{};
  {
    // Until the content type says signed data, whatever fails means "not
    // signed data" rather than damage.
    Errors probe;
    // Failures go to the local probe list and are discarded. The caller sees only
    // CryptoErrNoSignature, so data that is not CMS at all is not reported as damaged.
    TlvHeader header;
    std::string type;
    bool more = false;
    uint32_t rc = reader_.ReadHeader(header, probe);
    // The input must start with a non-empty SEQUENCE whose first element equals kSignedDataOid
    // byte for byte, tag and length included. That element is read with a 64-byte cap.
    if (rc == 0 && header.identifier != kTagSequence) rc = CryptoErrNoSignature;
    if (rc == 0) {
      contentInfo_ = reader_.ContainerOf(header);
      rc = reader_.HasMore(contentInfo_, more, probe);
    }
    if (rc == 0 && !more) rc = CryptoErrNoSignature;
    if (rc == 0) rc = reader_.ReadElement(header, type, 64, probe);
    if (rc != 0 || type != kSignedDataOid) {
      return OSTL_FAIL(errors, CryptoErrNoSignature, "the data are not CMS signed data");
    }
  }
  TlvHeader header;
  if (const uint32_t rc = ExpectChild(reader_, contentInfo_, "signed data", errors)) return rc;
  if (const uint32_t rc = reader_.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = Expect(header, kTagContext0, "content", errors)) return rc;
  explicit_ = reader_.ContainerOf(header);
  if (const uint32_t rc = ExpectChild(reader_, explicit_, "signed data", errors)) return rc;
  if (const uint32_t rc = reader_.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = Expect(header, kTagSequence, "signed data", errors)) return rc;
  signedData_ = reader_.ContainerOf(header);

  if (const uint32_t rc = ExpectChild(reader_, signedData_, "version", errors)) return rc;
  std::string version;
  if (const uint32_t rc = reader_.ReadElement(header, version, 16, errors)) return rc;
  // The version must be a one-byte INTEGER with a value of 0 to 5. A longer encoding of the same
  // value is rejected.
  if (version.size() != 3 || version[0] != static_cast<char>(kTagInteger) || version[1] != 1 || version[2] < 0 ||
      version[2] > 5) {
    return OSTL_FAIL(errors, kErrDamagedSignature, "invalid version at byte %llu",
                     static_cast<unsigned long long>(header.start));
  }
  parts.version = version[2];

  if (const uint32_t rc = ExpectChild(reader_, signedData_, "digest algorithms", errors)) return rc;
  if (const uint32_t rc = reader_.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = Expect(header, kTagSet, "digest algorithms", errors)) return rc;
  // The digest algorithms are kept as raw elements, so they can be written back unchanged and
  // compared by AddDigestAlgorithm.
  if (const uint32_t rc = ReadItems(header, parts.digestAlgorithms, errors)) return rc;

  if (const uint32_t rc = ExpectChild(reader_, signedData_, "encapsulated content", errors)) return rc;
  if (const uint32_t rc = reader_.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = Expect(header, kTagSequence, "encapsulated content", errors)) return rc;
  encap_ = reader_.ContainerOf(header);
  if (const uint32_t rc = ExpectChild(reader_, encap_, "content type", errors)) return rc;
  // The content type is kept whole, header included, under a 256-byte cap, and its tag is checked
  // only after reading. EncodeSigned later places it back as it is.
  if (const uint32_t rc = reader_.ReadElement(header, parts.contentType, 256, errors)) return rc;
  if (const uint32_t rc = Expect(header, kTagOid, "content type", errors)) return rc;
  bool more = false;
  if (const uint32_t rc = reader_.HasMore(encap_, more, errors)) return rc;
  // The optional eContent decides whether the data is attached. For detached data the method
  // returns here, and eContent_ and content_ are left unset.
  attached_ = parts.attached = more;
  if (!attached_) return 0;
  if (const uint32_t rc = reader_.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = Expect(header, kTagContext0, "content", errors)) return rc;
  eContent_ = reader_.ContainerOf(header);
  if (const uint32_t rc = ExpectChild(reader_, eContent_, "content", errors)) return rc;
  if (const uint32_t rc = reader_.ReadHeader(header, errors)) return rc;
  // Both primitive and constructed OCTET STRINGs are accepted. content_.Start receives eContent_
  // so it knows where the content ends.
  if (header.identifier != kTagOctetString && header.identifier != kTagOctetStringConstructed) {
    return OSTL_FAIL(errors, kErrDamagedSignature, "content of tag 0x%02X at byte %llu, an OCTET STRING expected",
                     header.identifier, static_cast<unsigned long long>(header.start));
  }
  return content_.Start(reader_, header, &eContent_, errors);
}

uint32_t SignedDataReader::ReadContent(uint8_t* buffer, size_t size, size_t& got, Errors& errors) {
  got = 0;
  // Detached data yields got = 0 at once, which Pump takes as the end of the content.
  if (!attached_) return 0;
  return content_.Read(buffer, size, got, errors);
}

// Reads every child of the container as a raw element of at most kMaxElement bytes. total_ keeps
// adding up across all calls on this reader. kMaxParts therefore bounds digest algorithms,
// certificates, CRLs and signer infos together.
uint32_t SignedDataReader::ReadItems(const TlvHeader& header, std::vector<std::string>& items, Errors& errors) {
  const BerContainer container = reader_.ContainerOf(header);
  for (;;) {
    bool more = false;
    if (const uint32_t rc = reader_.HasMore(container, more, errors)) return rc;
    if (!more) return 0;
    std::string item;
    TlvHeader child;
    if (const uint32_t rc = reader_.ReadElement(child, item, kMaxElement, errors)) return rc;
    total_ += item.size();
    if (total_ > kMaxParts) {
      return OSTL_FAIL(errors, kErrDamagedSignature, "more than %zu bytes of signed data besides the content",
                       kMaxParts);
    }
    items.push_back(std::move(item));
  }
}

uint32_t SignedDataReader::ReadTail(SignedParts& parts, Errors& errors) {
  if (attached_) {
    // Must be called only after ReadContent has drained the content. The eContent and
    // encapsulated-content containers must then be exactly used up.
    if (!content_.Done()) return OSTL_FAIL(errors, kErrInternal, "the content was not read to its end");
    if (const uint32_t rc = ExpectEnd(reader_, eContent_, "the content", errors)) return rc;
    if (const uint32_t rc = ExpectEnd(reader_, encap_, "the encapsulated content", errors)) return rc;
  }
  // A [0] is accepted only while no certificates or CRLs have been collected, and a [1] only while
  // no CRLs have. The SET of signer infos must come last. Any element after it, including a second
  // SET, fails at the check above.
  bool signers = false;
  for (;;) {
    bool more = false;
    if (const uint32_t rc = reader_.HasMore(signedData_, more, errors)) return rc;
    if (!more) break;
    if (signers) return OSTL_FAIL(errors, kErrDamagedSignature, "unexpected data after the signer information");
    TlvHeader header;
    if (const uint32_t rc = reader_.ReadHeader(header, errors)) return rc;
    std::vector<std::string>* items = nullptr;
    if (header.identifier == kTagContext0 && parts.certificates.empty() && parts.crls.empty()) {
      items = &parts.certificates;
    } else if (header.identifier == kTagContext1 && parts.crls.empty()) {
      items = &parts.crls;
    } else if (header.identifier == kTagSet) {
      items = &parts.signerInfos;
      signers = true;
    } else {
      return OSTL_FAIL(errors, kErrDamagedSignature, "element of tag 0x%02X at byte %llu in the signed data",
                       header.identifier, static_cast<unsigned long long>(header.start));
    }
    if (const uint32_t rc = ReadItems(header, *items, errors)) return rc;
  }
  if (!signers) return OSTL_FAIL(errors, kErrDamagedSignature, "the signer information is missing");
  if (const uint32_t rc = ExpectEnd(reader_, explicit_, "the content", errors)) return rc;
  if (const uint32_t rc = ExpectEnd(reader_, contentInfo_, "the content information", errors)) return rc;
  // The input must end right after the ContentInfo; extra bytes are reported as damage together
  // with their position.
  bool end = false;
  if (const uint32_t rc = reader_.AtInputEnd(end, errors)) return rc;
  if (!end) {
    return OSTL_FAIL(errors, kErrDamagedSignature, "data after the end of the signed data at byte %llu",
                     static_cast<unsigned long long>(reader_.Position()));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Content

uint32_t ContentInput::Open(bool isSigned, SignedParts* head, Errors& errors) {
  // Plain input gets no reader, and Pump then copies the raw input. scratch receives the head when
  // the caller passes no head.
  if (!isSigned) return 0;
  reader_ = std::make_unique<SignedDataReader>(input_);
  SignedParts scratch;
  return reader_->ReadHead(head != nullptr ? *head : scratch, errors);
}

uint32_t ContentInput::OpenFile(const char* path, bool isSigned, SignedParts* head, Errors& errors) {
  if (const uint32_t rc = input_.OpenFile(path, errors)) return rc;
  return Open(isSigned, head, errors);
}

uint32_t ContentInput::OpenMemory(const uint8_t* data, size_t size, bool isSigned, SignedParts* head,
                                  Errors& errors) {
  // OpenMemory reports nothing here, so only Open can fail on this path.
  input_.OpenMemory(data, size);
  return Open(isSigned, head, errors);
}

// Feeds the content to the sink in chunks of kChunkSize. Signed input ends when ReadContent
// returns nothing. Plain input ends on a short read. Any difference between the bytes delivered
// and input_.Size() is reported as changed input.
uint32_t ContentInput::Pump(const ContentSink& sink, uint64_t& length, Errors& errors) {
  length = 0;
  std::vector<uint8_t> buffer(kChunkSize);
  for (;;) {
    size_t got = 0;
    if (reader_) {
      if (const uint32_t rc = reader_->ReadContent(buffer.data(), buffer.size(), got, errors)) return rc;
      if (got == 0) return 0;
    } else {
      if (const uint32_t rc = input_.Read(buffer.data(), buffer.size(), got, errors)) return rc;
    }
    if (got > 0) {
      if (const uint32_t rc = sink(buffer.data(), got)) return rc;
      length += got;
    }
    // A plain input whose size is an exact multiple of the chunk size ends one loop later, with a
    // zero-byte read that the sink never sees.
    if (!reader_ && got < buffer.size()) break;
  }
  if (length != input_.Size()) {
    return OSTL_FAIL(errors, kErrInputChanged, "%llu bytes read, %llu expected", static_cast<unsigned long long>(length),
                     static_cast<unsigned long long>(input_.Size()));
  }
  return 0;
}

uint32_t ContentInput::ReadTail(SignedParts& parts, Errors& errors) {
  // Only signed input has a tail; plain input reports an internal error.
  if (!reader_) return OSTL_FAIL(errors, kErrInternal, "plain data have no signed data");
  return reader_->ReadTail(parts, errors);
}

// ---------------------------------------------------------------------------
// Making a signer

uint32_t SignatureMaker::Begin(CryptoContextState* state, uint32_t signFlags, const std::string& contentType,
                               Errors& errors) {
  // Sets up an OpenSSL CMS with a single signer, from the state's key store key and certificate.
  // The content is hashed through Update, and Finish signs it.
  EVP_PKEY* key = state->keyStore.key.get();
  X509* cert = state->keyStore.cert.get();
  const EVP_MD* md = SigningDigest(key);
  if (md == nullptr) {
    return OSTL_FAIL(errors, kErrSign, "%s: a key of type %d cannot sign here", SubjectOf(cert).c_str(),
                     EVP_PKEY_get_base_id(key));
  }
  // CMS_PARTIAL leaves the structure unsigned so a signer can still be added, and CMS_DETACHED
  // keeps the content out of it. CMS_BINARY stops OpenSSL from changing line endings.
  cms_.reset(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
  if (!cms_) return OSTL_FAIL(errors, kErrSign, "setting up the signed data");
  // contentType holds a whole DER OID element, so it is parsed back into an object. Plain id-data
  // needs no change.
  if (contentType != kDataOid) {
    const auto* p = reinterpret_cast<const unsigned char*>(contentType.data());
    ASN1_OBJECT* type = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(contentType.size()));
    const int ok = type != nullptr ? CMS_set1_eContentType(cms_.get(), type) : 0;
    ASN1_OBJECT_free(type);
    if (ok != 1) return OSTL_FAIL(errors, kErrSign, "the content type of the signed data");
  }
  // Certificates are left out unless kSignFlagAddCert is set. CMS_NOSMIMECAP leaves the S/MIME
  // capabilities attribute out of the signed attributes.
  const unsigned int flags = CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP |
                             ((signFlags & kSignFlagAddCert) != 0 ? 0u : static_cast<unsigned int>(CMS_NOCERTS));
  CMS_SignerInfo* si = CMS_add1_signer(cms_.get(), cert, key, md, flags);
  if (si == nullptr) return OSTL_FAIL(errors, kErrSign, "%s: adding the signer", SubjectOf(cert).c_str());
  // The signer's digest algorithm is encoded now because SignContent must add it to the parts
  // before any prefix is written.
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
  unsigned char* der = nullptr;
  const int length = digest != nullptr ? i2d_X509_ALGOR(digest, &der) : 0;
  if (length <= 0) return OSTL_FAIL(errors, kErrSign, "encoding the digest algorithm");
  digestAlgorithm_.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  // With a null BIO, CMS_dataInit returns a digest chain; everything written to it is hashed for
  // the signer.
  chain_.reset(CMS_dataInit(cms_.get(), nullptr));
  if (!chain_) return OSTL_FAIL(errors, kErrSign, "setting up the digest");
  return 0;
}

// BIO_write takes an int length, so data is written in pieces of at most 2^30 bytes. For example,
// 3 GiB goes in three pieces of 1 GiB each.
uint32_t SignatureMaker::Update(const uint8_t* data, size_t size, Errors& errors) {
  while (size > 0) {
    const int piece = static_cast<int>(std::min<size_t>(size, 1 << 30));
    if (BIO_write(chain_.get(), data, piece) != piece) return OSTL_FAIL(errors, kErrSign, "digesting the content");
    data += piece;
    size -= static_cast<size_t>(piece);
  }
  return 0;
}

uint32_t SignatureMaker::Finish(SignedParts& parts, Errors& errors) {
  // Signs with the finished digest, encodes the whole ContentInfo and reparses it with this file's
  // own reader to get raw elements. Exactly one signer info is expected.
  if (CMS_dataFinal(cms_.get(), chain_.get()) != 1) return OSTL_FAIL(errors, kErrSign, "signing");
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms_.get(), &der);
  if (length <= 0) return OSTL_FAIL(errors, kErrSign, "encoding the signature");
  const std::string encoded(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  Input input;
  input.OpenMemory(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
  SignedDataReader reader(input);
  SignedParts made;
  if (reader.ReadHead(made, errors) != 0 || reader.ReadTail(made, errors) != 0 || made.signerInfos.size() != 1) {
    return OSTL_FAIL(errors, kErrInternal, "unexpected encoding of the new signature");
  }
  // Merges the result into the caller's parts. The version becomes the larger of the two, and
  // digest algorithms and certificates are deduplicated (certificates by exact bytes). The new
  // signer info is appended after any existing ones.
  parts.version = std::max(parts.version, made.version);
  for (const std::string& algorithm : made.digestAlgorithms) AddDigestAlgorithm(parts, algorithm);
  for (std::string& cert : made.certificates) {
    if (std::find(parts.certificates.begin(), parts.certificates.end(), cert) == parts.certificates.end()) {
      parts.certificates.push_back(std::move(cert));
    }
  }
  parts.signerInfos.push_back(std::move(made.signerInfos.front()));
  return 0;
}

// The order matters. The digest algorithm and version are settled before rewrite.Begin, because a
// streamed prefix is written then and Finish checks it is unchanged. After the content is pumped,
// the earlier signers are read from signed input so they are kept, and the new one is added.
uint32_t SignContent(CryptoContextState* state, uint32_t signFlags, SignedParts& parts, ContentInput& content,
                     const Reopen& reopen, Output& output, Errors& errors) {
  SignatureMaker maker;
  if (const uint32_t rc = maker.Begin(state, signFlags, parts.contentType, errors)) return rc;
  AddDigestAlgorithm(parts, maker.DigestAlgorithm());
  if (parts.contentType != kDataOid) parts.version = std::max(parts.version, 3);  // as the new signer will need
  parts.attached = (signFlags & kSignFlagDetached) == 0;
  SignedRewrite rewrite(parts, reopen, output);
  if (const uint32_t rc = rewrite.Begin(errors)) return rc;
  if (const uint32_t rc = rewrite.Pump(
          content, [&](const uint8_t* data, size_t size) { return maker.Update(data, size, errors); }, errors))
    return rc;
  if (content.IsSigned()) {
    if (const uint32_t rc = content.ReadTail(parts, errors)) return rc;
  }
  if (const uint32_t rc = maker.Finish(parts, errors)) return rc;
  return rewrite.Finish("signed", errors);
}

uint32_t SignedRewrite::Begin(Errors& errors) {
  // Without streaming nothing is written yet: definite lengths need the content length, which is
  // known only after Pump.
  if (!streamed_) return 0;
  start_ = EncodeSigned(parts_, Framing::kIndefinite, 0);
  return output_.Write(start_.prefix.data(), start_.prefix.size(), errors);
}

// Every chunk goes to inspect first, for example to be digested. When streaming, it is then
// written as its own OCTET STRING piece. length_ sums the content length for definite framing.
uint32_t SignedRewrite::Pump(ContentInput& input, const ContentSink& inspect, Errors& errors) {
  return input.Pump(
      [&](const uint8_t* data, size_t size) -> uint32_t {
        if (const uint32_t rc = inspect(data, size)) return rc;
        if (!streamed_) return 0;
        const std::string header = ContentPieceHeader(size);
        if (const uint32_t rc = output_.Write(header.data(), header.size(), errors)) return rc;
        return output_.Write(data, size, errors);
      },
      length_, errors);
}

uint32_t SignedRewrite::Finish(const char* activity, Errors& errors) {
  // The head is encoded again and must equal what Begin wrote. Between the two calls, only
  // certificates, CRLs and signer infos may change, since they fall into the suffix.
  if (streamed_) {
    const SignedFrame end = EncodeSigned(parts_, Framing::kIndefinite, 0);
    if (end.prefix != start_.prefix) return OSTL_FAIL(errors, kErrInternal, "the signed data changed their head");
    if (const uint32_t rc = output_.Write(end.suffix.data(), end.suffix.size(), errors)) return rc;
    return output_.Commit(errors);
  }
  // Without streaming, the content is read a second time through reopen_ and copied between prefix
  // and suffix. It must have the same length as during the first pass.
  const SignedFrame frame = EncodeSigned(parts_, Framing::kDefinite, length_);
  if (const uint32_t rc = output_.Write(frame.prefix.data(), frame.prefix.size(), errors)) return rc;
  if (parts_.attached) {
    ContentInput again;
    if (const uint32_t rc = reopen_(again, errors)) return rc;
    uint64_t copied = 0;
    const uint32_t rc =
        again.Pump([&](const uint8_t* data, size_t size) { return output_.Write(data, size, errors); }, copied, errors);
    if (rc != 0) return rc;
    if (copied != length_) return OSTL_FAIL(errors, kErrInputChanged, "the content changed while it was %s", activity);
  }
  if (const uint32_t rc = output_.Write(frame.suffix.data(), frame.suffix.size(), errors)) return rc;
  return output_.Commit(errors);
}

// ---------------------------------------------------------------------------
// Checking signers

uint32_t SignatureChecker::Begin(const SignedParts& parts, Errors& errors) {
  // Builds a BIO chain with a null sink at the bottom and one md filter for each distinct usable
  // digest algorithm in the parts, pushed on top. A write then passes through every digest.
  // digests_ records the NIDs that got a filter.
  BIO* top = BIO_new(BIO_s_null());
  if (top == nullptr) return OSTL_FAIL(errors, kErrOutOfMemory, "digests");
  digests_.clear();
  for (const std::string& algorithm : parts.digestAlgorithms) {
    const int nid = AlgorithmNid(algorithm);
    // A NID already seen is skipped. An undecodable or unavailable algorithm gets no filter, so
    // NID_undef never enters digests_.
    if (std::find(digests_.begin(), digests_.end(), nid) != digests_.end()) continue;
    const EVP_MD* md = nid != NID_undef ? DigestOf(nid) : nullptr;
    ERR_clear_error();
    if (md == nullptr) continue;  // its signers fail: their digest cannot be computed
    BIO* digest = BIO_new(BIO_f_md());
    if (digest == nullptr || BIO_set_md(digest, md) != 1) {
      BIO_free(digest);
      BIO_free_all(top);
      return OSTL_FAIL(errors, kErrOutOfMemory, "digest %s", OBJ_nid2sn(nid));
    }
    top = BIO_push(digest, top);
    digests_.push_back(nid);
  }
  chain_.reset(top);
  return 0;
}

uint32_t SignatureChecker::Update(const uint8_t* data, size_t size, Errors& errors) {
  // The same 2^30-byte split as SignatureMaker::Update, for the checker's digest chain.
  while (size > 0) {
    const int piece = static_cast<int>(std::min<size_t>(size, 1 << 30));
    if (BIO_write(chain_.get(), data, piece) != piece) return OSTL_FAIL(errors, kErrInternal, "digesting the content");
    data += piece;
    size -= static_cast<size_t>(piece);
  }
  return 0;
}

uint32_t SignatureChecker::Finish(CryptoContextState* state, const SignedParts& parts, bool importCerts,
                                  VerifyResultData& result, Errors& errors) {
  // Each signer is checked on its own, and entries follow the order of the signer infos. The
  // return value is the first failure's code. The summary message is followed by every signer's
  // own failure message.
  const size_t count = parts.signerInfos.size();
  result = VerifyResultData{};
  if (count == 0) return OSTL_FAIL(errors, CryptoErrNoSignature, "the signed data have no signer");
  result.entries.resize(count);
  std::vector<X509*> signers(count, nullptr);
  std::vector<Errors> failures(count);

  // The decoded signer count must equal the raw one; otherwise every entry gets the same damage
  // code.
  CmsPtr cms = DecodeParts(parts);
  STACK_OF(CMS_SignerInfo)* infos = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
  if (infos == nullptr || static_cast<size_t>(sk_CMS_SignerInfo_num(infos)) != count) {
    const uint32_t rc = OSTL_FAIL(errors, kErrDamagedSignature, "the signer information cannot be decoded");
    for (VerifySignatureEntry& entry : result.entries) entry.status = rc;
    return rc;
  }
  // Candidates are tried in order: embedded certificates first, then the refreshed local store,
  // then the own key's certificate. The first match wins.
  STACK_OF(X509)* embedded = CMS_get1_certs(cms.get());
  // owner frees the embedded stack and its references on every return. Pointers taken from it must
  // not outlive this call.
  struct CertsOwner {
    STACK_OF(X509)* certs;
    ~CertsOwner() { sk_X509_pop_free(certs, X509_free); }
  } owner{embedded};
  std::vector<X509*> candidates;
  for (int i = 0; i < sk_X509_num(embedded); ++i) candidates.push_back(sk_X509_value(embedded, i));
  if (const uint32_t rc = state->localStore.Refresh(errors)) {
    for (VerifySignatureEntry& entry : result.entries) entry.status = rc;
    return rc;
  }
  for (const StoredCert& stored : state->localStore.Certs()) candidates.push_back(stored.cert.get());
  candidates.push_back(state->keyStore.cert.get());
  ERR_clear_error();

  uint32_t first = 0;
  for (size_t i = 0; i < count; ++i) {
    ERR_clear_error();
    Errors& failure = failures[i];
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, static_cast<int>(i));
    VerifySignatureEntry& entry = result.entries[i];
    entry.signingTime = SigningTime(si);
    X509* cert = nullptr;
    for (X509* candidate : candidates) {
      if (CMS_SignerInfo_cert_cmp(si, candidate) == 0) {
        cert = candidate;
        break;
      }
    }
    ERR_clear_error();
    const std::string where = Format("signature %zu of %zu", i + 1, count);
    uint32_t status = 0;
    std::vector<X509Ptr> chain;
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT* digestOid = nullptr;
    if (digest != nullptr) X509_ALGOR_get0(&digestOid, nullptr, nullptr, digest);
    const int digestNid = OBJ_obj2nid(digestOid);
    // Checks run in a fixed order: certificate found, digest available, signature over the signed
    // attributes, content-type attribute, content digest, chain, then key usage. The first failure
    // decides the status.
    if (cert == nullptr) {
      status = OSTL_FAIL(failure, kErrSignerCertNotFound,
                         "%s: the signer's certificate is neither in the signature nor in the stores", where.c_str());
    } else {
      signers[i] = cert;
      const std::string subject = SubjectOf(cert);
      CMS_SignerInfo_set1_signer_cert(si, cert);
      // CMS_signed_get_attr_count returns -1 when there are no signed attributes, so this flag is
      // true only when they are present.
      const bool attributes = CMS_signed_get_attr_count(si) >= 0;
      if (std::find(digests_.begin(), digests_.end(), digestNid) == digests_.end()) {
        status = OSTL_FAIL(failure, kErrSignatureInvalid, "%s (%s): digest algorithm %s not available", where.c_str(),
                           subject.c_str(), digestNid != NID_undef ? OBJ_nid2sn(digestNid) : "unknown");
      } else if (attributes && CMS_SignerInfo_verify(si) != 1) {
        status = OSTL_FAIL(failure, kErrSignatureInvalid, "%s (%s)", where.c_str(), subject.c_str());
      } else if (attributes && !ContentTypeMatches(cms.get(), si)) {
        status = OSTL_FAIL(failure, kErrSignatureInvalid, "%s (%s): the signed content type differs from the content's",
                           where.c_str(), subject.c_str());
      } else if (CMS_SignerInfo_verify_content(si, chain_.get()) != 1) {
        // Without signed attributes, verify_content checks the signature itself against the
        // content digest, so its failure is reported as an invalid signature rather than a digest
        // mismatch.
        status = OSTL_FAIL(failure, attributes ? kErrDigestMismatch : kErrSignatureInvalid, "%s (%s)", where.c_str(),
                           subject.c_str());
      } else {
        int error = X509_V_OK;
        Errors chainFailure;  // told below in the signer's own words
        // VerifyChain's own messages are discarded. Its error code goes through ChainStatus and is
        // reported with the signer's position and subject.
        state->localStore.VerifyChain(cert, embedded, chainFailure, &chain, &error);
        const uint8_t usage = KeyUsageByte(cert);
        status = ChainStatus(error);
        if (status != 0) {
          OSTL_FAIL(failure, status, "%s (%s): %s", where.c_str(), subject.c_str(), X509_verify_cert_error_string(error));
        } else if (usage != 0xFF && (usage & (kKeyUsageDigitalSignature | kKeyUsageNonRepudiation)) == 0) {
          status = OSTL_FAIL(failure, kErrSignerCertInvalid, "%s (%s): key usage 0x%02X excludes signing", where.c_str(),
                             subject.c_str(), usage);
        }
      }
    }
    entry.status = status;
    if (status != 0 && first == 0) first = status;
    // On success, chain certificates that are neither self-signed nor already stored are imported.
    if (status == 0 && importCerts) {
      for (const X509Ptr& link : chain) {
        if (X509_self_signed(link.get(), 0) == 1 || state->localStore.Contains(link.get())) continue;
        Errors ignored;  // a store that cannot take it does not change the verification
        state->localStore.Import(link.get(), ignored);
      }
      ERR_clear_error();
    }
  }

  // Records are made only for signers whose certificate was found. The vector is sized once before
  // any pointer into it is taken, so entries[i].signer stays valid while the vector is not resized
  // again.
  size_t records = 0;
  for (X509* cert : signers) records += cert != nullptr ? 1 : 0;
  result.signers.records.resize(records);
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    if (signers[i] == nullptr) continue;
    FillRecord(result.signers, next, signers[i]);
    result.entries[i].signer = &result.signers.records[next];
    ++next;
  }
  if (first == 0) return 0;
  size_t failed = 0;
  for (const VerifySignatureEntry& entry : result.entries) failed += entry.status != 0 ? 1 : 0;
  OSTL_FAIL(errors, first, "%zu of %zu signatures are not valid", failed, count);
  for (const Errors& failure : failures) errors.Append(failure);
  return first;
}

// The state takes ownership of data, keyed by the entries pointer handed out in result. Each
// signer record is registered in liveRecords by its id. Empty data leaves result at its defaults
// and is freed.
void PublishVerifyResult(CryptoContextState* state, std::unique_ptr<VerifyResultData> data, VerifyResult& result) {
  result = VerifyResult{};
  if (!data || data->entries.empty()) return;
  for (size_t i = 0; i < data->signers.ids.size(); ++i) {
    state->liveRecords[data->signers.ids[i]] = data->signers.certs[i].get();
  }
  result.count = static_cast<uint32_t>(data->entries.size());
  result.entries = data->entries.data();
  state->verifyResults[result.entries] = std::move(data);
}

void DeleteStream(CryptoStreamState* stream) { delete stream; }

// The stream is owned by state->streams, and its raw pointer serves as the handle.
CryptoStreamHandle OpenStream(CryptoContextState* state, std::unique_ptr<CryptoStreamState> stream) {
  std::unique_ptr<CryptoStreamState, StreamDeleter> owned(stream.release());
  CryptoStreamState* handle = owned.get();
  state->streams.emplace(handle, std::move(owned));
  return handle;
}

// Returns null for a null handle, for an unknown stream, or when the stream's signing flag differs
// from the one asked for.
CryptoStreamState* FindStream(CryptoContextState* state, const CryptoStreamHandle* handle, bool signing) {
  if (handle == nullptr) return nullptr;
  const auto it = state->streams.find(*handle);
  if (it == state->streams.end() || it->second->signing != signing) return nullptr;
  return it->second.get();
}

// handle must not be null. Erasing destroys the stream through StreamDeleter, and the caller's
// handle is then cleared.
void EndStream(CryptoContextState* state, CryptoStreamHandle* handle) {
  state->streams.erase(*handle);
  *handle = nullptr;
}

}  // namespace ostrel1
