// Output folders on another mount of the input's file system (a bind mount:
// the same device, yet a rename across it fails with 17). MOVE with a copy,
// HASH and CDSG, each over several passes as the worker runs them: every
// output whole under its name, the input gone once, no claim of a claim, no
// copy made twice, nothing of the service's own left in any folder. Needs
// root (mount); skipped with a message where mounting is not allowed.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"
#include "service/engine/work_note.h"
#include "service/ops/hash.h"
#include "service/ops/move_delete.h"
#include "service/ops/sign.h"

namespace {

using NameList = std::vector<std::wstring>;

class BindMount : public roadtest::CryptoRoadTest {
 public:
  void SetUp() override {
    CryptoRoadTest::SetUp();
    FreshContext();
  }
  void TearDown() override {
    Unmount();
    CryptoRoadTest::TearDown();
  }

  // Fresh folders; `far` is a bind mount of a folder beside them (on the
  // input's file system). False (the test skipped) where mounting is refused.
  bool FreshWithMount() {
    Unmount();
    FreshContext();
    const std::wstring store = in + L".store";
    far = in + L".far";
    EXPECT_EQ(platform::CreateFolder(store), 0u);
    EXPECT_EQ(platform::CreateFolder(far), 0u);
    if (::mount(platform::PathFromWide(store).c_str(), platform::PathFromWide(far).c_str(), nullptr, MS_BIND,
                nullptr) != 0) {
      mountError = std::strerror(errno);
      return false;
    }
    mounted = far;
    return true;
  }
  void Unmount() {
    if (mounted.empty()) return;
    EXPECT_EQ(::umount2(platform::PathFromWide(mounted).c_str(), MNT_DETACH), 0) << std::strerror(errno);
    mounted.clear();
  }

  // Runs `pass` as the worker does, with the names its listing gives, until
  // the input folder is empty, and then once more.
  void RunPasses(const std::function<uint32_t(std::vector<std::wstring>)>& pass) {
    for (int i = 0; i < 4; ++i) {
      std::vector<std::wstring> names;
      for (const std::wstring& name : roadtest::RoadTest::Names(in))
        if (!IsWorkName(name)) names.push_back(name);
      ASSERT_EQ(pass(names), 0u);
    }
  }

  // The folder's names; none may be one of the service's work names or a claim.
  static NameList Listed(const std::wstring& folder) {
    NameList names = roadtest::RoadTest::Names(folder);
    for (const std::wstring& name : names) {
      EXPECT_FALSE(IsWorkName(name)) << platform::PathFromWide(folder + L"/" + name);
      EXPECT_EQ(name.find(L".xtp"), std::wstring::npos) << platform::PathFromWide(folder + L"/" + name);
    }
    return names;
  }

  // One success record, nothing in the errors log.
  void ExpectOneSuccess(const std::wstring& message) {
    EXPECT_EQ(OpsRecords(), OpsLine(true, message));
    EXPECT_EQ(ErrorRecords(), "");
  }

  std::wstring far, mounted;
  std::string mountError;
};

#define FRESH_WITH_MOUNT()                                                                  \
  if (!FreshWithMount()) GTEST_SKIP() << "a bind mount is not allowed here: " << mountError

TEST_F(BindMount, MoveWithOrWithoutACopyPutsEachInPlaceOnce) {
  struct Case {
    const char* name;
    bool moveFar, copy, copyFar;
  };
  for (const Case& c : {Case{"both on the mount", true, true, true},
                        Case{"the move target on the mount", true, true, false},
                        Case{"the copy on the mount", false, true, true},
                        Case{"no copy, the move target on the mount", true, false, false}}) {
    SCOPED_TRACE(c.name);
    FRESH_WITH_MOUNT();
    const std::wstring moveFolder = c.moveFar ? far + L"/moved" : out;
    const std::wstring copyFolder = c.copyFar ? far + L"/copies" : in + L".copies";
    for (const std::wstring* folder : {&moveFolder, &copyFolder})
      if (!platform::FolderExists(*folder)) { ASSERT_EQ(platform::CreateFolder(*folder), 0u); }
    Rule().pathOut = moveFolder;
    Rule().pathOut2 = c.copy ? copyFolder : L"";
    Write(In(L"b.bin"), "the data of b");
    RunPasses([&](std::vector<std::wstring> names) { return MoveFiles(Call(names)); });
    EXPECT_EQ(Listed(in), NameList{});
    EXPECT_EQ(Listed(err), NameList{});
    EXPECT_EQ(Listed(moveFolder), NameList{L"b.bin"});
    EXPECT_EQ(Read(moveFolder + L"/b.bin"), "the data of b");
    EXPECT_EQ(Listed(copyFolder), c.copy ? NameList{L"b.bin"} : NameList{});
    if (c.copy) { EXPECT_EQ(Read(copyFolder + L"/b.bin"), "the data of b"); }
    const std::wstring moved = L"Rule 1. Moving file '" + In(L"b.bin") + L"' (size: 13) into '" + moveFolder +
                               L"/b.bin' (size: 13)";
    ExpectOneSuccess(c.copy ? moved + L" and coping into '" + copyFolder + L"/b.bin' (size: 13)" : moved);
  }
}

TEST_F(BindMount, HashPutsTheReportAndTheDataInPlaceOnce) {
  FRESH_WITH_MOUNT();
  Rule().pathOut = far;
  Write(In(L"a.txt"), "hello");
  RunPasses([&](std::vector<std::wstring> names) { return HashFiles(Call(names)); });
  EXPECT_EQ(Listed(in), NameList{});
  EXPECT_EQ(Listed(err), NameList{});
  EXPECT_EQ(Listed(far), (NameList{L"a.txt", L"a.txt.hsh"}));
  EXPECT_EQ(Read(far + L"/a.txt"), "hello");
  const std::string report = Read(far + L"/a.txt.hsh");
  EXPECT_EQ(report.rfind(platform::PathFromWide(far + L"/a.txt.hsh") + "\nFile hash. Format #1\n", 0), 0u) << report;
  ExpectOneSuccess(L"Rule 1. CS profile : 'cs-main' | Calculate hash of file " + In(L"a.txt") +
                   L" (size: 5) and write outcome into file " + far + L"/a.txt.hsh (size: " +
                   std::to_wstring(report.size()) + L")");
}

TEST_F(BindMount, CdsgPutsTheSignatureAndTheDataInPlaceOnce) {
  FRESH_WITH_MOUNT();
  Rule().pathOut = far;
  Write(In(L"a.txt"), "hello");
  RunPasses([&](std::vector<std::wstring> names) {
    OperationCall call = Call(names);
    call.modes.detached = true;
    return SignFiles(call);
  });
  EXPECT_EQ(Listed(in), NameList{});
  EXPECT_EQ(Listed(err), NameList{});
  EXPECT_EQ(Listed(far), (NameList{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(Read(far + L"/a.txt"), "hello");
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignFile").size(), 1u);
  ExpectOneSuccess(L"Rule 1. CS profile : 'cs-main' | Create detached signature of file " + In(L"a.txt") +
                   L" (size: 5) and write outcome into file " + far + L"/a.txt.p7d (size: " +
                   std::to_wstring(Read(far + L"/a.txt.p7d").size()) + L")");
}

}  // namespace
