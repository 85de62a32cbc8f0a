// Archives of 65 535 entries or more: minizip's own end record stops its
// count there, so readers see fewer entries than were written until the ZIP64
// end record and its locator are added (AddZip64EndRecord); an archive of
// fewer entries is left as it is.
#include "service/engine/zip_layout.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "platform/text.h"
#include "service/engine/archive_codec.h"

namespace {

namespace fs = std::filesystem;

class Zip64End : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zip_io_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An archive of `entries` one-byte entries, written by minizip.
  std::string Make(uint64_t entries) {
    const std::string path = (dir_ / ("a" + std::to_string(entries) + ".zip")).string();
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(zip, nullptr);
    for (uint64_t i = 0; i < entries; ++i) {
      const std::string name = std::to_string(i);
      zip_fileinfo info{};
      EXPECT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0), ZIP_OK);
      EXPECT_EQ(zipWriteInFileInZip(zip, "x", 1), ZIP_OK);
      EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    return path;
  }

  // The entries a reader finds: the count it is told, and those it walks to.
  static std::pair<uint64_t, uint64_t> Seen(const std::string& path) {
    unzFile zip = unzOpen64(path.c_str());
    EXPECT_NE(zip, nullptr);
    unz_global_info64 info{};
    EXPECT_EQ(unzGetGlobalInfo64(zip, &info), UNZ_OK);
    uint64_t walked = 0;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) ++walked;
    unzClose(zip);
    return {info.number_entry, walked};
  }

  static uint32_t Layout(const std::string& path) {
    platform::FileHandle file;
    EXPECT_EQ(platform::OpenFile(platform::WideFromPath(path), platform::kAccessRead, platform::kShareRead,
                                 platform::Disposition::OpenExisting, file),
              0u);
    const uint32_t rc = CheckZipLayout(file);
    platform::CloseFile(file);
    return rc;
  }

  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

TEST_F(Zip64End, AnArchiveOfMoreThan65535EntriesIsReadWhole) {
  const uint64_t entries = 65536 + 7;
  const std::string path = Make(entries);
  // As minizip leaves it: the count a reader is told stops (UNPK takes that
  // many entries), and the layout check refuses the archive rather than let
  // the entries past the count go unseen.
  EXPECT_EQ(Seen(path).first, uint64_t{65535});
  EXPECT_EQ(Layout(path), ArchiveErrArchivedOpen);

  ASSERT_EQ(AddZip64EndRecord(platform::WideFromPath(path), entries), 0u);
  EXPECT_EQ(Seen(path), std::make_pair(entries, entries));
  EXPECT_EQ(Layout(path), 0u);
  // Once there, the records are not added twice.
  const std::string once = Bytes(path);
  ASSERT_EQ(AddZip64EndRecord(platform::WideFromPath(path), entries), 0u);
  EXPECT_EQ(Bytes(path), once);
}

TEST_F(Zip64End, AnArchiveOfFewerEntriesIsLeftAsItIs) {
  const std::string path = Make(3);
  const std::string before = Bytes(path);
  ASSERT_EQ(AddZip64EndRecord(platform::WideFromPath(path), 3), 0u);
  EXPECT_EQ(Bytes(path), before);
  EXPECT_EQ(Seen(path), std::make_pair(uint64_t{3}, uint64_t{3}));
  EXPECT_EQ(Layout(path), 0u);
}

}  // namespace
