// Encryption and decryption: CMS EnvelopedData, one recipient per certificate.
//
// Interface: OSTL_EncryptFile, OSTL_StrEncryptFile, OSTL_EncryptMem,
// OSTL_DecryptFile, OSTL_StrDecryptFile, OSTL_DecryptMem,
// OSTL_FreeDecryptResult.
//
// Content encryption: GOST 28147-89 (with GOST key transport to GOST
// recipients) when any recipient has a GOST key, else AES-256-CBC; RSA
// recipients get the content key by RSA key transport, EC recipients by
// ECDH. Each recipient certificate is checked again before use
// (LocalStore::CheckRecipient); encryption to no recipient is refused.
//
// Every form works in chunks and never holds the whole data: OpenSSL sets up
// the recipients and the cipher (a detached envelope), this file writes the
// envelope around the encrypted content itself. OSTL_EncryptFile and
// OSTL_EncryptMem write DER (definite lengths, the content length computed
// from the input size); OSTL_StrEncryptFile writes BER with indefinite
// lengths and the content in pieces, as streaming CMS does. Decryption reads
// either form, and what other CMS implementations write, with a streaming BER
// reader: the recipient information is handed to OpenSSL as a detached
// envelope and the encrypted content streams through its cipher.
//
// Failures (no partial output remains; see io.h): kErrNoRecipients,
// kErrBadCertRecord, the recipient check's codes, kErrEncrypt,
// kErrInputChanged; kErrNotEnvelope, kErrDamagedEnvelope,
// kErrTruncatedEnvelope, kErrNoContent, kErrNotRecipient, kErrKeyDecrypt,
// kErrContentDecrypt; and the codes of io.h. GOST 28147-89 parameters are
// checked before the GOST engine sees them (it crashes on ones that do not
// decode). The GOST content cipher has no integrity check of its own: damage
// inside the encrypted content of a GOST envelope yields damaged plain data
// rather than a failure.
#include <openssl/err.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ostrel1/ber.h"
#include "ostrel1/certs.h"
#include "ostrel1/codes.h"
#include "ostrel1/context.h"
#include "ostrel1/io.h"
#include "ostrel1/names.h"
#include "ostrel1/ossl.h"

namespace ostrel1 {
namespace {

// The encoding of the content type id-envelopedData (1.2.840.113549.1.7.3).
const std::string kEnvelopedDataOid("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03", 11);

// Recipient information and the other elements before the content are small;
// anything larger is not an envelope of ours to decrypt.
constexpr size_t kMaxHeaderElement = 4 * 1024 * 1024;

// ---------------------------------------------------------------------------
// The envelope around the content

struct EnvelopeHead {
  // The four containers are left open while the head is read, and ReadEnvelopeTail later checks
  // that each one ends where it should. The strings hold raw encoded elements that are copied
  // unchanged into rebuilt envelopes.
  BerContainer contentInfo, explicitContent, envelopedData, encryptedContentInfo;
  std::string beforeContentInfo;  // version, originatorInfo, recipientInfos
  std::string contentInfoHead;    // contentType, contentEncryptionAlgorithm
  std::string algorithm;          // contentEncryptionAlgorithm
  // Dotted numeric text taken from `algorithm`; it is empty when `algorithm` does not decode as an
  // AlgorithmIdentifier.
  std::string algorithmOid;
};

// Returns 0 when `container` has another element to read. When the container has ended it fails
// with kErrDamagedEnvelope, naming `what`. A reader failure is passed through with its own code.
uint32_t ExpectChild(BerReader& reader, const BerContainer& container, const char* what, Errors& errors) {
  bool more = false;
  if (const uint32_t rc = reader.HasMore(container, more, errors)) return rc;
  if (!more) return OSTL_FAIL(errors, kErrDamagedEnvelope, "%s missing", what);
  return 0;
}

// The counterpart of ExpectChild: succeeds only when `container` has no element left. Anything
// more is kErrDamagedEnvelope.
uint32_t ExpectEnd(BerReader& reader, const BerContainer& container, const char* what, Errors& errors) {
  bool more = false;
  if (const uint32_t rc = reader.HasMore(container, more, errors)) return rc;
  if (more) return OSTL_FAIL(errors, kErrDamagedEnvelope, "unexpected data at the end of %s", what);
  return 0;
}

// Compares the whole identifier byte, so class, constructed bit and tag number must all match. The
// message gives the tag found and its input offset.
uint32_t ExpectTag(const TlvHeader& header, uint8_t identifier, const char* what, Errors& errors) {
  if (header.identifier == identifier) return 0;
  return OSTL_FAIL(errors, kErrDamagedEnvelope, "%s: tag 0x%02X at byte %llu, 0x%02X expected", what,
                   header.identifier, static_cast<unsigned long long>(header.start), identifier);
}

// Decodes one DER AlgorithmIdentifier and returns its OID in dotted numeric form (the last
// argument 1 to OBJ_obj2txt asks for numbers rather than names). It returns an empty string when
// the bytes do not decode. OBJ_obj2txt truncates text longer than the 128-byte buffer.
std::string AlgorithmOid(const std::string& raw) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(raw.size()));
  if (algorithm == nullptr) return std::string();
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  char text[128] = {};
  OBJ_obj2txt(text, sizeof text, object, 1);
  X509_ALGOR_free(algorithm);
  return text;
}

// ContentInfo up to the content encryption algorithm, as the containers left
// open and the raw elements needed to rebuild the recipient side.
uint32_t ReadEnvelopeHead(BerReader& reader, EnvelopeHead& head, Errors& errors) {
  TlvHeader header;
  // A first tag other than SEQUENCE yields kErrNotEnvelope rather than kErrDamagedEnvelope, which
  // sets input that is not CMS at all apart from a broken envelope.
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  if (header.identifier != kTagSequence) {
    return OSTL_FAIL(errors, kErrNotEnvelope, "the data do not begin with a CMS structure (tag 0x%02X)",
                     header.identifier);
  }
  head.contentInfo = reader.ContainerOf(header);
  if (const uint32_t rc = ExpectChild(reader, head.contentInfo, "content type", errors)) return rc;
  std::string contentType;
  // The whole element, header included and at most 64 bytes, is compared byte for byte with the
  // full encoding in kEnvelopedDataOid.
  if (const uint32_t rc = reader.ReadElement(header, contentType, 64, errors)) return rc;
  if (contentType != kEnvelopedDataOid) return OSTL_FAIL(errors, kErrNotEnvelope, "the content type is not enveloped data");

  if (const uint32_t rc = ExpectChild(reader, head.contentInfo, "enveloped data", errors)) return rc;
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  // The explicit [0] wrapper of ContentInfo's content.
  if (const uint32_t rc = ExpectTag(header, kTagContext0, "content", errors)) return rc;
  head.explicitContent = reader.ContainerOf(header);
  if (const uint32_t rc = ExpectChild(reader, head.explicitContent, "enveloped data", errors)) return rc;
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = ExpectTag(header, kTagSequence, "enveloped data", errors)) return rc;
  head.envelopedData = reader.ContainerOf(header);

  if (const uint32_t rc = ExpectChild(reader, head.envelopedData, "version", errors)) return rc;
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = ExpectTag(header, kTagInteger, "version", errors)) return rc;
  // ReadRest appends the raw element, header included, to beforeContentInfo. Each element that
  // follows is appended in order, so the string keeps the order of the encoding: version, optional
  // originatorInfo, then recipientInfos.
  if (const uint32_t rc = reader.ReadRest(header, head.beforeContentInfo, 16, errors)) return rc;

  if (const uint32_t rc = ExpectChild(reader, head.envelopedData, "recipient information", errors)) return rc;
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  // originatorInfo is optional. When it is present, it is kept raw and the next header is read in
  // its place.
  if (header.identifier == kTagContext0) {  // originatorInfo
    if (const uint32_t rc = reader.ReadRest(header, head.beforeContentInfo, kMaxHeaderElement, errors)) return rc;
    if (const uint32_t rc = ExpectChild(reader, head.envelopedData, "recipient information", errors)) return rc;
    if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  }
  // recipientInfos is required. It is copied raw, up to kMaxHeaderElement bytes, for OpenSSL to
  // parse later.
  if (const uint32_t rc = ExpectTag(header, kTagSet, "recipient information", errors)) return rc;
  if (const uint32_t rc = reader.ReadRest(header, head.beforeContentInfo, kMaxHeaderElement, errors)) return rc;

  if (const uint32_t rc = ExpectChild(reader, head.envelopedData, "encrypted content information", errors)) return rc;
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = ExpectTag(header, kTagSequence, "encrypted content information", errors)) return rc;
  // EncryptedContentInfo stays open: its optional encrypted content is read next by Decrypt, or it
  // is checked to be absent by ReadEnvelopeTail.
  head.encryptedContentInfo = reader.ContainerOf(header);
  if (const uint32_t rc = ExpectChild(reader, head.encryptedContentInfo, "content type", errors)) return rc;
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = ExpectTag(header, kTagOid, "content type", errors)) return rc;
  // contentInfoHead starts with the inner content-type element. The algorithm element is appended
  // at the end of this function.
  if (const uint32_t rc = reader.ReadRest(header, head.contentInfoHead, 64, errors)) return rc;
  if (const uint32_t rc = ExpectChild(reader, head.encryptedContentInfo, "encryption algorithm", errors)) return rc;
  if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
  if (const uint32_t rc = ExpectTag(header, kTagSequence, "encryption algorithm", errors)) return rc;
  // The content encryption AlgorithmIdentifier, parameters included, is limited to 4096 bytes.
  if (const uint32_t rc = reader.ReadRest(header, head.algorithm, 4096, errors)) return rc;
  head.algorithmOid = AlgorithmOid(head.algorithm);
  // contentInfoHead now holds everything in EncryptedContentInfo before the content.
  // DetachedEnvelope wraps it without content, and FrameEnvelope places the content header after
  // it. The reader is left at the encrypted content element, if there is one.
  head.contentInfoHead += head.algorithm;
  return 0;
}

// The parameters of GOST 28147-89 content encryption, checked before the
// GOST engine sees them: it takes for granted that they decode (a SEQUENCE of
// an 8-byte IV and a known parameter-set OID, nothing else) and fails badly
// when they do not.
bool Gost89ParametersDecode(const std::string& algorithm) {
  // The parameters are taken from the decoded algorithm. A decode failure means the check fails.
  const auto* p = reinterpret_cast<const unsigned char*>(algorithm.data());
  X509_ALGOR* decoded = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(algorithm.size()));
  if (decoded == nullptr) return false;
  int type = V_ASN1_UNDEF;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, decoded);
  bool ok = false;
  if (type == V_ASN1_SEQUENCE && value != nullptr) {
    const auto* sequence = static_cast<const ASN1_STRING*>(value);
    // The encoding of the parameters: 30 L { 04 08 <IV> 06 N <OID> }, in
    // short-form lengths, with nothing else.
    const unsigned char* q = ASN1_STRING_get0_data(sequence);
    // The fixed offsets follow from the layout: 2 header bytes, then 04 08 and 8 IV bytes (10
    // bytes), then 06 N at offsets 12 and 13. That makes 14 bytes at least, and each check reads
    // only bytes inside `length`. For example, a 7-byte OID body gives length 21, q[1] = 19 = 21 -
    // 2 and q[13] = 7 = 21 - 14.
    const long length = ASN1_STRING_length(sequence);
    if (length >= 14 && q[0] == 0x30 && q[1] < 0x80 && q[1] == length - 2 && q[2] == 0x04 && q[3] == 0x08 && q[12] == 0x06 &&
        q[13] < 0x80 && q[13] == length - 14) {
      const unsigned char* oid = q + 12;
      ASN1_OBJECT* set = d2i_ASN1_OBJECT(nullptr, &oid, length - 12);
      // The OID must decode, must end exactly at the end of the parameters, and must be known to
      // OpenSSL's object table.
      ok = set != nullptr && oid == q + length && OBJ_obj2nid(set) != NID_undef;
      ASN1_OBJECT_free(set);
    }
  }
  X509_ALGOR_free(decoded);
  // Discards any entries that the decode attempts left on OpenSSL's error queue, whatever the
  // outcome.
  ERR_clear_error();
  return ok;
}

// What follows the content: the end of the content information, optional
// unprotected attributes (appended to `attributes`), the ends of the outer
// elements and of the input.
uint32_t ReadEnvelopeTail(BerReader& reader, const EnvelopeHead& head, std::string& attributes, Errors& errors) {
  // The encrypted content, or its absence in a detached envelope, must have been the last element
  // of EncryptedContentInfo.
  if (const uint32_t rc = ExpectEnd(reader, head.encryptedContentInfo, "the encrypted content", errors)) return rc;
  bool more = false;
  if (const uint32_t rc = reader.HasMore(head.envelopedData, more, errors)) return rc;
  // After EncryptedContentInfo, only an [1] element (unprotected attributes) may follow, and it
  // must be the last one. It is appended raw.
  if (more) {
    TlvHeader header;
    if (const uint32_t rc = reader.ReadHeader(header, errors)) return rc;
    if (const uint32_t rc = ExpectTag(header, kTagContext1, "unprotected attributes", errors)) return rc;
    if (const uint32_t rc = reader.ReadRest(header, attributes, kMaxHeaderElement, errors)) return rc;
    if (const uint32_t rc = ExpectEnd(reader, head.envelopedData, "the enveloped data", errors)) return rc;
  }
  if (const uint32_t rc = ExpectEnd(reader, head.explicitContent, "the content", errors)) return rc;
  if (const uint32_t rc = ExpectEnd(reader, head.contentInfo, "the content information", errors)) return rc;
  bool end = false;
  // After all containers have closed, the input itself must end. Trailing bytes make the envelope
  // damaged.
  if (const uint32_t rc = reader.AtInputEnd(end, errors)) return rc;
  if (!end) {
    return OSTL_FAIL(errors, kErrDamagedEnvelope, "data after the end of the envelope at byte %llu",
                     static_cast<unsigned long long>(reader.Position()));
  }
  return 0;
}

// The envelope without its content, in DER around the raw parts.
std::string DetachedEnvelope(const EnvelopeHead& head) {
  // Rebuilds the envelope from the inside out, using definite lengths and no encrypted content.
  // OpenSSL can then parse the recipients while the content is supplied separately as a stream.
  // Unprotected attributes are left out. For example, a 30-byte contentInfoHead gives a 32-byte
  // `info`, because lengths under 128 take a two-byte header in DER.
  const std::string info = DerHeader(kTagSequence, head.contentInfoHead.size()) + head.contentInfoHead;
  const std::string body = head.beforeContentInfo + info;
  const std::string enveloped = DerHeader(kTagSequence, body.size()) + body;
  const std::string content = DerHeader(kTagContext0, enveloped.size()) + enveloped;
  return DerHeader(kTagSequence, kEnvelopedDataOid.size() + content.size()) + kEnvelopedDataOid + content;
}

// ---------------------------------------------------------------------------
// BIOs between OpenSSL's cipher and the library's input and output

struct ContentSource {
  // Reads the encrypted content element for the cipher. It is started in Decrypt with the
  // encrypted content header and the EncryptedContentInfo container, which bound where the content
  // ends.
  BerContentReader content;
  Errors* errors = nullptr;
  // Set at the first read. Decrypt uses it to tell a failure before any content was read (key
  // decryption) from a failure later on (content decryption).
  bool started = false;
  // The first error code from the content reader. Once it is set, every later read fails.
  uint32_t failure = 0;
};

struct OutputSink {
  Output* output = nullptr;
  Errors* errors = nullptr;
  // The first error code from Output::Write. Once it is set, every later write fails.
  uint32_t failure = 0;
};

// Clearing the retry flags makes each return final for OpenSSL, so a -1 is not retried as if it
// were non-blocking I/O. A size of zero or less reads nothing and returns 0.
int SourceRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  auto* source = static_cast<ContentSource*>(BIO_get_data(bio));
  if (source->failure != 0 || size <= 0) return source->failure != 0 ? -1 : 0;
  source->started = true;
  size_t got = 0;
  source->failure = source->content.Read(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(size), got,
                                         *source->errors);
  // A `got` of 0 with no failure is returned as 0, which OpenSSL reads as end of data.
  return source->failure != 0 ? -1 : static_cast<int>(got);
}

int SinkWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  auto* sink = static_cast<OutputSink*>(BIO_get_data(bio));
  if (sink->failure != 0) return -1;
  if (size <= 0) return 0;
  sink->failure = sink->output->Write(data, static_cast<size_t>(size), *sink->errors);
  // On success, the full size is reported, because Output::Write either takes all bytes or sets a
  // failure.
  return sink->failure != 0 ? -1 : size;
}

// Only flush reports success, so flushes that pass through a chain ending in these BIOs do not
// fail. Every other control command returns 0.
long PlainCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// These methods are created once for the process, never freed, and shared by every decryption.
BIO_METHOD* g_sourceMethod = nullptr;
BIO_METHOD* g_sinkMethod = nullptr;
// Guards MakeMethods so that concurrent decryptions create the methods only once.
std::once_flag g_methodsOnce;

// Each method gets a fresh type index, combined with the source/sink type flag. The source has
// only read and the sink only write, each with PlainCtrl. If BIO_meth_new fails, its pointer stays
// null, and NewBio then returns null.
void MakeMethods() {
  g_sourceMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ostrel1 envelope content");
  if (g_sourceMethod != nullptr) {
    BIO_meth_set_read(g_sourceMethod, SourceRead);
    BIO_meth_set_ctrl(g_sourceMethod, PlainCtrl);
  }
  g_sinkMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ostrel1 output");
  if (g_sinkMethod != nullptr) {
    BIO_meth_set_write(g_sinkMethod, SinkWrite);
    BIO_meth_set_ctrl(g_sinkMethod, PlainCtrl);
  }
}

// `data` is not owned by the BIO, so the BIO must be destroyed before the object it points to.
// BIO_set_init(1) marks the BIO ready, so reads and writes on it go through to the method.
BioPtr NewBio(BIO_METHOD* method, void* data) {
  if (method == nullptr) return nullptr;
  BioPtr bio(BIO_new(method));
  if (bio) {
    BIO_set_data(bio.get(), data);
    BIO_set_init(bio.get(), 1);
  }
  return bio;
}

// ---------------------------------------------------------------------------
// Encryption

uint64_t CipherTextLength(const EVP_CIPHER* cipher, uint64_t plainLength) {
  // Padding block ciphers always add 1 to `block` bytes. For example, with a block of 16, 32 plain
  // bytes give 48, 31 give 32, and 0 give 16. Ciphers reporting a block size of 1 or less keep the
  // plain length.
  const int block = EVP_CIPHER_get_block_size(cipher);
  if (block <= 1) return plainLength;
  return (plainLength / static_cast<uint64_t>(block) + 1) * static_cast<uint64_t>(block);
}

// The stack holds borrowed pointers only. sk_X509_free releases the stack and not the
// certificates, which stay with the context's records.
struct Recipients {
  STACK_OF(X509)* certs = sk_X509_new_null();
  ~Recipients() { sk_X509_free(certs); }
};

// The distinct certificates of the call, each a found certificate of this
// context that may receive; `gost` when any of them has a GOST key.
uint32_t CollectRecipients(CryptoContextState* state, const EncryptParams& params, Recipients& recipients, bool& gost,
                           Errors& errors) {
  // A failed sk_X509_new_null is only detected here, as an out-of-memory failure.
  if (recipients.certs == nullptr) return OSTL_FAIL(errors, kErrOutOfMemory, "recipients");
  gost = false;
  for (uint32_t i = 0; i < params.certCount; ++i) {
    // A record that does not map to a certificate of this context is reported with its 1-based
    // position.
    X509* cert = CertOfRecord(state, params.certs[i]);
    if (cert == nullptr) {
      return OSTL_FAIL(errors, kErrBadCertRecord, "certificate %u of %u: not a found certificate of this context",
                       i + 1, params.certCount);
    }
    if (const uint32_t rc = state->localStore.CheckRecipient(cert, errors)) {
      // The recipient check's own code is kept, and the message adds the certificate's position in
      // the call.
      return OSTL_FAIL(errors, rc, "certificate %u of %u", i + 1, params.certCount);
    }
    bool twice = false;
    // X509_cmp equality counts as the same certificate. Duplicates are skipped without error, so
    // fewer recipients than certCount may be kept.
    for (int j = 0; j < sk_X509_num(recipients.certs); ++j)
      twice = twice || X509_cmp(sk_X509_value(recipients.certs, j), cert) == 0;
    if (twice) continue;  // one recipient per certificate
    if (sk_X509_push(recipients.certs, cert) <= 0) return OSTL_FAIL(errors, kErrOutOfMemory, "recipients");
    gost = gost || IsGostKey(X509_get0_pubkey(cert));
  }
  return 0;
}

// An envelope of content encrypted with `cipher` (the content to come), with
// one recipient information per certificate.
uint32_t StartEnvelope(const Recipients& recipients, const EVP_CIPHER* cipher, CmsPtr& cms, Errors& errors) {
  ERR_clear_error();
  // CMS_PARTIAL leaves the envelope open so that recipients can be added one by one. CMS_DETACHED
  // keeps the content out of OpenSSL's encoding, so SplitEnvelope gets only the parts around it.
  cms.reset(CMS_encrypt(nullptr, nullptr, cipher, CMS_BINARY | CMS_PARTIAL | CMS_DETACHED));
  if (!cms) return OSTL_FAIL(errors, kErrEncrypt, "setting up the envelope");
  for (int i = 0; i < sk_X509_num(recipients.certs); ++i) {
    // The key context is made at once (CMS_KEY_PARAM) so that the GOST key
    // transport learns the content cipher, as it must before it wraps a key.
    X509* cert = sk_X509_value(recipients.certs, i);
    // OpenSSL picks key transport or key agreement from the certificate's key type.
    CMS_RecipientInfo* info = CMS_add1_recipient_cert(cms.get(), cert, CMS_BINARY | CMS_KEY_PARAM);
    EVP_PKEY_CTX* keyContext = info != nullptr ? CMS_RecipientInfo_get0_pkey_ctx(info) : nullptr;
    const int rc = keyContext != nullptr ? EVP_PKEY_CTX_ctrl(keyContext, -1, -1, EVP_PKEY_CTRL_CIPHER,
                                                             EVP_CIPHER_get_nid(cipher), nullptr)
                                         : 0;
    // A null recipient or a null key context gives rc 0 and so fails here, as does any negative
    // result other than -2.
    if (rc <= 0 && rc != -2) {  // -2: a key type that does not care
      return OSTL_FAIL(errors, kErrEncrypt, "recipient %s",
                       RenderName(X509_get_subject_name(cert)).c_str());
    }
  }
  return 0;
}

// The cipher over a memory buffer that collects the encrypted content; the
// chain owns both, `memory` is the buffer beneath the cipher.
uint32_t OpenCipherChain(CMS_ContentInfo* cms, BioPtr& chain, BIO*& memory, Errors& errors) {
  ERR_clear_error();
  BioPtr buffer(BIO_new(BIO_s_mem()));
  if (!buffer) return OSTL_FAIL(errors, kErrOutOfMemory, "cipher buffer");
  // CMS_dataInit sets up the content cipher and wraps the content key for each recipient. For this
  // reason, SplitEnvelope must run after this call: only then does the encoding carry the
  // encrypted keys.
  chain.reset(CMS_dataInit(cms, buffer.get()));
  if (!chain) return OSTL_FAIL(errors, kErrEncrypt, "encrypting the content key");
  // The chain now owns the memory BIO, so `memory` is only borrowed. On an earlier return,
  // `buffer` still frees it.
  memory = buffer.release();  // beneath the cipher now
  return 0;
}

// The envelope as OpenSSL encodes it without content, split around the place
// of the content.
uint32_t SplitEnvelope(CMS_ContentInfo* cms, EnvelopeHead& head, std::string& attributes, Errors& errors) {
  unsigned char* der = nullptr;
  // The encoding is DER of the detached envelope; `encoded` frees it on every return.
  const int derLength = i2d_CMS_ContentInfo(cms, &der);
  const OpensslBytesPtr encoded(der);
  if (derLength <= 0) return OSTL_FAIL(errors, kErrEncrypt, "encoding the recipient information");
  const std::string detached(reinterpret_cast<const char*>(der), static_cast<size_t>(derLength));
  Input detachedInput;
  detachedInput.OpenMemory(reinterpret_cast<const uint8_t*>(detached.data()), detached.size());
  BerReader detachedReader(detachedInput);
  // The encoding is parsed with the same reader that decryption uses, splitting it into head and
  // tail. Any mismatch is reported as kErrEncrypt, on top of the reader's own failure.
  if (ReadEnvelopeHead(detachedReader, head, errors) != 0 ||
      ReadEnvelopeTail(detachedReader, head, attributes, errors) != 0) {
    return OSTL_FAIL(errors, kErrEncrypt, "unexpected encoding of the recipient information");
  }
  return 0;
}

// What goes before and after the encrypted content: DER with the lengths
// computed from the content's length, or BER with indefinite lengths.
void FrameEnvelope(const EnvelopeHead& head, const std::string& attributes, uint64_t contentLength, Framing framing,
                   std::string& prefix, std::string& suffix) {
  // Definite lengths are computed from the inside out, and each header's size depends on the
  // length it carries. The content goes in a primitive [0] of contentLength bytes. For example,
  // with contentLength 48 the content header is 2 bytes, so infoLength = contentInfoHead.size() +
  // 50. The unprotected attributes follow EncryptedContentInfo inside EnvelopedData, so the suffix
  // is just them.
  if (framing == Framing::kDefinite) {
    const std::string contentHeader = DerHeader(kTagContext0Primitive, contentLength);
    const uint64_t infoLength = head.contentInfoHead.size() + contentHeader.size() + contentLength;
    const std::string infoHeader = DerHeader(kTagSequence, infoLength);
    const uint64_t envelopedLength = head.beforeContentInfo.size() + infoHeader.size() + infoLength + attributes.size();
    const std::string envelopedHeader = DerHeader(kTagSequence, envelopedLength);
    const uint64_t explicitLength = envelopedHeader.size() + envelopedLength;
    const std::string explicitHeader = DerHeader(kTagContext0, explicitLength);
    const uint64_t outerLength = kEnvelopedDataOid.size() + explicitHeader.size() + explicitLength;
    prefix = DerHeader(kTagSequence, outerLength) + kEnvelopedDataOid + explicitHeader + envelopedHeader +
             head.beforeContentInfo + infoHeader + head.contentInfoHead + contentHeader;
    suffix = attributes;
  } else {
    // 0x80 is the indefinite-length marker, and two zero bytes close one indefinite element.
    const std::string open("\x80", 1);
    const std::string end(2, '\0');
    prefix = std::string(1, static_cast<char>(kTagSequence)) + open + kEnvelopedDataOid +
             static_cast<char>(kTagContext0) + open + static_cast<char>(kTagSequence) + open +
             head.beforeContentInfo + static_cast<char>(kTagSequence) + open + head.contentInfoHead +
             static_cast<char>(kTagContext0) + open;
    // The ends close, in order: the constructed content [0] and EncryptedContentInfo; then, after
    // the attributes, EnvelopedData, the explicit [0] and ContentInfo.
    suffix = end + end + attributes + end + end + end;
  }
}

// Passes the input through the cipher chain in chunks and writes the
// encrypted content as it comes out of `memory` (as pieces of an octet string
// of indefinite length under kIndefinite): `consumed` plain bytes in,
// `emitted` encrypted bytes out.
uint32_t StreamContent(Input& input, BIO* chain, BIO* memory, Framing framing, Output& output, uint64_t& consumed,
                       uint64_t& emitted, Errors& errors) {
  // Both buffers are kChunkSize, so each piece read from `memory` and written out is at most
  // kChunkSize bytes.
  std::vector<uint8_t> plain(kChunkSize);
  std::vector<uint8_t> encrypted(kChunkSize);
  emitted = 0;
  // Empties the memory BIO of all ciphertext produced so far. BIO_read returns 0 or less once it
  // is empty. `emitted` counts ciphertext bytes only, not piece headers.
  auto drain = [&]() -> uint32_t {
    for (;;) {
      const int n = BIO_read(memory, encrypted.data(), static_cast<int>(encrypted.size()));
      if (n <= 0) return 0;
      if (framing == Framing::kIndefinite) {
        // Under kIndefinite, each piece is written as its own definite-length OCTET STRING inside
        // the constructed content [0].
        const std::string pieceHeader = DerHeader(kTagOctetString, static_cast<uint64_t>(n));
        if (const uint32_t rc = output.Write(pieceHeader.data(), pieceHeader.size(), errors)) return rc;
      }
      if (const uint32_t rc = output.Write(encrypted.data(), static_cast<size_t>(n), errors)) return rc;
      emitted += static_cast<uint64_t>(n);
    }
  };
  consumed = 0;
  for (;;) {
    size_t got = 0;
    if (const uint32_t rc = input.Read(plain.data(), plain.size(), got, errors)) return rc;
    // A short write into the cipher chain fails. The message gives the plain offset reached so
    // far.
    if (got > 0 && BIO_write(chain, plain.data(), static_cast<int>(got)) != static_cast<int>(got)) {
      return OSTL_FAIL(errors, kErrEncrypt, "content at byte %llu", static_cast<unsigned long long>(consumed));
    }
    consumed += got;
    if (const uint32_t rc = drain()) return rc;
    // A read shorter than the buffer marks the end of the input. When the size is an exact
    // multiple of kChunkSize, one more pass reads 0 bytes and then stops.
    if (got < plain.size()) break;
  }
  // The flush makes the cipher write its final, padded block into `memory`, and the last drain
  // then writes that block out.
  if (BIO_flush(chain) != 1) return OSTL_FAIL(errors, kErrEncrypt, "final block");
  return drain();
}

uint32_t Encrypt(CryptoContextState* state, const EncryptParams& params, Input& input, Output& output,
                 Framing framing, Errors& errors) {
  if (params.certCount == 0) return OSTL_FAIL(errors, kErrNoRecipients, "certificate count 0");
  if (params.certs == nullptr) return OSTL_FAIL(errors, kErrInvalidParameter, "%u certificates at null", params.certCount);
  Recipients recipients;
  bool gost = false;
  if (const uint32_t rc = CollectRecipients(state, params, recipients, gost, errors)) return rc;
  // One content cipher serves all recipients: the GOST one as soon as any recipient key is GOST,
  // and AES-256-CBC otherwise.
  const EVP_CIPHER* cipher = gost ? GostContentCipher() : EVP_aes_256_cbc();
  if (cipher == nullptr) return OSTL_FAIL(errors, kErrGostEngine, "GOST 28147-89 cipher unavailable");

  CmsPtr cms;
  if (const uint32_t rc = StartEnvelope(recipients, cipher, cms, errors)) return rc;
  BioPtr chain;
  BIO* memory = nullptr;
  if (const uint32_t rc = OpenCipherChain(cms.get(), chain, memory, errors)) return rc;
  EnvelopeHead head;
  std::string attributes;
  if (const uint32_t rc = SplitEnvelope(cms.get(), head, attributes, errors)) return rc;

  // The content length is known from the input size before anything is read, because the DER
  // prefix announces it before the content streams out.
  const uint64_t contentLength = CipherTextLength(cipher, input.Size());
  std::string prefix, suffix;
  FrameEnvelope(head, attributes, contentLength, framing, prefix, suffix);
  if (const uint32_t rc = output.Write(prefix.data(), prefix.size(), errors)) return rc;
  uint64_t consumed = 0, emitted = 0;
  if (const uint32_t rc = StreamContent(input, chain.get(), memory, framing, output, consumed, emitted, errors))
    return rc;
  // The prefix was sized from input.Size(), so a different count read back means the input changed
  // during the call.
  if (consumed != input.Size()) {
    return OSTL_FAIL(errors, kErrInputChanged, "%llu bytes read, %llu expected",
                     static_cast<unsigned long long>(consumed), static_cast<unsigned long long>(input.Size()));
  }
  // Only the definite form announced a length that the ciphertext must match. The indefinite form
  // carries no content length.
  if (framing == Framing::kDefinite && emitted != contentLength) {
    return OSTL_FAIL(errors, kErrInternal, "%llu encrypted bytes, %llu announced",
                     static_cast<unsigned long long>(emitted), static_cast<unsigned long long>(contentLength));
  }
  if (const uint32_t rc = output.Write(suffix.data(), suffix.size(), errors)) return rc;
  // Commit comes only after the suffix is written, so every earlier return leaves the output
  // uncommitted.
  return output.Commit(errors);
}

// ---------------------------------------------------------------------------
// Decryption

bool IsRecipient(CMS_ContentInfo* cms, X509* cert) {
  // Matches the certificate against each key transport recipient and against each recipient
  // encrypted key of each key agreement recipient. Other recipient types never match. An empty
  // list gives false.
  STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms);
  for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
    CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, i);
    switch (CMS_RecipientInfo_type(info)) {
      case CMS_RECIPINFO_TRANS:
        if (CMS_RecipientInfo_ktri_cert_cmp(info, cert) == 0) return true;
        break;
      case CMS_RECIPINFO_AGREE: {
        STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(info);
        for (int j = 0; j < sk_CMS_RecipientEncryptedKey_num(keys); ++j) {
          if (CMS_RecipientEncryptedKey_cert_cmp(sk_CMS_RecipientEncryptedKey_value(keys, j), cert) == 0) return true;
        }
        break;
      }
      default:
        break;
    }
  }
  return false;
}

uint32_t Decrypt(CryptoContextState* state, Input& input, Output& output, DecryptResult& result, Errors& errors) {
  BerReader reader(input);
  EnvelopeHead head;
  if (const uint32_t rc = ReadEnvelopeHead(reader, head, errors)) return rc;
  bool more = false;
  // A missing encrypted content element means a detached envelope, which cannot be decrypted here.
  if (const uint32_t rc = reader.HasMore(head.encryptedContentInfo, more, errors)) return rc;
  if (!more) return OSTL_FAIL(errors, kErrNoContent, "the envelope is detached");
  TlvHeader contentHeader;
  if (const uint32_t rc = reader.ReadHeader(contentHeader, errors)) return rc;
  // The content may be one primitive [0] or a constructed [0] of pieces. The content reader
  // handles both.
  if (contentHeader.identifier != kTagContext0Primitive && contentHeader.identifier != kTagContext0) {
    return OSTL_FAIL(errors, kErrDamagedEnvelope, "encrypted content with tag 0x%02X", contentHeader.identifier);
  }
  ContentSource source;
  source.errors = &errors;
  if (const uint32_t rc = source.content.Start(reader, contentHeader, &head.encryptedContentInfo, errors)) return rc;

  // For envelopes with this content algorithm OID, the parameters must pass Gost89ParametersDecode
  // before OpenSSL sees them in CMS_decrypt.
  if (head.algorithmOid == "1.2.643.2.2.21" && !Gost89ParametersDecode(head.algorithm)) {
    return OSTL_FAIL(errors, kErrDamagedEnvelope, "invalid GOST 28147-89 parameters");
  }
  // OpenSSL gets only the recipient side, rebuilt in DER. The encrypted content reaches it through
  // sourceBio, so the content is never held whole.
  const std::string detached = DetachedEnvelope(head);
  const auto* p = reinterpret_cast<const unsigned char*>(detached.data());
  ERR_clear_error();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(detached.size())));
  if (!cms) return OSTL_FAIL(errors, kErrDamagedEnvelope, "the recipient information cannot be decoded");
  // Decryption uses the context's own certificate and key. A context whose certificate is not
  // among the recipients fails early with kErrNotRecipient, before any key is tried.
  X509* cert = state->keyStore.cert.get();
  if (!IsRecipient(cms.get(), cert)) {
    return OSTL_FAIL(errors, kErrNotRecipient, "%d recipients, none is %s (serial %s)",
                     sk_CMS_RecipientInfo_num(CMS_get0_RecipientInfos(cms.get())),
                     RenderName(X509_get_subject_name(cert)).c_str(), SerialText(cert).c_str());
  }

  std::call_once(g_methodsOnce, MakeMethods);
  OutputSink sink;
  sink.output = &output;
  sink.errors = &errors;
  BioPtr sourceBio = NewBio(g_sourceMethod, &source);
  // Both BIOs point to stack objects declared before them, so the BIOs are destroyed first.
  BioPtr sinkBio = NewBio(g_sinkMethod, &sink);
  if (!sourceBio || !sinkBio) return OSTL_FAIL(errors, kErrOutOfMemory, "decryption streams");
  // OpenSSL reads the content from sourceBio and writes plain data to sinkBio. CMS_DEBUG_DECRYPT
  // makes a content key that does not decrypt end in failure, instead of OpenSSL going on with a
  // random key.
  const int ok = CMS_decrypt(cms.get(), state->keyStore.key.get(), cert, sourceBio.get(), sinkBio.get(),
                             CMS_BINARY | CMS_DEBUG_DECRYPT);
  // Errors from reading the content or writing the output take precedence over CMS_decrypt's
  // result. The sink's code is returned as is, because its message is already recorded.
  if (source.failure != 0) return OSTL_FAIL(errors, source.failure, "encrypted content");
  if (sink.failure != 0) return sink.failure;
  if (ok != 1) {
    // If the cipher never asked for content, the failure came at the recipient key step. Otherwise
    // it came during content decryption, for instance from bad padding.
    if (!source.started) return OSTL_FAIL(errors, kErrKeyDecrypt, "algorithm %s", head.algorithmOid.c_str());
    return OSTL_FAIL(errors, kErrContentDecrypt, "algorithm %s", head.algorithmOid.c_str());
  }
  // The cipher may stop before the end of the content element. Unread content counts as damage
  // rather than being skipped.
  if (!source.content.Done()) {
    return OSTL_FAIL(errors, kErrDamagedEnvelope, "the content was not read to its end");
  }
  std::string attributes;
  if (const uint32_t rc = ReadEnvelopeTail(reader, head, attributes, errors)) return rc;
  // The output is committed only after the whole envelope, its tail included, has been checked.
  if (const uint32_t rc = output.Commit(errors)) return rc;
  // The result record: decrypted, and by which content algorithm.
  result.head = 1;
  std::memset(result.body, 0, sizeof result.body);
  // The body is zeroed first, and at most one byte less than its size is copied, so the OID text
  // always ends with a NUL.
  std::memcpy(result.body, head.algorithmOid.data(), std::min(head.algorithmOid.size(), sizeof result.body - 1));
  return 0;
}

// ---------------------------------------------------------------------------
// The exported calls

uint32_t EncryptCall(CryptoContext context, const EncryptParams* params, Input& input, Output& output,
                     Framing framing, Errors& errors) {
  // The context is checked first. Allocation failures inside Encrypt surface as kErrOutOfMemory
  // instead of exceptions.
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "encryption");
  if (params == nullptr) return OSTL_FAIL(errors, kErrInvalidParameter, "null parameters");
  try {
    return Encrypt(state, *params, input, output, framing, errors);
  } catch (const std::bad_alloc&) {
    return OSTL_FAIL(errors, kErrOutOfMemory, "%s", "encryption");
  }
}

uint32_t DecryptCall(CryptoContext context, const DecryptParams* params, Input& input, Output& output,
                     DecryptResult* result, Errors& errors) {
  CryptoContextState* state = LookupContext(context);
  if (state == nullptr) return OSTL_FAIL(errors, kErrInvalidContext, "%s", "decryption");
  if (params == nullptr || result == nullptr) return OSTL_FAIL(errors, kErrInvalidParameter, "null parameters or result");
  // The result is cleared before any work, so every failure leaves it at head 0 with an empty
  // body.
  result->head = 0;
  std::memset(result->body, 0, sizeof result->body);
  try {
    return Decrypt(state, input, output, *result, errors);
  } catch (const std::bad_alloc&) {
    return OSTL_FAIL(errors, kErrOutOfMemory, "%s", "decryption");
  }
}

// The output file is created with the mode of the input file, and only after the input has opened.
uint32_t FileCall(const char* inFile, const char* outFile, Input& input, Output& output, Errors& errors) {
  if (inFile == nullptr || outFile == nullptr) return OSTL_FAIL(errors, kErrInvalidParameter, "null file name");
  if (const uint32_t rc = input.OpenFile(inFile, errors)) return rc;
  return output.CreateFile(outFile, errors, false, ModeOf(inFile));
}

uint32_t EncryptFileCall(CryptoContext context, const EncryptParams* params, const char* inFile, const char* outFile,
                         Framing framing) {
  Errors errors;
  // An unknown context fails before any file is opened or created.
  if (LookupContext(context) == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "encryption"));
  }
  Input input;
  Output output;
  uint32_t rc = FileCall(inFile, outFile, input, output, errors);
  if (rc == 0) rc = EncryptCall(context, params, input, output, framing, errors);
  return Finish(context, errors, rc);
}

uint32_t DecryptFileCall(CryptoContext context, const DecryptParams* params, const char* inFile, const char* outFile,
                         DecryptResult* result) {
  Errors errors;
  // As in EncryptFileCall, an unknown context touches no files.
  if (LookupContext(context) == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "decryption"));
  }
  Input input;
  Output output;
  uint32_t rc = FileCall(inFile, outFile, input, output, errors);
  if (rc == 0) rc = DecryptCall(context, params, input, output, result, errors);
  return Finish(context, errors, rc);
}

}  // namespace
}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_EncryptFile(CryptoContext context, const EncryptParams* params, const char* inFile,
                                      const char* outFile) {
  // DER with definite lengths, computed from the file size.
  return EncryptFileCall(context, params, inFile, outFile, Framing::kDefinite);
}

OSTL_EXPORT uint32_t OSTL_StrEncryptFile(CryptoContext context, const EncryptParams* params, const char* inFile,
                                         const char* outFile) {
  // BER with indefinite lengths and the content in pieces.
  return EncryptFileCall(context, params, inFile, outFile, Framing::kIndefinite);
}

OSTL_EXPORT uint32_t OSTL_EncryptMem(CryptoContext context, const EncryptParams* params, const DataBlob* in,
                                     DataBlob* out) {
  Errors errors;
  // A null data pointer is accepted only with length 0, which gives an empty input.
  if (in == nullptr || out == nullptr || (in->data == nullptr && in->length != 0)) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null input or output blob"));
  }
  *out = DataBlob{};
  Input input;
  input.OpenMemory(in->data, in->length);
  Output output;
  // The memory output is sized to the input length plus kMemoryOutputMargin, for the envelope
  // around the ciphertext.
  output.CreateMemory(kMemoryOutputMargin + in->length);
  uint32_t rc = EncryptCall(context, params, input, output, Framing::kDefinite, errors);
  if (rc == 0) rc = output.TakeBlob(*out, errors);
  return Finish(context, errors, rc);
}

OSTL_EXPORT uint32_t OSTL_DecryptFile(CryptoContext context, const DecryptParams* params, const char* inFile,
                                      const char* outFile, DecryptResult* result) {
  // Both decryption entries are the same: the streaming reader accepts either framing.
  return DecryptFileCall(context, params, inFile, outFile, result);
}

OSTL_EXPORT uint32_t OSTL_StrDecryptFile(CryptoContext context, const DecryptParams* params, const char* inFile,
                                         const char* outFile, DecryptResult* result) {
  return DecryptFileCall(context, params, inFile, outFile, result);
}

OSTL_EXPORT uint32_t OSTL_DecryptMem(CryptoContext context, const DecryptParams* params, const DataBlob* in,
                                     DataBlob* out, DecryptResult* result) {
  Errors errors;
  if (in == nullptr || out == nullptr || (in->data == nullptr && in->length != 0)) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null input or output blob"));
  }
  *out = DataBlob{};
  Input input;
  input.OpenMemory(in->data, in->length);
  Output output;
  // The memory output is sized to the input length, since the plain content is not larger than its
  // envelope.
  output.CreateMemory(in->length);
  uint32_t rc = DecryptCall(context, params, input, output, result, errors);
  if (rc == 0) rc = output.TakeBlob(*out, errors);
  return Finish(context, errors, rc);
}

OSTL_EXPORT uint32_t OSTL_FreeDecryptResult(CryptoContext context, DecryptResult* result) {
  Errors errors;
  if (LookupContext(context) == nullptr) {
    return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidContext, "%s", "FreeDecryptResult"));
  }
  if (result == nullptr) return Finish(context, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null result"));
  // Only clears the record: decryption stores its result inline in `body` and allocates nothing to
  // free.
  result->head = 0;
  std::memset(result->body, 0, sizeof result->body);
  return 0;
}
