// DELS against the fake crypto library (whose DetachSignFile writes the
// content as a copy of the signed file and an empty signatures file): output
// names, the library's arguments, the temporary signatures file gone on every
// path, and the failure records.
#include "service/ops/detach.h"

#include <gtest/gtest.h>

#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"

namespace {

using platform::FileOp;
using roadtest::Wide;

// Library failure code; Fresh() gives it the not-signed text.
constexpr uint32_t kLibraryFailure = 0xE0700021;
const std::vector<std::wstring> kNone;

class DetachOps : public roadtest::CryptoRoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    Fresh();
  }
  void Fresh() {
    FreshContext();
    ostl_fake::SetErrorText(kLibraryFailure, "Not a signed file.");
  }
  uint32_t Dels(std::vector<std::wstring> names) {
    return DeleteSignatures(Call(names));
  }
  // Expected operations text; sizes are passed as text, e.g. "6" for the bytes of "signed".
  std::wstring Message(const std::wstring& input, const std::string& inSize, const std::wstring& output,
                       const std::string& outSize) const {
    return L"Rule 1. CS profile : 'cs-main' | Delete signatures from file " + In(input) + L" (size: " + Wide(inSize) +
           L") and write outcome into file " + Out(output) + L" (size: " + Wide(outSize) + L")";
  }
};

TEST_F(DetachOps, OutputNamesAndTheLibrarysArguments) {
  // Only a lowercase .p7s ending is stripped; .P7S, a name without .p7s and the bare name p7s all
  // stay as they are.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"doc.pdf.p7s", L"doc.pdf"}, {L"doc.pdf.P7S", L"doc.pdf.P7S"}, {L"doc.pdf", L"doc.pdf"}, {L"p7s", L"p7s"}};
  for (const auto& [input, output] : cases) {
    SCOPED_TRACE(roadtest::Ansi(input));
    Fresh();
    Write(In(input), "signed");
    ASSERT_EQ(Dels({input}), 0u);
    EXPECT_EQ(Names(in), kNone);
    EXPECT_EQ(Names(out), std::vector<std::wstring>{output});
    EXPECT_EQ(TempFiles(), kNone);
    // The output size equals the input's 6 bytes, because the fake writes the content as a copy.
    EXPECT_EQ(OpsRecords(), OpsLine(true, Message(input, "6", output, "6")));
    EXPECT_EQ(ErrorRecords(), "");
    const auto calls = ostl_fake::CallsOf("OSTL_DetachSignFile");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].context, contexts[0].context);
    // The library reads the input under its .xtp name.
    EXPECT_EQ(calls[0].args[0], platform::PathFromWide(In(input) + L".xtp"));
    // The library writes a staged name in the output folder, settled once whole.
    EXPECT_EQ(calls[0].args[1].rfind(platform::PathFromWide(Out(L".~brv-")), 0), 0u) << calls[0].args[1];
    // The signatures file goes to the temporary folder with prefix ~xx, and TempFiles shows it
    // removed afterwards.
    EXPECT_EQ(calls[0].args[2].rfind(platform::PathFromWide(TempFolder() + L"~xx"), 0), 0u) << calls[0].args[2];
  }
}

TEST_F(DetachOps, ConflictNamesAreMadeFromTheStrippedName) {
  profile.renameConfFiles = 1;
  // A fixed seed makes the conflict suffix repeatable; it goes before the .pdf of the stripped
  // name, and the older file is kept.
  platform::UseScriptedRandom({5489});
  Write(In(L"doc.pdf.p7s"), "signed");
  Write(Out(L"doc.pdf"), "older");
  ASSERT_EQ(Dels({L"doc.pdf.p7s"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"doc.pdf", L"doc~d091bb5c.pdf"}));
  EXPECT_EQ(Read(Out(L"doc.pdf")), "older");
}

TEST_F(DetachOps, FailuresLeaveNoOutputNoTemporaryFileAndMoveTheInput) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string(DetachOps&)> errors;
  };
  const Case cases[] = {
      {"the library refuses, with a partial output",
       [] {
         ostl_fake::Reply reply;
         reply.result = kLibraryFailure;
         reply.output = "partial";
         reply.outputOnFailure = true;
         reply.errorLines = {{"no signed data", "detach.cpp", 3, "doc"}};
         ostl_fake::Script("OSTL_DetachSignFile", reply);
       },
       [](DetachOps& t) {
         return t.ErrorLine(kLibraryFailure, L"Not a signed file", L"Rule 1. ",
                            L"OSTL stek, error number 1\r\nError: no signed data\r\nFile: detach.cpp\r\nData: doc\r\n");
       }},
      {"the temporary name cannot be made", [] { platform::InjectFileFault(FileOp::TempName, 2, 5); },
       [](DetachOps& t) {
         return t.ErrorLine(5, L"Access is denied",
                            L"Rule 1. Temporary filename generation in directory '" + t.TempFolder() + L"'");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Write(In(L"doc.pdf.p7s"), "signed");
    c.arrange();
    ASSERT_EQ(Dels({L"doc.pdf.p7s"}), 0u);
    // Cleared after each run so that a fault cannot carry over into the next case.
    platform::ClearFileFaults();
    EXPECT_EQ(Names(in), kNone);
    EXPECT_EQ(Names(out), kNone);
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"doc.pdf.p7s"});
    EXPECT_EQ(Read(Err(L"doc.pdf.p7s")), "signed");
    EXPECT_EQ(TempFiles(), kNone);
    // Output size 0: nothing was settled in the output folder.
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"doc.pdf.p7s", "6", L"doc.pdf", "0") +
                                               L". File moved to error directory with name " + Err(L"doc.pdf.p7s")));
    EXPECT_EQ(ErrorRecords(), c.errors(*this));
  }
}

}  // namespace
