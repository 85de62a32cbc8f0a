// The texts and bytes the library gives out for a certificate.
//
// RenderName is the one text form of a distinguished name, used wherever a
// subject or issuer is shown or compared: the attributes from the most
// specific to the least (the reverse of their order in the certificate), each
// as TAG=value, joined by ',' (by '+' inside a multi-valued RDN). Tags: CN,
// SN, GN, C, ST, L, STREET, O, OU, T, OGRN, OGRNIP, SNILS, INN, DC, EMAIL,
// UNSTRUCTUREDNAME, UNSTRUCTUREDADDRESS; any other attribute by its dotted
// OID. Values are the certificate's text converted to the ANSI code page (a
// character the page lacks becomes '?'), never escaped; a value that is not
// text is '#' and the hexadecimal of its encoding. The form depends on the
// certificate and the ANSI code page only.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel1 {

std::string RenderName(const X509_NAME* name);

// The attributes of a name as RenderName shows them, one (TAG, value) pair
// each, in the same order.
std::vector<std::pair<std::string, std::string>> NameAttributes(const X509_NAME* name);

// The serial number: its bytes (big-endian magnitude, at least one byte) and
// as upper-case hexadecimal text without separators.
std::vector<uint8_t> SerialBytes(const X509* cert);
std::string SerialText(const X509* cert);

// Key usage as the byte of a certificate record: bit n is bit n of X.509's
// KeyUsage (bit 0 digitalSignature, 2 keyEncipherment, 3 dataEncipherment,
// 4 keyAgreement, 5 keyCertSign, ...); 0xFF when the certificate does not
// restrict its key usage.
uint8_t KeyUsageByte(X509* cert);

// "Valid from <time> to <time>" (UTC).
std::string ValidityText(const X509* cert);

// The OIDs a certificate record lists: the extended key usages, then the
// certificate policies, each once.
std::vector<std::string> CertificateOids(X509* cert);

// Equality of two ANSI texts ignoring the case of Latin and Cyrillic letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Whether an ANSI text matches a pattern in which '*' stands for any run of
// characters (none included), ignoring case as EqualsIgnoringCase does.
// Every other character of the pattern stands for itself.
bool MatchesPatternIgnoringCase(std::string_view text, std::string_view pattern);

}  // namespace ostrel1
