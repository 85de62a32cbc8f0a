// B64E and B64D on real folders: output names (also case and the ExtExt
// order), conflict names, the codec's failures with their descriptions and
// the stale output removed, and round trips.
#include "service/ops/base64_ops.h"

#include <gtest/gtest.h>

#include <random>

#include "ops/road_fixture.h"

namespace {

using platform::FileOp;
using roadtest::Ansi;
using roadtest::Wide;

// Fixture on the road test base: each helper runs one operation through Call on the given names,
// and the checks read the fixture's folder listings and its ops and errors records.
class Base64Ops : public roadtest::RoadTest {
 public:
  // Encode takes no ExtExt list, and the encoded name only appends the B64 extension: a.b64
  // becomes a.b64.b64 in the cases below.
  uint32_t Encode(std::vector<std::wstring> names) { return Base64EncodeFiles(Call(names)); }
  // The ExtExt list is stored in settings before every call, so each case replaces what an earlier
  // case left there. The default empty list means only the B64 extension can be stripped.
  uint32_t Decode(std::vector<std::wstring> names, std::vector<std::wstring> extExt = {}) {
    settings.extExt = extExt;
    return Base64DecodeFiles(Call(names));
  }
  // Builds the shared start of a decode record. In() supplies the full input path, while output is
  // taken as already full, so callers wrap it in Out().
  std::wstring DecodeMessage(const std::wstring& name, const std::string& inSize, const std::wstring& output,
                             const std::string& outSize) const {
    return L"Rule 1. Base64 decode file " + In(name) + L" (size: " + Wide(inSize) + L") into file " + output +
           L" (size: " + Wide(outSize) + L")";
  }
};

TEST(Base64Names, TheDecodedNameFollowsB64ExtThenTheExtExtOrder) {
  struct Case {
    std::wstring name;
    std::vector<std::wstring> extExt;
    std::wstring decoded;
  };
  // Each list entry is tried once, in list order, against the current last extension.
  // a.txt.enc.sig loses sig, then enc. a.txt.sig.enc skips sig, loses enc and stops at a.txt.sig.
  // Only one B64 extension is removed, a bare b64 name stays whole, and a.txt.xtp keeps its name
  // even with xtp listed.
  const Case cases[] = {
      {L"a.txt.b64", {}, L"a.txt"},
      {L"a.txt.B64", {}, L"a.txt.B64"},  // case-sensitive
      {L"a.b64.b64", {}, L"a.b64"},
      {L"a.txt.enc.sig", {L"sig", L"enc"}, L"a.txt"},
      {L"a.txt.sig.enc", {L"sig", L"enc"}, L"a.txt.sig"},
      {L"a.txt.b64", {L"b64", L"txt"}, L"a.txt"},  // B64Ext first: the list is not consulted
      {L"a.txt.xtp", {L"xtp"}, L"a.txt.xtp"},
      {L"b64", {}, L"b64"},
  };
  // Streaming the name makes a failed expectation show which case broke.
  for (const Case& c : cases) EXPECT_EQ(Base64DecodedName(c.name, L"b64", c.extExt), c.decoded) << Ansi(c.name);
}

TEST_F(Base64Ops, OutputNamesOnRealFolders) {
  struct Case {
    bool encode;
    std::wstring input;
    std::vector<std::wstring> extExt;
    std::wstring output;
  };
  const Case cases[] = {
      {true, L"a.txt", {}, L"a.txt.b64"},
      {true, L"a.b64", {}, L"a.b64.b64"},
      {true, L"A.TXT", {}, L"A.TXT.b64"},
      {false, L"a.txt.b64", {}, L"a.txt"},
      {false, L"a.txt.B64", {}, L"a.txt.B64"},
      {false, L"a.txt.enc.sig", {L"sig", L"enc"}, L"a.txt"},
      {false, L"a.txt.sig.enc", {L"sig", L"enc"}, L"a.txt.sig"},
      // A name the ANSI page (1251) lacks is still the file system's own name.
      {true, L"\u4e2d.txt", {}, L"\u4e2d.txt.b64"},
      {false, L"\u4e2d.txt.b64", {}, L"\u4e2d.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::PathFromWide(c.input));
    // NewCase resets folders and records, so every case starts from empty folders and empty logs.
    NewCase();
    // Decode cases are fed the encoded form of the same five bytes, so both directions compare
    // against hello, and the record sizes are 5 and 8.
    Write(In(c.input), c.encode ? "hello" : "aGVsbG8=");
    EXPECT_EQ(c.encode ? Encode({c.input}) : Decode({c.input}, c.extExt), 0u);
    EXPECT_EQ(Names(out), std::vector<std::wstring>{c.output});
    EXPECT_EQ(Read(Out(c.output)), c.encode ? "aGVsbG8=" : "hello");
    // A successful file is consumed, so the input folder ends empty.
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(ErrorRecords(), "");
    EXPECT_EQ(OpsRecords(), OpsLine(true, (c.encode ? L"Rule 1. Base64 encode file " : L"Rule 1. Base64 decode file ") +
                                              In(c.input) + (c.encode ? L" (size: 5) into file " : L" (size: 8) into file ") +
                                              Out(c.output) + (c.encode ? L" (size: 8)" : L" (size: 5)")));
  }
}

TEST_F(Base64Ops, DecodingConflictsAreNamedFromTheDecodedName) {
  // With renaming on, an existing output gets a conflict name built from the decoded name a.txt
  // rather than from the input name. The older file is left untouched.
  profile.renameConfFiles = 1;
  // The scripted random value makes the conflict suffix repeatable, so the exact name can be
  // asserted.
  platform::UseScriptedRandom({5489});
  Write(In(L"a.txt.b64"), "aGVsbG8=");
  Write(Out(L"a.txt"), "older");
  EXPECT_EQ(Decode({L"a.txt.b64"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a~d091bb5c.txt"}));
  EXPECT_EQ(Read(Out(L"a~d091bb5c.txt")), "hello");
  EXPECT_EQ(Read(Out(L"a.txt")), "older");

  // After NewCase, renaming is back at its default. The same clash now sends the input to the
  // error folder with error 80, and the older output stays.
  NewCase();
  Write(In(L"a.txt.b64"), "aGVsbG8=");
  Write(Out(L"a.txt"), "older");
  EXPECT_EQ(Decode({L"a.txt.b64"}), 0u);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.b64"});
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"a.txt")));
}

TEST_F(Base64Ops, CodecFailuresMoveTheInputAndLeaveNoOutput) {
  struct Case {
    const char* name;
    std::string content;
    uint32_t code;
    std::wstring description;
  };
  // Every row has its own code, while the description is one of only two texts. The code is what
  // tells the failures apart.
  const Case cases[] = {
      {"a symbol outside the alphabet", "aGVs bG8=", 0xFFFFFFFE, L"Illegal Base64 symbol"},
      {"a run of control bytes", "aGVs\r\n\r\nbG8=", 0xFFFFFFFD, L"Illegal Base64 format"},
      {"a dash line that is no header", "-----BEGAN X-----\naGVsbG8=\n", 0xFFFFFFFC, L"Illegal Base64 format"},
      {"text after the footer",
       "-----BEGIN X-----\naGVsbG8=\n-----END X-----\ntrailing", 0xFFFFFFFB, L"Illegal Base64 format"},
      {"three pads", "aGVsbG8===", 0xFFFFFFFA, L"Illegal Base64 format"},
      {"data after a pad", "aGVsbG8=QQ", 0xFFFFFFF9, L"Illegal Base64 format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    Write(In(L"bad.txt.b64"), c.content);
    // The pass still returns 0: a bad file is settled on its own and does not fail the call.
    EXPECT_EQ(Decode({L"bad.txt.b64"}), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    // Whatever the codec wrote before failing is removed, so the output folder stays empty.
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"bad.txt.b64"});
    EXPECT_EQ(Read(Err(L"bad.txt.b64")), c.content);
    const std::string size = std::to_string(c.content.size());
    // The record gives the output size as 0 and the input size as the number of bytes written.
    EXPECT_EQ(OpsRecords(), OpsLine(false, DecodeMessage(L"bad.txt.b64", size, Out(L"bad.txt"), "0") +
                                               L". File moved to error directory with name " + Err(L"bad.txt.b64")));
    EXPECT_EQ(ErrorRecords(), ErrorLine(c.code, c.description, L"Rule 1. "));
  }
}

TEST_F(Base64Ops, AWriteThatFailsKeepsTheSystemDescription) {
  Write(In(L"a.txt"), std::string(100000, 'x'));
  // The 100000-byte input makes the codec write. The errors record must carry the system's text
  // for 112 rather than a codec description.
  platform::InjectFileFault(FileOp::Write, 1, 112);  // the codec's first write: half of it lands
  EXPECT_EQ(Encode({L"a.txt"}), 0u);
  // Faults are cleared before the checks, so the fixture's own reads of folders and logs run
  // without them.
  platform::ClearFileFaults();
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(ErrorRecords(), ErrorLine(112, L"There is not enough space on the disk", L"Rule 1. "));
}

TEST_F(Base64Ops, EncodeThenDecodeGivesBackTheBytes) {
  // A fixed seed gives the same data on every run.
  std::mt19937 random(7);
  // The sizes cover every remainder modulo 3: 0 and 57 leave 0, 1 and 30001 leave 1, and 200003
  // leaves 2. Every padding length is therefore encoded and decoded.
  for (size_t size : {size_t{0}, size_t{1}, size_t{57}, size_t{30001}, size_t{200003}}) {
    SCOPED_TRACE(size);
    NewCase();
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    Write(In(L"data.bin"), data);
    ASSERT_EQ(Encode({L"data.bin"}), 0u);
    // The encoded file comes back as the next rule's input.
    ASSERT_EQ(platform::MoveFile(Out(L"data.bin.b64"), In(L"data.bin.b64")), 0u);
    ASSERT_EQ(Decode({L"data.bin.b64"}), 0u);
    // The decoded file must equal the original bytes exactly, including zero bytes.
    EXPECT_EQ(Read(Out(L"data.bin")), data);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(ErrorRecords(), "");
  }
}

}  // namespace
