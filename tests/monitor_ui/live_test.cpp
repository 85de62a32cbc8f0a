// The monitor beside the running service: the service program is installed
// and started on a profile whose rule encodes files into Base64, as in the
// demonstration, and a file dropped into its input folder shows up as a row
// of the monitor's operations page. Needs root (the machine's registry and
// the service manager); skipped otherwise.
#include <unistd.h>

#include <filesystem>

#include "../host/profile_fixture.h"
#include "window_fixture.h"

namespace {

class QuesselLive : public monitortest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root";
    // The service writes its records with the real clock.
    platform::UseRealClock();
  }
  void TearDown() override {
    if (installed_) {
      hostfix::RunProgram({BRENVIK_PATH, "stop", "live"});
      hostfix::RunProgram({BRENVIK_PATH, "delete", "live"});
      EXPECT_TRUE(hostfix::EndPrefixProcesses(::getenv("HALVARN_PLATFORM_ROOT")));
    }
    WindowTest::TearDown();
  }
  static std::string Narrow(const std::wstring& path) { return platform::PathFromWide(path); }

  bool installed_ = false;
};

TEST_F(QuesselLive, AFileDroppedIntoAnInputFolderAppearsAsARow) {
  const std::string in = Narrow(Folder("in/base64"));
  const std::string out = Narrow(Folder("exchange/base64"));
  const std::string errors = Narrow(Folder("errors"));
  const std::string rule = "[" + hostfix::kServiceKey + "\\live\\rules\\Rule 0]\n\"Operation\" = sz \"B64E\"\n" +
                           "\"Descryption\" = sz \"to Base64\"\n\"Is on\" = dword 1\n\"Path In\" = sz \"" + in +
                           "\"\n\"Path Out\" = sz \"" + out + "\"\n\"Path Error\" = sz \"" + errors +
                           "\"\n\"Mask num\" = dword 1\n\"M0\" = sz \"*\"\n";
  ASSERT_TRUE(hostfix::ImportRegistryText(std::filesystem::path(Narrow(Folder("registry"))) / "live.reg",
                                          hostfix::ProfileText("live", Narrow(logs), "\"Handler timeout\" = dword 1\n",
                                                               rule)));
  installed_ = true;
  const hostfix::ProgramOutcome installed = hostfix::RunProgram({BRENVIK_PATH, "install", "live"});
  ASSERT_NE(installed.output.find("installed successfully"), std::string::npos) << installed.output;
  const hostfix::ProgramOutcome started = hostfix::RunProgram({BRENVIK_PATH, "start", "live"});
  ASSERT_NE(started.output.find("started successfully"), std::string::npos) << started.output;

  // The service's start record makes both logs; the monitor then finds the profile.
  ASSERT_TRUE(QTest::qWaitFor([&] { return hostfix::OperationLogs(Narrow(logs), "live").find(
                                                hostfix::kStartRecord) != std::string::npos; },
                              monitortest::kDeadlineMs));
  Open();
  ASSERT_TRUE(WaitForRows(OpsList(), 1));

  // Written beside the input folder and renamed in, as a person's copy ends.
  Write(Folder("in") + L"/.statement.part", "Quarterly statement\n");
  std::filesystem::rename(Narrow(Folder("in")) + "/.statement.part", in + "/statement.txt");
  ASSERT_TRUE(WaitForRows(OpsList(), 2));
  const QString text = TextOf(OpsList(), 1, 3);
  EXPECT_NE(text.indexOf(QStringLiteral("statement.txt")), -1) << text.toStdString();
  EXPECT_EQ(TextOf(OpsList(), 1, 2), QStringLiteral("live"));
  EXPECT_EQ(IconOf(OpsList(), 1), static_cast<uint32_t>(quessel::OperationIcon::NewSucceeded));
  EXPECT_EQ(alerts.sounds, 0);
  EXPECT_TRUE(std::filesystem::exists(out + "/statement.txt.b64"));
  EXPECT_TRUE(shown.shown.empty());
}

}  // namespace
