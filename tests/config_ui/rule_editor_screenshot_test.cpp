// Pictures of the rule editor for a person to look at, taken from a real X
// server (the ctest entry runs this under xvfb-run with the xcb platform and
// names the folder in HALVARN_SCREENSHOT_DIR); skipped without that folder.
#include <cstdlib>
#include <filesystem>
#include <set>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include "../config_model/config_fixture.h"
#include "config/ui/rule_editor.h"
#include "uikit/qt_seams.h"

using namespace tallowen;
using namespace config_tests;

namespace {

// Adds nothing to ConfigFixture, whose messages_ serves as the editor's message seam.
class RuleEditorScreenshotTest : public ConfigFixture {};

TEST_F(RuleEditorScreenshotTest, EditorOfEachOptionLayout) {
  const char* folder = std::getenv("HALVARN_SCREENSHOT_DIR");
  // An unset or empty variable skips the test, so a plain ctest run without the folder passes
  // without drawing anything.
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "no HALVARN_SCREENSHOT_DIR";
  // create_directories also succeeds when the folder already exists, so repeated runs overwrite
  // the same files.
  std::filesystem::create_directories(folder);

  ProfileConfig profile = NewProfile(L"work");
  profile.zcsProfile = {L"alpha", L"beta"};
  // Each shot starts from the same three folders and three masks, and the lambda then sets only
  // the fields that its operation's layout shows.
  auto rule = [](const wchar_t* op, const std::function<void(RuleConfig&)>& set) {
    RuleConfig r;
    r.operation = op;
    r.pathIn = L"/srv/exchange/in";
    r.pathOut = L"/srv/exchange/out";
    r.pathError = L"/srv/exchange/errors";
    r.masks = {L"*.txt", L"*.doc", L"report-*.xml"};
    set(r);
    return r;
  };
  // The first element names the picture, so "ENCR" is saved as rule_editor_ENCR.png in the folder.
  const std::pair<const char*, RuleConfig> shots[] = {
      {"ENCR", rule(L"ENCR", [](RuleConfig& r) {
         r.description = L"Encrypt outgoing reports";
         r.recipients = {L"CN=Alice", L"CN=Bob"};
         r.zipFile = 2;
         r.zcsProfile = L"beta";
       })},
      {"MOVE", rule(L"MOVE", [](RuleConfig& r) {
         r.pathOut2 = L"/srv/archive/copies";
         r.delExt = L"p7s";
         r.addExt = L"done";
         r.folders = L"%Y\\%m";
         r.copyFolders = L"%Y-%m-%d";
       })},
      {"RESG", rule(L"RESG", [](RuleConfig& r) {
         r.signerLists = {{L"main", {L"CN=Carol"}}};
         r.inFormatDet = 1;
         r.resignProfile = L"beta";
       })},
      {"PACK", rule(L"PACK", [](RuleConfig& r) {
         r.archCount = 100;
         r.archSize = 4096;
         r.archTimeout = 15;
         r.archName = L"batch-%Y%m%d.zip";
       })},
      {"EXEC", rule(L"EXEC", [](RuleConfig& r) {
         r.execName = L"/usr/local/bin/import-report %s";
         r.execTimeout = 5;
       })},
  };
  uikit::ScriptedFileDialogs files;
  uikit::ScriptedDialogRunner runner;
  // Each shot builds a fresh editor that is destroyed at the end of its iteration, so no layout
  // state carries over from the previous operation.
  for (const auto& [name, stored] : shots) {
    SCOPED_TRACE(name);
    // Passes an empty list of earlier masks and empty chooser hooks.
    CAddRule editor(nullptr, profile, {}, stored, {&messages_, &files, &runner, {}});
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTest::qWait(200);  // let the window manager-less server paint
    // grabWindow reads the window's area back from the X server, so the picture shows what was
    // actually painted.
    QImage image = QGuiApplication::primaryScreen()->grabWindow(editor.winId()).toImage();
    const std::string path = std::string(folder) + "/rule_editor_" + name + ".png";
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
    EXPECT_GE(image.width(), editor.minimumWidth());
    EXPECT_GE(image.height(), editor.minimumHeight());
    // Samples every third pixel in each direction; a 600 by 400 grab gives 200 by 134 samples, and
    // more than 16 distinct colours means widgets were drawn rather than a plain fill.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 16u) << path << " looks blank";
  }
}

}  // namespace
