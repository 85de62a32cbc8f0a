// The texts and bytes given out for a certificate; see names.h.
#include "ostrel1/names.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "ostrel1/errors.h"
#include "platform/text.h"

namespace ostrel1 {
namespace {

// NameTag pairs a dotted OID with its tag. TagOf compares an attribute's OID text with each entry
// in turn, and the first equal OID wins.
struct NameTag {
  const char* oid;
  const char* tag;
};

constexpr NameTag kNameTags[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.42", "GN"},
    {"2.5.4.6", "C"},
    {"2.5.4.8", "ST"},
    {"2.5.4.7", "L"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "T"},
    {"1.2.643.100.1", "OGRN"},
    {"1.2.643.100.5", "OGRNIP"},
    {"1.2.643.100.3", "SNILS"},
    {"1.2.643.3.131.1.1", "INN"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.2.840.113549.1.9.1", "EMAIL"},
    {"1.2.840.113549.1.9.2", "UNSTRUCTUREDNAME"},
    {"1.2.840.113549.1.9.8", "UNSTRUCTUREDADDRESS"},
};

// OBJ_obj2txt with no_name 1 always gives dotted numbers. It returns the full length even when it
// truncates, so a length at or above the buffer size means a second call into a string one byte
// longer, for the terminating NUL, which is then cut off. A failed or zero-length result gives "".
std::string OidText(const ASN1_OBJECT* object) {
  char buffer[128];
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (length <= 0) return std::string();
  if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<size_t>(length));
  std::string text(static_cast<size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

// An OID not in kNameTags stands as its own dotted text. An OID that cannot be converted gives an
// empty tag.
std::string TagOf(const ASN1_OBJECT* object) {
  const std::string oid = OidText(object);
  for (const NameTag& entry : kNameTags) {
    if (oid == entry.oid) return entry.tag;
  }
  return oid;
}

// Each byte becomes two upper-case digits, high nibble first: {0x0A, 0xF3} gives "0AF3". A length
// of 0 gives "".
std::string Hex(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

// A negative length from ASN1_STRING_to_UTF8 means the value is not convertible text, so it takes
// the '#' form below. Text goes UTF-8 to wide to the ANSI page.
std::string ValueText(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length >= 0) {
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return platform::WideToAnsi(platform::Utf8ToWide(text));
  }
  // Not text: the encoding of the value, as RFC 4514 writes such values.
  ASN1_TYPE* any = ASN1_TYPE_new();
  std::string text = "#";
  // The value is wrapped in an ASN1_TYPE with its own string type so that i2d writes tag, length
  // and content. If wrapping or encoding fails, the result is "#" alone.
  if (any != nullptr && ASN1_TYPE_set1(any, ASN1_STRING_type(value), value) == 1) {
    unsigned char* der = nullptr;
    const int derLength = i2d_ASN1_TYPE(any, &der);
    if (derLength > 0) text += Hex(der, static_cast<size_t>(derLength));
    OPENSSL_free(der);
  }
  ASN1_TYPE_free(any);
  return text;
}

std::string TimeText(const ASN1_TIME* time) {
  struct tm parts {};
  // An absent or unparseable time is "?". tm_year counts from 1900 and tm_mon from 0, so tm_mon 0
  // prints as "01".
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "?";
  return Format("%04d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Upper case of the Latin and Cyrillic letters (and their Latin-1 and
// Cyrillic extensions); everything else as it is.
wchar_t FoldUpper(wchar_t c) {
  // Each lower-case range sits a fixed distance above its capitals. a–z and 0xE0–0xFE (skipping
  // 0xF7) are 0x20 up; 0x430–0x44F are 0x20 up; 0x450–0x45F are 0x50 up. For example, 0x451 folds
  // to 0x401.
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 0x50);
  return c;
}

}  // namespace

// Entries are walked from last to first. The separator before an entry is '+' when its RDN set
// index equals the one shown before it. For example, entries C(set 0), O(1), CN(2), SN(2) render
// as SN=..+CN=..,O=..,C=...
std::string RenderName(const X509_NAME* name) {
  std::string text;
  if (name == nullptr) return text;
  const int count = X509_NAME_entry_count(name);
  // -1 is never compared, since the first entry shown gets no separator.
  int previousSet = -1;
  for (int i = count - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    if (i != count - 1) text += (set == previousSet) ? "+" : ",";
    previousSet = set;
    text += TagOf(X509_NAME_ENTRY_get_object(entry));
    text += '=';
    text += ValueText(X509_NAME_ENTRY_get_data(entry));
  }
  return text;
}

// This is the same reverse walk as RenderName, so pair i is the i-th TAG=value of the rendered
// text. The '+' grouping is not kept.
std::vector<std::pair<std::string, std::string>> NameAttributes(const X509_NAME* name) {
  std::vector<std::pair<std::string, std::string>> attributes;
  if (name == nullptr) return attributes;
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    attributes.emplace_back(TagOf(X509_NAME_ENTRY_get_object(entry)), ValueText(X509_NAME_ENTRY_get_data(entry)));
  }
  return attributes;
}

// Going through a BIGNUM drops the sign and leading zero bytes. A zero serial has no bytes, and a
// failed conversion yields none either; both end as the single byte 0 added at 150.
std::vector<uint8_t> SerialBytes(const X509* cert) {
  std::vector<uint8_t> bytes;
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (number != nullptr) {
    bytes.resize(static_cast<size_t>(BN_num_bytes(number)));
    if (!bytes.empty()) BN_bn2bin(number, bytes.data());
    BN_free(number);
  }
  if (bytes.empty()) bytes.push_back(0);
  return bytes;
}

// For example, serial bytes {0x01, 0xAB} give "01AB", and a zero serial gives "00".
std::string SerialText(const X509* cert) {
  const std::vector<uint8_t> bytes = SerialBytes(cert);
  return Hex(bytes.data(), bytes.size());
}

uint8_t KeyUsageByte(X509* cert) {
  if ((X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0) return 0xFF;
  // OpenSSL keeps bit n at 0x80 >> n, so the loop mirrors the bit order: digitalSignature 0x80
  // becomes 0x01, and keyCertSign 0x04 becomes 0x20. Only the first eight KeyUsage bits reach the
  // byte.
  const uint32_t usage = X509_get_key_usage(cert);  // OpenSSL's KU_*: bit n of KeyUsage is 0x80 >> n
  uint8_t byte = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((usage & (0x80u >> bit)) != 0) byte |= static_cast<uint8_t>(1u << bit);
  }
  return byte;
}

std::string ValidityText(const X509* cert) {
  return "Valid from " + TimeText(X509_get0_notBefore(cert)) + " to " + TimeText(X509_get0_notAfter(cert));
}

// An extension that is absent or cannot be decoded adds nothing. An OID that converts to empty
// text is skipped, and a policy repeating an extended key usage is dropped by the linear search in
// add.
std::vector<std::string> CertificateOids(X509* cert) {
  std::vector<std::string> oids;
  auto add = [&oids](const ASN1_OBJECT* object) {
    std::string oid = OidText(object);
    if (oid.empty()) return;
    for (const std::string& known : oids) {
      if (known == oid) return;
    }
    oids.push_back(std::move(oid));
  };
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  if (usages != nullptr) {
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) add(sk_ASN1_OBJECT_value(usages, i));
    EXTENDED_KEY_USAGE_free(usages);
  }
  auto* policies = static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(cert, NID_certificate_policies, nullptr, nullptr));
  if (policies != nullptr) {
    for (int i = 0; i < sk_POLICYINFO_num(policies); ++i) add(sk_POLICYINFO_value(policies, i)->policyid);
    CERTIFICATEPOLICIES_free(policies);
  }
  return oids;
}

// Both texts are widened first, so lengths are compared in wide characters. Characters then match
// one by one after FoldUpper, with no other normalisation.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  const std::wstring wa = platform::AnsiToWide(a);
  const std::wstring wb = platform::AnsiToWide(b);
  if (wa.size() != wb.size()) return false;
  for (size_t i = 0; i < wa.size(); ++i) {
    if (FoldUpper(wa[i]) != FoldUpper(wb[i])) return false;
  }
  return true;
}

// For example, text "abc" against pattern "A*C": A matches, the '*' is recorded at starT 1, 'C'
// fails against 'B', back-tracking moves starT to 2, then C matches C, giving true.
bool MatchesPatternIgnoringCase(std::string_view text, std::string_view pattern) {
  std::wstring t = platform::AnsiToWide(text);
  std::wstring p = platform::AnsiToWide(pattern);
  for (wchar_t& c : t) c = FoldUpper(c);
  for (wchar_t& c : p) c = FoldUpper(c);
  // Greedy matching with one back-track point: the last '*' seen.
  size_t ti = 0, pi = 0, starP = std::wstring::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == L'*') {
      starP = pi++;
      starT = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (starP != std::wstring::npos) {
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  return pi == p.size();
}

}  // namespace ostrel1
