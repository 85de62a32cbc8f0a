// What the signature tests share: the sign and verify calls in each of their
// forms, results as plain values, and the raw elements of signed data read
// with OpenSSL's own BER parser (to compare signers byte for byte).
#pragma once

#include <openssl/asn1.h>
#include <openssl/cms.h>

#include <algorithm>
#include <ctime>

#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {

// How a signature is made or checked:
//   kFile       OSTL_SignFile / OSTL_VerifyFile
//   kStream     OSTL_StrSignFile / OSTL_StrVerifyFile
//   kMemory     OSTL_SignMem / OSTL_VerifyMem
//   kMemStream  the Init / Update / Final trio in memory (three chunks)
enum class Form { kFile, kStream, kMemory, kMemStream };
inline const char* FormName(Form form) {
  switch (form) {
    case Form::kFile: return "file";
    case Form::kStream: return "stream";
    case Form::kMemory: return "memory";
    default: return "memory stream";
  }
}
constexpr Form kAllForms[] = {Form::kFile, Form::kStream, Form::kMemory, Form::kMemStream};

inline DataBlob BlobOf(std::string& bytes) {
  return DataBlob{static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data())};
}

inline std::string TakeBlob(CryptoContext context, DataBlob& blob) {
  std::string bytes = blob.data != nullptr ? std::string(reinterpret_cast<char*>(blob.data), blob.length) : std::string();
  EXPECT_EQ(OSTL_FreeMem(context, blob.data), 0u);
  blob = DataBlob{};
  return bytes;
}

// `chunks` pieces of about equal size (the last takes the rest), at least one.
inline std::vector<std::string> Split(const std::string& data, size_t chunks) {
  std::vector<std::string> pieces;
  const size_t size = data.size() / chunks;
  for (size_t i = 0; i + 1 < chunks; ++i) pieces.push_back(data.substr(i * size, size));
  pieces.push_back(data.substr((chunks - 1) * size));
  return pieces;
}

// Signs `data` into `out` with `flags`; `existing` (when not empty) is the
// signature to add to, handed to the call as it is: an attached signature to
// OSTL_SignFile and OSTL_SignMem (then `data` is not used), a detached one to
// OSTL_StrSignFile and the memory stream (which sign `data`).
inline uint32_t SignIn(Form form, CryptoContext context, uint32_t flags, const fs::path& data, const fs::path& existing,
                       const fs::path& out) {
  SignParams params{};
  params.flags = flags;
  const bool add = !existing.empty();
  switch (form) {
    case Form::kFile:
      return add ? OSTL_SignFile(context, &params, nullptr, existing.c_str(), out.c_str())
                 : OSTL_SignFile(context, &params, data.c_str(), nullptr, out.c_str());
    case Form::kStream:
      return OSTL_StrSignFile(context, &params, data.c_str(), add ? existing.c_str() : nullptr, out.c_str());
    case Form::kMemory: {
      std::string input = ReadText(add ? existing : data);
      DataBlob in = BlobOf(input);
      DataBlob none{};
      DataBlob result{};
      const uint32_t rc = add ? OSTL_SignMem(context, &params, &none, &in, &result)
                              : OSTL_SignMem(context, &params, &in, &none, &result);
      EXPECT_EQ(result.data == nullptr, rc != 0);
      if (rc == 0) WriteText(out, TakeBlob(context, result));
      return rc;
    }
    default: {
      std::string signature = add ? ReadText(existing) : std::string();
      DataBlob start = BlobOf(signature);
      CryptoStreamHandle stream = nullptr;
      uint32_t rc = OSTL_StrSignInitMem(context, &params, &start, &stream);
      if (rc != 0) return rc;
      for (std::string& piece : Split(ReadText(data), 3)) {
        DataBlob chunk = BlobOf(piece);
        rc = OSTL_StrSignUpdateMem(context, &params, &stream, &chunk);
        if (rc != 0) return rc;
      }
      DataBlob result{};
      rc = OSTL_StrSignFinalMem(context, &params, &stream, &result);
      EXPECT_EQ(stream, nullptr);
      if (rc == 0) WriteText(out, TakeBlob(context, result));
      return rc;
    }
  }
}

// The forms that make a signature of each kind.
inline std::vector<Form> FormsFor(bool detached, bool add) {
  if (!add) return {Form::kFile, Form::kStream, Form::kMemory, Form::kMemStream};
  if (detached) return {Form::kStream, Form::kMemStream};
  return {Form::kFile, Form::kMemory};
}

struct Verdict {
  uint32_t rc = 0;
  std::vector<uint32_t> statuses;
  std::vector<std::string> subjects;  // empty without a signer record
  std::vector<uint32_t> times;
  std::string content;  // what came back with kVerifyFlagRemoveSignatures
};

// Verifies `signature` (of `data` when `data` is not empty: detached) with
// `flags` (kVerifyFlagDetached is added for a detached signature) and the
// verifying operations' options.
inline Verdict VerifyIn(Form form, CryptoContext context, const fs::path& data, const fs::path& signature,
                        uint32_t flags = kVerifyFlagPkcs7, uint32_t removeCount = 0) {
  VerifyParams params{};
  params.flags = flags | (data.empty() ? 0 : kVerifyFlagDetached);
  params.removeCount = removeCount;
  params.options = kVerifyOptions;
  VerifyResult result{};
  Verdict verdict;
  const bool remove = (flags & kVerifyFlagRemoveSignatures) != 0;
  const fs::path content = signature.string() + ".content";
  const char* dataPath = data.empty() ? nullptr : data.c_str();
  switch (form) {
    case Form::kFile:
    case Form::kStream:
      verdict.rc = (form == Form::kFile ? OSTL_VerifyFile : OSTL_StrVerifyFile)(
          context, &params, dataPath, signature.c_str(), remove ? content.c_str() : nullptr, &result);
      if (remove) {
        EXPECT_EQ(fs::exists(content), verdict.rc == 0);
        verdict.content = ReadText(content);
        fs::remove(content);
      }
      break;
    case Form::kMemory: {
      std::string signed_ = ReadText(signature);
      std::string plain = data.empty() ? std::string() : ReadText(data);
      DataBlob signedBlob = BlobOf(signed_);
      DataBlob dataBlob = BlobOf(plain);
      DataBlob out{};
      verdict.rc = OSTL_VerifyMem(context, &params, data.empty() ? nullptr : &dataBlob, &signedBlob, &out, &result);
      verdict.content = TakeBlob(context, out);
      break;
    }
    default: {
      std::string signed_ = ReadText(signature);
      DataBlob start = BlobOf(signed_);
      CryptoStreamHandle stream = nullptr;
      verdict.rc = OSTL_StrVerifyInitMem(context, &params, &start, &stream);
      if (verdict.rc != 0) break;
      for (std::string& piece : Split(ReadText(data), 3)) {
        DataBlob chunk = BlobOf(piece);
        verdict.rc = OSTL_StrVerifyUpdateMem(context, &params, &stream, &chunk);
        if (verdict.rc != 0) break;
      }
      if (verdict.rc != 0) break;
      DataBlob out{};
      verdict.rc = OSTL_StrVerifyFinalMem(context, &params, &stream, &out, &result);
      EXPECT_EQ(stream, nullptr);
      verdict.content = TakeBlob(context, out);
      break;
    }
  }
  for (uint32_t i = 0; i < result.count; ++i) {
    const VerifySignatureEntry& entry = result.entries[i];
    verdict.statuses.push_back(entry.status);
    verdict.subjects.push_back(entry.signer != nullptr && entry.signer->subject != nullptr ? entry.signer->subject : "");
    verdict.times.push_back(entry.signingTime);
  }
  EXPECT_EQ(OSTL_FreeVerifyResult(context, &result), 0u);
  EXPECT_EQ(result.count, 0u);
  EXPECT_EQ(result.entries, nullptr);
  return verdict;
}

// The signed information of a file: {result, flags, count}.
struct Info {
  uint32_t rc, flags, count;
};
inline Info InfoOf(CryptoContext context, const fs::path& path) {
  SignedInfoResult result{};
  const uint32_t rc = OSTL_SignedInfoFile(context, path.c_str(), &result);
  const Info info{rc, result.flags, result.count};
  EXPECT_EQ(OSTL_FreeSignedInfoResult(context, &result), 0u);
  return info;
}

// --- Signed data as OpenSSL's BER parser sees it ---------------------------

struct Tlv {
  size_t start = 0, content = 0, contentEnd = 0, end = 0;
  int tag = 0, cls = 0;
};

// The element at `pos` (definite or indefinite length); false when it does
// not parse.
inline bool ReadTlv(const std::string& bytes, size_t pos, Tlv& tlv) {
  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* p = base + pos;
  long length = 0;
  const int ret = ASN1_get_object(&p, &length, &tlv.tag, &tlv.cls, static_cast<long>(bytes.size() - pos));
  if ((ret & 0x80) != 0) return false;
  tlv.start = pos;
  tlv.content = static_cast<size_t>(p - base);
  if (ret == 0x21) {  // constructed, indefinite length: the children up to 00 00
    size_t at = tlv.content;
    while (at + 1 < bytes.size() && !(bytes[at] == 0 && bytes[at + 1] == 0)) {
      Tlv child;
      if (!ReadTlv(bytes, at, child)) return false;
      at = child.end;
    }
    if (at + 1 >= bytes.size()) return false;
    tlv.contentEnd = at;
    tlv.end = at + 2;
  } else {
    tlv.contentEnd = tlv.content + static_cast<size_t>(length);
    tlv.end = tlv.contentEnd;
  }
  return true;
}

inline std::vector<Tlv> Children(const std::string& bytes, const Tlv& parent) {
  std::vector<Tlv> children;
  for (size_t at = parent.content; at < parent.contentEnd;) {
    Tlv child;
    if (!ReadTlv(bytes, at, child)) {
      ADD_FAILURE() << "unparsable element at byte " << at;
      break;
    }
    children.push_back(child);
    at = child.end;
  }
  return children;
}

// The raw SignerInfo elements and certificates of signed data.
struct RawSigned {
  std::vector<std::string> signerInfos;
  std::vector<std::string> certificates;
};
inline RawSigned RawOf(const std::string& bytes) {
  RawSigned raw;
  Tlv contentInfo;
  if (!ReadTlv(bytes, 0, contentInfo)) {
    ADD_FAILURE() << "not BER";
    return raw;
  }
  const std::vector<Tlv> outer = Children(bytes, contentInfo);
  if (outer.size() != 2) return raw;
  const std::vector<Tlv> wrapped = Children(bytes, outer[1]);
  if (wrapped.size() != 1) return raw;
  for (const Tlv& part : Children(bytes, wrapped[0])) {
    auto items = [&](std::vector<std::string>& into) {
      for (const Tlv& item : Children(bytes, part)) into.push_back(bytes.substr(item.start, item.end - item.start));
    };
    if (part.cls == V_ASN1_CONTEXT_SPECIFIC && part.tag == 0) items(raw.certificates);
    if (part.cls == V_ASN1_UNIVERSAL && part.tag == V_ASN1_SET) raw.signerInfos.clear(), items(raw.signerInfos);
  }
  return raw;
}

// The message-digest attribute of each signer, as OpenSSL reads it.
inline std::vector<std::string> MessageDigests(const std::string& bytes) {
  std::vector<std::string> digests;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size()));
  if (cms == nullptr) {
    ADD_FAILURE() << "OpenSSL cannot read the signed data";
    return digests;
  }
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    auto* value = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        sk_CMS_SignerInfo_value(infos, i), OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    digests.push_back(value != nullptr ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                                     static_cast<size_t>(ASN1_STRING_length(value)))
                                       : std::string());
  }
  CMS_ContentInfo_free(cms);
  return digests;
}

}  // namespace ostrel1_test
