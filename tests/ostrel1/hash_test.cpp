// OSTL_StrHashFile: GOST R 34.11-2012 (256 bits) of files, read in chunks.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstring>
#include <random>

#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {
namespace {

// Two lowercase hex digits per byte. The buffer of 3 holds two digits and the terminator.
std::string Hex(const uint8_t* bytes, size_t length) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// Computes the expected digest with OpenSSL's EVP_Digest and the digest from fixtures, so the
// library can be compared with an independent implementation.
std::string ReferenceDigest(const std::string& data) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), value, &length, fixtures::GostDigest256(), nullptr), 1);
  return Hex(value, length);
}

class Hash : public PkiTest {
 protected:
  // The library's digest of a file, as hexadecimal; "" after a failure.
  std::string Digest(CryptoContext context, const char* oid, const std::string& path, uint32_t& rc) {
    DataBlob digest{};
    rc = OSTL_StrHashFile(context, oid, path.c_str(), &digest);
    if (rc != 0) {
      EXPECT_EQ(digest.data, nullptr);
      EXPECT_EQ(digest.length, 0u);
      return std::string();
    }
    const std::string text = Hex(digest.data, digest.length);
    EXPECT_EQ(OSTL_FreeMem(context, digest.data), 0u);
    return text;
  }
};

TEST_F(Hash, DigestsOfFilesAreThoseOfGost2012With256Bits) {
  CryptoContext context = Open("user-gost");
  // The example message of the standard: "0123456789" repeated up to 63 bytes.
  std::string example;
  while (example.size() < 63) example += "0123456789";
  // Ten-byte repeats are appended until there are at least 63 bytes, then cut back to 63.
  example.resize(63);
  std::mt19937 random(7);
  // 3 * 65536 + 17 is 196625 bytes: three full chunks and a rest of 17.
  std::string large(3 * 65536 + 17, '\0');  // more than one chunk, not a whole number of them
  for (char& c : large) c = static_cast<char>(random());
  struct Case {
    std::string name, data, expected;
  };
  // The example has a fixed expected value. The empty and large cases are checked against the
  // OpenSSL reference instead.
  const Case cases[] = {
      {"example", example, "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
      {"empty", "", ReferenceDigest("")},
      {"large", large, ReferenceDigest(large)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = Work() / c.name;
    WriteText(path, c.data);
    uint32_t rc = 0;
    EXPECT_EQ(Digest(context, kHashOidGost2012_256, path.string(), rc), c.expected);
    EXPECT_EQ(rc, 0u) << Joined(PopLines(context));
  }
}

TEST_F(Hash, FailuresGiveTheirCodesAndLines) {
  CryptoContext context = Open("user-gost");
  const fs::path file = Work() / "data.txt";
  WriteText(file, "data");
  const fs::path fifo = Work() / "fifo";
  // The FIFO has no writer. An open that waited for one would hang the test instead of returning
  // kErrFileOpen.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
  const fs::path link = Work() / "link.txt";
  fs::create_symlink(file, link);  // never followed: whoever can write the folder could point it anywhere
  struct Case {
    std::string name;
    const char* oid;
    std::string path;
    uint32_t code;
  };
  // Only the listed hash OID is accepted. Any other OID, even a valid cipher OID, gives
  // kErrUnknownHashAlgorithm. A folder, a FIFO and a symlink are refused like a missing file.
  const Case cases[] = {
      {"unknown OID", "1.2.3.4", file.string(), ostrel1::kErrUnknownHashAlgorithm},
      {"a cipher's OID", "1.2.643.2.2.21", file.string(), ostrel1::kErrUnknownHashAlgorithm},
      {"empty OID", "", file.string(), ostrel1::kErrUnknownHashAlgorithm},
      {"missing file", kHashOidGost2012_256, (Work() / "missing").string(), ostrel1::kErrFileOpen},
      {"a folder", kHashOidGost2012_256, Work().string(), ostrel1::kErrFileOpen},
      {"a FIFO", kHashOidGost2012_256, fifo.string(), ostrel1::kErrFileOpen},
      {"a symlink to a file", kHashOidGost2012_256, link.string(), ostrel1::kErrFileOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t rc = 0;
    Digest(context, c.oid, c.path, rc);
    EXPECT_EQ(rc, c.code);
    const auto lines = PopLines(context);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].error.find(CodeTag(c.code)), std::string::npos) << Joined(lines);
  }
  DataBlob digest{};
  // A null OID or a null output blob is refused as an invalid parameter.
  EXPECT_EQ(OSTL_StrHashFile(context, nullptr, file.c_str(), &digest), ostrel1::kErrInvalidParameter);
  EXPECT_EQ(OSTL_StrHashFile(context, kHashOidGost2012_256, file.c_str(), nullptr), ostrel1::kErrInvalidParameter);
}

}  // namespace
}  // namespace ostrel1_test
