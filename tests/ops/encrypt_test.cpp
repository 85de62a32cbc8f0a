// ENCR and LENC against the fake crypto library (which writes its output as
// a copy of its input): output names and archive variants, the records and
// the library's arguments, and failures of the library with partial output
// (the fault sweep is in fault_sweep_test.cpp).
#include "service/ops/encrypt.h"

#include <gtest/gtest.h>


#include "common/result_codes.h"
#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"
#include "service/engine/archive_codec.h"
#include "service/engine/zip_single.h"

// minizip (Debian's libminizip 1.1) keeps the header it allocated for an
// entry when a write of that entry fails and the archive is then closed; the
// fault sweeps (fault_sweep_test.cpp) make such writes fail on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:zipOpenNewFileInZip4_64\n"; }

namespace {

using platform::FileOp;
using roadtest::Ansi;
using roadtest::Wide;

constexpr uint32_t kLibraryFailure = 0xE0700021;

// The name stored in a gzip file's header (FNAME), empty without one.
std::string GzipHeaderName(const std::string& bytes) {
  // The gzip header is 10 bytes, starting with 1F 8B and with the flag byte at offset 3; anything
  // shorter or with another start has no name.
  if (bytes.size() < 10 || static_cast<uint8_t>(bytes[0]) != 0x1F || static_cast<uint8_t>(bytes[1]) != 0x8B) return "";
  const uint8_t flags = static_cast<uint8_t>(bytes[3]);
  size_t at = 10;
  // With FEXTRA (0x04) set, a two-byte little-endian length at offsets 10 and 11 precedes the
  // extra field, so both are skipped: a length of 6 moves the name from offset 10 to 18.
  if (flags & 0x04) at += 2 + (static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8);
  // Without FNAME (0x08) the header holds no name.
  if (!(flags & 0x08)) return "";
  // The name is read up to its terminating zero byte.
  return std::string(bytes.c_str() + at);
}

// The one entry of a ZIP archive file: its name and content.
bool ZipEntry(const std::wstring& archive, std::wstring& name, std::string& content) {
  uint32_t rc = 0;
  ZipHandle* zip = ZipOpen(archive.c_str(), 0, kZipKindFile, rc);
  if (zip == nullptr) return false;
  ZipEntryInfo info;
  // Fails unless the query with -1 succeeds and leaves info.index at 1; only then is entry 0 read.
  bool ok = ZipGetEntry(zip, -1, info) == 0 && info.index == 1 && ZipGetEntry(zip, 0, info) == 0;
  if (ok) {
    name = info.name;
    // The buffer is one byte longer than the entry and is trimmed back afterwards, so even an
    // empty entry passes a one-byte buffer.
    content.assign(info.uncompressedSize + 1, '\0');
    ok = ZipExtractEntry(zip, 0, content.data(), static_cast<uint32_t>(content.size()), kZipKindMemory) == 0;
    content.resize(info.uncompressedSize);
  }
  // The reader is closed whether or not the entry was read.
  ZipCloseReader(zip);
  return ok;
}

// Runs encryption cases against the fake library and builds the success and failure records the
// tests compare against; each case must begin with Fresh so that folders, logs and fake scripts
// from the previous case are gone.
class EncryptOps : public roadtest::CryptoRoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    // Every loop iteration calls Fresh again, so the first case starts from the same state as the
    // later ones.
    Fresh();
  }
  // A new case: folders, logs, the fake, a context and the rule's one recipient.
  void Fresh() {
    FreshContext();
    // One recipient here and the two entries in certs give the "1,2" counts in success records.
    Rule().recipients = {L"CN=Ivan Petrov"};
  }
  // Any nonzero stream selects stream mode, which the tests expect to reach OSTL_StrEncryptFile
  // instead of OSTL_EncryptFile.
  uint32_t Encrypt(std::vector<std::wstring> names, uint32_t stream = 0, const std::wstring& archiveExt = L"zip") {
    OperationCall call = Call(names);
    call.archiveExt = archiveExt;
    call.certs = certs.data();
    call.certCount = static_cast<uint32_t>(certs.size());
    call.modes.stream = stream != 0;
    return EncryptFiles(call);
  }
  std::wstring Message(const std::wstring& kind, const std::wstring& name, const std::string& inSize,
                       const std::wstring& output, const std::string& outSize, const std::string& counts) const {
    const std::wstring c = Wide(counts);
    return L"Rule 1. CS profile : 'cs-main' | " + kind + L" " + In(name) + L" (size: " + Wide(inSize) + L") into '" +
           output + L"' (size: " + Wide(outSize) + L") (number of recipients - " + c.substr(0, c.find(L',')) +
           L", certificates  - " + c.substr(c.find(L',') + 1) + L")";
  }

  // Two default records, so certCount is 2.
  std::vector<CertRecord> certs = std::vector<CertRecord>(2);
};

TEST_F(EncryptOps, NamesMessagesAndArchiveVariants) {
  struct Case {
    const char* name;
    uint32_t zipFile;
    uint32_t stream;
    std::wstring archiveExt;
    std::wstring input;
    std::wstring output;
    std::wstring kind;  // the message's verb phrase
  };
  // zipFile 0 encrypts the file as it is, 1 archives it as ZIP, and 2 and 3 as gzip; an empty
  // archive extension drops the archive's part of the output name.
  const Case cases[] = {
      {"plain", 0, 0, L"zip", L"a.txt", L"a.txt.p7e", L"Encrypt file"},
      {"plain, stream", 0, 1, L"zip", L"a.txt", L"a.txt.p7e", L"Encrypt in stream mode file"},
      {"upper-case name", 0, 0, L"zip", L"A.TXT", L"A.TXT.p7e", L"Encrypt file"},
      {"ZIP", 1, 0, L"zip", L"a.txt", L"a.txt.zip.p7e", L"Archive and encrypt file"},
      {"ZIP, stream", 1, 1, L"zip", L"a.txt", L"a.txt.zip.p7e", L"Archive and encrypt in stream mode file"},
      {"gzip", 2, 0, L"gz", L"a.txt", L"a.txt.gz.p7e", L"Archive and encrypt file"},
      {"gzip for ZipFile 3, with the ZIP extension", 3, 0, L"zip", L"a.txt", L"a.txt.zip.p7e",
       L"Archive and encrypt file"},
      {"ZIP with an empty archive extension", 1, 0, L"", L"a.txt", L"a.txt.p7e", L"Archive and encrypt file"},
      {"gzip with an empty archive extension", 2, 1, L"", L"a.txt", L"a.txt.p7e",
       L"Archive and encrypt in stream mode file"},
      // The header keeps the name in the ANSI page; the file is reached by its own name.
      {"gzip of a name the ANSI page lacks", 2, 0, L"gz", L"\u4e2d.txt", L"\u4e2d.txt.gz.p7e",
       L"Archive and encrypt file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh resets the fake, so the call counts checked below cover this case only.
    Fresh();
    Rule().zipFile = c.zipFile;
    Write(In(c.input), "hello");
    ASSERT_EQ(Encrypt({c.input}, c.stream, c.archiveExt), 0u);

    // A successful run consumes the input.
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    ASSERT_EQ(Names(out), std::vector<std::wstring>{c.output});
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    const std::string written = Read(Out(c.output));
    // "5" is the length of "hello"; the output size is taken from the written file, since archive
    // sizes vary.
    EXPECT_EQ(OpsRecords(), OpsLine(true, Message(c.kind, c.input, "5", Out(c.output),
                                                  std::to_string(written.size()), "1,2")));
    EXPECT_EQ(ErrorRecords(), "");

    // Exactly one call of the chosen entry point, and none of the other.
    const auto calls = ostl_fake::CallsOf(c.stream ? "OSTL_StrEncryptFile" : "OSTL_EncryptFile");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(ostl_fake::CallsOf(c.stream ? "OSTL_EncryptFile" : "OSTL_StrEncryptFile").size(), 0u);
    EXPECT_EQ(calls[0].context, contexts[0].context);
    ASSERT_EQ(calls[0].args.size(), 4u);
    EXPECT_EQ(calls[0].args[0], "0x1");
    EXPECT_EQ(calls[0].args[1], "2");
    // The library writes a staged name in the output folder, settled once whole.
    EXPECT_EQ(calls[0].args[3].rfind(platform::PathFromWide(Out(L".~brv-")), 0), 0u) << calls[0].args[3];
    // Without an archive the library reads the input under its claimed ".xtp" name, and the fake's
    // copy leaves the output as "hello".
    if (c.zipFile == 0) {
      EXPECT_EQ(calls[0].args[2], platform::PathFromWide(In(c.input) + L".xtp"));
      EXPECT_EQ(written, "hello");
    } else {
      // The archive was made in the private temporary folder under "~xx".
      EXPECT_EQ(calls[0].args[2].rfind(platform::PathFromWide(TempFolder() + L"~xx"), 0), 0u) << calls[0].args[2];
      if (c.zipFile == 1) {
        std::wstring entry;
        std::string content;
        ASSERT_TRUE(ZipEntry(Out(c.output), entry, content));
        EXPECT_EQ(entry, c.input);
        EXPECT_EQ(content, "hello");
      } else {
        // The gzip header must carry the ANSI form of the input name.
        EXPECT_EQ(GzipHeaderName(written), Ansi(c.input));
        const std::wstring plain = out + L"/plain";
        std::wstring text;
        // The output is still the archive, because the fake copies it unchanged, so it unzips back
        // to the input.
        ASSERT_EQ(GunzipFile(platform::PathFromWide(Out(c.output)), platform::PathFromWide(plain), text), 0u);
        EXPECT_EQ(Read(plain), "hello");
      }
    }
  }
}

TEST_F(EncryptOps, ConflictNamesKeepTheAddedExtensions) {
  profile.renameConfFiles = 1;
  Rule().zipFile = 1;
  // A scripted random value makes the conflict suffix predictable.
  platform::UseScriptedRandom({5489});
  Write(In(L"a.txt"), "hello");
  Write(Out(L"a.txt.zip.p7e"), "older");
  ASSERT_EQ(Encrypt({L"a.txt"}), 0u);
  // The suffix goes before the first dot, so ".txt.zip.p7e" stays whole at the end of the new
  // name.
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt.zip.p7e", L"a~d091bb5c.txt.zip.p7e"}));
  // The existing output is left untouched.
  EXPECT_EQ(Read(Out(L"a.txt.zip.p7e")), "older");
}

TEST_F(EncryptOps, ALibraryFailureLeavesNoOutputNoArchiveAndTheRecordWithTheStack) {
  ostl_fake::SetErrorText(kLibraryFailure, "Recipient certificate has expired.");
  for (uint32_t zipFile : {0u, 1u, 2u}) {
    SCOPED_TRACE(zipFile);
    Fresh();
    // Set again because Fresh resets the fake.
    ostl_fake::SetErrorText(kLibraryFailure, "Recipient certificate has expired.");
    Rule().zipFile = zipFile;
    ostl_fake::Reply reply;
    reply.result = kLibraryFailure;
    reply.output = "partial";
    // The fake writes "partial" even when it fails; the empty output folder below shows that this
    // file is removed.
    reply.outputOnFailure = true;
    reply.errorLines = {{"recipient check", "envelope.cpp", 120, "CN=Ivan Petrov"}};
    ostl_fake::Script("OSTL_EncryptFile", reply);
    Write(In(L"a.txt"), "hello");
    // The call still returns 0; the failure appears only in the records and in the error folder.
    ASSERT_EQ(Encrypt({L"a.txt"}), 0u);

    const std::wstring output = zipFile == 0 ? L"a.txt.p7e" : L"a.txt.zip.p7e";
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
    EXPECT_EQ(Read(Err(L"a.txt")), "hello");
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    const std::wstring kind = zipFile == 0 ? L"Encrypt file" : L"Archive and encrypt file";
    // On failure both sizes are 0 and the counts are "0,0".
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(kind, L"a.txt", "5", Out(output), "0", "0,0") +
                                               L". File moved to error directory with name " + Err(L"a.txt")));
    // The fake's single error line becomes the stack text of the error record.
    EXPECT_EQ(ErrorRecords(),
              ErrorLine(kLibraryFailure, L"Recipient certificate has expired", L"Rule 1. ",
                        L"OSTL stek, error number 1\r\nError: recipient check\r\nFile: envelope.cpp\r\nData: CN=Ivan "
                        L"Petrov\r\n"));
  }
}

TEST_F(EncryptOps, TemporaryFileFailures) {
  Rule().zipFile = 1;
  struct Case {
    // Which TempName operation fails: the first or the second of the call.
    uint32_t nth;  // 1: the temporary folder, 2: the unique name
    std::wstring action;
  };
  const Case cases[] = {
      {1, L"Rule 1. Getting temporary directory"},
      {2, L"Rule 1. Temporary filename generation in directory '" + TempFolder() + L"'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    Fresh();
    // Set again because Fresh renews the rule.
    Rule().zipFile = 1;
    Write(In(L"a.txt"), "hello");
    // That TempName operation fails with error 5, which the record shows as "Access is denied".
    platform::InjectFileFault(FileOp::TempName, c.nth, 5);
    ASSERT_EQ(Encrypt({L"a.txt"}), 0u);
    // Cleared at once, so that later cases do not inherit the fault.
    platform::ClearFileFaults();
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    // The run stops before the library is reached.
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_EncryptFile").size(), 0u);
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"Archive and encrypt file", L"a.txt", "5", Out(L"a.txt.zip.p7e"),
                                                   "0", "0,0") +
                                               L". File moved to error directory with name " + Err(L"a.txt")));
    EXPECT_EQ(ErrorRecords(), ErrorLine(5, L"Access is denied", c.action));
  }
}

}  // namespace
