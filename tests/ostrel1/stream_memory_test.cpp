// A file of 256 MiB goes through the stream forms in little memory: the
// envelopes, and the signatures.
//
// The work runs in a forked child whose peak resident memory is reset when
// it starts (/proc/self/clear_refs) and read when it ends; the growth of the
// peak over the resident memory the child began with is the memory the
// library used. The child's whole peak also holds what the test program had
// before (with the sanitizers' quarantine, hundreds of MiB after the other
// tests of the program), so only the growth is checked; both are printed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "tests/ostrel1/signing_support.h"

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

// What a forked child reports: the results of its calls and its resident
// memory at the start and at its peak.
struct ChildReport {
  uint32_t codes[16];
  uint64_t start, peak;
};

// Runs `work` (which fills up to 16 codes) in a forked child whose peak of
// resident memory starts again from where the child begins.
ChildReport RunMeasured(const std::function<void(uint32_t* codes)>& work) {
  int channel[2];
  ChildReport report{};
  if (pipe(channel) != 0) {
    ADD_FAILURE() << "pipe";
    return report;
  }
  const pid_t child = fork();
  if (child == 0) {
    ChildReport measured{};
    measured.start = StatusBytes("VmRSS");
    const int refs = open("/proc/self/clear_refs", O_WRONLY);
    const bool reset = refs >= 0 && write(refs, "5", 1) == 1;  // the peak starts again from here
    if (refs >= 0) close(refs);
    work(measured.codes);
    measured.peak = reset ? StatusBytes("VmHWM") : UINT64_MAX;
    const bool sent = write(channel[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  const ssize_t got = child > 0 ? read(channel[0], &report, sizeof report) : 0;
  close(channel[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof report));
  return report;
}

void ExpectLittleMemory(const ChildReport& report) {
  ASSERT_NE(report.peak, UINT64_MAX) << "the peak of resident memory cannot be reset here";
  const uint64_t used = report.peak > report.start ? report.peak - report.start : 0;
  ::testing::Test::RecordProperty("StartResidentKiB", std::to_string(report.start / 1024));
  ::testing::Test::RecordProperty("PeakResidentKiB", std::to_string(report.peak / 1024));
  EXPECT_LT(used, kMemoryLimit) << "start " << report.start / 1024 << " KiB, peak " << report.peak / 1024 << " KiB";
  std::printf("resident memory: %llu KiB at the start, peak %llu KiB (%llu KiB used)\n",
              static_cast<unsigned long long>(report.start / 1024), static_cast<unsigned long long>(report.peak / 1024),
              static_cast<unsigned long long>(used / 1024));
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

  const ChildReport report = RunMeasured([&](uint32_t* codes) {
    EncryptParams encrypt{};
    encrypt.flags = kEncryptFlagsFile;
    encrypt.certCount = recipients.Count();
    encrypt.certs = recipients.Data();
    codes[0] = OSTL_StrEncryptFile(gost, &encrypt, plain.c_str(), envelope.c_str());
    DecryptParams decrypt{};
    decrypt.flags = kDecryptFlags;
    decrypt.options = kDecryptOptions;
    DecryptResult result{};
    codes[1] = OSTL_StrDecryptFile(gost, &decrypt, envelope.c_str(), gostOut.c_str(), &result);
    OSTL_FreeDecryptResult(gost, &result);
    codes[2] = OSTL_StrDecryptFile(rsa, &decrypt, envelope.c_str(), rsaOut.c_str(), &result);
    OSTL_FreeDecryptResult(rsa, &result);
  });
  EXPECT_EQ(report.codes[0], 0u);
  EXPECT_EQ(report.codes[1], 0u);
  EXPECT_EQ(report.codes[2], 0u);
  EXPECT_GT(fs::file_size(envelope), kFileSize);
  EXPECT_TRUE(SameContent(plain, gostOut));
  EXPECT_TRUE(SameContent(plain, rsaOut));
  ExpectLittleMemory(report);
  for (FindCertResult& found : results) EXPECT_EQ(OSTL_FreeFindResult(gost, &found), 0u);
}

TEST_F(StreamMemory, A256MiBFileIsSignedAndVerifiedThroughTheStreamFormsInLittleMemory) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  const fs::path plain = Work() / "plain.bin";
  WriteLargeFile(plain);
  const fs::path detached = Work() / "plain.bin.p7d";
  const fs::path attached = Work() / "plain.bin.p7s";
  const fs::path twice = Work() / "twice.p7s";
  const fs::path content = Work() / "content.bin";

  const ChildReport report = RunMeasured([&](uint32_t* codes) {
    SignParams sign{};
    sign.flags = kSignFlagPkcs7 | kSignFlagDetached | kSignFlagAddCert;
    VerifyParams verify{};
    verify.flags = kVerifyFlagPkcs7 | kVerifyFlagDetached | kVerifyFlagNotCopyToLocal;
    verify.options = kVerifyOptions;
    VerifyResult result{};
    // Detached, by file.
    codes[0] = OSTL_StrSignFile(gost, &sign, plain.c_str(), nullptr, detached.c_str());
    codes[1] = OSTL_StrVerifyFile(gost, &verify, plain.c_str(), detached.c_str(), nullptr, &result);
    OSTL_FreeVerifyResult(gost, &result);
    // Detached, by the memory streams fed in chunks of 4 MiB.
    std::string signature = ReadText(detached);
    DataBlob signatureBlob = BlobOf(signature);
    CryptoStreamHandle signing = nullptr;
    CryptoStreamHandle verifying = nullptr;
    DataBlob none{};
    codes[2] = OSTL_StrSignInitMem(rsa, &sign, &none, &signing);
    codes[3] = OSTL_StrVerifyInitMem(gost, &verify, &signatureBlob, &verifying);
    std::vector<char> buffer(4 << 20);
    std::ifstream in(plain, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      DataBlob chunk{static_cast<uint32_t>(in.gcount()), reinterpret_cast<uint8_t*>(buffer.data())};
      codes[4] |= OSTL_StrSignUpdateMem(rsa, &sign, &signing, &chunk);
      codes[5] |= OSTL_StrVerifyUpdateMem(gost, &verify, &verifying, &chunk);
    }
    DataBlob made{};
    DataBlob out{};
    codes[6] = OSTL_StrSignFinalMem(rsa, &sign, &signing, &made);
    codes[7] = OSTL_StrVerifyFinalMem(gost, &verify, &verifying, &out, &result);
    OSTL_FreeVerifyResult(gost, &result);
    WriteText(Work() / "streamed.p7d", TakeBlob(rsa, made));
    OSTL_FreeMem(gost, out.data);
    // Attached: signed, co-signed, verified with the content stripped, detached again.
    sign.flags = kSignFlagPkcs7 | kSignFlagAddCert;
    codes[8] = OSTL_StrSignFile(gost, &sign, plain.c_str(), nullptr, attached.c_str());
    codes[9] = OSTL_SignFile(rsa, &sign, nullptr, attached.c_str(), twice.c_str());
    verify.flags = kVerifyFlagPkcs7 | kVerifyFlagRemoveSignatures | kVerifyFlagNotCopyToLocal;
    verify.removeCount = 2;
    codes[10] = OSTL_VerifyFile(gost, &verify, nullptr, twice.c_str(), content.c_str(), &result);
    OSTL_FreeVerifyResult(gost, &result);
    const fs::path signatures = Work() / "signatures.p7d";
    codes[11] = OSTL_DetachSignFile(gost, twice.c_str(), (Work() / "detached-content.bin").c_str(), signatures.c_str());
    SignedInfoResult info{};
    codes[12] = OSTL_SignedInfoFile(gost, twice.c_str(), &info);
    codes[13] = info.count;
  });
  for (int i = 0; i < 13; ++i) EXPECT_EQ(report.codes[i], 0u) << "call " << i;
  EXPECT_EQ(report.codes[13], 2u);
  EXPECT_GT(fs::file_size(twice), kFileSize);
  EXPECT_TRUE(SameContent(plain, content));
  EXPECT_TRUE(SameContent(plain, Work() / "detached-content.bin"));
  const Verdict verdict = VerifyIn(Form::kStream, gost, plain, Work() / "streamed.p7d",
                                   kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
  EXPECT_EQ(verdict.rc, 0u);
  EXPECT_THAT(verdict.subjects, ::testing::ElementsAre(RenderedSubject(Pki().Get("user-rsa").subject)));
  ExpectLittleMemory(report);
}

}  // namespace
}  // namespace ostrel1_test
