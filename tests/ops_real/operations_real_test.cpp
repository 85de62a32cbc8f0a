// The operations against the real crypto library on real folders: per
// operation the table of the road's outcomes, its names, and a failure of
// its work step with the exact record; HASH reports byte for byte against an
// independent GOST digest; ENCR then DECR through two rules of one profile,
// with ZIP and gzip packing and in stream mode.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "ops_real/real_fixture.h"
#include "service/engine/archive_codec.h"
#include "service/engine/file_util.h"
#include "service/engine/zip_single.h"
#include "service/ops/base64_ops.h"
#include "service/ops/decrypt.h"
#include "service/ops/encrypt.h"
#include "service/ops/hash.h"

namespace {

using platform::FileOp;
using realtest::Ansi;
using realtest::Conflict;
using realtest::OperationUnderTest;
using realtest::RealOps;
using realtest::Wide;

// Sizes the buffer for EVP_EncodeBlock: four characters per started group of three bytes, plus one
// for the terminating NUL it writes. The result is then cut to the returned length. For 5 bytes:
// (5+2)/3 = 2 groups, so 8 characters plus 1. For "hello" the 8 characters are "aGVsbG8=", the
// text the Base64 tests below decode.
std::string Base64Of(const std::string& data) {
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

// The zeroed 1024-char buffer is filled by GetZipResultText. The returned string ends at the first
// NUL in it.
std::string ZipText(uint32_t code) {
  char text[1024] = {};
  GetZipResultText(code, text);
  return text;
}

// The hash report of `data` whose first line is `reportPath`.
std::string ExpectedReport(const std::wstring& reportPath, const std::string& data) {
  // Builds the report as seven newline-ended lines: the report path, then three headed hex forms
  // of the same digest. Format 1 writes each byte high digit first, format 2 swaps the two digits
  // of each byte, and format 3 reverses the byte order. A first byte 0x1F gives "1F" in format 1
  // and "F1" in format 2.
  const std::string digest = realtest::GostDigest(data);
  return Ansi(reportPath) + "\nFile hash. Format #1\n" + realtest::Hex(digest, false, false) +
         "\nFile hash. Format #2\n" + realtest::Hex(digest, true, false) + "\nFile hash. Format #3\n" +
         realtest::Hex(digest, false, true) + "\n";
}

// The suffix is compared literally against the records, including the two spaces after
// "certificates".
std::string Counted(const std::string& recipients, const std::string& certificates) {
  return " (number of recipients - " + recipients + ", certificates  - " + certificates + ")";
}

// Each wrapper builds an OperationCall with Call(names) and adds the stream mode and archive
// extension. Encryption also gets the fixture's recipients. The result goes to the service entry
// point. settings.extExt is fixture state that stays set for later calls.
class Operations : public RealOps {
 public:
  uint32_t Encrypt(std::vector<std::wstring> names, uint32_t stream = 0, const std::wstring& archiveExt = L"zip") {
    return EncryptFiles(Recipients(Streamed(Call(names), stream, archiveExt)));
  }
  uint32_t Decrypt(std::vector<std::wstring> names, uint32_t stream = 0, const std::wstring& archiveExt = L"zip",
                   std::vector<std::wstring> extExt = {}) {
    // Set on every call, so the default empty list clears a list an earlier case left behind.
    settings.extExt = extExt;
    return DecryptFiles(Streamed(Call(names), stream, archiveExt));
  }
  uint32_t Hash(std::vector<std::wstring> names) { return HashFiles(Call(names)); }
  uint32_t Encode(std::vector<std::wstring> names) { return Base64EncodeFiles(Call(names)); }
  uint32_t Decode(std::vector<std::wstring> names, std::vector<std::wstring> extExt = {}) {
    // As in Decrypt, the extension list is replaced on each call.
    settings.extExt = extExt;
    return Base64DecodeFiles(Call(names));
  }
  // `call` with the stream mode (LENC, LDEC) when `stream` is 1 and the archive extension given.
  static OperationCall Streamed(OperationCall call, uint32_t stream, const std::wstring& archiveExt) {
    // Any nonzero `stream` turns the mode on.
    call.modes.stream = stream != 0;
    call.archiveExt = archiveExt;
    return call;
  }
  // `call` with the recipients found.
  OperationCall Recipients(OperationCall call) {
    // Data and count are taken from the same recipients array, so they describe the same set.
    call.certs = recipients.Data();
    call.certCount = recipients.Count();
    return call;
  }

  // ENCR for the road table. The output is the name plus ".p7e", and it is checked by opening the
  // envelope on the user-gost context. The success record counts one recipient and the fixture's
  // certificates; a failure record counts "0" and "0".
  static OperationUnderTest Encr() {
    OperationUnderTest op;
    op.run = [](RealOps& t, std::vector<std::wstring> names) { return static_cast<Operations&>(t).Encrypt(names); };
    op.makeInput = [](RealOps& t, const std::wstring& path, const std::string& plain) { t.Write(path, plain); };
    op.input = L"a.txt";
    op.outputOf = [](const std::wstring& name) { return name + L".p7e"; };
    op.conflictOutput = Conflict(L"a.txt") + L".p7e";
    op.message = [](RealOps& t, const std::wstring& name, const std::string& inSize, const std::wstring& output,
                    const std::string& outSize, bool done) {
      return L"CS profile : 'cs-main' | Encrypt file " + t.In(name) + L" (size: " + Wide(inSize) + L") into '" +
             output + L"' (size: " + Wide(outSize) + L")" +
             Wide(done ? Counted("1", std::to_string(t.recipients.Count())) : Counted("0", "0"));
    };
    op.checkOutput = [](RealOps& t, const std::wstring& output, const std::string& plain) {
      EXPECT_EQ(t.OpenEnvelope(output), plain);
    };
    return op;
  }
  static OperationUnderTest Decr() {
    OperationUnderTest op;
    op.run = [](RealOps& t, std::vector<std::wstring> names) { return static_cast<Operations&>(t).Decrypt(names); };
    // The input is a real envelope to the recipients, made by the library, so decryption has
    // something valid to open.
    op.makeInput = [](RealOps& t, const std::wstring& path, const std::string& plain) { t.MakeEnvelope(path, plain); };
    op.input = L"a.txt.p7e";
    // The expected output comes from DecryptedName with extension p7e, archive extension zip and
    // no extra extensions: "a.txt.p7e" gives "a.txt".
    op.outputOf = [](const std::wstring& name) { return DecryptedName(name, L"p7e", L"zip", {}, false); };
    op.conflictOutput = Conflict(L"a.txt");
    op.message = [](RealOps& t, const std::wstring& name, const std::string& inSize, const std::wstring& output,
                    const std::string& outSize, bool) {
      return L"CS profile : 'cs-main' | Decrypt file " + t.In(name) + L" (size: " + Wide(inSize) + L") into '" +
             output + L"' (size: " + Wide(outSize) + L")";
    };
    op.checkOutput = [](RealOps& t, const std::wstring& output, const std::string& plain) {
      EXPECT_EQ(t.Read(output), plain);
    };
    return op;
  }
  // HASH writes its report to the name plus ".hsh", and the data file lands beside it. The check
  // therefore reads both the report and the file named by the report less its last extension.
  static OperationUnderTest HashOp() {
    OperationUnderTest op;
    op.run = [](RealOps& t, std::vector<std::wstring> names) { return static_cast<Operations&>(t).Hash(names); };
    op.makeInput = [](RealOps& t, const std::wstring& path, const std::string& plain) { t.Write(path, plain); };
    op.input = L"a.txt";
    op.outputOf = [](const std::wstring& name) { return name + L".hsh"; };
    op.conflictOutput = Conflict(L"a.txt") + L".hsh";
    op.message = [](RealOps& t, const std::wstring& name, const std::string& inSize, const std::wstring& output,
                    const std::string& outSize, bool) {
      return L"CS profile : 'cs-main' | Calculate hash of file " + t.In(name) + L" (size: " + Wide(inSize) +
             L") and write outcome into file " + output + L" (size: " + Wide(outSize) + L")";
    };
    op.checkOutput = [](RealOps& t, const std::wstring& output, const std::string& plain) {
      EXPECT_EQ(t.Read(output), ExpectedReport(output, plain));
      // For "a.txt.hsh", cutting at the last dot gives "a.txt", the moved data file.
      EXPECT_EQ(t.Read(output.substr(0, output.rfind(L'.'))), plain);
    };
    op.dataBesideOutput = true;
    return op;
  }
  // B64E: the output is the name plus ".b64", and it must equal OpenSSL's encoding of the plain
  // bytes.
  static OperationUnderTest B64e() {
    OperationUnderTest op;
    op.run = [](RealOps& t, std::vector<std::wstring> names) { return static_cast<Operations&>(t).Encode(names); };
    op.makeInput = [](RealOps& t, const std::wstring& path, const std::string& plain) { t.Write(path, plain); };
    op.input = L"a.txt";
    op.outputOf = [](const std::wstring& name) { return name + L".b64"; };
    op.conflictOutput = Conflict(L"a.txt") + L".b64";
    op.message = [](RealOps& t, const std::wstring& name, const std::string& inSize, const std::wstring& output,
                    const std::string& outSize, bool) {
      return L"Base64 encode file " + t.In(name) + L" (size: " + Wide(inSize) + L") into file " + output +
             L" (size: " + Wide(outSize) + L")";
    };
    op.checkOutput = [](RealOps& t, const std::wstring& output, const std::string& plain) {
      EXPECT_EQ(t.Read(output), Base64Of(plain));
    };
    return op;
  }
  static OperationUnderTest B64d() {
    OperationUnderTest op;
    op.run = [](RealOps& t, std::vector<std::wstring> names) { return static_cast<Operations&>(t).Decode(names); };
    op.makeInput = [](RealOps& t, const std::wstring& path, const std::string& plain) {
      // The input holds the Base64 text of `plain`, so a correct decode gives back `plain`.
      t.Write(path, Base64Of(plain));
    };
    op.input = L"a.txt.b64";
    // Base64DecodedName with extension b64 and no extra extensions: "a.txt.b64" gives "a.txt".
    op.outputOf = [](const std::wstring& name) { return Base64DecodedName(name, L"b64", {}); };
    op.conflictOutput = Conflict(L"a.txt");
    op.message = [](RealOps& t, const std::wstring& name, const std::string& inSize, const std::wstring& output,
                    const std::string& outSize, bool) {
      return L"Base64 decode file " + t.In(name) + L" (size: " + Wide(inSize) + L") into file " + output +
             L" (size: " + Wide(outSize) + L")";
    };
    op.checkOutput = [](RealOps& t, const std::wstring& output, const std::string& plain) {
      EXPECT_EQ(t.Read(output), plain);
    };
    return op;
  }

  // The suffix a failure record gets when its input was moved to the error folder under `name`.
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }
  // The errors line of a library failure: exact up to the library's stack, which must follow.
  void ExpectLibraryFailure(uint32_t code) {
    const std::string errors = ErrorRecords();
    const std::string head = LibraryErrorLine(code);
    // Only the prefix of head's length is compared; the library's stack text after it is not
    // checked.
    EXPECT_EQ(errors.substr(0, head.size()), head);
  }
};

// ---------------------------------------------------------------- ENCR, LENC

TEST_F(Operations, EncrOutcomesOfTheRoad) { realtest::RunRoadOutcomes(*this, Encr()); }

// Each case sets the rule's zipFile, the stream mode and the archive extension, then checks the
// single output name and unpacks the envelope's content. The cases give these names: zipFile 0
// adds no archive extension, 1 adds ".zip", and 2 with "gz" adds ".gz". zipFile 3 takes the gzip
// branch below yet is named ".zip" from the extension passed. An empty archive extension drops it
// from the name.
TEST_F(Operations, EncrNamesAndArchiveVariants) {
  struct Case {
    const char* name;
    uint32_t zipFile, stream;
    std::wstring archiveExt, input, output;
  };
  const Case cases[] = {
      {"plain", 0, 0, L"zip", L"a.txt", L"a.txt.p7e"},
      {"upper case", 0, 1, L"zip", L"REPORT.TXT", L"REPORT.TXT.p7e"},
      {"ZIP", 1, 0, L"zip", L"a.txt", L"a.txt.zip.p7e"},
      {"ZIP, stream", 1, 1, L"zip", L"a.txt", L"a.txt.zip.p7e"},
      {"gzip", 2, 0, L"gz", L"a.txt", L"a.txt.gz.p7e"},
      {"gzip for ZipFile 3", 3, 1, L"zip", L"a.txt", L"a.txt.zip.p7e"},
      {"ZIP without an archive extension", 1, 0, L"", L"a.txt", L"a.txt.p7e"},
  };
  // 5000 bytes of one letter, compared after every kind of packing.
  const std::string plain(5000, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh folders and logs, so one case's outputs cannot satisfy the next.
    Fresh();
    Rule().zipFile = c.zipFile;
    Write(In(c.input), plain);
    ASSERT_EQ(Encrypt({c.input}, c.stream, c.archiveExt), 0u);
    ASSERT_EQ(Names(out), std::vector<std::wstring>{c.output});
    // No temporary file may remain after a success.
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    const std::string content = OpenEnvelope(Out(c.output));
    // zipFile 0 stores the plain bytes directly, 1 stores a ZIP, and every other value (2 and 3
    // here) is unpacked as gzip.
    if (c.zipFile == 0) {
      EXPECT_EQ(content, plain);
    } else if (c.zipFile == 1) {
      uint32_t rc = 0;
      // The decrypted ZIP is read from memory, with no file in between.
      ZipHandle* zip = ZipOpen(content.data(), static_cast<uint32_t>(content.size()), kZipKindMemory, rc);
      ASSERT_NE(zip, nullptr);
      ZipEntryInfo info;
      ASSERT_EQ(ZipGetEntry(zip, 0, info), 0u);
      EXPECT_EQ(info.name, c.input);  // never the claimed or temporary name
      // The buffer is one byte longer than the data; only the first plain.size() bytes are
      // compared.
      std::string entry(plain.size() + 1, '\0');
      EXPECT_EQ(ZipExtractEntry(zip, 0, entry.data(), static_cast<uint32_t>(entry.size()), kZipKindMemory), 0u);
      EXPECT_EQ(entry.substr(0, plain.size()), plain);
      ZipCloseReader(zip);
    } else {
      // DataBlob takes the content's size and a pointer to its bytes; the cast only removes const
      // for that field type.
      DataBlob in{static_cast<uint32_t>(content.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(content.data()))};
      HeapBlob unpacked;
      std::wstring text;
      ASSERT_EQ(GunzipBuffer(in, unpacked, text), 0u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked.Data()), unpacked.Length()), plain);
      // A gzip header is 10 fixed bytes, followed by the zero-terminated original name when one is
      // stored. Reading from offset 10 up to the NUL gives that name, which must be the input's.
      EXPECT_EQ(std::string(content.c_str() + 10), Ansi(c.input));  // the gzip header's name
    }
  }
}

// Calls EncryptFiles directly, without Recipients, so the call has no certificates. This runs for
// both zipFile 0 and 1. The run still returns 0; the failure shows only in the folders and
// records.
TEST_F(Operations, EncrFailureOfTheLibrary) {
  for (uint32_t zipFile : {0u, 1u}) {
    SCOPED_TRACE(zipFile);
    Fresh();
    Rule().zipFile = zipFile;
    Write(In(L"a.txt"), "hello");
    std::vector<std::wstring> names = {L"a.txt"};
    // No recipient at all: the library refuses to encrypt to nobody.
    ASSERT_EQ(EncryptFiles(Streamed(Call(names), 0, L"zip")), 0u);
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
    EXPECT_EQ(Read(Err(L"a.txt")), "hello");
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    // With zipFile 1 the claimed output carries ".zip", and the record says "Archive and encrypt
    // file".
    const std::wstring output = zipFile == 0 ? Out(L"a.txt.p7e") : Out(L"a.txt.zip.p7e");
    EXPECT_EQ(OpsRecords(),
              OpsLine(false, L"Rule 1. CS profile : 'cs-main' | " +
                                 std::wstring(zipFile == 0 ? L"Encrypt file " : L"Archive and encrypt file ") +
                                 In(L"a.txt") + L" (size: 5) into '" + output + L"' (size: 0)" + Wide(Counted("0", "0")) +
                                 Moved(L"a.txt")));
    ExpectLibraryFailure(realtest::kLibNoRecipients);
  }
}

// ---------------------------------------------------------------- DECR, LDEC

TEST_F(Operations, DecrOutcomesOfTheRoad) { realtest::RunRoadOutcomes(*this, Decr()); }

// Decrypts in stream mode, so each record reads "Decrypt in stream mode". The cases give these
// names: "doc.txt.sig.enc" becomes "doc.txt" with {enc, sig} but "doc.txt.sig" with {sig, enc}.
// The upper-case "P7E" is kept. An extension not on the list leaves "doc.bin" as it is.
TEST_F(Operations, DecrNames) {
  struct Case {
    std::wstring input;
    std::vector<std::wstring> extExt;
    std::wstring output;
  };
  const Case cases[] = {
      {L"doc.txt.zip.p7e", {}, L"doc.txt.zip"},  // ZipFile 0: the archive extension stays
      {L"doc.txt.sig.enc", {L"enc", L"sig"}, L"doc.txt"},
      {L"doc.txt.sig.enc", {L"sig", L"enc"}, L"doc.txt.sig"},
      {L"doc.txt.P7E", {}, L"doc.txt.P7E"},
      {L"doc.bin", {L"enc"}, L"doc.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Ansi(c.input));
    Fresh();
    MakeEnvelope(In(c.input), "plain bytes");
    // The envelope's size is measured from the file written, since the library decides it; 11 is
    // the length of "plain bytes".
    const std::string size = std::to_string(Read(In(c.input)).size());
    ASSERT_EQ(Decrypt({c.input}, 1, L"zip", c.extExt), 0u);
    ASSERT_EQ(Names(out), std::vector<std::wstring>{c.output});
    EXPECT_EQ(Read(Out(c.output)), "plain bytes");
    EXPECT_EQ(OpsRecords(), OpsLine(true, L"Rule 1. CS profile : 'cs-main' | Decrypt in stream mode file " +
                                              In(c.input) + L" (size: " + Wide(size) + L") into '" + Out(c.output) +
                                              L"' (size: 11)"));
  }
}

// An output has no permission bit that its input lacks, as `cp` makes it
// (the umask still applies): the plaintext of a 0600 envelope is 0600,
// whether the library writes it (stream mode) or the service does, and
// whether it comes out of a ZIP archive or not.
TEST_F(Operations, DecrOutputsAreNoMoreOpenThanTheirInputs) {
  struct Case {
    mode_t input;
    mode_t umask;
    mode_t output;
  };
  // Each expected mode is the input's mode less the umask bits. For example, 0666 with umask 027
  // gives 0666 & ~027 = 0640, and 0644 with umask 0 stays 0644.
  const Case cases[] = {{0600, 022, 0600}, {0640, 022, 0640}, {0666, 027, 0640}, {0644, 0, 0644}};
  for (const Case& c : cases) {
    for (uint32_t stream : {0u, 1u}) {
      for (uint32_t zipFile : {0u, 1u}) {
        // The modes print in octal; std::dec restores decimal for the stream and ZipFile numbers.
        SCOPED_TRACE(testing::Message() << std::oct << "input " << c.input << ", umask " << c.umask << std::dec
                                        << ", stream " << stream << ", ZipFile " << zipFile);
        Fresh();
        Rule().zipFile = zipFile;
        const std::wstring input = zipFile ? L"doc.txt.zip.p7e" : L"doc.txt.p7e";
        // For zipFile 1 the envelope must hold a real ZIP. The plain file is packed with
        // ZipSingleFile under the entry name "doc.txt", and the archive's bytes are enveloped.
        // Both cases must come out as "doc.txt".
        if (zipFile) {
          const std::wstring plain = platform::FolderOf(in) + L"/doc.txt";
          const std::wstring archive = platform::FolderOf(in) + L"/doc.txt.zip";
          Write(plain, "plain bytes");
          std::wstring text;
          ASSERT_EQ(ZipSingleFile(platform::PathFromWide(plain), platform::PathFromWide(archive), L"doc.txt", text), 0u);
          MakeEnvelope(In(input), Read(archive));
        } else {
          MakeEnvelope(In(input), "plain bytes");
        }
        // The mode is set after MakeEnvelope, so it is the envelope's own mode the decryption
        // sees.
        ASSERT_EQ(::chmod(platform::PathFromWide(In(input)).c_str(), c.input), 0);
        // The umask is changed only around the run and restored before any ASSERT can return
        // early. Otherwise a failed case would leave the process umask changed for later tests.
        const mode_t previous = ::umask(c.umask);
        const uint32_t result = Decrypt({input}, stream);
        ::umask(previous);
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(ErrorRecords(), "");
        ASSERT_EQ(Names(out), std::vector<std::wstring>{L"doc.txt"});
        EXPECT_EQ(Read(Out(L"doc.txt")), "plain bytes");
        struct stat st {};
        ASSERT_EQ(::stat(platform::PathFromWide(Out(L"doc.txt")).c_str(), &st), 0);
        // Masking with 07777 keeps the permission and special bits and drops the file-type bits. A
        // mismatch is printed in octal.
        EXPECT_EQ(st.st_mode & 07777, c.output) << std::oct << (st.st_mode & 07777);
      }
    }
  }
}

TEST_F(Operations, DecrFailuresOfTheWork) {
  {
    SCOPED_TRACE("not an envelope");
    Fresh();
    // Eighteen bytes that are no envelope, matching "(size: 18)" in the record below.
    Write(In(L"a.txt.p7e"), "no envelope at all");
    ASSERT_EQ(Decrypt({L"a.txt.p7e"}), 0u);
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.p7e"});
    EXPECT_EQ(OpsRecords(), OpsLine(false, L"Rule 1. CS profile : 'cs-main' | Decrypt file " + In(L"a.txt.p7e") +
                                               L" (size: 18) into '" + Out(L"a.txt") + L"' (size: 0)" +
                                               Moved(L"a.txt.p7e")));
    ExpectLibraryFailure(realtest::kLibNotEnvelope);
  }
  {
    SCOPED_TRACE("a key that is no recipient, archive mode");
    Fresh();
    // Adds a second profile "cs-other", with a context on the key store of user-gost-enc, and
    // points the rule at it. The envelope is made on the first context to user-gost only, so this
    // key is no recipient.
    contexts.push_back(CryptoProfileEntry{});
    contexts[1].name = L"cs-other";
    contexts[1].context = Open("user-gost-enc");
    Rule().zcsProfile = L"cs-other";
    Rule().csIndex = 1;
    Rule().zipFile = 1;
    MakeEnvelope(In(L"a.txt.zip.p7e"), "for user-gost only");
    const std::string size = std::to_string(Read(In(L"a.txt.zip.p7e")).size());
    ASSERT_EQ(Decrypt({L"a.txt.zip.p7e"}), 0u);
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.zip.p7e"});
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    EXPECT_EQ(OpsRecords(), OpsLine(false, L"Rule 1. CS profile : 'cs-other' | Decrypt and unarchive file " +
                                               In(L"a.txt.zip.p7e") + L" (size: " + Wide(size) + L") into '" +
                                               Out(L"a.txt") + L"' (size: 0)" + Moved(L"a.txt.zip.p7e")));
    ExpectLibraryFailure(realtest::kLibNotRecipient);
    // Drops the extra entry. Its context stays in the fixture's opened list, which TearDown
    // uninitializes.
    contexts.resize(1);
  }
  {
    // The envelope opens but holds text, not a ZIP. The error is the ZIP codec's corrupt code and
    // text with an "Unarchiving file" line, not a library stack.
    SCOPED_TRACE("decrypted content that is no ZIP archive");
    Fresh();
    Rule().zipFile = 1;
    MakeEnvelope(In(L"a.txt.zip.p7e"), "plain text, no archive");
    const std::string size = std::to_string(Read(In(L"a.txt.zip.p7e")).size());
    ASSERT_EQ(Decrypt({L"a.txt.zip.p7e"}), 0u);
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.zip.p7e"});
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    EXPECT_EQ(OpsRecords(), OpsLine(false, L"Rule 1. CS profile : 'cs-main' | Decrypt and unarchive file " +
                                               In(L"a.txt.zip.p7e") + L" (size: " + Wide(size) + L") into '" +
                                               Out(L"a.txt") + L"' (size: 0)" + Moved(L"a.txt.zip.p7e")));
    EXPECT_EQ(ErrorRecords(), ErrorLine(ZipResultCorrupt, Wide(ZipText(ZipResultCorrupt)),
                                        L"Rule 1. Unarchiving file '" + In(L"a.txt.zip.p7e") + L"' (size: " +
                                            Wide(size) + L")"));
  }
}

// ---------------------------------------------------------------- HASH

TEST_F(Operations, HashOutcomesOfTheRoad) { realtest::RunRoadOutcomes(*this, HashOp()); }

TEST_F(Operations, HashReportsByteForByte) {
  // A fixed seed makes the random data the same on every run.
  std::mt19937 random(11);
  // Sizes 0, 5, 65537 and 1000003 cover an empty file, a short one, and two that do not end on a
  // round size.
  for (size_t size : {size_t{0}, size_t{5}, size_t{65537}, size_t{1000003}}) {
    SCOPED_TRACE(size);
    Fresh();
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    Write(In(L"Data.BIN"), data);
    ASSERT_EQ(Hash({L"Data.BIN"}), 0u);
    // The data file is moved beside its report, so both are listed.
    EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"Data.BIN", L"Data.BIN.hsh"}));
    const std::string report = Read(Out(L"Data.BIN.hsh"));
    EXPECT_EQ(report, ExpectedReport(Out(L"Data.BIN.hsh"), data));
    // The report uses bare newlines, no CR.
    EXPECT_EQ(report.find('\r'), std::string::npos);
    // Seven lines: the path, then three pairs of a heading and a hex line.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 7);
    EXPECT_EQ(Read(Out(L"Data.BIN")), data);
  }
}

TEST_F(Operations, HashFailureOfTheLibrary) {
  Rule().csIndex = 4;  // no context for the rule: every library call fails with the library's code
  Write(In(L"a.txt"), "hello");
  // An older report already holds the output name and must come out unchanged.
  Write(Out(L"a.txt.hsh"), "older report");
  ASSERT_EQ(Hash({L"a.txt"}), 0u);
  EXPECT_EQ(Names(out), std::vector<std::wstring>{L"a.txt.hsh"});
  EXPECT_EQ(Read(Out(L"a.txt.hsh")), "older report");
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
  // Both sizes in this failure record are 0, although the input holds five bytes.
  EXPECT_EQ(OpsRecords(), OpsLine(false, L"Rule 1. CS profile : 'cs-main' | Calculate hash of file " + In(L"a.txt") +
                                             L" (size: 0) and write outcome into file " + Out(L"a.txt.hsh") +
                                             L" (size: 0)" + Moved(L"a.txt")));
  ExpectLibraryFailure(realtest::kLibInvalidContext);
}

// ---------------------------------------------------------------- B64E, B64D

TEST_F(Operations, B64eOutcomesOfTheRoad) { realtest::RunRoadOutcomes(*this, B64e()); }
TEST_F(Operations, B64dOutcomesOfTheRoad) { realtest::RunRoadOutcomes(*this, B64d()); }

TEST_F(Operations, Base64NamesFailuresAndRoundTrips) {
  struct Case {
    bool encode;
    std::wstring input;
    std::vector<std::wstring> extExt;
    std::wstring output;
  };
  // Encoding appends ".b64" even to a name already ending in ".b64". Decoding keeps "a.txt.B64" as
  // it is. With {sig, enc}, "a.txt.enc.sig" becomes "a.txt" but "a.txt.sig.enc" becomes
  // "a.txt.sig". "aGVsbG8=" is the Base64 of "hello".
  const Case names[] = {
      {true, L"a.b64", {}, L"a.b64.b64"},
      {false, L"a.txt.B64", {}, L"a.txt.B64"},
      {false, L"a.txt.enc.sig", {L"sig", L"enc"}, L"a.txt"},
      {false, L"a.txt.sig.enc", {L"sig", L"enc"}, L"a.txt.sig"},
  };
  for (const Case& c : names) {
    SCOPED_TRACE(Ansi(c.input));
    Fresh();
    Write(In(c.input), c.encode ? "hello" : "aGVsbG8=");
    ASSERT_EQ(c.encode ? Encode({c.input}) : Decode({c.input}, c.extExt), 0u);
    EXPECT_EQ(Names(out), std::vector<std::wstring>{c.output});
  }
  {
    SCOPED_TRACE("a symbol outside the alphabet");
    Fresh();
    // Nine bytes with '*', which lies outside the Base64 alphabet; the expected error code below
    // is compared as written.
    Write(In(L"a.txt.b64"), "aGVs*bG8=");
    ASSERT_EQ(Decode({L"a.txt.b64"}), 0u);
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.b64"});
    EXPECT_EQ(OpsRecords(), OpsLine(false, L"Rule 1. Base64 decode file " + In(L"a.txt.b64") + L" (size: 9) into file " +
                                               Out(L"a.txt") + L" (size: 0)" + Moved(L"a.txt.b64")));
    EXPECT_EQ(ErrorRecords(), ErrorLine(0xFFFFFFFE, L"Illegal Base64 symbol", L"Rule 1. "));
  }
  {
    SCOPED_TRACE("a disk that runs full");
    Fresh();
    Write(In(L"a.txt"), std::string(9000, 'x'));
    // Injects a write fault with code 112. The faults are cleared right after the run, so the
    // test's own later reads and writes go unaffected.
    platform::InjectFileFault(FileOp::Write, 1, 112);
    ASSERT_EQ(Encode({L"a.txt"}), 0u);
    platform::ClearFileFaults();
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
    EXPECT_EQ(ErrorRecords(), ErrorLine(112, L"There is not enough space on the disk", L"Rule 1. "));
  }
  std::mt19937 random(5);
  // The sizes leave remainders 0, 2, 1 and 1 when divided by three. This covers encodings with no,
  // two and one '=' of padding.
  for (size_t size : {size_t{0}, size_t{2}, size_t{30001}, size_t{300007}}) {
    SCOPED_TRACE(size);
    Fresh();
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    Write(In(L"r.bin"), data);
    ASSERT_EQ(Encode({L"r.bin"}), 0u);
    // Moves the encoded file back into the input folder, so the decode rule reads it there.
    ASSERT_EQ(platform::MoveFile(Out(L"r.bin.b64"), In(L"r.bin.b64")), 0u);
    ASSERT_EQ(Decode({L"r.bin.b64"}), 0u);
    EXPECT_EQ(Read(Out(L"r.bin")), data);
  }
}

// ---------------------------------------------------------------- ENCR then DECR

// Two rules of one profile: ENCR (or LENC) from "in" into "mid", DECR (or
// LDEC) from "mid" into "out", with the same packing.
TEST_F(Operations, EncrThenDecrThroughTwoRulesGivesBackTheBytes) {
  std::mt19937 random(3);
  // The files include an empty file, a single byte, an exact page, 1 MiB plus 3 bytes, a name with
  // spaces and capitals, and a Cyrillic name.
  const std::vector<std::pair<std::wstring, size_t>> files = {
      {L"empty.dat", 0}, {L"one.bin", 1}, {L"page.txt", 4096}, {L"Big File.BIN", (1u << 20) + 3}, {L"отчёт.txt", 777}};
  std::vector<std::string> contents;
  for (const auto& file : files) {
    std::string data(file.second, '\0');
    for (char& c : data) c = static_cast<char>(random());
    contents.push_back(data);
  }
  // 3 packings times 2 encrypt modes times 2 decrypt modes gives 12 runs.
  for (uint32_t zipFile : {0u, 1u, 2u}) {
    for (uint32_t encStream : {0u, 1u}) {
      for (uint32_t decStream : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "ZipFile " << zipFile << ", encrypt stream " << encStream
                                        << ", decrypt stream " << decStream);
        Fresh();
        // The middle folder is a sibling of "out" named with the suffix "-mid".
        const std::wstring mid = out + L"-mid";
        ASSERT_EQ(platform::CreateFolder(mid), 0u);
        // The copy is taken before rule 1 is redirected. The second rule therefore keeps "out" as
        // its output and gets "mid" as its input before it is added as rule 2.
        RuleConfig decryptRule = Rule();
        Rule().pathOut = mid;
        Rule().zipFile = zipFile;
        decryptRule.pathIn = mid;
        decryptRule.zipFile = zipFile;
        profile.rules.push_back(decryptRule);
        const std::wstring archiveExt = zipFile == 2 ? L"gz" : L"zip";

        std::vector<std::wstring> names;
        for (size_t i = 0; i < files.size(); ++i) {
          Write(In(files[i].first), contents[i]);
          names.push_back(files[i].first);
        }
        // Encryption runs on rule 1, from "in" into "mid".
        ASSERT_EQ(EncryptFiles(Recipients(Streamed(Call(names), encStream, archiveExt))), 0u);
        // gzip packs no empty file (the codec refuses it): that one goes to
        // the error folder with the codec's code and text.
        const bool gzip = zipFile == 2;
        // Only with gzip is an error expected, for the empty file; the other packings must log no
        // errors.
        const std::string expectedErrors =
            gzip ? ErrorLine(ArchiveErrPlainEmpty, L"Unarchived data file size is zero",
                             L"Rule 1. Archiving file '" + In(L"empty.dat") + L"' (size: 0)")
                 : std::string();
        std::vector<std::wstring> encrypted;
        ASSERT_EQ(FindFilesByMasks(mid, encrypted, {L"*.p7e"}), 0u);
        // On a count mismatch the error records are printed to show why.
        ASSERT_EQ(encrypted.size(), files.size() - (gzip ? 1 : 0)) << ErrorRecords();
        // The Decrypt wrapper is bypassed here, so the extension list is cleared by hand.
        settings.extExt.clear();
        // Passing 1 to Call targets the profile's second rule, as the "Rule 2." record checked
        // below shows.
        ASSERT_EQ(DecryptFiles(Streamed(Call(encrypted, 1), decStream, archiveExt)), 0u);
        EXPECT_EQ(ErrorRecords(), expectedErrors);
        // Empty "in" and "mid" folders mean both rules consumed every input.
        EXPECT_EQ(Names(in), std::vector<std::wstring>{});
        EXPECT_EQ(Names(mid), std::vector<std::wstring>{});
        EXPECT_EQ(Names(err), gzip ? std::vector<std::wstring>{L"empty.dat"} : std::vector<std::wstring>{});
        EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
        for (size_t i = 0; i < files.size(); ++i) {
          // Under gzip the empty file went to the error folder, so it has no output to compare.
          if (gzip && files[i].second == 0) continue;
          EXPECT_EQ(Read(Out(files[i].first)), contents[i]) << Ansi(files[i].first);
        }
        // The second rule's records carry its own number.
        EXPECT_NE(OpsRecords().find("Rule 2. CS profile : 'cs-main' | Decrypt"), std::string::npos);
      }
    }
  }
}

}  // namespace
