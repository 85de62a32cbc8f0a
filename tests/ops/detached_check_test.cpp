// DCHK against the fake crypto library: the verify call's parameters, a
// claimed name skipped with the rename text as its message, the second claim
// that fails and gives the first file its name back, and a signature file
// whose information call succeeds without any signature.
#include "service/ops/detached_check.h"

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"

namespace {

using roadtest::Wide;

class DetachedOps : public roadtest::CryptoRoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    ostl_fake::Reset();
    contexts.assign(1, CryptoProfileEntry{});
    contexts[0].name = L"cs-main";
    contexts[0].context = ostl_fake::OpenContext();
    profile.zcsProfile = {L"cs-main"};
  }
  uint32_t Dchk(std::vector<std::wstring> names) {
    return VerifyDetachedSignatures(Call(names));
  }
};

TEST_F(DetachedOps, VerifyParametersAndMoves) {
  profile.notCopyToLocal = {1};
  ostl_fake::Reply info;
  info.infoFlags = kSignedInfoPkcs7 | kSignedInfoDetached;
  info.infoCount = 1;
  ostl_fake::Script("OSTL_SignedInfoFile", info);
  Write(In(L"a.txt"), "data");
  Write(In(L"a.txt.p7d"), "sig");
  ASSERT_EQ(Dchk({L"a.txt"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrVerifyFile")[0].args,
            (std::vector<std::string>{"0x4003", "0", "0x407", platform::PathFromWide(In(L"a.txt.xtp")),
                                      platform::PathFromWide(In(L"a.txt.p7d.xtp")), "(null)"}));
  EXPECT_EQ(OpsRecords(), OpsLine(true, L"Rule 1. CS profile : 'cs-main' | Verify detached signature '" +
                                            In(L"a.txt.p7d") + L"' (size: 3) of file " + In(L"a.txt") +
                                            L" (size: 4)"));
}

// The pairs of a pass are settled together; a later pair's failure record
// first settles and records the pairs before it, so the records keep the
// pairs' order, and each pair ends in its own place.
TEST_F(DetachedOps, PairsOfAPassKeepTheirOrderAcrossAGroupCommit) {
  ostl_fake::Reply info;
  info.infoFlags = kSignedInfoPkcs7 | kSignedInfoDetached;
  info.infoCount = 1;
  for (int i = 0; i < 3; ++i) ostl_fake::Script("OSTL_SignedInfoFile", info);
  ostl_fake::Script("OSTL_StrVerifyFile", {});
  ostl_fake::ScriptResult("OSTL_StrVerifyFile", 0xE0700081);
  ostl_fake::Script("OSTL_StrVerifyFile", {});
  for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) {
    Write(In(name), "data");
    Write(In(std::wstring(name) + L".p7d"), "sig");
  }
  ASSERT_EQ(Dchk({L"a.txt", L"b.txt", L"c.txt"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d", L"c.txt", L"c.txt.p7d"}));
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"b.txt", L"b.txt.p7d"}));
  const auto message = [&](const std::wstring& name) {
    return L"Rule 1. CS profile : 'cs-main' | Verify detached signature '" + In(name + L".p7d") +
           L"' (size: 3) of file " + In(name) + L" (size: 4)";
  };
  const std::string records = OpsRecords();
  const size_t a = records.find(roadtest::Ansi(In(L"a.txt.p7d"))), b = records.find(roadtest::Ansi(In(L"b.txt.p7d"))),
               c = records.find(roadtest::Ansi(In(L"c.txt.p7d")));
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(records.substr(0, records.find('\n') + 1), OpsLine(true, message(L"a.txt")));
  EXPECT_EQ(records.substr(records.rfind('\n', records.size() - 2) + 1), OpsLine(true, message(L"c.txt")));
}

TEST_F(DetachedOps, ClaimsAndRefusals) {
  // A claimed name: the rename text is the message, no action text.
  Write(In(L"a.txt.xtp"), "x");
  ASSERT_EQ(Dchk({L"a.txt.xtp"}), 0u);
  EXPECT_EQ(OpsRecords(), OpsLine(false, L"Rule 1. Rename file '" + In(L"a.txt.xtp") + L"' (size: 1) to temporate "
                                             L"format '" + In(L"a.txt.xtp.xtp") + L"'"));
  EXPECT_EQ(ErrorRecords(), ErrorLine(ResultTempFileSkipped,
                                      L"File '" + In(L"a.txt.xtp") + L"' with temporate extension xtp was skipped", L""));

  // The second claim fails: the first file has its own name back.
  NewCase();
  Write(In(L"b.txt"), "data");
  Write(In(L"b.txt.p7d"), "sig");
  Write(In(L"b.txt.p7d.xtp"), "older claimed");
  ASSERT_EQ(Dchk({L"b.txt"}), 0u);
  EXPECT_EQ(Names(in), (std::vector<std::wstring>{L"b.txt", L"b.txt.p7d", L"b.txt.p7d.xtp"}));
  EXPECT_EQ(OpsRecords(), OpsLine(false, L"Rule 1. Rename file '" + In(L"b.txt.p7d") + L"' (size: 3) to temporate "
                                             L"format '" + In(L"b.txt.p7d.xtp") + L"'"));

  // An information call that succeeds without a signature is refused with
  // the library's no-signature code, never with 0.
  NewCase();
  ostl_fake::Reply info;
  info.infoFlags = kSignedInfoPkcs7 | kSignedInfoDetached;
  ostl_fake::Script("OSTL_SignedInfoFile", info);
  Write(In(L"c.txt"), "data");
  Write(In(L"c.txt.p7d"), "sig");
  ASSERT_EQ(Dchk({L"c.txt.p7d"}), 0u);
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"c.txt", L"c.txt.p7d"}));
  EXPECT_EQ(ErrorRecords(), ErrorLine(CryptoErrNoSignature, L"Bad signature type",
                                      L"Rule 1. Get signed information of file " + In(L"c.txt.p7d") + L" (size: 3)"));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrVerifyFile").size(), 0u);
}

}  // namespace
