/*
 * Tests the extension and log-folder editors of the settings dialog against the fixture's recorded
 * boxes. ExtensionSettings keeps a sorted list of additional extensions and eight fixed slots. Its
 * edits stay pending until Apply checks them, and MayAccept asks about pending ones. LogSettings
 * clamps the typed size, checks the folder and size in Accept, and takes a browsed folder.
 * TakeExtensionSettings and TakeLogSettings copy an accepted editor into ConfigState and set
 * modified.
 */
#include "config/model/settings_editors.h"

#include <fstream>

#include <gtest/gtest.h>

#include "config/model/texts.h"
#include "config_fixture.h"

using namespace tallowen;
using namespace config_tests;

namespace {

const SettingsTexts& T() { return Texts().profileSettings.settings; }

// Eight slots indexed 0 to 7; Apply requires the first six to be non-empty.
const std::array<std::wstring, 8> kExtensions = {L"p7s", L"p7d", L"p7e", L"b64", L"hsh", L"vrf", L"zip", L"gz"};

class SettingsEditorsTest : public ConfigFixture {
 protected:
  ExtensionSettings Extensions(const std::vector<std::wstring>& additional = {}) {
    return ExtensionSettings(kExtensions, additional, messages_, T());
  }
  // Defaults to size 4000, which the size checks accept.
  LogSettings Log(const std::wstring& folder, int32_t size = 4000) {
    return LogSettings(folder, size, messages_, Texts());
  }
  // Creates the folder under the fixture's root_ so Accept and Browsed see an existing directory.
  std::wstring Folder(const char* name) {
    std::filesystem::create_directories(root_ / name);
    return (root_ / name).wstring();
  }
};

}  // namespace

TEST_F(SettingsEditorsTest, TheSmallDialogTrimsAndLowersItsText) {
  const struct {
    const wchar_t* typed;
    std::optional<std::wstring> extension;
  } cases[] = {
      {L"  TXT \t", L"txt"}, {L"Sig.P7", L"sig.p7"}, {L"a b", L"a b"}, {L"   ", std::nullopt}, {L"", std::nullopt},
  };
  // Spaces and tabs are trimmed and the text lowered, inner spaces are kept, and blank input
  // yields nullopt.
  for (const auto& c : cases) EXPECT_EQ(AdditionalExtension(c.typed), c.extension);
}

TEST_F(SettingsEditorsTest, TheListStaysInAlphabeticalOrderAndTakesNoCaseTwins) {
  ExtensionSettings settings = Extensions({L"zz", L"Bak"});
  // Items sort without regard to case, and AddExtension returns the new position: "abc" goes to 0,
  // and "cfg" to 2 after "Bak".
  EXPECT_EQ(settings.Items(), (std::vector<std::wstring>{L"Bak", L"zz"}));
  EXPECT_EQ(settings.AddExtension(L"abc"), std::optional<size_t>(0));
  EXPECT_EQ(settings.AddExtension(L"cfg"), std::optional<size_t>(2));
  EXPECT_EQ(settings.Items(), (std::vector<std::wstring>{L"abc", L"Bak", L"cfg", L"zz"}));
  EXPECT_EQ(settings.Additional(), (std::vector<std::wstring>{L"zz", L"Bak"}));  // until applied
  ASSERT_TRUE(settings.Apply());
  EXPECT_EQ(settings.Additional(), settings.Items());
  EXPECT_FALSE(settings.HasUnappliedChanges());
  // "bak" is a case twin of "Bak" and is refused with nullopt, without a box and without a pending
  // change.
  EXPECT_EQ(settings.AddExtension(L"bak"), std::nullopt);
  EXPECT_FALSE(settings.HasUnappliedChanges());
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(SettingsEditorsTest, ApplyChecksTheSixRequiredExtensionsInOrder) {
  {
    ExtensionSettings unchanged(std::array<std::wstring, 8>{}, {}, messages_, T());
    EXPECT_TRUE(unchanged.Apply());  // nothing to apply, nothing checked
    EXPECT_TRUE(boxes_.shown.empty());
  }
  for (size_t empty = 0; empty < 6; ++empty) {
    boxes_.shown.clear();
    ExtensionSettings settings = Extensions();
    settings.SetExtension(empty, L"");
    // For empty equal to 5 both calls empty the same slot; otherwise the box must name the earlier
    // slot.
    settings.SetExtension(5, L"");  // a later one never hides an earlier one
    EXPECT_FALSE(settings.Apply()) << empty;
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0], T().chooseExtension[empty]);
    EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONWARNING);
    EXPECT_TRUE(settings.HasUnappliedChanges());
  }
  boxes_.shown.clear();
  ExtensionSettings settings = Extensions();
  // Slots 6 and 7 may be empty, and slot 0 keeps its spaces and case, unlike AdditionalExtension.
  settings.SetExtension(6, L"");
  settings.SetExtension(7, L"");
  settings.SetExtension(0, L" P7S ");  // taken as typed
  EXPECT_TRUE(settings.Apply());
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(settings.Extensions()[0], L" P7S ");
}

TEST_F(SettingsEditorsTest, DeletingAsksAboutTheSelectedItem) {
  ExtensionSettings settings = Extensions({L"abc", L"def"});
  // With nothing selected, the selectToDelete box is shown and false is returned.
  EXPECT_FALSE(settings.DeleteExtension(std::nullopt));
  boxes_.answers = {uikit::IDNO, uikit::IDYES};
  // Index 1 is "def" in the sorted items; No keeps it, and Yes on the second call deletes it.
  EXPECT_FALSE(settings.DeleteExtension(1));
  EXPECT_TRUE(settings.DeleteExtension(1));
  EXPECT_EQ(Shown(), (std::vector<std::wstring>{T().selectToDelete, L"Delete additional extension 'def'?",
                                                L"Delete additional extension 'def'?"}));
  EXPECT_EQ(boxes_.shown[1].type, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
  EXPECT_EQ(settings.Items(), std::vector<std::wstring>{L"abc"});
  EXPECT_TRUE(settings.HasUnappliedChanges());
}

// OK with unapplied changes asks; "Yes" (leave without saving) cancels, so
// that unchecked texts never reach the configuration.
TEST_F(SettingsEditorsTest, OkWithUnappliedChangesAsksAndYesCancels) {
  // Starts true so the test can see MayAccept write false.
  bool cancelled = true;
  ExtensionSettings unchanged = Extensions();
  EXPECT_TRUE(unchanged.MayAccept(cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(boxes_.shown.empty());

  ExtensionSettings settings = Extensions();
  settings.SetExtension(0, L"");
  boxes_.answers = {uikit::IDNO, uikit::IDYES};
  // No keeps the dialog open, with cancelled false; Yes returns false with cancelled true.
  EXPECT_FALSE(settings.MayAccept(cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(settings.MayAccept(cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(Shown(), (std::vector<std::wstring>(2, T().unsavedChanges)));
}

TEST_F(SettingsEditorsTest, TheLogSizeIsAtLeast400) {
  const struct {
    const wchar_t* typed;
    int32_t size;
  } cases[] = {{L"5", 400}, {L"399", 400}, {L"400", 400}, {L"4000", 4000}, {L"", 400}, {L"99999999999", INT32_MAX}};
  LogSettings log = Log(L"/");
  for (const auto& c : cases) {
    log.SetSizeText(c.typed);
    EXPECT_EQ(log.size, c.size) << c.typed;
  }
}

TEST_F(SettingsEditorsTest, OkChecksTheLogFolderAndSize) {
  const std::wstring logs = Folder("logs");
  std::ofstream(root_ / "plain") << "x";
  const std::wstring plain = (root_ / "plain").wstring();
  const std::wstring missing = logs + L"/none";
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current directory is changed so that relative "logs" exists, yet Accept still refuses it
  // with error 0x3.
  std::filesystem::current_path(root_);  // "logs" names an existing folder
  // For a missing absolute folder, the folder error wins even with size 100. For relative "logs",
  // the size error wins at 399.
  const struct {
    const char* label;
    std::wstring folder;
    int32_t size;
    std::wstring shown;  // empty: accepted
  } cases[] = {
      {"existing folder", logs, 400, L""},
      {"missing", missing, 4000,
       L"Opening file " + missing + L".\r\nError 0x2 - The system cannot find the file specified.Bad Log path."},
      {"plain file", plain, 4000,
       L"Opening file " + plain + L".\r\nError 0x10B - The directory name is invalid.Bad Log path."},
      {"relative", L"logs", 4000,
       L"Opening file logs.\r\nError 0x3 - The system cannot find the path specified.Bad Log path."},
      {"size after existence", missing, 100,
       L"Opening file " + missing + L".\r\nError 0x2 - The system cannot find the file specified.Bad Log path."},
      {"size before absolute", L"logs", 399, T().logSizeTooSmall},
  };
  for (const auto& c : cases) {
    boxes_.shown.clear();
    LogSettings log = Log(L"/old", c.size);
    log.folder = c.folder;
    EXPECT_EQ(log.Accept(), c.shown.empty()) << c.label;
    if (c.shown.empty()) {
      EXPECT_TRUE(boxes_.shown.empty()) << c.label;
      EXPECT_EQ(log.AcceptedFolder(), c.folder) << c.label;
      continue;
    }
    ASSERT_EQ(Shown().size(), 1u) << c.label;
    EXPECT_EQ(Shown()[0], c.shown) << c.label;
    // After a refused Accept, AcceptedFolder still returns the folder the editor was built with.
    EXPECT_EQ(log.AcceptedFolder(), L"/old") << c.label;
  }
  // The previous directory is restored before the last check, which uses an absolute existing
  // folder.
  std::filesystem::current_path(previous);
  boxes_.shown.clear();
  LogSettings small = Log(logs, 399);
  EXPECT_FALSE(small.Accept());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].caption, L"ZEMRA automized client KVAR: Service");
  EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONWARNING);
}

TEST_F(SettingsEditorsTest, BrowsingTakesThePickedFolderAndReportsANonFolder) {
  const std::wstring logs = Folder("logs");
  LogSettings log = Log(L"/old");
  // nullopt, meaning nothing was picked, leaves the folder as it was.
  log.Browsed(std::nullopt);
  EXPECT_EQ(log.folder, L"/old");
  log.Browsed(logs);
  EXPECT_EQ(log.folder, logs);
  EXPECT_TRUE(boxes_.shown.empty());
  // A path that is not a folder is still taken, and reported with an error-icon box.
  log.Browsed(logs + L"/gone");
  EXPECT_EQ(log.folder, logs + L"/gone");
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].type & uikit::MB_ICONMASK, uikit::MB_ICONERROR);
}

TEST_F(SettingsEditorsTest, TheCallerTakesTheSettingsAndMarksTheChange) {
  ConfigState state;
  ExtensionSettings settings = Extensions({L"bak"});
  settings.SetExtension(2, L"enc");
  settings.AddExtension(L"abc");
  ASSERT_TRUE(settings.Apply());
  // The additional extensions arrive sorted, and modified becomes 1.
  TakeExtensionSettings(state, settings);
  EXPECT_EQ(state.extensionSettings[2], L"enc");
  EXPECT_EQ(state.additionalExtensions, (std::vector<std::wstring>{L"abc", L"bak"}));
  EXPECT_EQ(state.modified, 1);

  // Cleared so the test can see TakeLogSettings set modified again.
  state.modified = 0;
  LogSettings log = Log(L"/old");
  log.folder = Folder("logs");
  log.SetSizeText(L"8000");
  ASSERT_TRUE(log.Accept());
  TakeLogSettings(state, log);
  EXPECT_EQ(state.logFolderSetting, (root_ / "logs").wstring());
  EXPECT_EQ(state.logSizeLimit, 8000u);
  EXPECT_EQ(state.modified, 1);
}
