// The shared checks of the verifying operations: the verify file and the
// failure blocks byte for byte for a table of results (valid, revoked,
// expired, untrusted signer, no signer certificate; time stamp present,
// absent, bad), the time-stamp loop against the fake library, the signer
// lists, the time text, and the verify file's failures.
#include "service/ops/verify_report.h"

#include <gtest/gtest.h>

#include <deque>

#include "common/result_codes.h"
#include "fixtures/ostl_fake.h"
#include "ops/road_fixture.h"

namespace {

// The four library codes here get their texts registered in SetUp, and the tables below expect
// each one as "OSTL error 0x" followed by the code in upper-case hex and that text.
constexpr uint32_t kRevoked = 0xE0700081;
constexpr uint32_t kExpired = 0xE0700082;
constexpr uint32_t kUntrusted = 0xE0700083;
constexpr uint32_t kBadStamp = 0xE0700107;
// 21 March 2019 09:05:07 UTC and 09:06:00 UTC.
constexpr uint32_t kSigned = 1553159107;
// Fifty-three seconds after kSigned, so the stamp time prints as 09.06.00 against the signing
// time's 09.05.07.
constexpr uint32_t kStamped = 1553159160;

// Certificates and results built by hand, as the library lays them out.
class Results {
 public:
  // Appends a record to certs_ and returns a pointer into it. A deque's emplace_back never moves
  // the elements it already holds, so pointers handed out for earlier rows stay valid. A non-empty
  // OID list is moved into oidLists_ and the record points at its storage, with the count taken
  // from its size. An empty list leaves the OID fields as the value-initialized record has them.
  CertRecord* Cert(const char* subject, const char* serial, const char* issuer, std::vector<const char*> oids = {}) {
    CertRecord& cert = certs_.emplace_back();
    cert = CertRecord{};
    cert.subject = subject;
    cert.serial = serial;
    cert.issuer = issuer;
    if (!oids.empty()) {
      auto& kept = oidLists_.emplace_back(std::move(oids));
      cert.oidCount = static_cast<uint32_t>(kept.size());
      cert.oids = kept.data();
    }
    return &cert;
  }
  // Keeps the entry vector alive in entryLists_ for the whole test and returns a result whose
  // count is its size and whose entries point at its data; the middle field stays 0.
  VerifyResult Result(std::vector<VerifySignatureEntry> entries) {
    auto& kept = entryLists_.emplace_back(std::move(entries));
    return VerifyResult{static_cast<uint32_t>(kept.size()), 0, kept.data()};
  }

 private:
  std::deque<CertRecord> certs_;
  std::deque<std::vector<const char*>> oidLists_;
  std::deque<std::vector<VerifySignatureEntry>> entryLists_;
};

class VerifyReport : public roadtest::RoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    ostl_fake::Reset();
    // This text ends in a full stop that the expected failure blocks lack, so the table also
    // checks that a trailing period is dropped from library texts.
    ostl_fake::SetErrorText(kRevoked, "Signer certificate is revoked.");
    ostl_fake::SetErrorText(kExpired, "Signer certificate has expired");
    ostl_fake::SetErrorText(kUntrusted, "Signer certificate is not trusted");
    ostl_fake::SetErrorText(kBadStamp, "Time stamp does not match the signature");
    context = ostl_fake::OpenContext();
  }
  // Every handle must be released before Reset clears the fake's state, and the base teardown runs
  // last, in the reverse order of SetUp.
  void TearDown() override {
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
    RoadTest::TearDown();
  }
  CryptoContext context = nullptr;
  Results r;
};

// The expected verification time. Like kSignTime it reads hours.minutes.seconds, then
// day/month/year, so 09:05:07 on 21 March 2019 prints as "09.05.07 21/03/2019".
const std::string kNow = "09.05.07 13/12/2026";
const std::string kSignTime = "09.05.07 21/03/2019";
const std::string kStampTime = "09.06.00 21/03/2019";

// Signatures are numbered from 1, so the entry at index 2 gets the sign line carrying 3.
std::string SignLine(int n) { return "Sign \xB9: " + std::to_string(n) + "\r\n"; }
// The subject, serial and issuer lines of a certificate built like verifytest::Signer(who); for
// example, "bob" gives CN=bob, 0Abob and CN=ca.
std::string CertLines(const std::string& who) {
  return "Subject: CN=" + who + "\r\nCertificate serial number: 0A" + who + "\r\nIssuer: CN=ca\r\n";
}
std::string Times() { return "Sign time: " + kSignTime + "\r\nVerification time: " + kNow + "\r\n"; }
// The lines printed for a stamp entry holding CN=tsa-ca and serial 77 at kStamped; only the TSA
// issuer and serial are printed, never its subject.
std::string StampLines() {
  return "TSP server certificate:\r\nIssuer: CN=tsa-ca\r\nCertificate serial number: 77\r\nTimestamp time: " +
         kStampTime + "\r\n";
}

TEST_F(VerifyReport, TheVerifyFileAndTheSignatureBlockForATableOfResults) {
  // The first two fields are the signature index and status that the lambda below sets; a time of
  // 0 with empty texts stands for a signature without a stamp.
  const TspCheckEntry stamp{0, 0, kStamped, "CN=tsa-ca", "77"};
  const TspCheckEntry noStamp{0, 0, 0, "", ""};
  // Copies the entry with the given signature index and status, so one stamp can be attached to
  // several signatures.
  auto at = [](TspCheckEntry entry, uint32_t index, uint32_t status = 0) {
    entry.signatureIndex = index;
    entry.status = status;
    return entry;
  };
  struct Row {
    const char* name;
    VerifyResult result;
    TspCheckList stamps;
    std::string report;
    std::string block;
  };
  // Every signature appears in the report, but only failing ones appear in the block. A
  // signature's OID list follows its times and comes before its stamp lines. An entry without a
  // stamp (bob's) adds no stamp lines. A stamp's own failure status (carol's kBadStamp) shows in
  // neither text. A missing certificate drops all three certificate lines, and a null subject or
  // issuer drops just that line. Each CR and each LF inside a subject becomes '?', so no text can
  // start a line of its own.
  const std::vector<Row> rows = {
      {"one valid signature, no OIDs, no time stamp",
       r.Result({{0, kSigned, r.Cert("CN=alice", "0Aalice", "CN=ca")}}),
       {},
       "Number of signs: 1\r\n" + SignLine(1) + CertLines("alice") + Times(),
       ""},
      {"a valid signature with two OIDs and its time stamp",
       r.Result({{0, kSigned, r.Cert("CN=alice", "0Aalice", "CN=ca", {"1.2.643.2.2.34.6", "1.3.6.1.5.5.7.3.4"})}}),
       {stamp},
       "Number of signs: 1\r\n" + SignLine(1) + CertLines("alice") + Times() +
           "OID list:\r\n1.2.643.2.2.34.6\r\n1.3.6.1.5.5.7.3.4\r\n" + StampLines(),
       ""},
      {"revoked, expired and untrusted signers after a valid one; stamps absent and bad",
       r.Result({{0, kSigned, r.Cert("CN=alice", "0Aalice", "CN=ca")},
                 {kRevoked, kSigned, r.Cert("CN=bob", "0Abob", "CN=ca")},
                 {kExpired, kSigned, r.Cert("CN=carol", "0Acarol", "CN=ca")},
                 {kUntrusted, kSigned, r.Cert("CN=dave", "0Adave", "CN=ca")}}),
       {at(stamp, 0), at(noStamp, 1), at(stamp, 2, kBadStamp), at(stamp, 3)},
       "Number of signs: 4\r\n" + SignLine(1) + CertLines("alice") + Times() + StampLines() + SignLine(2) +
           CertLines("bob") + Times() + SignLine(3) + CertLines("carol") + Times() + StampLines() + SignLine(4) +
           CertLines("dave") + Times() + StampLines(),
       SignLine(2) + "OSTL error 0xE0700081 - Signer certificate is revoked\r\n" + CertLines("bob") + Times() +
           SignLine(3) + "OSTL error 0xE0700082 - Signer certificate has expired\r\n" + CertLines("carol") + Times() +
           StampLines() + SignLine(4) + "OSTL error 0xE0700083 - Signer certificate is not trusted\r\n" +
           CertLines("dave") + Times() + StampLines()},
      {"a signature without a signer certificate, and a certificate with texts missing",
       r.Result({{kUntrusted, kSigned, nullptr}, {kRevoked, kSigned, r.Cert(nullptr, "0Abob", nullptr)}}),
       {at(stamp, 0)},
       "Number of signs: 2\r\n" + SignLine(1) + Times() + StampLines() + SignLine(2) +
           "Certificate serial number: 0Abob\r\n" + Times(),
       StampLines() + SignLine(2) + "OSTL error 0xE0700081 - Signer certificate is revoked\r\n" +
           "Certificate serial number: 0Abob\r\n" + Times()},
      {"a subject whose text holds a line break cannot forge a line",
       r.Result({{kRevoked, kSigned, r.Cert("CN=eve\r\nSubject: CN=alice", "01", "CN=ca")}}),
       {},
       "Number of signs: 1\r\n" + SignLine(1) + "Subject: CN=eve??Subject: CN=alice\r\nCertificate serial number: 01\r\n" +
           "Issuer: CN=ca\r\n" + Times(),
       SignLine(1) + "OSTL error 0xE0700081 - Signer certificate is revoked\r\nSubject: CN=eve??Subject: CN=alice\r\n" +
           "Certificate serial number: 01\r\nIssuer: CN=ca\r\n" + Times()},
      {"no entries", r.Result({}), {}, "Number of signs: 0\r\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VerifyFileText(row.result, row.stamps), row.report);
    EXPECT_EQ(FormatSignatureFailureBlock(row.result, row.stamps), row.block);
    // The old file is longer than every expected report, so comparing the whole file proves the
    // write truncates it rather than overwriting in place.
    const std::wstring path = Out(L"a.p7s.vrf");
    Write(path, "an older and much longer report that is replaced entirely by the new text");
    // Passed by reference; its value after the call is not checked here.
    VerifyFileStage stage = VerifyFileStage::Write;
    // A return of 0 means the report was written.
    ASSERT_EQ(WriteVerifyFile(path, row.result, row.stamps, stage), 0u);
    EXPECT_EQ(Read(path), row.report);
  }
}

TEST_F(VerifyReport, TimeStampChecksOfEverySignature) {
  // Queues one reply for the next time-stamp verification of a file. Replies are consumed in call
  // order, so the three scripts below serve signatures 0, 1 and 2.
  auto script = [](uint32_t result, uint32_t time, bool cert) {
    ostl_fake::Reply reply;
    reply.result = result;
    reply.tspTime = time;
    if (cert) {
      ostl_fake::Cert tsa;
      tsa.issuer = "CN=tsa-ca";
      tsa.serial = "77";
      tsa.subject = "CN=tsa";
      reply.tspCert = tsa;
    }
    ostl_fake::Script("OSTL_TspVerifyPkcs7File", reply);
  };
  // Three signatures: a good stamp, a missing one, a bad one.
  script(0, kStamped, true);
  script(CryptoErrNoTimeStamp, 0, false);
  script(kBadStamp, kStamped, true);
  TspCheckList entries;
  // With a missing stamp tolerated, the bad stamp of signature 2 is the only failure, and its
  // status becomes the result.
  EXPECT_EQ(CheckTimeStamps(context, "/in/a.p7s.xtp", 3, 0, entries), kBadStamp);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].status, 0u);
  EXPECT_EQ(entries[0].timeStampTime, kStamped);
  EXPECT_EQ(entries[0].tspIssuer, "CN=tsa-ca");
  EXPECT_EQ(entries[0].tspSerial, "77");
  EXPECT_EQ(entries[1].status, 0u);  // a missing stamp is tolerated
  EXPECT_EQ(entries[1].tspIssuer, "");
  EXPECT_EQ(entries[2].status, kBadStamp);
  // Each call gets the signature index counting up from 0 after the context, then "3", then the
  // path. The "3" also appears for the in-memory call below, whose count is 1, so it is not the
  // signature count.
  const auto calls = ostl_fake::CallsOf("OSTL_TspVerifyPkcs7File");
  ASSERT_EQ(calls.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(calls[i].args, (std::vector<std::string>{"0x0", std::to_string(i), "3", "/in/a.p7s.xtp"}));
  // One result free per verify call, failing ones included.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspFreeVerifyResult").size(), 3u);
  // Only the failing entry appears, numbered 3 from its index 2, with the library text and stamp
  // lines, because that reply carried a TSA certificate.
  EXPECT_EQ(FormatTimeStampFailureBlock(entries),
            SignLine(3) + "OSTL error 0xE0700107 - Time stamp does not match the signature\r\n" + StampLines());

  // NoTSPisError: a missing stamp fails; the second and third both fail and
  // the last one's status is the result; all three are checked.
  script(0, kStamped, true);
  script(CryptoErrNoTimeStamp, 0, false);
  script(CryptoErrNoTimeStamp, 0, false);
  entries.clear();
  // Both missing stamps now fail. The loop does not stop at the first failure, and the later
  // status is returned.
  EXPECT_EQ(CheckTimeStamps(context, "/in/b", 3, 1, entries), CryptoErrNoTimeStamp);
  ASSERT_EQ(entries.size(), 3u);
  // No text is registered for this code, so the block carries the fallback wording. Neither entry
  // has stamp lines, because their replies held no certificate.
  EXPECT_EQ(FormatTimeStampFailureBlock(entries),
            SignLine(2) + roadtest::CodeText(CryptoErrNoTimeStamp) + " - Error description not found\r\n" +
                SignLine(3) + roadtest::CodeText(CryptoErrNoTimeStamp) + " - Error description not found\r\n");

  // No signatures: no call.
  const size_t before = ostl_fake::CallsOf("OSTL_TspVerifyPkcs7File").size();
  entries.clear();
  // A count of 0 makes no library call, leaves the list empty and returns 0.
  EXPECT_EQ(CheckTimeStamps(context, "/in/c", 0, 1, entries), 0u);
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspVerifyPkcs7File").size(), before);
  EXPECT_TRUE(entries.empty());

  // In memory: the same loop over the blob.
  ostl_fake::ScriptResult("OSTL_TspVerifyPkcs7Mem", kBadStamp);
  const std::string data = "signed bytes";
  const DataBlob blob{static_cast<uint32_t>(data.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()))};
  entries.clear();
  EXPECT_EQ(CheckTimeStampsMem(context, blob, 1, 0, entries), kBadStamp);
  // The blob's bytes take the place the path has in the file call.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspVerifyPkcs7Mem").back().args,
            (std::vector<std::string>{"0x0", "0", "3", data}));
}

TEST_F(VerifyReport, SignerListsMatchWholeSubjectsExactly) {
  // The second entry has no certificate and the third has no subject; neither can satisfy any
  // list.
  const VerifyResult two = r.Result({{0, kSigned, r.Cert("CN=Alice,O=Firm", "1", "CN=ca")},
                                     {0, kSigned, nullptr},
                                     {0, kSigned, r.Cert(nullptr, "2", "CN=ca")}});
  const std::vector<RuleSignerList> lists = {
      {L"A", {L"CN=alice,O=Firm"}},           // letter case differs
      {L"B", {L"CN=Bob", L"CN=Alice,O=Firm"}},  // satisfied by its second entry
      {L"C", {L"CN=Alice"}},                  // a part of the subject only
  };
  // Only lists with no entry equal to a whole subject, case-sensitively, are returned, in their
  // given order. A differs in case, C names only part of the subject, and B matches through its
  // second entry.
  EXPECT_EQ(CheckSignerLists(lists, two), (std::vector<std::wstring>{L"A", L"C"}));
  // An empty set of lists yields no names, while a result with no signatures leaves every list
  // unmet.
  EXPECT_EQ(CheckSignerLists({}, two), std::vector<std::wstring>{});
  EXPECT_EQ(CheckSignerLists({lists[1]}, r.Result({})), std::vector<std::wstring>{L"B"});
  // The names are quoted and joined with ", " after a fixed sentence.
  EXPECT_EQ(SignersNotFoundDescription({L"A", L"C"}),
            L"Could not find signers in signature from following signers lists: 'A', 'C'");
  // A subject in the ANSI code page (1251) meets the wide list entry.
  const VerifyResult cyrillic = r.Result({{0, kSigned, r.Cert("CN=\xC8\xE2\xE0\xED", "1", "CN=ca")}});
  // An empty answer means the subject bytes, once converted from that code page, equal the wide
  // entry.
  EXPECT_EQ(CheckSignerLists({{L"R", {L"CN=\u0418\u0432\u0430\u043D"}}}, cyrillic), std::vector<std::wstring>{});
}

TEST(SignatureKinds, EachFormRefusesItsOwnKinds) {
  const std::wstring attached = L"File f (size: 3) contains attached signature instead of detached";
  const std::wstring detached = L"File f (size: 3) contains detached signature instead of attached";
  const std::wstring notPkcs7 = L"File f (size: 3) signature format is different from PKCS7";
  struct Row {
    // detached and pkcs7 describe what the file holds. The three wide columns hold what each check
    // reports, and an empty string means the check lets the file pass.
    bool detached, pkcs7;
    std::wstring attachedForm, detachedForm, pair;  // empty: passes
  };
  const Row rows[] = {
      {false, true, L"", attached, attached},
      {true, true, detached, L"", L""},
      {false, false, L"", attached, attached},  // the form is told first
      {true, false, detached, L"", notPkcs7},
  };
  // Extracts the text a kind template adds to the signed-information action. The action always
  // starts with the fixed head; with a text, that text follows two separator characters. An action
  // that is only the head gives an empty string.
  const auto text = [](const TextTemplate* kind) {
    const std::wstring action = SignedInfoAction(kind, L"f", L"3");
    const std::wstring head = L"Get signed information of file f (size: 3)";
    EXPECT_EQ(action.substr(0, head.size()), head);
    return action.size() == head.size() ? L"" : action.substr(head.size() + 2);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.detached) + std::to_string(row.pkcs7));
    const SignatureKind kind{0, 1, row.detached, row.pkcs7};
    // The attached form refuses only detached files and the detached form only attached ones, and
    // neither looks at the PKCS7 flag. Only the pair check reports a non-PKCS7 file, and only
    // after the form passes.
    EXPECT_EQ(text(OtherFormText(kind, SignatureForm::Attached)), row.attachedForm);
    EXPECT_EQ(text(OtherFormText(kind, SignatureForm::Detached)), row.detachedForm);
    EXPECT_EQ(text(DetachedPairKindText(kind)), row.pair);
  }
}

TEST(SignatureKinds, TheInformationIsReadAndReleasedWhateverItSays) {
  ostl_fake::Reset();
  const CryptoContext context = ostl_fake::OpenContext();
  ostl_fake::Reply reply;
  // The flags and count the fake reports for the file call.
  reply.infoFlags = kSignedInfoPkcs7 | kSignedInfoDetached;
  reply.infoCount = 2;
  ostl_fake::Script("OSTL_SignedInfoFile", reply);
  // The std::string argument selects the file overload; the blob below selects the in-memory one.
  SignatureKind kind = ReadSignatureKind(context, std::string("/in/a.p7d.xtp"));
  EXPECT_EQ(kind.result, 0u);
  EXPECT_EQ(kind.count, 2u);
  EXPECT_TRUE(kind.detached);
  EXPECT_TRUE(kind.pkcs7);
  // The same reply, now failing, is scripted for the memory call, so its count of 2 is still
  // present and must be ignored.
  reply.result = CryptoErrNoSignature;
  ostl_fake::Script("OSTL_SignedInfoMem", reply);
  const uint8_t bytes[] = {1, 2, 3};
  kind = ReadSignatureKind(context, DataBlob{3, const_cast<uint8_t*>(bytes)});
  EXPECT_EQ(kind.result, CryptoErrNoSignature);
  EXPECT_EQ(kind.count, 0u);  // no count without a result of 0
  // A result is freed after each read, the failing one included, and nothing is left open.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeSignedInfoResult").size(), 2u);
  ostl_fake::ExpectAllReleased();
  ostl_fake::Reset();
}

TEST_F(VerifyReport, TimeTextIsLocalTime) {
  // This first expectation holds only while the process zone is UTC, matching the UTC time given
  // for kSignTime.
  EXPECT_EQ(FormatSignatureTime(kSigned), kSignTime);
  // The largest value prints as a date in 2106, so the time is read as unsigned rather than as one
  // second before 1970.
  EXPECT_EQ(FormatSignatureTime(0xFFFFFFFFu), "06.28.15 07/02/2106");  // unsigned 32-bit times
  ::setenv("TZ", "MSK-3", 1);
  ::tzset();
  // The POSIX zone "MSK-3" is three hours east of UTC, so 09:05:07 becomes 12:05:07 on the same
  // day.
  EXPECT_EQ(FormatSignatureTime(kSigned), "12.05.07 21/03/2019");
}

TEST_F(VerifyReport, AVerifyFileThatCannotBeWrittenDoesNotStay) {
  const VerifyResult one = r.Result({{0, kSigned, r.Cert("CN=alice", "0Aalice", "CN=ca")}});
  const std::wstring path = Out(L"a.vrf");
  StepFailure failure;

  // The write injected here fails, as the trailing comment says.
  platform::InjectFileFault(platform::FileOp::Write, 1, 112);  // disk full
  EXPECT_FALSE(WriteVerifyFileStep(path, one, {}, failure));
  // The step reports its own code 13 rather than the injected 112. Its action names the write with
  // a size of half the report's byte length.
  EXPECT_EQ(failure.code, 13u);
  EXPECT_EQ(failure.action, L"Write into file " + path + L" (size: " +
                                std::to_wstring(VerifyFileText(one, {}).size() / 2) + L")");
  // No file is left at the path after the failed write.
  EXPECT_FALSE(platform::PathExists(path));

  platform::ClearFileFaults();
  // An injected open failure passes its code through, and the action names the open with size 0.
  platform::InjectFileFault(platform::FileOp::Open, 1, 5);
  EXPECT_FALSE(WriteVerifyFileStep(path, one, {}, failure));
  EXPECT_EQ(failure.code, 5u);
  EXPECT_EQ(failure.action, L"Open file " + path + L" (size: 0)");
  EXPECT_FALSE(platform::PathExists(path));

  // A folder in the report's place is reported, and not removed.
  platform::ClearFileFaults();
  ASSERT_EQ(platform::CreateFolder(path), 0u);
  // Any nonzero code is accepted here; the step leaves the folder in place.
  EXPECT_FALSE(WriteVerifyFileStep(path, one, {}, failure));
  EXPECT_NE(failure.code, 0u);
  EXPECT_TRUE(platform::FolderExists(path));
}

}  // namespace
