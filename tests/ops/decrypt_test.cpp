// DECR and LDEC against the fake crypto library (whose "decryption" copies
// its input): the stripped output names, the records and the library's
// arguments, the unpacking of ZIP and gzip content through the private
// temporary folder with its failures (the fault sweep is in
// fault_sweep_test.cpp).
#include "service/ops/decrypt.h"

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"
#include "service/engine/archive_codec.h"
#include "service/engine/zip_single.h"

namespace {

using platform::FileOp;
using roadtest::Ansi;
using roadtest::Wide;

// A result code that the fake is scripted to return; SetErrorText gives its text below.
constexpr uint32_t kLibraryFailure = 0xE0700031;

// A ZIP archive file of the entries (name, content), made by the system's own writer.
void MakeZip(const std::wstring& path, const std::vector<std::pair<std::wstring, std::string>>& entries) {
  // ZipCreate takes a non-const path, hence the cast. The archive is written to a file, and each
  // entry's content comes from memory.
  ZipHandle* zip = ZipCreate(const_cast<wchar_t*>(path.c_str()), 0, kZipKindFile);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : entries)
    ASSERT_EQ(ZipAddEntry(zip, name, content.data(), static_cast<uint32_t>(content.size()), kZipKindMemory), 0u);
  ASSERT_EQ(ZipClose(zip), 0u);
}

// Each looped case calls Fresh, so folders, logs, the fake's calls and the context start over.
class DecryptOps : public roadtest::CryptoRoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    Fresh();
  }
  void Fresh() {
    FreshContext();
  }
  // A stream value other than zero selects stream mode. DecryptFiles returns 0 even when a file
  // ends in the error folder, as the failure tests below show.
  uint32_t Decrypt(std::vector<std::wstring> names, uint32_t stream = 0, const std::wstring& archiveExt = L"zip",
                   std::vector<std::wstring> extExt = {}) {
    settings.extExt = extExt;
    OperationCall call = Call(names);
    call.archiveExt = archiveExt;
    call.modes.stream = stream != 0;
    return DecryptFiles(call);
  }
  // The expected record names the input path unquoted and the output path quoted, each with its
  // size. For example, Message(L"Decrypt file", L"a.txt.p7e", "9", Out(L"a.txt"), "9") gives "Rule
  // 1. CS profile : 'cs-main' | Decrypt file <input path> (size: 9) into '<output path>' (size:
  // 9)".
  std::wstring Message(const std::wstring& kind, const std::wstring& name, const std::string& inSize,
                       const std::wstring& output, const std::string& outSize) const {
    return L"Rule 1. CS profile : 'cs-main' | " + kind + L" " + In(name) + L" (size: " + Wide(inSize) + L") into '" +
           output + L"' (size: " + Wide(outSize) + L")";
  }
  // This suffix is appended to a failed record when the input ends up in the error folder.
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }

};

// Extensions are compared case-sensitively and stripped only from the end. First each ExtExt entry
// is tried once in list order, so {enc, sig} strips both while {sig, enc} strips only enc. With an
// empty list, "p7e" is stripped instead. The archive extension goes next, only when the file is
// archived and that extension is not empty. A P7E left in place therefore also keeps .zip.
TEST(DecryptNames, TheInputNameStrippedOfItsExtensions) {
  struct Case {
    std::wstring name;
    std::vector<std::wstring> extExt;
    bool archived;
    std::wstring archiveExt;
    std::wstring stripped;
  };
  const Case cases[] = {
      {L"doc.txt.zip.p7e", {}, true, L"zip", L"doc.txt"},
      {L"doc.txt.zip.p7e", {}, false, L"zip", L"doc.txt.zip"},
      {L"doc.txt.sig.enc", {L"enc", L"sig"}, false, L"zip", L"doc.txt"},
      {L"doc.txt.sig.enc", {L"sig", L"enc"}, false, L"zip", L"doc.txt.sig"},
      {L"doc.txt.P7E", {}, false, L"zip", L"doc.txt.P7E"},
      {L"doc.txt.zip.P7E", {}, true, L"zip", L"doc.txt.zip.P7E"},
      {L"doc.bin", {L"enc"}, false, L"zip", L"doc.bin"},
      {L"doc.txt.zip.p7e", {}, true, L"", L"doc.txt.zip"},
      {L"doc.txt.ZIP.p7e", {}, true, L"zip", L"doc.txt.ZIP"},
      {L"doc.txt.gz.enc", {L"enc"}, true, L"gz", L"doc.txt"},
      {L"doc.txt.p7e.xtp", {}, true, L"zip", L"doc.txt.p7e.xtp"},
      {L"p7e", {}, false, L"zip", L"p7e"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecryptedName(c.name, L"p7e", c.archiveExt, c.extExt, c.archived), c.stripped) << Ansi(c.name);
}

TEST_F(DecryptOps, NamesMessagesAndArchiveVariants) {
  struct Case {
    const char* name;
    uint32_t zipFile;
    uint32_t stream;
    std::wstring archiveExt;
    std::wstring input;
    std::vector<std::wstring> extExt;
    std::wstring output;
    std::wstring kind;
  };
  const Case cases[] = {
      {"plain", 0, 0, L"zip", L"a.txt.p7e", {}, L"a.txt", L"Decrypt file"},
      {"plain, stream", 0, 1, L"zip", L"a.txt.p7e", {}, L"a.txt", L"Decrypt in stream mode file"},
      {"upper-case extension kept", 0, 0, L"zip", L"a.txt.P7E", {}, L"a.txt.P7E", L"Decrypt file"},
      {"ExtExt order", 0, 0, L"zip", L"a.txt.sig.enc", {L"sig", L"enc"}, L"a.txt.sig", L"Decrypt file"},
      {"ZIP", 1, 0, L"zip", L"a.txt.zip.p7e", {}, L"a.txt", L"Decrypt and unarchive file"},
      {"ZIP, stream", 1, 1, L"zip", L"a.txt.zip.p7e", {}, L"a.txt", L"Decrypt and unarchive in stream mode file"},
      {"gzip", 2, 0, L"gz", L"a.txt.gz.p7e", {}, L"a.txt", L"Decrypt and unarchive file"},
      {"gzip into a name the ANSI page lacks", 2, 0, L"gz", L"\u4e2d.txt.gz.p7e", {}, L"\u4e2d.txt",
       L"Decrypt and unarchive file"},
      {"gzip for ZipFile 3, stripping the ZIP extension", 3, 0, L"zip", L"a.txt.zip.p7e", {}, L"a.txt",
       L"Decrypt and unarchive file"},
      {"ZIP with an empty archive extension", 1, 0, L"", L"a.txt.zip.p7e", {}, L"a.txt.zip",
       L"Decrypt and unarchive file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Rule().zipFile = c.zipFile;
    const std::string plain = "the plain content";
    // The fake's decryption copies its input, so the input file already holds what decryption will
    // yield: plain text, a ZIP archive or a gzip stream.
    if (c.zipFile == 0) {
      Write(In(c.input), plain);
    } else if (c.zipFile == 1) {
      MakeZip(In(c.input), {{L"inner name.txt", plain}});
    } else {
      // The gzip source lives in the output folder only briefly and is deleted, so the output
      // folder then holds nothing but the result.
      Write(out + L"/src", plain);
      std::wstring text;
      // The inner name given to the gzip is not used: the output name comes from the stripped
      // input name.
      ASSERT_EQ(GzipFile(platform::PathFromWide(out + L"/src"), platform::PathFromWide(In(c.input)), L"inner", text), 0u);
      platform::DeleteFile(out + L"/src");
    }
    // The size recorded is that of the packed input, taken before the operation removes it.
    const std::string inSize = std::to_string(Read(In(c.input)).size());
    ASSERT_EQ(Decrypt({c.input}, c.stream, c.archiveExt, c.extExt), 0u);

    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    ASSERT_EQ(Names(out), std::vector<std::wstring>{c.output});
    EXPECT_EQ(Read(Out(c.output)), plain);
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    EXPECT_EQ(OpsRecords(), OpsLine(true, Message(c.kind, c.input, inSize, Out(c.output), std::to_string(plain.size()))));
    EXPECT_EQ(ErrorRecords(), "");

    // Exactly one of the two library entry points must be called, and its result must be freed
    // exactly once.
    const auto calls = ostl_fake::CallsOf(c.stream ? "OSTL_StrDecryptFile" : "OSTL_DecryptFile");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(ostl_fake::CallsOf(c.stream ? "OSTL_DecryptFile" : "OSTL_StrDecryptFile").size(), 0u);
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeDecryptResult").size(), 1u);
    // The third argument is the input path with ".xtp" appended.
    ASSERT_EQ(calls[0].args.size(), 4u);
    EXPECT_EQ(calls[0].args[0], "0x1");
    EXPECT_EQ(calls[0].args[1], "0x8003");
    EXPECT_EQ(calls[0].args[2], platform::PathFromWide(In(c.input) + L".xtp"));
    if (c.zipFile == 0) {
      // The library writes a staged name in the output folder, settled once whole.
      EXPECT_EQ(calls[0].args[3].rfind(platform::PathFromWide(Out(L".~brv-")), 0), 0u) << calls[0].args[3];
    } else {
      // Decrypted data goes only to the private temporary folder.
      EXPECT_EQ(calls[0].args[3].rfind(platform::PathFromWide(TempFolder() + L"~xx"), 0), 0u) << calls[0].args[3];
    }
  }
}

// With renaming on and the random source scripted, a clash adds a suffix between the stripped base
// and its extension. After Fresh the same clash is an error with code 80. The library is never
// called, so the existence check comes before decryption.
TEST_F(DecryptOps, ConflictNamesAreMadeFromTheStrippedName) {
  profile.renameConfFiles = 1;
  platform::UseScriptedRandom({5489});
  Write(In(L"a.txt.p7e"), "plain");
  Write(Out(L"a.txt"), "older");
  ASSERT_EQ(Decrypt({L"a.txt.p7e"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a~d091bb5c.txt"}));
  EXPECT_EQ(Read(Out(L"a~d091bb5c.txt")), "plain");

  Fresh();
  Write(In(L"a.txt.p7e"), "plain");
  Write(Out(L"a.txt"), "older");
  ASSERT_EQ(Decrypt({L"a.txt.p7e"}), 0u);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.p7e"});
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"a.txt")));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_DecryptFile").size(), 0u);
}

// Each make builds content that "decryption" copies unchanged into the unpacking step. An empty
// description means the codec writes its own text, which is checked only by its prefix and action.
TEST_F(DecryptOps, UnpackingFailuresWithTheirRecords) {
  struct Case {
    const char* name;
    uint32_t zipFile;
    std::function<void(DecryptOps&, const std::wstring&)> make;
    uint32_t code;
    std::wstring description;
  };
  const Case cases[] = {
      {"two files in the archive", 1,
       [](DecryptOps&, const std::wstring& path) { MakeZip(path, {{L"a.txt", "one"}, {L"b.txt", "two"}}); },
       ResultZipNotSingleFile, L"Only zipfiles with one archived file are supported"},
      {"a folder as the only entry", 1,
       [](DecryptOps&, const std::wstring& path) { MakeZip(path, {{L"folder/", "x"}}); }, ResultZipNotSingleFile,
       L"Only zipfiles with one archived file are supported"},
      {"content that is no ZIP archive", 1,
       [](DecryptOps& t, const std::wstring& path) { t.Write(path, "just some text, no archive"); }, ZipResultCorrupt,
       L""},
      {"a truncated gzip stream", 2,
       [](DecryptOps& t, const std::wstring& path) {
         // A gzip stream ends with an 8-byte trailer, so cutting 12 bytes removes the trailer and
         // some compressed data. Gunzip then finds no end of stream.
         t.Write(t.out + L"/src", std::string(5000, 'z'));
         std::wstring text;
         ASSERT_EQ(GzipFile(platform::PathFromWide(t.out + L"/src"), platform::PathFromWide(path), L"src", text), 0u);
         platform::DeleteFile(t.out + L"/src");
         const std::string whole = t.Read(path);
         t.Write(path, whole.substr(0, whole.size() - 12));
       },
       ArchiveErrNoEnd, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Rule().zipFile = c.zipFile;
    // Every case uses a .zip name, including the gzip case, so the unpacker is chosen by ZipFile
    // and not by the name.
    c.make(*this, In(L"a.txt.zip.p7e"));
    const std::string content = Read(In(L"a.txt.zip.p7e"));
    ASSERT_EQ(Decrypt({L"a.txt.zip.p7e"}), 0u);
    // On an unpacking failure nothing reaches the output folder. The envelope moves unchanged to
    // the error folder, and the temporary folder is emptied.
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.zip.p7e"});
    EXPECT_EQ(Read(Err(L"a.txt.zip.p7e")), content);
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    const std::string size = std::to_string(content.size());
    // The failed record still names the stripped output but gives its size as 0.
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"Decrypt and unarchive file", L"a.txt.zip.p7e", size, Out(L"a.txt"),
                                                   "0") +
                                               Moved(L"a.txt.zip.p7e")));
    const std::string errors = ErrorRecords();
    const std::wstring action = L"Rule 1. Unarchiving file '" + In(L"a.txt.zip.p7e") + L"' (size: " + Wide(size) + L")";
    if (!c.description.empty()) {
      EXPECT_EQ(errors, ErrorLine(c.code, c.description, action));
    } else {
      // The codec's own text: ZIP's result text, or the gunzip error text.
      EXPECT_EQ(errors.rfind(std::string(kTime) + " | " + roadtest::CodeText(c.code) + " - ", 0), 0u) << errors;
      // The action text ends the record line, followed by CRLF.
      EXPECT_NE(errors.find(". " + Ansi(action) + "\r\n"), std::string::npos) << errors;
    }
  }
}

// A failed decryption is reported as a library failure with the library's error stack, even in
// archive mode. Partial output the library wrote is discarded, and its result is freed once.
TEST_F(DecryptOps, ALibraryFailureInArchiveModeIsNoUnpackingFailure) {
  ostl_fake::SetErrorText(kLibraryFailure, "No key of this context can open the envelope");
  for (uint32_t zipFile : {0u, 1u, 2u}) {
    SCOPED_TRACE(zipFile);
    Fresh();
    // Fresh resets the fake, so the error text is set again after it.
    ostl_fake::SetErrorText(kLibraryFailure, "No key of this context can open the envelope");
    Rule().zipFile = zipFile;
    ostl_fake::Reply reply;
    reply.result = kLibraryFailure;
    reply.output = "partial plain";
    // The fake writes "partial plain" even though it returns failure, to check that such output is
    // not kept.
    reply.outputOnFailure = true;
    reply.errorLines = {{"not a recipient", "envelope.cpp", 88, ""}};
    ostl_fake::Script("OSTL_DecryptFile", reply);
    Write(In(L"a.txt.zip.p7e"), "envelope");
    ASSERT_EQ(Decrypt({L"a.txt.zip.p7e"}), 0u);
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.zip.p7e"});
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeDecryptResult").size(), 1u);
    // Without archiving, only the crypto extension is stripped, so the name keeps .zip. The 8 is
    // the length of "envelope".
    const std::wstring output = zipFile == 0 ? Out(L"a.txt.zip") : Out(L"a.txt");
    const std::wstring kind = zipFile == 0 ? L"Decrypt file" : L"Decrypt and unarchive file";
    EXPECT_EQ(OpsRecords(),
              OpsLine(false, Message(kind, L"a.txt.zip.p7e", "8", output, "0") + Moved(L"a.txt.zip.p7e")));
    // The single scripted error line is rendered as numbered stack text after the action "Rule 1.
    // ".
    EXPECT_EQ(ErrorRecords(),
              ErrorLine(kLibraryFailure, L"No key of this context can open the envelope", L"Rule 1. ",
                        L"OSTL stek, error number 1\r\nError: not a recipient\r\nFile: envelope.cpp\r\nData: \r\n"));
  }
}

}  // namespace
