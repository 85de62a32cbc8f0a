// Base64 file codec: the encoder's lines and padding across chunks, agreement
// with coreutils' base64, round trips through the decoder's chunk cuts, the
// armour lines, and the decoder's format errors.
#include "service/ops/base64_codec.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32_error.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Base64Codec : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "base64_codec_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    platform::ClearFileFaults();
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes `content` to "in" and converts it into "out"; the result and the output.
  int32_t Convert(const std::string& content, bool encode, std::string& output) {
    WriteText(Path("in"), content);
    int32_t result = Base64ConvertFile(Path("in"), Path("out"), encode);
    output = ReadText(Path("out"));
    return result;
  }

  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

std::string RandomText(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// coreutils' base64 with 76-character lines, run without a shell.
std::string CoreutilsBase64(const std::string& input, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char* argv[] = {"base64", "-w", "76", input.c_str(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "base64", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(output, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Base64Codec, EncodesInLinesOf76AcrossChunks) {
  struct Case {
    size_t size;
    size_t fullLines;    // lines of 76 characters with their line feed
    size_t lastLine;     // characters of a last line without a line feed
    const char* tail;    // the output's last characters
  };
  const Case cases[] = {
      {0, 0, 0, ""},
      {1, 0, 4, "=="},
      {2, 0, 4, "="},
      {3, 0, 4, ""},
      {56, 1, 0, "=\n"},
      {57, 1, 0, "\n"},
      {58, 1, 4, "=="},
      {30000, 526, 24, ""},
      // The first chunk's 40000 characters end 24 into line 527; the last
      // byte's group continues that line.
      {30001, 526, 28, "=="},
      {30002, 526, 28, "="},
      {60000, 1052, 48, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string source = RandomText(c.size, static_cast<uint32_t>(c.size));
    std::string out;
    ASSERT_EQ(Convert(source, true, out), 0);
    EXPECT_EQ(out.size(), c.fullLines * 77 + c.lastLine);
    for (size_t line = 0; line < c.fullLines; ++line) EXPECT_EQ(out[line * 77 + 76], '\n') << line;
    EXPECT_EQ(out.find('\r'), std::string::npos);
    std::string tail = c.tail;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    if (!tail.empty() && tail.back() != '\n') {
      EXPECT_NE(out[out.size() - tail.size() - 1], '=');
    }

    // coreutils ends every output with a line feed; otherwise the forms agree.
    std::string reference = CoreutilsBase64(Path("in"), Path("reference"));
    if (!out.empty() && out.back() != '\n') out += '\n';
    EXPECT_EQ(out, reference);

    // And back.
    WriteText(Path("encoded"), out);
    ASSERT_EQ(Base64ConvertFile(Path("encoded"), Path("decoded"), false), 0);
    EXPECT_EQ(ReadText(Path("decoded")), source);
  }
}

TEST_F(Base64Codec, KnownValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"\xFF\xFE\xFD", "//79"}, {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [plain, encoded] : cases) {
    std::string out;
    ASSERT_EQ(Convert(plain, true, out), 0);
    EXPECT_EQ(out, encoded);
    ASSERT_EQ(Convert(encoded, false, out), 0);
    EXPECT_EQ(out, plain);
  }
}

// Re-wraps Base64 text into lines of `width` characters ended by `eol`.
std::string Wrap(const std::string& encoded, size_t width, const std::string& eol) {
  std::string flat;
  for (char c : encoded)
    if (c != '\n') flat += c;
  std::string out;
  for (size_t i = 0; i < flat.size(); i += width) out += flat.substr(i, width) + eol;
  return out;
}

TEST_F(Base64Codec, RoundTripsThroughChunkCutsWithAnyLineEnds) {
  struct Case {
    size_t size;
    size_t width;
    const char* eol;
    const char* header;
    const char* footer;
  };
  const Case cases[] = {
      {30001, 76, "\n", "", ""},
      {45000, 76, "\r\n", "", ""},
      {100003, 76, "\r\n", "", ""},
      {100003, 64, "\n", "", ""},
      {77777, 63, "\r\n", "", ""},      // groups split across lines
      {65536, 1, "\r\n", "", ""},       // a line break after every character
      {99999, 76, "\r\n", "-----BEGIN PKCS7-----\r\n", "-----END PKCS7-----\r\n"},
      {99998, 64, "\n", "-----BEGIN SIGNED DATA 2-----\n", "-----END SIGNED DATA 2-----\n\n"},
      {50000, 76, "\n", "-----BEGIN X-----\n", "-----END X-----"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.width << " " << c.header);
    std::string source = RandomText(c.size, static_cast<uint32_t>(c.size + c.width));
    std::string encoded;
    ASSERT_EQ(Convert(source, true, encoded), 0);
    std::string armoured = c.header + Wrap(encoded, c.width, c.eol) + c.footer;
    std::string out;
    ASSERT_EQ(Convert(armoured, false, out), 0);
    EXPECT_TRUE(out == source);
  }
}

TEST_F(Base64Codec, DecoderFormatTable) {
  const std::string header = "-----BEGIN DATA-----\n";
  const std::string footer = "-----END DATA-----\n";
  struct Case {
    std::string input;
    int32_t result;
    std::string output;  // what the target holds afterwards
  };
  const Case cases[] = {
      // Accepted forms.
      {"", 0, ""},
      {"QUJD\n\n\nQUJD", 0, "ABCABC"},       // three control bytes in a row
      {"QU\r\nJD\r\n", 0, "ABC"},
      {"QUJ", 0, "AB"},                       // no padding: the complete bytes
      {"QQ", 0, "A"},
      {"Q", 0, ""},
      {"QQ=", 0, "A"},                        // one '=' wherever it stands
      {"QUJD=", 0, "ABC"},
      {"QQ==\n", 0, "A"},
      {header + "QUJD\n" + footer, 0, "ABC"},
      {header, 0, ""},                        // a header alone
      {"-----BEGIN-----QUJD", 0, "ABC"},
      {"QUJD\n" + footer, 0, "ABC"},          // a footer without a header
      {"QUJD-QUJD", 0, "ABCABC"},             // a lone dash starts a new group
      {header + "QUJD-QUJD\n" + footer, 0, "ABCABC"},  // ... and the next dash is the footer
      {header + "QUJD\n" + footer + " \t\r\n", 0, "ABC"},
      // -2: a byte that is not Base64.
      {"QUJD QUJD", Base64ErrBadSymbol, ""},  // the failing chunk is not written
      {"QUJ\xC0", Base64ErrBadSymbol, ""},
      {"QU*D", Base64ErrBadSymbol, ""},
      {header + footer, Base64ErrBadSymbol, ""},  // the footer's dash read as data
      // -3: more than three control bytes in a row.
      {"QUJD\n\n\n\nQUJD", Base64ErrControlRun, ""},
      {"QUJD\r\n\r\nQUJD", Base64ErrControlRun, ""},
      {"\t\t\t\t", Base64ErrControlRun, ""},
      // -4: armour lines that do not read BEGIN and END.
      {"-----begin DATA-----\nQUJD", Base64ErrArmour, ""},
      {"-----BEGI", Base64ErrArmour, ""},
      {"--- BEGIX ---\nQUJD", Base64ErrArmour, ""},
      {header + "QUJD\n-----end DATA-----\n", Base64ErrArmour, "ABC"},
      {header + "QUJD\n-----FINISH-----\n", Base64ErrArmour, "ABC"},
      // -5: text after the END line in the same chunk.
      {header + "QUJD\n" + footer + "trailer", Base64ErrAfterFooter, "ABC"},
      {header + "QUJD\n-----END DATA-----x", Base64ErrAfterFooter, "ABC"},
      // -6: more than two '='.
      {"QQ===", Base64ErrPadding, ""},
      {"Q=\n=\n=", Base64ErrPadding, ""},
      // -7: data after a '='.
      {"QQ==QUJD", Base64ErrDataAfterPadding, ""},
      {"QUI=D", Base64ErrDataAfterPadding, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    EXPECT_EQ(Convert(c.input, false, out), c.result);
    EXPECT_EQ(out, c.output);
  }
}

TEST_F(Base64Codec, ArmourHelpers) {
  struct Case {
    std::string text;
    int32_t header;
    int32_t footer;
  };
  const Case cases[] = {
      {"-----BEGIN X-----\nAB", 18, Base64ErrArmour},
      {"- BEGIN\r\n", 9, Base64ErrArmour},
      {"BEGIN", Base64ErrArmour, Base64ErrArmour},  // no dash first: nothing to skip, yet BEGIN is read
      {"-----END X-----\n", Base64ErrArmour, 0},
      {"-----END X-----\nA", Base64ErrArmour, Base64ErrAfterFooter},
      {"-----END", Base64ErrArmour, 0},
      {"-----EN", Base64ErrArmour, Base64ErrArmour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
    int32_t length = static_cast<int32_t>(c.text.size());
    if (c.text[0] == '-') {
      EXPECT_EQ(SkipBase64Header(bytes, length), c.header);
    }
    EXPECT_EQ(CheckBase64Footer(bytes, length), c.footer);
  }
  EXPECT_EQ(SkipBase64Header(reinterpret_cast<const uint8_t*>("BEGIN"), 5), 5);
}

TEST_F(Base64Codec, WhatLiesBeyondTheFootersChunkIsNeverRead) {
  std::string source = RandomText(20000, 12);
  std::string encoded;
  ASSERT_EQ(Convert(source, true, encoded), 0);
  // The first dash of the footer ends a chunk; the next chunk starts after
  // it and holds 30000 bytes: the text after them is not read.
  std::string body = "-----BEGIN A-----\n" + encoded + "\n-----END A-----\n";
  std::string padding(30000, '\n');
  for (size_t i = 0; i < padding.size(); i += 3) padding[i] = ' ';  // never 4 control bytes in a row
  std::string out;
  EXPECT_EQ(Convert(body + padding + "text beyond", false, out), 0);
  EXPECT_TRUE(out == source);
  // Within the chunk, it is.
  EXPECT_EQ(Convert(body + "text within", false, out), Base64ErrAfterFooter);
}

TEST_F(Base64Codec, FailureInALaterChunkKeepsWhatWasWritten) {
  std::string source = RandomText(45000, 13);
  std::string encoded;
  ASSERT_EQ(Convert(source, true, encoded), 0);
  std::string out;
  EXPECT_EQ(Convert(encoded + " ", false, out), Base64ErrBadSymbol);
  EXPECT_GT(out.size(), 20000u);
  EXPECT_EQ(out, source.substr(0, out.size()));
}

TEST_F(Base64Codec, FileErrorsAreSystemCodes) {
  EXPECT_EQ(Base64ConvertFile(Path("missing"), Path("out"), true),
            static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
  WriteText(Path("in"), "QUJD");
  EXPECT_EQ(Base64ConvertFile(Path("in"), Path("no/such/out"), false),
            static_cast<int32_t>(platform::ERROR_PATH_NOT_FOUND));

  WriteText(Path("big"), RandomText(100000, 14));
  platform::InjectFileFault(platform::FileOp::Write, 2, platform::ERROR_DISK_FULL);
  EXPECT_EQ(Base64ConvertFile(Path("big"), Path("out"), true), static_cast<int32_t>(platform::ERROR_DISK_FULL));
  platform::InjectFileFault(platform::FileOp::Read, 2, platform::ERROR_READ_FAULT);
  EXPECT_EQ(Base64ConvertFile(Path("big"), Path("out"), true), static_cast<int32_t>(platform::ERROR_READ_FAULT));
  platform::ClearFileFaults();
}

}  // namespace
