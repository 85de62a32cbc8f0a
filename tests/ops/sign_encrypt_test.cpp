// SGEN against the fake crypto library (whose memory calls give back a copy
// of their main input): output names, archive variants and the entry names
// inside, co-signing, the library's arguments, the time stamp, the records
// of every outcome, where the files are afterwards, and that every buffer
// the library handed out is released on every path.
#include "service/ops/sign_encrypt.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include "common/result_codes.h"
#include "crypto_errors/crypto_errors.h"
#include "cryptolib/ostl_codes.h"
#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"
#include "service/engine/archive_codec.h"
#include "service/engine/zip_single.h"

namespace {

using platform::FileOp;
using roadtest::Ansi;
using roadtest::Wide;

// Every Failure() reply carries this code. Fresh maps it to the fake's text "The key is not
// usable.". ErrorLine is given that text without its final period because ErrorLine adds ". "
// itself.
constexpr uint32_t kLibraryFailure = 0xE0700021;
// The error stack that ErrorLine appends after a library failure's line, for the one error line
// each Failure() reply carries.
const std::wstring kStack = L"OSTL stek, error number 1\r\nError: refused\r\nFile: sgen.cpp\r\nData: the key\r\n";
// The expected listing of an empty folder.
const std::vector<std::wstring> kNone;
// Compresses well: a ZIP of it is far shorter than the data.
const std::string kText(3000, 'q');

// The one entry of a ZIP image in memory: its name and content.
bool ZipEntryOf(const std::string& image, std::wstring& name, std::string& content) {
  // Reads an archive that must hold exactly one entry. The query with -1 must come back with index
  // 1 before entry 0 is read. Any failed step returns false.
  uint32_t rc = 0;
  ZipHandle* zip = ZipOpen(image.data(), static_cast<uint32_t>(image.size()), kZipKindMemory, rc);
  if (zip == nullptr) return false;
  ZipEntryInfo info;
  bool ok = ZipGetEntry(zip, -1, info) == 0 && info.index == 1 && ZipGetEntry(zip, 0, info) == 0;
  if (ok) {
    name = info.name;
    // The extract call gets a buffer one byte longer than the entry, and the content is then cut
    // back to the entry's uncompressed size.
    content.assign(info.uncompressedSize + 1, '\0');
    ok = ZipExtractEntry(zip, 0, content.data(), static_cast<uint32_t>(content.size()), kZipKindMemory) == 0;
    content.resize(info.uncompressedSize);
  }
  // The reader is closed on every path after a successful open, whether or not the entry could be
  // read.
  ZipCloseReader(zip);
  return ok;
}

// The gzip stream's content and the name in its header.
bool GunzipOf(const std::string& image, std::string& name, std::string& content) {
  // A gzip header is 10 bytes long. Byte 3 holds the flags, and 0x08 means an original file name
  // follows. Without that name the helper fails, since the tests check the name.
  if (image.size() < 10 || (static_cast<uint8_t>(image[3]) & 0x08) == 0) return false;
  // The name is read as the zero-terminated text from byte 10 onward, the place the header's name
  // takes when no extra field comes before it.
  name = std::string(image.c_str() + 10);
  // The blob wraps the image's own bytes. const_cast is needed only because DataBlob takes a
  // non-const pointer.
  DataBlob in{static_cast<uint32_t>(image.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(image.data()))};
  HeapBlob out;
  std::wstring text;
  // Any non-zero result from GunzipBuffer fails the helper. The error text it gives back is not
  // used.
  if (GunzipBuffer(in, out, text) != 0) return false;
  content.assign(reinterpret_cast<char*>(out.Data()), out.Length());
  return true;
}

// A crypto road fixture whose calls always pass three certificate records. Its profile lists make
// index 1 ("cs-main") the rule's CS profile.
class SignEncryptOps : public roadtest::CryptoRoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    // Fresh runs after the base setup and again at the start of each table row.
    Fresh();
  }
  void Fresh() {
    FreshContext();
    ostl_fake::SetErrorText(kLibraryFailure, "The key is not usable.");
    // The rule's CS profile is the second of the lists.
    profile.zcsProfile = {L"cs-other", L"cs-main"};
    profile.notAddCert = {1, 0};
    profile.autoUseTsp = {1, 0};
    profile.serverTsp = {L"http://other", L"http://tsa.example//\\"};
    // Two subjects whose searches found three certificates.
    Rule().recipients = {L"CN=Ivan Petrov", L"CN=Olga Sidorova"};
  }
  // Runs SGEN over the given names with the archive extension and the three certificate records,
  // and returns its result. The outcome of each file goes to the records.
  uint32_t Sgen(std::vector<std::wstring> names, const std::wstring& archiveExt = L"zip") {
    OperationCall call = Call(names);
    call.archiveExt = archiveExt;
    call.certs = certs.data();
    call.certCount = static_cast<uint32_t>(certs.size());
    return SignEncryptFiles(call);
  }
  // The expected operations record. "archive and " appears only when zipFile is non-zero. A
  // finished file shows 2 recipients and 3 certificates, and an unfinished one shows 0 for both.
  // The double space after "certificates" matches the writer.
  std::wstring Message(const std::wstring& input, const std::string& inSize, const std::wstring& output,
                       const std::string& outSize, bool done) const {
    return L"Rule 1. CS profile : 'cs-main' | Create signature of file " + In(input) + L" (size: " + Wide(inSize) +
           (Rule().zipFile != 0 ? L"), archive and encrypt into file " : L") and encrypt into file ") + Out(output) +
           L" (size: " + Wide(outSize) + L") (number of recipients - " + (done ? L"2" : L"0") +
           L", certificates  - " + (done ? L"3" : L"0") + L")";
  }
  RuleConfig& Rule() { return profile.rules[0]; }
  const RuleConfig& Rule() const { return profile.rules[0]; }
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }
  // A library failure with one error line. The reply also returns "partial" output when the
  // partial flag is set, which tests that such output is neither written nor leaked.
  static ostl_fake::Reply Failure(bool partial = false) {
    ostl_fake::Reply reply;
    reply.result = kLibraryFailure;
    reply.output = "partial";
    reply.outputOnFailure = partial;
    reply.errorLines = {{"refused", "sgen.cpp", 7, "the key"}};
    return reply;
  }
  // A reply to the signed-information query: its result, its flags and its signature count.
  static ostl_fake::Reply Info(uint32_t result, uint32_t flags, uint32_t count) {
    ostl_fake::Reply reply;
    reply.result = result;
    reply.infoFlags = flags;
    reply.infoCount = count;
    return reply;
  }
  // The narrow form of a path, as the fake records library arguments.
  std::string P(const std::wstring& path) const { return platform::PathFromWide(path); }

  std::vector<CertRecord> certs = std::vector<CertRecord>(3);
};

// The output name is the input plus ".p7s", then "." plus the archive extension when zipFile is
// non-zero and the extension is non-empty, then ".p7e". The row with zipFile 3 packs with gzip but
// takes the call's "zip" extension. An input already ending in exactly ".p7s" with one or more
// PKCS#7 signatures is co-signed and keeps its single ".p7s".
TEST_F(SignEncryptOps, NamesArchivesAndCoSigning) {
  struct Case {
    const char* name;
    uint32_t zipFile;
    std::wstring archiveExt, input;
    std::optional<ostl_fake::Reply> info;  // the signed information, when asked
    std::wstring output, entry;            // entry: the ZIP entry or gzip header name
    bool added;                            // signed as an addition to existing signatures
  };
  const Case cases[] = {
      {"plain", 0, L"zip", L"a.txt", std::nullopt, L"a.txt.p7s.p7e", L"", false},
      {"ZIP", 1, L"zip", L"a.txt", std::nullopt, L"a.txt.p7s.zip.p7e", L"a.txt.p7s", false},
      {"ZIP without an archive extension", 1, L"", L"a.txt", std::nullopt, L"a.txt.p7s.p7e", L"a.txt.p7s", false},
      {"gzip", 2, L"gz", L"a.txt", std::nullopt, L"a.txt.p7s.gz.p7e", L"a.txt.p7s", false},
      {"gzip for ZipFile 3", 3, L"zip", L"a.txt", std::nullopt, L"a.txt.p7s.zip.p7e", L"a.txt.p7s", false},
      {"upper-case extension is not SigExt", 0, L"zip", L"a.P7S", std::nullopt, L"a.P7S.p7s.p7e", L"", false},
      {"one PKCS#7 signature: co-signed", 0, L"zip", L"a.p7s", Info(0, kSignedInfoPkcs7, 1), L"a.p7s.p7e", L"", true},
      {"co-signed and zipped", 1, L"zip", L"a.p7s", Info(0, kSignedInfoPkcs7, 2), L"a.p7s.zip.p7e", L"a.p7s", true},
      {"no signature: plain data", 2, L"gz", L"a.p7s", Info(CryptoErrNoSignature, 0, 0), L"a.p7s.gz.p7e", L"a.p7s",
       false},
      {"a count of 0: plain data", 0, L"zip", L"a.p7s", Info(0, kSignedInfoPkcs7, 0), L"a.p7s.p7e", L"", false},
      {"not PKCS#7: plain data", 0, L"zip", L"a.p7s", Info(0, 0, 1), L"a.p7s.p7e", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Rule().zipFile = c.zipFile;
    // Only rows with a signed-information reply expect the query. It is made for inputs ending in
    // ".p7s" alone, so "a.P7S" is never queried.
    if (c.info) ostl_fake::Script("OSTL_SignedInfoFile", *c.info);
    Write(In(c.input), kText);
    ASSERT_EQ(Sgen({c.input}, c.archiveExt), 0u);

    EXPECT_EQ(Names(in), kNone);
    ASSERT_EQ(Names(out), std::vector<std::wstring>{c.output});
    EXPECT_EQ(Names(err), kNone);
    EXPECT_EQ(TempFiles(), kNone);
    const std::string written = Read(Out(c.output));
    // The output size in the record is the length of the written file, because packing changes it.
    EXPECT_EQ(OpsRecords(), OpsLine(true, Message(c.input, std::to_string(kText.size()), c.output,
                                                  std::to_string(written.size()), true)));
    EXPECT_EQ(ErrorRecords(), "");

    // The fake signs and encrypts as a copy: the output is the packed input.
    if (c.zipFile == 0) {
      EXPECT_EQ(written, kText);
    } else if (c.zipFile == 1) {
      std::wstring entry;
      std::string content;
      ASSERT_TRUE(ZipEntryOf(written, entry, content));
      EXPECT_EQ(entry, c.entry);
      EXPECT_EQ(content, kText);
    } else {
      std::string entry, content;
      ASSERT_TRUE(GunzipOf(written, entry, content));
      EXPECT_EQ(entry, Ansi(c.entry));
      EXPECT_EQ(content, kText);
    }

    const auto info = ostl_fake::CallsOf("OSTL_SignedInfoFile");
    ASSERT_EQ(info.size(), c.info ? 1u : 0u);
    if (c.info) {
      // The query is made on the claimed path (input + ".xtp"), because the input has already been
      // renamed by then.
      EXPECT_EQ(info[0].args, std::vector<std::string>{P(In(c.input) + L".xtp")});
    }
    const auto sign = ostl_fake::CallsOf("OSTL_SignMem");
    ASSERT_EQ(sign.size(), 1u);
    EXPECT_EQ(sign[0].context, contexts[0].context);
    EXPECT_EQ(sign[0].args,
              (std::vector<std::string>{"0x9", c.added ? "" : kText, c.added ? kText : ""}));
    const auto encrypt = ostl_fake::CallsOf("OSTL_EncryptMem");
    ASSERT_EQ(encrypt.size(), 1u);
    // Encryption gets "0x0", the certificate count 3 and the packed data. Because the fake copies,
    // the packed data equal the written file.
    EXPECT_EQ(encrypt[0].args, (std::vector<std::string>{"0x0", "3", written}));
    // AutoUseTSP is 0 for "cs-main", so no time stamp is requested.
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspUrlStampPkcs7Mem").size(), 0u);
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_VerifyFile").size(), 0u);  // existing signatures are not verified
  }
}

TEST_F(SignEncryptOps, ConflictNamesKeepTheAddedExtensions) {
  profile.renameConfFiles = 1;
  platform::UseScriptedRandom({5489});
  Rule().zipFile = 1;
  Write(In(L"a.txt"), kText);
  Write(Out(L"a.txt.p7s.zip.p7e"), "older");
  ASSERT_EQ(Sgen({L"a.txt"}), 0u);
  // The conflict suffix is inserted before the input's first '.', so all the added extensions stay
  // after it. kSeed gives "d091bb5c".
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt.p7s.zip.p7e", L"a~d091bb5c.txt.p7s.zip.p7e"}));
  EXPECT_EQ(Read(Out(L"a.txt.p7s.zip.p7e")), "older");
  std::wstring entry;
  std::string content;
  ASSERT_TRUE(ZipEntryOf(Read(Out(L"a~d091bb5c.txt.p7s.zip.p7e")), entry, content));
  EXPECT_EQ(entry, L"a.txt.p7s");  // the entry is named after the input, not the conflict name

  // A co-signed input keeps its one SigExt under a conflict name too.
  Fresh();
  profile.renameConfFiles = 1;
  platform::UseScriptedRandom({5489});
  Write(In(L"a.p7s"), kText);
  Write(Out(L"a.p7s.p7e"), "older");
  ASSERT_EQ(Sgen({L"a.p7s"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.p7s.p7e", L"a~d091bb5c.p7s.p7e"}));

  // Renaming off: code 80 and the input in the error folder.
  Fresh();
  Write(In(L"a.txt"), kText);
  Write(Out(L"a.txt.p7s.p7e"), "older");
  // With renaming off, the taken output name stops the file before any library call. The record
  // shows sizes of 0, and the input goes to the error folder.
  ASSERT_EQ(Sgen({L"a.txt"}), 0u);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(Read(Out(L"a.txt.p7s.p7e")), "older");
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.txt", "0", L"a.txt.p7s.p7e", "0", false) + Moved(L"a.txt")));
  // The description and action do not depend on the library, so the line is the platform's "The
  // file exists" for code 80.
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"a.txt.p7s.p7e")));
  EXPECT_EQ(ostl_fake::Calls().size(), 0u);
}

TEST_F(SignEncryptOps, CertificateFlagAndTimeStampFollowTheRulesCsProfile) {
  // The first of the lists: NotAddCert 1, AutoUseTSP 1, "http://other".
  Rule().zcsProfile = L"cs-other";
  Rule().zipFile = 2;
  ostl_fake::Script("OSTL_SignedInfoFile", Info(0, kSignedInfoPkcs7, 1));
  ostl_fake::Reply stamped;
  stamped.output = "stamped signature";
  ostl_fake::Script("OSTL_TspUrlStampPkcs7Mem", stamped);
  Write(In(L"a.p7s"), kText);
  ASSERT_EQ(Sgen({L"a.p7s"}, L"gz"), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  const auto sign = ostl_fake::CallsOf("OSTL_SignMem");
  ASSERT_EQ(sign.size(), 1u);
  EXPECT_EQ(sign[0].args[0], "0x1");
  const auto stamp = ostl_fake::CallsOf("OSTL_TspUrlStampPkcs7Mem");
  ASSERT_EQ(stamp.size(), 1u);
  // The new signature was added to one: index 1; the signed data go in.
  EXPECT_EQ(stamp[0].args, (std::vector<std::string>{"0x6", "1", "http://other/", kText}));
  // The stamped data are what is packed and encrypted.
  std::string entry, content;
  ASSERT_TRUE(GunzipOf(Read(Out(L"a.p7s.gz.p7e")), entry, content));
  // The stamped reply, not the signature, is what gets gzipped and encrypted.
  EXPECT_EQ(content, "stamped signature");
  EXPECT_EQ(entry, "a.p7s");
}

// Content that does not compress (random bytes: packed files, signatures
// alone) is zipped too: its archive is longer than the data. Sizes from one
// byte to more than deflate's blocks, and a long entry name.
TEST_F(SignEncryptOps, DataThatDoNotCompressAreZippedToo) {
  // A fixed seed keeps the random bytes the same on every run. Sizes 1, 4000 and 200000 are each
  // tried with a short name and a 204-character name.
  std::mt19937 engine(7);
  for (const size_t size : {size_t{1}, size_t{4000}, size_t{200000}}) {
    for (const std::wstring& input : {std::wstring(L"a.bin"), std::wstring(200, L'n') + L".bin"}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, a name of " << input.size());
      Fresh();
      Rule().zipFile = 1;
      std::string noise(size, '\0');
      for (char& c : noise) c = static_cast<char>(engine());
      Write(In(input), noise);
      ASSERT_EQ(Sgen({input}, L"zip"), 0u);
      EXPECT_EQ(ErrorRecords(), "");
      EXPECT_EQ(Names(err), kNone);
      ASSERT_EQ(Names(out), std::vector<std::wstring>{input + L".p7s.zip.p7e"});
      const std::string written = Read(Out(input + L".p7s.zip.p7e"));
      // Random bytes do not compress, so the archive is longer than its data and the file is still
      // zipped.
      EXPECT_GT(written.size(), noise.size());
      std::wstring entry;
      std::string content;
      ASSERT_TRUE(ZipEntryOf(written, entry, content));
      EXPECT_EQ(entry, input + L".p7s");
      // The contents are compared with == so that a failure does not print up to 200000 bytes.
      EXPECT_TRUE(content == noise);
    }
  }
}

TEST_F(SignEncryptOps, FailuresLeaveNothingBehindAndMoveTheInput) {
  struct Case {
    const char* name;
    std::wstring input;
    std::string content;
    uint32_t zipFile;
    // arrange scripts the fault before the run. errors builds the expected errors record from the
    // fixture's paths.
    std::function<void(SignEncryptOps&)> arrange;
    std::function<std::string(SignEncryptOps&)> errors;
    std::wstring output;
  };
  // "3000", the size of kText, as the records show it.
  const std::string size = std::to_string(kText.size());
  const std::wstring wsize = Wide(size);
  // Builds the error line for a library failure: kLibraryFailure, the fake's text, the given
  // action after "Rule 1. ", and kStack.
  auto library = [](const std::wstring& action) {
    return [action](SignEncryptOps& t) {
      return t.ErrorLine(kLibraryFailure, L"The key is not usable", L"Rule 1. " + action, kStack);
    };
  };
  const Case cases[] = {
      {"signed information cannot be read", L"a.p7s", kText, 0,
       [](SignEncryptOps&) { ostl_fake::Script("OSTL_SignedInfoFile", Failure()); },
       [&](SignEncryptOps& t) {
         return library(L"Get signed information of file " + t.In(L"a.p7s") + L" (size: " + wsize + L")")(t);
       },
       L"a.p7s.p7e"},
      {"a detached signature is not co-signed", L"a.p7s", kText, 0,
       [](SignEncryptOps&) {
         ostl_fake::Script("OSTL_SignedInfoFile", Info(0, kSignedInfoPkcs7 | kSignedInfoDetached, 1));
       },
       [&](SignEncryptOps& t) {
         return t.ErrorLine(ResultBadSignatureType, L"Bad signature type",
                            L"Rule 1. Get signed information of file " + t.In(L"a.p7s") + L" (size: " + wsize +
                                L"). File " + t.In(L"a.p7s") + L" (size: " + wsize +
                                L") contains detached signature instead of attached");
       },
       L"a.p7s.p7e"},
      {"an empty file", L"a.txt", "", 0, [](SignEncryptOps&) {},
       [](SignEncryptOps& t) {
         return t.ErrorLine(ResultFileSizeOutOfRange, L"File size more than 2 GB or zero",
                            L"Rule 1. Get size of file " + t.In(L"a.txt"));
       },
       L"a.txt.p7s.p7e"},
      {"signing fails", L"a.txt", kText, 1,
       [](SignEncryptOps&) { ostl_fake::Script("OSTL_SignMem", Failure(true)); },
       [&](SignEncryptOps& t) {
         return library(L"CS profile : 'cs-main'. Create signature of file " + t.In(L"a.txt") + L" (size: " + wsize +
                        L") into file " + t.Out(L"a.txt.p7s.zip.p7e") + L" (size: 0)")(t);
       },
       L"a.txt.p7s.zip.p7e"},
      {"the time stamp is refused", L"a.txt", kText, 0,
       [](SignEncryptOps& t) {
         t.profile.autoUseTsp = {0, 1};
         ostl_fake::Script("OSTL_TspUrlStampPkcs7Mem", Failure(true));
       },
       [&](SignEncryptOps& t) {
         return library(L"Setting TSP from server http://tsa.example//\\ to the last signature of file " +
                        t.In(L"a.txt") + L" (size: " + wsize + L") result is written into file " +
                        t.Out(L"a.txt.p7s.p7e") + L" (size: 0)")(t);
       },
       L"a.txt.p7s.p7e"},
      {"encryption fails", L"a.txt", kText, 2,
       [](SignEncryptOps&) { ostl_fake::Script("OSTL_EncryptMem", Failure(true)); },
       [&](SignEncryptOps& t) {
         return library(L"CS profile : 'cs-main'. Encrypt file " + t.In(L"a.txt") + L" (size: " + wsize +
                        L") into '" + t.Out(L"a.txt.p7s.zip.p7e") +
                        L"' (size: 0) (number of recipients - 0, certificates  - 0)")(t);
       },
       L"a.txt.p7s.zip.p7e"},
      {"the output cannot be created", L"a.txt", kText, 0,
       [](SignEncryptOps& t) { t.Rule().pathOut = t.out + L"/missing"; },
       [](SignEncryptOps& t) {
         std::wstring description;
         // The description for code 3 comes from the platform's own text, so the expected line
         // matches whatever that text is.
         GetErrorDescription(3, description, nullptr);
         return t.ErrorLine(3, description, L"Rule 1. Create file " + t.out + L"/missing/a.txt.p7s.p7e");
       },
       L"missing/a.txt.p7s.p7e"},
      {"the output cannot be written whole", L"a.txt", kText, 0,
       [](SignEncryptOps&) { platform::InjectFileFault(FileOp::Write, 1, 112); },
       [](SignEncryptOps& t) {
         std::wstring description;
         GetErrorDescription(13, description, nullptr);
         return t.ErrorLine(13, description, L"Rule 1. Open file " + t.Out(L"a.txt.p7s.p7e") + L" (size: 0)");
       },
       L"a.txt.p7s.p7e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Rule().zipFile = c.zipFile;
    // The arrangement runs before the input is written, so the injected fault or changed rule is
    // in place when SGEN starts.
    c.arrange(*this);
    Write(In(c.input), c.content);
    // SGEN returns 0 even when a file fails. Each failure shows only in the records and in where
    // the input ends up.
    ASSERT_EQ(Sgen({c.input}), 0u);
    // The injected fault is cleared right after the run, so the listings and reads that follow run
    // without it.
    platform::ClearFileFaults();
    EXPECT_EQ(Names(in), kNone);
    EXPECT_EQ(Names(out), kNone);
    EXPECT_EQ(Names(err), std::vector<std::wstring>{c.input});
    // The input keeps its content when it is moved to the error folder. For the empty-file case
    // that content is "".
    EXPECT_EQ(Read(Err(c.input)), c.content);
    EXPECT_EQ(TempFiles(), kNone);
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(c.input, std::to_string(c.content.size()), c.output, "0", false) +
                                               Moved(c.input)));
    EXPECT_EQ(ErrorRecords(), c.errors(*this));
    // No scripted reply is left unused, so each case really reached the library call it arranged.
    EXPECT_EQ(ostl_fake::PendingScripts(), 0u);
    // Every buffer the fake handed out, including "partial" output returned on failure, has been
    // released.
    ostl_fake::ExpectAllReleased();
  }
}

TEST_F(SignEncryptOps, ClaimedAndVanishedNamesAreRecordedUntouched) {
  // A name already ending in ".xtp" counts as claimed. It is skipped and left with its content
  // "held".
  Write(In(L"a.txt.xtp"), "held");
  ASSERT_EQ(Sgen({L"a.txt.xtp", L"gone.txt"}), 0u);
  EXPECT_EQ(Read(In(L"a.txt.xtp")), "held");
  // Both names get a failure record with sizes of 0 and no move to the error folder.
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.txt.xtp", "0", L"a.txt.xtp.p7s.p7e", "0", false)) +
                              OpsLine(false, Message(L"gone.txt", "0", L"gone.txt.p7s.p7e", "0", false)));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(ResultTempFileSkipped,
                      L"File '" + In(L"a.txt.xtp") + L"' with temporate extension xtp was skipped", L"") +
                ErrorLine(ResultFileNotFound,
                          L"File '" + In(L"gone.txt") + L"' was selected for handling but was not found", L""));
  // No library call is made for a skipped name or a missing one.
  EXPECT_EQ(ostl_fake::Calls().size(), 0u);
}

}  // namespace
