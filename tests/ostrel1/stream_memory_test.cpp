// A file of 256 MiB goes through the stream forms in little memory.
//
// The work runs in a forked child whose peak resident memory is reset when
// it starts (/proc/self/clear_refs) and read when it ends; the growth of the
// peak over the resident memory the child began with is the memory the
// library used; the child's whole peak (test program and sanitizers
// included) stays below the limit as well.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {
namespace {

constexpr uint64_t kFileSize = 256ull * 1024 * 1024;
constexpr uint64_t kMemoryLimit = 64ull * 1024 * 1024;

// A value of /proc/self/status in bytes ("VmRSS", "VmHWM").
uint64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  }
  return 0;
}

void WriteLargeFile(const fs::path& path) {
  std::vector<uint64_t> block(1 << 17);  // 1 MiB, varied per block
  std::ofstream out(path, std::ios::binary);
  for (uint64_t n = 0; n < kFileSize / (block.size() * 8); ++n) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = (n * 0x9E3779B97F4A7C15ull) ^ (i * 0xC2B2AE3D27D4EB4Full);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  ASSERT_TRUE(out.good());
}

bool SameContent(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  std::vector<char> bx(1 << 20), by(1 << 20);
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return x.eof() && y.eof();
    if (std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0) return false;
  }
}

class StreamMemory : public PkiTest {};

TEST_F(StreamMemory, A256MiBFileStreamsThroughInLittleMemory) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  RecipientCertArray recipients;
  std::vector<FindCertResult> results;
  for (const char* user : {"user-gost", "user-rsa"}) {
    const std::string subject = RenderedSubject(Pki().Get(user).subject);
    const FindCertParams params = SearchParams(0, subject.c_str(), kFindSelectBySubject);
    FindCertResult found{};
    ASSERT_EQ(OSTL_FindCert(gost, &params, &found), 0u);
    recipients.Append(found);
    results.push_back(found);
  }
  const fs::path plain = Work() / "plain.bin";
  const fs::path envelope = Work() / "plain.bin.p7e";
  const fs::path gostOut = Work() / "gost.bin";
  const fs::path rsaOut = Work() / "rsa.bin";
  WriteLargeFile(plain);

  struct Report {
    uint32_t encrypt, decryptGost, decryptRsa;
    uint64_t start, peak;
  };
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Report report{};
    report.start = StatusBytes("VmRSS");
    const int refs = open("/proc/self/clear_refs", O_WRONLY);
    const bool reset = refs >= 0 && write(refs, "5", 1) == 1;  // the peak starts again from here
    if (refs >= 0) close(refs);
    EncryptParams encrypt{};
    encrypt.flags = kEncryptFlagsFile;
    encrypt.certCount = recipients.Count();
    encrypt.certs = recipients.Data();
    report.encrypt = OSTL_StrEncryptFile(gost, &encrypt, plain.c_str(), envelope.c_str());
    DecryptParams decrypt{};
    decrypt.flags = kDecryptFlags;
    decrypt.options = kDecryptOptions;
    DecryptResult result{};
    report.decryptGost = OSTL_StrDecryptFile(gost, &decrypt, envelope.c_str(), gostOut.c_str(), &result);
    OSTL_FreeDecryptResult(gost, &result);
    report.decryptRsa = OSTL_StrDecryptFile(rsa, &decrypt, envelope.c_str(), rsaOut.c_str(), &result);
    OSTL_FreeDecryptResult(rsa, &result);
    report.peak = reset ? StatusBytes("VmHWM") : UINT64_MAX;
    const bool sent = write(channel[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  Report report{};
  const ssize_t got = read(channel[0], &report, sizeof report);
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
  EXPECT_EQ(report.encrypt, 0u);
  EXPECT_EQ(report.decryptGost, 0u);
  EXPECT_EQ(report.decryptRsa, 0u);
  EXPECT_GT(fs::file_size(envelope), kFileSize);
  EXPECT_TRUE(SameContent(plain, gostOut));
  EXPECT_TRUE(SameContent(plain, rsaOut));
  ASSERT_NE(report.peak, UINT64_MAX) << "the peak of resident memory cannot be reset here";
  const uint64_t used = report.peak > report.start ? report.peak - report.start : 0;
  RecordProperty("StartResidentKiB", std::to_string(report.start / 1024));
  RecordProperty("PeakResidentKiB", std::to_string(report.peak / 1024));
  EXPECT_LT(used, kMemoryLimit) << "start " << report.start / 1024 << " KiB, peak " << report.peak / 1024 << " KiB";
  EXPECT_LT(report.peak, kMemoryLimit) << "the whole child, test program and sanitizers included";
  std::printf("resident memory: %llu KiB at the start, peak %llu KiB (%llu KiB used)\n",
              static_cast<unsigned long long>(report.start / 1024), static_cast<unsigned long long>(report.peak / 1024),
              static_cast<unsigned long long>(used / 1024));
  for (FindCertResult& found : results) EXPECT_EQ(OSTL_FreeFindResult(gost, &found), 0u);
}

}  // namespace
}  // namespace ostrel1_test
