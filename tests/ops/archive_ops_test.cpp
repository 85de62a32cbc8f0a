// ARCH and UNAR on real folders: output names per archive extension and
// format, round trips, conflicts, codec failures with their descriptions,
// and names the ANSI code page cannot hold.
#include "service/ops/archive_ops.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include "common/result_codes.h"
#include "ops/road_fixture.h"
#include "service/engine/archive_codec.h"

namespace {

using roadtest::Ansi;
using roadtest::Wide;
using Names_ = std::vector<std::wstring>;

// Each helper builds the fixture's OperationCall for the given names, sets the archive extension
// and runs the operation, returning its code. The tests expect 0 even when a file fails, because
// failures show only in the records and the error folder.
class ArchiveOps : public roadtest::RoadTest {
 public:
  uint32_t Archive(std::vector<std::wstring> names, const std::wstring& ext) {
    OperationCall call = Call(names);
    call.archiveExt = ext;
    return ArchiveFiles(call);
  }
  uint32_t Unarchive(std::vector<std::wstring> names, const std::wstring& ext) {
    OperationCall call = Call(names);
    call.archiveExt = ext;
    return UnarchiveFiles(call);
  }
  // Builds the operations record expected for rule 1. For example, archiving report.txt with its
  // 5018 bytes reads "Rule 1. Archive file '<in path>' (size: 5018) into file '<out path>' (size:
  // N)", where N is the archive's size on disk.
  std::wstring Message(bool archive, const std::wstring& name, const std::string& inSize, const std::wstring& output,
                       const std::string& outSize) const {
    return std::wstring(archive ? L"Rule 1. Archive file '" : L"Rule 1. Unarchive file '") + In(name) + L"' (size: " +
           Wide(inSize) + L") into file '" + output + L"' (size: " + Wide(outSize) + L")";
  }
  // Moves the archives of out back into in, for the way back.
  void OutToIn() {
    // The operations read from the in folder, so archives must be moved there before Unarchive
    // runs. A failed move fails the test here.
    for (const std::wstring& name : Names(out)) ASSERT_EQ(platform::MoveFile(Out(name), In(name)), 0u);
  }
};

// The extension comes off only when the name ends in a dot followed by exactly that text, in the
// same case. So "REPORT.ZIP" stays whole, an empty extension changes nothing, a bare "zip" has no
// dot, and "gz" is not the last part of "a.gz.zip".
TEST(UnarchivedNames, TheArchiveExtensionIsTakenOffExactly) {
  EXPECT_EQ(UnarchivedName(L"report.txt.zip", L"zip"), L"report.txt");
  EXPECT_EQ(UnarchivedName(L"REPORT.ZIP", L"zip"), L"REPORT.ZIP");
  EXPECT_EQ(UnarchivedName(L"report.txt.zip", L""), L"report.txt.zip");
  EXPECT_EQ(UnarchivedName(L"zip", L"zip"), L"zip");
  EXPECT_EQ(UnarchivedName(L"a.gz.zip", L"gz"), L"a.gz.zip");
}

// zipFile chooses the format: 0 and 1 give ZIP and 2 gives gzip. The first bytes of the archive
// are checked against the format's signature. With an empty extension, the archive keeps the
// input's own name.
TEST_F(ArchiveOps, RoundTripsPerFormatAndExtension) {
  struct Case {
    const char* what;
    uint32_t zipFile;
    std::wstring ext;
    std::wstring archiveName;
    std::string magic;
  };
  const Case cases[] = {
      {"ZipFile 0 is ZIP", 0, L"zip", L"report.txt.zip", "PK\x03\x04"},
      {"ZipFile 1 is ZIP", 1, L"zip", L"report.txt.zip", "PK\x03\x04"},
      {"ZipFile 2 is gzip", 2, L"gz", L"report.txt.gz", "\x1f\x8b"},
      {"no extension: the input's own name", 1, L"", L"report.txt", "PK\x03\x04"},
  };
  // 18 bytes of text plus 5000 filler bytes make 5018, the size the record must state.
  const std::string content = "quarterly report\r\n" + std::string(5000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewCase();
    Rule().zipFile = c.zipFile;
    Write(In(L"report.txt"), content);
    EXPECT_EQ(Archive({L"report.txt"}, c.ext), 0u);
    // On success the input is gone from in, and only the archive is left in out.
    EXPECT_EQ(Names(in), Names_{});
    ASSERT_EQ(Names(out), Names_{c.archiveName});
    const std::string archived = Read(Out(c.archiveName));
    EXPECT_EQ(archived.substr(0, c.magic.size()), c.magic);
    EXPECT_EQ(OpsRecords(), OpsLine(true, Message(true, L"report.txt", std::to_string(content.size()),
                                                  Out(c.archiveName), std::to_string(archived.size()))));

    // The way back unarchives the same file with the same extension. It must restore the exact
    // bytes and write no error record.
    OutToIn();
    EXPECT_EQ(Unarchive({c.archiveName}, c.ext), 0u);
    EXPECT_EQ(Names(in), Names_{});
    ASSERT_EQ(Names(out), Names_{L"report.txt"});
    EXPECT_EQ(Read(Out(L"report.txt")), content);
    EXPECT_EQ(ErrorRecords(), "");
  }
}

// A name archived with no extension keeps its name. Moved in as REPORT.ZIP and unarchived with
// "zip", it keeps the upper-case extension, because the match is case-sensitive.
TEST_F(ArchiveOps, AnUpperCaseExtensionIsNotTakenOff) {
  Write(In(L"REPORT"), "data");
  EXPECT_EQ(Archive({L"REPORT"}, L""), 0u);
  ASSERT_EQ(platform::MoveFile(Out(L"REPORT"), In(L"REPORT.ZIP")), 0u);
  EXPECT_EQ(Unarchive({L"REPORT.ZIP"}, L"zip"), 0u);
  EXPECT_EQ(Names(out), Names_{L"REPORT.ZIP"});
  EXPECT_EQ(Read(Out(L"REPORT.ZIP")), "data");
}

// A codec failure still returns 0. The input moves unchanged to err and out stays empty. The
// operations record shows the intended output name with size "0" and the moved path, and the error
// record carries the codec's code and text.
TEST_F(ArchiveOps, CodecFailuresMoveTheInputWithTheCodecsText) {
  struct Case {
    const char* what;
    bool archive;
    uint32_t zipFile;
    std::wstring input;
    std::string content;
    uint32_t code;
    std::wstring description;
    std::wstring output;
  };
  const Case cases[] = {
      {"an empty input is not archived", true, 1, L"e.txt", "", ArchiveErrPlainEmpty,
       L"Unarchived data file size is zero", L"e.txt.zip"},
      {"an empty archive", false, 1, L"e.txt.zip", "", ArchiveErrArchivedEmpty, L"Archived data file size is zero",
       L"e.txt"},
      {"no ZIP at all", false, 1, L"n.txt.zip", "not a zip archive", ArchiveErrArchivedOpen,
       L"Archived data file opening failure", L"n.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewCase();
    Rule().zipFile = c.zipFile;
    Write(In(c.input), c.content);
    EXPECT_EQ(c.archive ? Archive({c.input}, L"zip") : Unarchive({c.input}, L"zip"), 0u);
    EXPECT_EQ(Names(in), Names_{});
    EXPECT_EQ(Names(out), Names_{});
    EXPECT_EQ(Names(err), Names_{c.input});
    EXPECT_EQ(Read(Err(c.input)), c.content);
    // Out(c.output) names the file the operation would have made, though none exists.
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(c.archive, c.input, std::to_string(c.content.size()), Out(c.output),
                                                   "0") +
                                               L". File moved to error directory with name " + Err(c.input)));
    EXPECT_EQ(ErrorRecords(), ErrorLine(c.code, c.description, L"Rule 1. "));
  }
}

// minizip writes a real archive with two entries. Since only single-entry ZIPs are unarchived, the
// file goes to err with ResultZipNotSingleFile.
TEST_F(ArchiveOps, AZipOfTwoEntriesIsRefused) {
  zipFile zf = zipOpen64(Ansi(In(L"two.zip")).c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const char* name : {"a.txt", "b.txt"}) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, "data", 4), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
  EXPECT_EQ(Unarchive({L"two.zip"}, L"zip"), 0u);
  EXPECT_EQ(Names(err), Names_{L"two.zip"});
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(ResultZipNotSingleFile, L"Only zipfiles with one archived file are supported", L"Rule 1. "));
}

// Unarchiving with format 2, input without the gzip signature is copied through unchanged and
// counts as success.
TEST_F(ArchiveOps, GunzipPassesOtherDataThrough) {
  Rule().zipFile = 2;
  Write(In(L"plain.txt.gz"), "not gzip data");
  EXPECT_EQ(Unarchive({L"plain.txt.gz"}, L"gz"), 0u);
  EXPECT_EQ(Read(Out(L"plain.txt")), "not gzip data");
  EXPECT_EQ(ErrorRecords(), "");
}

// When the output already exists and renaming is off, the input goes to err with code 80, and the
// existing archive is left untouched.
TEST_F(ArchiveOps, ConflictsAndClaimedNames) {
  Write(In(L"report.txt"), "new");
  Write(Out(L"report.txt.zip"), "older");
  EXPECT_EQ(Archive({L"report.txt"}, L"zip"), 0u);
  EXPECT_EQ(Names(err), Names_{L"report.txt"});
  EXPECT_EQ(Read(Out(L"report.txt.zip")), "older");
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"report.txt.zip")));

  NewCase();
  // With renameConfFiles set, the new archive gets a suffix before its extensions. The scripted
  // random value fixes that suffix, so the name can be compared exactly.
  profile.renameConfFiles = 1;
  platform::UseScriptedRandom({5489});
  Write(In(L"report.txt"), "new");
  Write(Out(L"report.txt.zip"), "older");
  EXPECT_EQ(Archive({L"report.txt"}, L"zip"), 0u);
  EXPECT_EQ(Names(out), (Names_{L"report.txt.zip", L"report~d091bb5c.txt.zip"}));
  EXPECT_EQ(ErrorRecords(), "");

  NewCase();
  // Files with the xtp extension are skipped by both operations and stay in in. Each run writes
  // one skip record, so two runs give two.
  Write(In(L"a.txt.xtp"), "half");
  EXPECT_EQ(Archive({L"a.txt.xtp"}, L"zip"), 0u);
  EXPECT_EQ(Unarchive({L"a.txt.xtp"}, L"zip"), 0u);
  EXPECT_EQ(Names(in), Names_{L"a.txt.xtp"});
  const std::string skip =
      ErrorLine(ResultTempFileSkipped, L"File '" + In(L"a.txt.xtp") + L"' with temporate extension xtp was skipped", L"");
  EXPECT_EQ(ErrorRecords(), skip + skip);
}

TEST_F(ArchiveOps, NamesOutsideTheAnsiCodePageAreNeitherLostNorConfused) {
  // Under code page 1251 these names would reach the codec as "??.txt...".
  const std::wstring name = L"\u62a5\u544a.txt";
  Write(In(name), "content");
  // The decoys carry the names a lossy conversion would produce. If the operation used them, the
  // decoy in out would be overwritten or the xtp file in in would be taken.
  Write(Out(L"??.txt.zip"), "decoy");
  Write(In(L"??.txt.xtp"), "other");
  EXPECT_EQ(Archive({name}, L"zip"), 0u);
  EXPECT_EQ(Names(in), Names_{L"??.txt.xtp"});
  EXPECT_EQ(Read(Out(L"??.txt.zip")), "decoy");
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(TempFiles(), Names_{});

  // The archive was written under the wide name plus ".zip", so the way back starts from that
  // name.
  ASSERT_EQ(platform::MoveFile(Out(name + L".zip"), In(name + L".zip")), 0u);
  EXPECT_EQ(Unarchive({name + L".zip"}, L"zip"), 0u);
  EXPECT_EQ(Read(Out(name)), "content");
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(TempFiles(), Names_{});
}

}  // namespace
