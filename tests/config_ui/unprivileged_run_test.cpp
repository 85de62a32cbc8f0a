// The program started by a user who may not write the machine hive: it ends
// after the service key's box with code 5 and changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../config_model/config_fixture.h"
#include "config/ui/tallowen_app.h"
#include "fixtures/run_as.h"
#include "platform/text.h"

using namespace tallowen;
using namespace config_tests;

namespace {

constexpr uint32_t kNobody = 65534;

// The user has the crypto library's profiles in their own hive (home: the
// platform root's /nonexistent); root configured the machine before, or
// nothing was ever stored there.
class UnprivilegedRun : public ConfigFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UnprivilegedRun, EndsWithTheServiceKeyBoxAndCode5) {
  if (::geteuid() != 0) GTEST_SKIP() << "switches users as root";
  if (GetParam()) Lay("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\default]\n\"Handler timeout\" = dword 15\n");
  const std::string machineBefore = Export();
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const std::filesystem::path home = root_ / "nonexistent";
  std::filesystem::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  const std::filesystem::path report = home / "boxes.txt";

  bool windowRan = false;
  const uint32_t code = fixtures::RunAs(kNobody, kNobody, [&]() -> uint32_t {
    platform::RegTextError error;
    if (platform::ImportRegistryText(std::string(platform::kRegTextHeader) + "\n" + kCryptoProfiles, error) != 0)
      return 0xBAD;
    uikit::ScriptedMessageBoxes boxes;
    const int exitCode = RunTallowen(boxes, [&](CTallowenDlg&) { windowRan = true; });
    std::ofstream out(report, std::ios::binary);
    for (const auto& box : boxes.shown)
      out << platform::WideToUtf8(box.caption) << '|' << box.type << '|' << platform::WideToUtf8(box.text) << '\n';
    return static_cast<uint32_t>(exitCode) | (windowRan ? 0x100 : 0);
  });
  EXPECT_EQ(code, 1u);  // ended by its start, the window never ran
  std::ifstream in(report, std::ios::binary);
  std::stringstream shown;
  shown << in.rdbuf();
  EXPECT_EQ(shown.str(),
            "ZEMRA VO KVAR Service - configuration|16|Create (open) register key "
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn.\r\nError 0x5 - Access is denied.\n");
  EXPECT_EQ(Export(), machineBefore);
}

INSTANTIATE_TEST_SUITE_P(MachineHive, UnprivilegedRun, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Configured" : "NeverWritten"; });

}  // namespace
