/*
 * Drives the rule editor dialog both through the main window and on its own, with every modal
 * dialog filled by a script queued on a scripted dialog runner and every file picker answered from
 * a queue of scripted paths. The fixture lays the crypto profiles and the "work" profile, starts
 * the main window with the editor's seams, and gives it hooks that log each call to the recipient
 * and signer-list choosers. The tests add a rule of each class and read it back through the
 * service's config reader. They also check the error boxes of a refused OK, edit the stored HASH
 * rule by double click, and follow the widgets through operation changes and the mask buttons.
 */
#include "config/ui/rule_editor.h"

#include <filesystem>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "../config_model/config_fixture.h"
#include "config/model/rule_rows.h"
#include "config/ui/main_window.h"
#include "service/engine/config_reader.h"
#include "uikit/qt_seams.h"
#include "uikit/widget_names.h"

using namespace tallowen;
using namespace config_tests;

namespace {

// Shortens every lookup of the rule editor's texts in the expectations below.
const RuleEditorTexts& T() { return Texts().ruleEditor; }
using uikit::Q;

// "work" may use two CS profiles and has one HASH rule.
const std::string kWorkProfile =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work]\n"
    "\"ZCSProfile\" = multi_sz \"alpha\" \"beta\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work\\rules\\Rule 0]\n"
    "\"Operation\" = sz \"HASH\"\n\"Descryption\" = sz \"hash it\"\n\"Is on\" = dword 0\n"
    "\"Path In\" = sz \"/in\"\n\"Path Out\" = sz \"/out\"\n\"Path Error\" = sz \"/err\"\n"
    "\"ZCSProfile\" = sz \"alpha\"\n\"Mask num\" = dword 1\n\"M0\" = sz \"*.hsh\"\n";

// Returned by the recipient-chooser hook; the ENCR case expects exactly this list as the saved
// recipients.
const std::vector<std::wstring> kChosenRecipients = {L"CN=Alice,O=Test"};
// Returned by the signer-list hook; the CHCK and RESG cases expect one list named "main" holding
// these two signers.
const std::vector<RuleSignerList> kChosenLists = {{L"main", {L"CN=Bob,O=Test", L"CN=Carol,O=Test"}}};

// A missing widget records a failure with its name but still returns null, so callers must check
// the result before dereferencing it.
template <typename T>
T* Child(const QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Requiring the button to be visible and enabled makes a hidden or disabled button fail the test
// instead of letting a click do nothing.
void Click(const QWidget& parent, const char* name) {
  auto* button = Child<QAbstractButton>(parent, name);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

// Clears the edit and then types the text key by key, so the edit's change signals fire as they
// would for a user.
void Type(const QWidget& parent, const char* name, const std::wstring& text) {
  auto* edit = Child<QLineEdit>(parent, name);
  ASSERT_NE(edit, nullptr);
  edit->clear();
  QTest::keyClicks(edit, Q(text));
}

// Sets the index directly, which still emits the combo's change signals; only visibility is
// required, not whether the combo is enabled.
void Select(const QWidget& parent, const char* name, int index) {
  auto* combo = Child<QComboBox>(parent, name);
  ASSERT_NE(combo, nullptr);
  ASSERT_TRUE(combo->isVisible()) << name;
  combo->setCurrentIndex(index);
}

class RuleEditorWindowTest : public ConfigFixture {
 protected:
  // Creates the four folders that FillCommon and the cases pick, then lays both profiles before
  // the window reads them in Start.
  void SetUp() override {
    ConfigFixture::SetUp();
    for (const char* name : {"in", "out", "error", "second"}) std::filesystem::create_directory(root_ / name);
    Lay(kCryptoProfiles);
    Lay(kWorkProfile);
    RuleEditorHooks hooks;
    // Logs "profile csIndex count"; for example "work 1 0" means the work profile, CS profile
    // index 1 and no current recipients.
    hooks.chooseRecipients = [this](void*, const ProfileConfig& profile, int csIndex,
                                    const std::vector<std::wstring>& current) {
      chooserCalls_.push_back(profile.name + L" " + std::to_wstring(csIndex) + L" " + std::to_wstring(current.size()));
      return std::optional(kChosenRecipients);
    };
    // Logs entries such as "work 0 lists 0", meaning CS profile index 0 and a rule with no signer
    // lists yet.
    hooks.editSignerLists = [this](void*, const RuleConfig& rule, int csIndex, const ProfileConfig& profile) {
      chooserCalls_.push_back(profile.name + L" " + std::to_wstring(csIndex) + L" lists " +
                              std::to_wstring(rule.signerLists.size()));
      return std::optional(kChosenLists);
    };
    window_ = std::make_unique<CTallowenDlg>(state_, messages_);
    // The seams are set before Start so that every editor the window opens uses the scripted
    // runner, the file answers and the logging hooks.
    window_->SetRuleEditorSeams({&messages_, &files_, &runner_, hooks});
    ASSERT_EQ(window_->Start(), 0u);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_EQ(state_.openProfileName, L"work");
  }

  // Converts the folder path to a wide string through UTF-8, in the form the rule fields store.
  std::wstring Folder(const char* name) const { return platform::Utf8ToWide((root_ / name).string()); }

  // Adds a mask through the mask button and its dialog.
  void AddMask(QDialog& editor, const std::wstring& mask) {
    // The mask dialog opens while the editor's own script is running, so its script goes to the
    // front, ahead of any scripts queued for later editors.
    runner_.scripts.push_front([mask](QDialog& dialog) {
      auto* combo = Child<QComboBox>(dialog, "mask");
      ASSERT_NE(combo, nullptr);
      combo->setEditText(Q(mask));
      Click(dialog, "ok");
    });
    Click(editor, "addMask");
  }

  // Fills what every rule needs: its operation, folders (the input folder
  // through its picker), a mask.
  void FillCommon(QDialog& editor, int op) {
    // The input-folder answer is queued before "in" is clicked so the picker takes it. DELE skips
    // the output folder because that field is disabled for DELE, as the last test shows.
    Select(editor, "operation", op);
    files_.answers.push_back(Folder("in"));
    Click(editor, "in");
    if (op != kOpDele) Type(editor, "pathOut", Folder("out"));
    Type(editor, "pathError", Folder("error"));
    AddMask(editor, L"*.txt");
  }

  // Reads the profile back from the stored configuration with the service's reader and expects a
  // zero result, so the check covers what saving wrote.
  ProfileConfig ReadBack() {
    ProfileConfig read;
    ConfigKeyFailure failure;
    EXPECT_EQ(ReadProfileConfig(L"work", read, failure), 0u);
    return read;
  }

  std::vector<std::wstring> chooserCalls_;
  uikit::ScriptedFileDialogs files_;
  uikit::ScriptedDialogRunner runner_;
  ConfigState state_;
  std::unique_ptr<CTallowenDlg> window_;
};

// A rule of each main class, added through the real editor, is saved and
// read back by the service as entered.
TEST_F(RuleEditorWindowTest, AddedRulesOfEachClassReachTheService) {
  // fill runs after FillCommon inside the editor's script, and expect checks that case's rule once
  // it has been read back.
  struct Case {
    const char* name;
    int op;
    std::function<void(QDialog&)> fill;
    std::function<void(const RuleConfig&)> expect;
  };
  // Key path of CS profile beta, expected in the rule's CS settings whenever beta is chosen.
  const std::wstring betaKeys = L"pse://signed//keys/beta\\local.pse";
  const Case cases[] = {
      {"ENCR to a recipient from the chooser, GZIP, CS profile beta", kOpEncr,
       [&](QDialog& e) {
         // Index 1 is beta and second-list index 2 becomes zipFile 2. "cert" calls the recipient
         // chooser, after which the count field shows the one chosen recipient.
         Select(e, "csProfile", 1);
         Select(e, "secondList", 2);
         Click(e, "cert");
         EXPECT_EQ(Child<QLineEdit>(e, "field")->text(), QStringLiteral("1"));
         Type(e, "description", L"encrypt");
       },
       [&](const RuleConfig& r) {
         EXPECT_EQ(r.recipients, kChosenRecipients);
         EXPECT_EQ(r.zipFile, 2u);
         EXPECT_EQ(r.zcsProfile, L"beta");
         EXPECT_EQ(r.cs.pse, betaKeys);
         EXPECT_EQ(r.description, L"encrypt");
       }},
      {"CHCK with signer lists", kOpChck, [](QDialog& e) { Click(e, "cert"); },
       [](const RuleConfig& r) {
         ASSERT_EQ(r.signerLists.size(), 1u);
         EXPECT_EQ(r.signerLists[0].name, L"main");
         EXPECT_EQ(r.signerLists[0].signers, kChosenLists[0].signers);
         EXPECT_EQ(r.zcsProfile, L"alpha");
       }},
      {"RESG detached to attached, re-signing with beta", kOpResg,
       [](QDialog& e) {
         // inFormat index 1 stores inFormatDet 1 and resignProfile index 1 selects beta, whose key
         // path goes into resignCs; "cert" again takes the hook's one signer list.
         Select(e, "inFormat", 1);
         Select(e, "resignProfile", 1);
         Click(e, "cert");
       },
       [&](const RuleConfig& r) {
         EXPECT_EQ(r.inFormatDet, 1u);
         EXPECT_EQ(r.outFormatDet, 0u);
         EXPECT_EQ(r.resignProfile, L"beta");
         EXPECT_EQ(r.resignCs.pse, betaKeys);
         EXPECT_EQ(r.signerLists.size(), 1u);
       }},
      {"MOVE with a second folder from the picker", kOpMove,
       [&](QDialog& e) {
         // For MOVE, "cert" opens the folder picker, which takes this queued answer as the second
         // output folder; MOVE hides the CS profile, so none is stored.
         files_.answers.push_back(Folder("second"));
         Click(e, "cert");
         Type(e, "delExt", L"p7s");
         Type(e, "addExt", L"done");
         Type(e, "folders", L"%Y");
         Type(e, "nameFormat", L"%m");
       },
       [&](const RuleConfig& r) {
         EXPECT_EQ(r.pathOut2, Folder("second"));
         EXPECT_EQ(r.delExt, L"p7s");
         EXPECT_EQ(r.addExt, L"done");
         EXPECT_EQ(r.folders, L"%Y");
         EXPECT_EQ(r.copyFolders, L"%m");
         EXPECT_EQ(r.zcsProfile, L"");
       }},
      {"PACK with its limits", kOpPack,
       [](QDialog& e) {
         // For PACK the three number fields hold the archive count, size and timeout, and
         // nameFormat holds the archive name.
         Type(e, "number1", L"10");
         Type(e, "number2", L"512");
         Type(e, "number3", L"5");
         Type(e, "nameFormat", L"pack.zip");
       },
       [](const RuleConfig& r) {
         EXPECT_EQ(r.archCount, 10u);
         EXPECT_EQ(r.archSize, 512u);
         EXPECT_EQ(r.archTimeout, 5u);
         EXPECT_EQ(r.archName, L"pack.zip");
       }},
      {"EXEC with a program from the file picker", kOpExec,
       [&](QDialog& e) {
         // For EXEC, "cert" opens a file picker with the program filter, and number1 becomes the
         // timeout.
         files_.answers.push_back(L"/bin/true");
         Click(e, "cert");
         EXPECT_EQ(files_.asked.back().filter, T().programFilter);
         Type(e, "number1", L"3");
       },
       [&](const RuleConfig& r) {
         EXPECT_EQ(r.execName, L"/bin/true");
         EXPECT_EQ(r.execTimeout, 3u);
       }},
      {"DELE without an output folder", kOpDele, [](QDialog&) {},
       [](const RuleConfig& r) { EXPECT_EQ(r.pathOut, L""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c is captured by reference; the script runs during the click below, while c is still in
    // scope.
    runner_.scripts.push_back([&](QDialog& editor) {
      EXPECT_EQ(editor.windowTitle(), Q(T().addCaption));
      FillCommon(editor, c.op);
      c.fill(editor);
      Click(editor, "ok");
    });
    // Clicking control 1023 opens the add editor, which takes the script just queued.
    QTest::mouseClick(window_->Control(1023), Qt::LeftButton);
    // A dialog opening without a script, or any message box, would mean the editor refused or
    // asked something unexpected.
    EXPECT_EQ(runner_.unscripted, 0);
    EXPECT_TRUE(boxes_.shown.empty());
  }
  // modified is a flag, not a count: it is 1 after seven additions.
  EXPECT_EQ(state_.modified, 1);
  auto* rules = qobject_cast<QTreeWidget*>(window_->Control(1030));
  // The stored HASH rule plus seven added gives 8 rows, and the selected row is the last one
  // added, with text "8".
  ASSERT_EQ(rules->topLevelItemCount(), 1 + static_cast<int>(std::size(cases)));
  ASSERT_EQ(rules->selectedItems().size(), 1);
  EXPECT_EQ(rules->selectedItems()[0]->text(0), QString::number(1 + std::size(cases)));
  // Only three cases reach a hook: ENCR calls the recipient chooser with CS index 1 and no
  // recipients, and CHCK and RESG each call the signer-list hook with index 0 and no lists.
  EXPECT_EQ(chooserCalls_, (std::vector<std::wstring>{L"work 1 0", L"work 0 lists 0", L"work 0 lists 0"}));

  // Control 1000 saves the profile; an empty box list shows the save raised no error.
  QTest::mouseClick(window_->Control(1000), Qt::LeftButton);
  ASSERT_TRUE(boxes_.shown.empty());
  const ProfileConfig read = ReadBack();
  ASSERT_EQ(read.rules.size(), 1 + std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Index i + 1 skips Rule 0, the stored HASH rule.
    const RuleConfig& rule = read.rules[i + 1];
    EXPECT_EQ(rule.operation, kOperations[static_cast<size_t>(cases[i].op)].code);
    EXPECT_EQ(rule.pathIn, Folder("in"));
    EXPECT_EQ(rule.pathError, Folder("error"));
    EXPECT_EQ(rule.masks, std::vector<std::wstring>{L"*.txt"});
    // Each added rule is saved switched on, although the stored HASH rule is off.
    EXPECT_EQ(rule.isOn, 1u);
    cases[i].expect(rule);
  }
}

// A refused OK keeps the editor open: the error box carries the text and the
// icon of the button of the missing field.
TEST_F(RuleEditorWindowTest, RefusedOkShowsTheErrorBoxWithTheButtonsIcon) {
  // The whole check runs inside the add editor's script, with each error box scripted in turn.
  runner_.scripts.push_back([&](QDialog& editor) {
    struct Expected {
      const wchar_t* text;
      const char* button;
      std::function<void()> mend;
    };
    // The steps follow the order in which OK reports missing fields. Each mend supplies the field
    // so that the next OK reaches the next check, and the error-folder mend also adds a mask.
    const Expected steps[] = {
        {T().noInputFolder, "in", [&] { Type(editor, "pathIn", Folder("in")); }},
        {T().noOutputFolder, "out", [&] { Type(editor, "pathOut", Folder("out")); }},
        {T().noErrorFolder, "error", [&] { Type(editor, "pathError", Folder("error")); AddMask(editor, L"*"); }},
        {T().noCertificate, "cert", [] {}},
    };
    for (const Expected& step : steps) {
      SCOPED_TRACE(platform::WideToUtf8(step.text));
      // The button's icon is rendered before OK so that it can be compared pixel by pixel with the
      // icon in the error box.
      const QImage icon = Child<QToolButton>(editor, step.button)->icon().pixmap(32, 32).toImage();
      runner_.scripts.push_front([&](QDialog& box) {
        EXPECT_EQ(box.objectName(), QStringLiteral("ErrBox"));
        EXPECT_EQ(Child<QLabel>(box, "text")->text(), Q(step.text));
        EXPECT_EQ(Child<QLabel>(box, "icon")->pixmap().toImage(), icon);
        Click(box, "ok");
      });
      Click(editor, "ok");
      EXPECT_TRUE(editor.isVisible());
      step.mend();
    }
    // A relative folder: the report box, and the editor stays.
    Type(editor, "pathIn", L"in");
    Click(editor, "ok");
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // The report begins with the folder name as given and an error code, and ends with the
    // bad-input-folder text.
    EXPECT_TRUE(boxes_.shown[0].text.starts_with(L"Opening file in.\r\nError 0x3 - "));
    EXPECT_TRUE(boxes_.shown[0].text.ends_with(T().badInputFolder));
    // Exit closes the editor without adding, so the profile keeps its one rule and stays
    // unmodified.
    Click(editor, "exit");
  });
  window_->Action(kCmdAddRule)->trigger();
  EXPECT_EQ(runner_.unscripted, 0);
  EXPECT_EQ(state_.profiles[0].rules.size(), 1u);
  EXPECT_EQ(state_.modified, 0);
}

TEST_F(RuleEditorWindowTest, EditingARuleOpensItsValuesAndReplacesItOnOkOnly) {
  auto* rules = qobject_cast<QTreeWidget*>(window_->Control(1030));
  ASSERT_EQ(rules->topLevelItemCount(), 1);
  QTreeWidgetItem* row = rules->topLevelItem(0);

  // Exit changes nothing.
  runner_.scripts.push_back([](QDialog& editor) {
    EXPECT_EQ(editor.windowTitle(), Q(T().editCaption));
    Select(editor, "operation", kOpSign);
    Click(editor, "exit");
  });
  // The edit command works on the current row, so it is set first.
  rules->setCurrentItem(row);
  window_->Action(kCmdEditRule)->trigger();
  EXPECT_EQ(state_.profiles[0].rules[0].operation, L"HASH");
  EXPECT_EQ(state_.modified, 0);

  // A double click on the row opens the editor with the stored values; OK
  // replaces the rule, switched on, with the changes.
  runner_.scripts.push_back([&](QDialog& editor) {
    EXPECT_EQ(Child<QComboBox>(editor, "operation")->currentIndex(), static_cast<int>(kOpHash));
    EXPECT_EQ(Child<QLineEdit>(editor, "description")->text(), QStringLiteral("hash it"));
    EXPECT_EQ(Child<QTreeWidget>(editor, "masks")->topLevelItem(0)->text(0), QStringLiteral("*.hsh"));
    Select(editor, "operation", kOpSign);
    Type(editor, "pathIn", Folder("in"));
    Type(editor, "pathOut", Folder("out"));
    Type(editor, "pathError", Folder("error"));
    Click(editor, "ok");
  });
  // A real double click: a press and release, then the second press.
  const QPoint center = rules->visualItemRect(row).center();
  QTest::mouseClick(rules->viewport(), Qt::LeftButton, {}, center);
  QTest::mouseDClick(rules->viewport(), Qt::LeftButton, {}, center);
  EXPECT_EQ(runner_.unscripted, 0);
  // An empty script queue shows the double click opened the editor exactly once.
  EXPECT_TRUE(runner_.scripts.empty());
  EXPECT_EQ(Shown(), std::vector<std::wstring>{});
  EXPECT_EQ(state_.modified, 1);
  QTest::mouseClick(window_->Control(1000), Qt::LeftButton);
  const ProfileConfig read = ReadBack();
  ASSERT_EQ(read.rules.size(), 1u);
  EXPECT_EQ(read.rules[0].operation, L"SIGN");
  EXPECT_EQ(read.rules[0].pathIn, Folder("in"));
  // Masks and description survive from the stored rule, and the replaced rule is switched on
  // although the stored one was off.
  EXPECT_EQ(read.rules[0].masks, std::vector<std::wstring>{L"*.hsh"});
  EXPECT_EQ(read.rules[0].isOn, 1u);
  EXPECT_EQ(read.rules[0].description, L"hash it");
}

// The dialog renders the model: what an operation change shows, the CS
// profile's question, and the masks' buttons on several selected rows.
TEST_F(RuleEditorWindowTest, TheDialogFollowsOperationChangesAndEditsMasks) {
  RuleConfig rule;
  rule.operation = L"ENCR";
  rule.recipients = {L"CN=a", L"CN=b"};
  rule.masks = {L"a", L"b", L"c", L"d", L"e"};
  RuleEditorSeams seams{&messages_, &files_, &runner_, {}};
  // The mask list passed here becomes the mask dialog's first choice, checked below.
  CAddRule editor(nullptr, state_.profiles[0], {L"*.p7s"}, rule, seams);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  auto* field = Child<QLineEdit>(editor, "field");
  auto* cert = Child<QToolButton>(editor, "cert");
  // Two recipients show as "2" in a read-only field while the operation is ENCR.
  EXPECT_EQ(field->text(), QStringLiteral("2"));
  EXPECT_TRUE(field->isReadOnly());

  // Another CS profile asks first; No puts the selection back.
  boxes_.answers = {uikit::IDNO};
  Select(editor, "csProfile", 1);
  EXPECT_EQ(Child<QComboBox>(editor, "csProfile")->currentIndex(), 0);
  EXPECT_EQ(boxes_.shown.back().text, T().recipientsMustBeClean);

  // DECR clears the count field to "0", disables "cert" and relabels the second row for archiving.
  Select(editor, "operation", kOpDecr);
  EXPECT_EQ(field->text(), QStringLiteral("0"));
  EXPECT_FALSE(cert->isEnabled());
  EXPECT_EQ(Child<QLabel>(editor, "row2Label")->text(), Q(T().useArchivation));
  // MOVE makes the field editable, gives "cert" the second-folder tip and shows the extension
  // fields instead of the CS and second-list combos.
  Select(editor, "operation", kOpMove);
  EXPECT_FALSE(field->isReadOnly());
  EXPECT_TRUE(cert->isEnabled());
  EXPECT_EQ(cert->toolTip(), Q(T().secondOutputFolderTip));
  EXPECT_TRUE(Child<QLineEdit>(editor, "delExt")->isVisible());
  EXPECT_FALSE(Child<QComboBox>(editor, "secondList")->isVisible());
  EXPECT_FALSE(Child<QComboBox>(editor, "csProfile")->isVisible());
  // DELE disables the output folder edit and its picker and hides the extension fields again.
  Select(editor, "operation", kOpDele);
  EXPECT_FALSE(Child<QLineEdit>(editor, "pathOut")->isEnabled());
  EXPECT_FALSE(Child<QToolButton>(editor, "out")->isEnabled());
  EXPECT_FALSE(Child<QLineEdit>(editor, "delExt")->isVisible());

  // Rows 4 and 2 selected (in that order): Edit takes row 2, Delete both.
  auto* masks = Child<QTreeWidget>(editor, "masks");
  masks->clearSelection();
  masks->topLevelItem(3)->setSelected(true);
  masks->topLevelItem(1)->setSelected(true);
  // Edit opens with "b", the upper of the two selected rows, even though row 4 was selected first.
  runner_.scripts.push_back([this](QDialog& dialog) {
    auto* combo = Child<QComboBox>(dialog, "mask");
    EXPECT_EQ(combo->currentText(), QStringLiteral("b"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("*.p7s"));
    combo->setEditText(QString());
    // IDOK answers the box about the empty mask; the dialog stays open until "B" replaces "b".
    boxes_.answers = {uikit::IDOK};
    Click(dialog, "ok");  // refused: empty
    EXPECT_EQ(boxes_.shown.back().text, T().noMaskSelected);
    combo->setEditText(QStringLiteral("B"));
    Click(dialog, "ok");
  });
  Click(editor, "editMask");
  EXPECT_EQ(editor.Form().masks, (std::vector<std::wstring>{L"a", L"B", L"c", L"d", L"e"}));
  // The selection is set again before Delete, which asks with the count and then removes "B" and
  // "d", leaving a, c, e.
  masks->topLevelItem(3)->setSelected(true);
  masks->topLevelItem(1)->setSelected(true);
  boxes_.answers = {uikit::IDYES};
  Click(editor, "deleteMask");
  EXPECT_EQ(boxes_.shown.back().text, L"Delete 2 mask(s)?");
  EXPECT_EQ(editor.Form().masks, (std::vector<std::wstring>{L"a", L"c", L"e"}));
  ASSERT_EQ(masks->topLevelItemCount(), 3);

  // A right click shows the mask.
  boxes_.answers = {uikit::IDOK};
  QPoint point = masks->visualItemRect(masks->topLevelItem(2)).center();
  emit masks->customContextMenuRequested(point);
  EXPECT_EQ(boxes_.shown.back().text, L"e");
  EXPECT_EQ(boxes_.shown.back().caption, T().maskCaption);
  EXPECT_EQ(boxes_.shown.back().type, uikit::MB_OK | uikit::MB_ICONINFORMATION);
  // Every dialog and box that opened had a scripted answer.
  EXPECT_EQ(runner_.unscripted, 0);
  EXPECT_EQ(boxes_.unscripted, 0);
}

}  // namespace
