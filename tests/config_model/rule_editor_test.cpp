/*
 * Tests the rule editor model: opening a RuleForm from a stored RuleConfig, switching its
 * operation, changing its CS profile, checking it before it is accepted, and turning it back into
 * a RuleConfig. Every form is opened against a profile with the CS profiles "alpha" and "beta".
 * LookOf reduces a form's controls to a Look, and Describe prints that Look as one line, so a
 * mismatch shows both sides as readable text. Fixture tests use ConfigFixture's scripted message
 * boxes. The check tests also create in, out, error and second folders and a plain file under
 * root_, so the folder checks run against real paths.
 */
#include "config/model/rule_editor.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "config/model/rule_rows.h"
#include "config_fixture.h"
#include "platform/text.h"

using namespace tallowen;
using namespace config_tests;

namespace {

const RuleEditorTexts& T() { return Texts().ruleEditor; }

// Index 0 is "alpha" and index 1 is "beta"; csIndex and resignProfile.index are checked against
// these positions.
ProfileConfig TwoCsProfiles() {
  ProfileConfig profile = NewProfile(L"work");
  profile.zcsProfile = {L"alpha", L"beta"};
  return profile;
}

// The set callback is optional. Without it, the rule only has its operation code.
RuleConfig Stored(const wchar_t* operation, const std::function<void(RuleConfig&)>& set = {}) {
  RuleConfig rule;
  rule.operation = operation;
  if (set) set(rule);
  return rule;
}

RuleForm Opened(const RuleConfig& rule) { return OpenRuleForm(TwoCsProfiles(), rule); }
// op is an index into kOperations, so OpenedAs(kOpMove) opens a stored rule with MOVE's code.
RuleForm OpenedAs(int op) { return Opened(Stored(kOperations[static_cast<size_t>(op)].code)); }

// The option controls shown, in a fixed order.
std::string ShownControls(const RuleForm& form) {
  std::string shown;
  auto add = [&](bool visible, const char* name) {
    if (!visible) return;
    if (!shown.empty()) shown += ' ';
    shown += name;
  };
  add(form.inFormat.visible, "inFormat");
  add(form.secondList.visible, "secondList");
  add(form.resignProfile.visible, "resignProfile");
  static const char* const moveNames[] = {"delExt", "addExt", "folders"};
  static const char* const numberNames[] = {"number1", "number2", "number3"};
  // Move edits and number fields count as shown only when they are both visible and enabled, while
  // inFormat, secondList and resignProfile only need to be visible.
  for (size_t i = 0; i < 3; ++i) add(form.moveEdits[i].visible && form.moveEdits[i].enabled, moveNames[i]);
  for (size_t i = 0; i < 3; ++i) add(form.numbers[i].visible && form.numbers[i].enabled, numberNames[i]);
  add(form.nameFormat.visible && form.nameFormat.enabled, "nameFormat");
  return shown;
}

// Everything about a form's controls but their contents.
struct Look {
  // cs is true only when the CS list is visible and also carries csProfileLabel.
  bool cs;
  bool cert;
  CertIcon icon;
  std::wstring tip;
  bool editable;
  bool output;
  std::array<std::wstring, 4> labels;
  std::string shown;
  std::vector<std::wstring> secondItems;  // when the row-2 list is shown

  // A defaulted == compares every field, in declaration order.
  bool operator==(const Look&) const = default;
};

// A hidden row-2 list contributes no items, so whatever items it still holds cannot make two looks
// differ.
Look LookOf(const RuleForm& form) {
  return {form.csVisible && form.csLabel == T().csProfileLabel,
          form.certEnabled,
          form.certIcon,
          form.certTip,
          form.fieldEditable,
          form.outputEnabled,
          form.rowLabels,
          ShownControls(form),
          form.secondList.visible ? form.secondList.items : std::vector<std::wstring>{}};
}

std::string Describe(const Look& look) {
  std::string text = look.cs ? "cs " : "no-cs ";
  text += look.cert ? "cert:" : "no-cert:";
  // The icon is printed as its integer value, and the tip is converted to UTF-8 so it can join the
  // narrow string.
  text += std::to_string(static_cast<int>(look.icon)) + ":" + platform::WideToUtf8(look.tip);
  text += look.editable ? " editable" : " read-only";
  text += look.output ? " out" : " no-out";
  for (const std::wstring& label : look.labels) text += " [" + platform::WideToUtf8(label) + "]";
  text += " {" + look.shown + "}";
  for (const std::wstring& item : look.secondItems) text += " <" + platform::WideToUtf8(item) + ">";
  return text;
}

// kA3 is the archivation list that starts with "No"; ARCH uses kA2, which has no "No". GZIP is
// therefore index 2 in the first list and index 1 in the second.
const std::vector<std::wstring> kA3 = {L"No", L"ZIP archivation", L"GZIP archivation"};
const std::vector<std::wstring> kA2 = {L"ZIP archivation", L"GZIP archivation"};
const std::vector<std::wstring> kFormats = {L"Attached signature", L"Detached signature"};

TEST(RuleEditorOpenTest, EachOperationClassOpensWithItsControls) {
  const std::array<std::wstring, 4> none;
  const std::array<std::wstring, 4> archivation = {L"", T().useArchivation, L"", L""};
  const std::array<std::wstring, 4> resign = {T().inputSignatureFormat, T().outputSignatureFormat,
                                              T().newSignatureProfile, L""};
  const std::array<std::wstring, 4> move = {T().deleteExtension, T().addExtension, T().accountingFormat,
                                            T().accountingCopyFormat};
  const std::array<std::wstring, 4> pack = {T().fileCount, T().archiveSize, T().archivationTimeout,
                                            T().archivesNameFormat};
  const std::array<std::wstring, 4> exec = {T().executionTimeout, L"", L"", L""};
  const CertIcon cert = CertIcon::Certificate;
  struct Case {
    const wchar_t* code;  // "" = a new rule
    Look look;
  };
  // One case per operation code. An empty code (a new rule) and the unknown code "XXXX" both open
  // looking exactly like ENCR.
  const Case cases[] = {
      {L"", {true, true, cert, T().addRecipientsTip, false, true, archivation, "secondList", kA3}},
      {L"ENCR", {true, true, cert, T().addRecipientsTip, false, true, archivation, "secondList", kA3}},
      {L"DCCX", {true, true, cert, T().addSignersTip, false, true, archivation, "secondList", kA3}},
      {L"DECR", {true, false, cert, T().addRecipientsTip, false, true, archivation, "secondList", kA3}},
      {L"HASH", {true, false, cert, T().addRecipientsTip, false, true, none, "", {}}},
      {L"B64E", {false, false, cert, T().addRecipientsTip, false, true, none, "", {}}},
      {L"CHCK", {true, true, cert, T().addSignersTip, false, true, none, "", {}}},
      {L"ARCH", {false, false, cert, T().addRecipientsTip, false, true, archivation, "secondList", kA2}},
      {L"RESG",
       {true, true, cert, T().addSignersTip, false, true, resign, "inFormat secondList resignProfile", kFormats}},
      {L"MOVE",
       {false, true, CertIcon::Folder, T().secondOutputFolderTip, true, true, move, "delExt addExt folders nameFormat",
        {}}},
      {L"DELE", {false, false, cert, T().addRecipientsTip, false, false, none, "", {}}},
      {L"PACK", {false, false, cert, T().addRecipientsTip, false, true, pack, "number1 number2 number3 nameFormat", {}}},
      {L"UNPK", {false, false, cert, T().addRecipientsTip, false, true, none, "", {}}},
      {L"EXEC", {false, true, CertIcon::Program, T().executableFileTip, true, true, exec, "number1", {}}},
      {L"XXXX", {true, true, cert, T().addRecipientsTip, false, true, archivation, "secondList", kA3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.code));
    RuleForm form = Opened(Stored(c.code));
    EXPECT_EQ(Describe(LookOf(form)), Describe(c.look));
    // *c.code is nonzero for every code except "", so only a new rule gets the add caption.
    EXPECT_EQ(form.caption, std::wstring(*c.code ? T().editCaption : T().addCaption));
  }
  // Beyond looking like ENCR, an unknown code also selects ENCR as the form's operation.
  EXPECT_EQ(Opened(Stored(L"XXXX")).operation, kOpEncr);
}

TEST(RuleEditorOpenTest, StoredValuesFillTheFields) {
  struct Case {
    const char* name;
    RuleConfig rule;
    std::function<void(const RuleForm&)> expect;
  };
  // field shows the count of recipients or signer lists as text, or the second folder or program
  // for MOVE and EXEC, where a stored "0" shows empty. An unknown CS profile name selects index 0.
  // A zipFile of 7 selects "No" and is saved back as 0. archCount 0x80000000 is above the largest
  // int, so it shows 0. For ARCH, zipFile 2 becomes index 1.
  const Case cases[] = {
      {"ENCR: recipients counted, GZIP, its CS profile",
       Stored(L"ENCR", [](RuleConfig& r) { r.recipients = {L"CN=a", L"CN=b"}; r.zipFile = 2; r.zcsProfile = L"beta"; r.masks = {L"*.txt"}; }),
       [](const RuleForm& f) {
         EXPECT_EQ(f.field, L"2");
         EXPECT_EQ(f.recipients.size(), 2u);
         EXPECT_EQ(f.secondList.index, 2);
         EXPECT_EQ(f.csIndex, 1);
         EXPECT_EQ(f.rememberedCsIndex, 1);
         EXPECT_EQ(f.masks, std::vector<std::wstring>{L"*.txt"});
       }},
      {"ENCR: an unknown CS profile selects the first",
       Stored(L"ENCR", [](RuleConfig& r) { r.zcsProfile = L"gone"; }),
       [](const RuleForm& f) { EXPECT_EQ(f.csIndex, 0); EXPECT_EQ(f.field, L"0"); }},
      {"ENCR: a stored archivation kind outside the list selects \"No\", never nothing",
       Stored(L"ENCR", [](RuleConfig& r) { r.zipFile = 7; }),
       [](const RuleForm& f) { EXPECT_EQ(f.secondList.index, 0); EXPECT_EQ(RuleFromForm(f).zipFile, 0u); }},
      {"PACK: a stored count beyond the signed range shows 0",
       Stored(L"PACK", [](RuleConfig& r) { r.archCount = 0x80000000u; }),
       [](const RuleForm& f) { EXPECT_EQ(f.numbers[0].value, 0); }},
      {"ARCH: GZIP is the second entry", Stored(L"ARCH", [](RuleConfig& r) { r.zipFile = 2; }),
       [](const RuleForm& f) { EXPECT_EQ(f.secondList.index, 1); }},
      {"DCCX: signer lists counted, recipients not taken",
       Stored(L"DCCX", [](RuleConfig& r) { r.signerLists.resize(3); r.recipients = {L"CN=x"}; }),
       [](const RuleForm& f) { EXPECT_EQ(f.field, L"3"); EXPECT_TRUE(f.recipients.empty()); }},
      {"RESG: detached in, attached out, re-sign profile",
       Stored(L"RESG", [](RuleConfig& r) { r.inFormatDet = 1; r.resignProfile = L"beta"; }),
       [](const RuleForm& f) {
         EXPECT_EQ(f.inFormat.index, 1);
         EXPECT_EQ(f.secondList.index, 0);
         EXPECT_EQ(f.resignProfile.index, 1);
         EXPECT_EQ(f.resignProfile.items, (std::vector<std::wstring>{L"alpha", L"beta"}));
       }},
      {"MOVE: a stored \"0\" second folder shows empty",
       Stored(L"MOVE", [](RuleConfig& r) {
         r.pathOut2 = L"0"; r.delExt = L"p7s"; r.addExt = L"ok"; r.folders = L"%Y"; r.copyFolders = L"%m";
       }),
       [](const RuleForm& f) {
         EXPECT_EQ(f.field, L"");
         EXPECT_EQ(f.moveEdits[0].text, L"p7s");
         EXPECT_EQ(f.moveEdits[1].text, L"ok");
         EXPECT_EQ(f.moveEdits[2].text, L"%Y");
         EXPECT_EQ(f.nameFormat.text, L"%m");
       }},
      {"DELE: the output folder is emptied", Stored(L"DELE", [](RuleConfig& r) { r.pathOut = L"/out"; }),
       [](const RuleForm& f) { EXPECT_EQ(f.pathOut, L""); }},
      {"PACK: counts and name",
       Stored(L"PACK", [](RuleConfig& r) { r.archCount = 5; r.archSize = 100; r.archTimeout = 3; r.archName = L"a%d.zip"; }),
       [](const RuleForm& f) {
         EXPECT_EQ(f.numbers[0].value, 5);
         EXPECT_EQ(f.numbers[1].value, 100);
         EXPECT_EQ(f.numbers[2].value, 3);
         EXPECT_EQ(f.nameFormat.text, L"a%d.zip");
       }},
      {"EXEC: a stored \"0\" program shows empty, the timeout in the first number",
       Stored(L"EXEC", [](RuleConfig& r) { r.execName = L"0"; r.execTimeout = 7; }),
       [](const RuleForm& f) { EXPECT_EQ(f.field, L""); EXPECT_EQ(f.numbers[0].value, 7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.expect(Opened(c.rule));
  }
}

// Whatever the previous operation, the controls after a change look as they
// do when a stored rule of the new operation opens.
TEST(RuleEditorChangeTest, EveryChangeShowsTheControlsOfTheNewOperation) {
  // Every pair of operations is tried, including a change to the same operation.
  for (int p = 0; p < kOperationCount; ++p) {
    for (int n = 0; n < kOperationCount; ++n) {
      RuleForm form = OpenedAs(p);
      ChangeOperation(form, n);
      // ASSERT stops at the first mismatching pair, and the message names it as "FROM -> TO".
      ASSERT_EQ(Describe(LookOf(form)), Describe(LookOf(OpenedAs(n))))
          << platform::WideToUtf8(kOperations[static_cast<size_t>(p)].code) << " -> "
          << platform::WideToUtf8(kOperations[static_cast<size_t>(n)].code);
    }
  }
}

TEST(RuleEditorChangeTest, LeavingAClassEmptiesItsListsAndKeepsWhatTheRulesSay) {
  struct Case {
    const char* name;
    RuleConfig rule;
    std::vector<int> steps;
    std::function<void(const RuleForm&)> expect;
  };
  const auto encr = Stored(L"ENCR", [](RuleConfig& r) { r.recipients = {L"CN=a"}; r.zipFile = 1; });
  const auto chck = Stored(L"CHCK", [](RuleConfig& r) { r.signerLists.resize(2); });
  // Recipients and signer lists survive only a change between the paired operations shown here
  // (ENCR to LENC, CHCK to DCHK); other changes empty them and set field to "0". A detached RESG
  // output turns into ZIP (index 1) on ENCR. GZIP goes from index 2 on ENCR to index 1 on ARCH and
  // back; it survives a pass through HASH but is lost through MOVE. MOVE, PACK and EXEC values are
  // cleared once their operation is left.
  const Case cases[] = {
      {"ENCR with recipients to DECR and back: recipients gone, field 0", encr, {kOpDecr, kOpEncr},
       [](const RuleForm& f) { EXPECT_TRUE(f.recipients.empty()); EXPECT_EQ(f.field, L"0"); EXPECT_EQ(f.secondList.index, 1); }},
      {"ENCR to LENC keeps the recipients", encr, {kOpLenc},
       [](const RuleForm& f) { EXPECT_EQ(f.recipients.size(), 1u); EXPECT_EQ(f.field, L"1"); }},
      {"CHCK to DCHK keeps the signer lists", chck, {kOpDchk},
       [](const RuleForm& f) { EXPECT_EQ(f.signerLists.size(), 2u); EXPECT_EQ(f.field, L"2"); }},
      {"CHCK to HASH empties them", chck, {kOpHash},
       [](const RuleForm& f) { EXPECT_TRUE(f.signerLists.empty()); EXPECT_EQ(f.field, L"0"); }},
      {"RESG with a detached output to ENCR selects ZIP archivation",
       Stored(L"RESG", [](RuleConfig& r) { r.outFormatDet = 1; }), {kOpEncr},
       [](const RuleForm& f) { EXPECT_EQ(f.secondList.items, kA3); EXPECT_EQ(f.secondList.index, 1); }},
      {"ARCH GZIP to ENCR stays GZIP", Stored(L"ARCH", [](RuleConfig& r) { r.zipFile = 2; }), {kOpEncr},
       [](const RuleForm& f) { EXPECT_EQ(f.secondList.index, 2); }},
      {"ENCR ZIP to ARCH stays ZIP", encr, {kOpArch},
       [](const RuleForm& f) { EXPECT_EQ(f.secondList.items, kA2); EXPECT_EQ(f.secondList.index, 0); }},
      {"ENCR without archivation to ARCH selects ZIP", Stored(L"ENCR"), {kOpArch},
       [](const RuleForm& f) { EXPECT_EQ(f.secondList.index, 0); }},
      {"ENCR GZIP through MOVE comes back without archivation",
       Stored(L"ENCR", [](RuleConfig& r) { r.zipFile = 2; }), {kOpMove, kOpEncr},
       [](const RuleForm& f) { EXPECT_EQ(f.secondList.index, 0); }},
      {"ENCR GZIP through HASH comes back GZIP", Stored(L"ENCR", [](RuleConfig& r) { r.zipFile = 2; }),
       {kOpHash, kOpEncr}, [](const RuleForm& f) { EXPECT_EQ(f.secondList.index, 2); }},
      {"HASH to RESG: both formats attached", Stored(L"HASH"), {kOpResg},
       [](const RuleForm& f) {
         EXPECT_EQ(f.inFormat.items, kFormats);
         EXPECT_EQ(f.secondList.items, kFormats);
         EXPECT_EQ(f.inFormat.index, 0);
         EXPECT_EQ(f.secondList.index, 0);
       }},
      {"MOVE to ENCR: field 0, its edits emptied",
       Stored(L"MOVE", [](RuleConfig& r) { r.pathOut2 = L"/two"; r.delExt = L"x"; r.copyFolders = L"%Y"; }), {kOpEncr},
       [](const RuleForm& f) {
         EXPECT_EQ(f.field, L"0");
         EXPECT_EQ(f.moveEdits[0].text, L"");
         EXPECT_FALSE(f.nameFormat.visible);
       }},
      {"MOVE through ENCR back to MOVE: field and copy format empty",
       Stored(L"MOVE", [](RuleConfig& r) { r.pathOut2 = L"/two"; r.copyFolders = L"%Y"; }), {kOpEncr, kOpMove},
       [](const RuleForm& f) { EXPECT_EQ(f.field, L""); EXPECT_EQ(f.nameFormat.text, L""); }},
      {"DELE empties the output folder, and so does leaving it",
       Stored(L"HASH", [](RuleConfig& r) { r.pathOut = L"/out"; }), {kOpDele},
       [](const RuleForm& f) { EXPECT_EQ(f.pathOut, L""); EXPECT_FALSE(f.outputEnabled); }},
      {"HASH to ENCR keeps the output folder", Stored(L"HASH", [](RuleConfig& r) { r.pathOut = L"/out"; }), {kOpEncr},
       [](const RuleForm& f) { EXPECT_EQ(f.pathOut, L"/out"); }},
      {"PACK through ENCR back to PACK: counts 0, name empty",
       Stored(L"PACK", [](RuleConfig& r) { r.archCount = 5; r.archSize = 9; r.archName = L"n"; }), {kOpEncr, kOpPack},
       [](const RuleForm& f) {
         EXPECT_EQ(f.numbers[0].value, 0);
         EXPECT_EQ(f.numbers[1].value, 0);
         EXPECT_EQ(f.nameFormat.text, L"");
       }},
      {"EXEC to PACK: the timeout does not become a file count",
       Stored(L"EXEC", [](RuleConfig& r) { r.execTimeout = 7; r.execName = L"/bin/x"; }), {kOpPack},
       [](const RuleForm& f) { EXPECT_EQ(f.numbers[0].value, 0); EXPECT_EQ(f.field, L"0"); }},
      {"PACK to EXEC: the file count does not become a timeout",
       Stored(L"PACK", [](RuleConfig& r) { r.archCount = 5; }), {kOpExec},
       [](const RuleForm& f) { EXPECT_EQ(f.numbers[0].value, 0); EXPECT_EQ(f.field, L""); }},
      {"ENCR with recipients to EXEC: empty program, no recipients", encr, {kOpExec},
       [](const RuleForm& f) { EXPECT_EQ(f.field, L""); EXPECT_TRUE(f.recipients.empty()); }},
      {"the CS profile chosen stays through operations without one",
       Stored(L"HASH", [](RuleConfig& r) { r.zcsProfile = L"beta"; }), {kOpB64e, kOpSign},
       [](const RuleForm& f) { EXPECT_EQ(f.csIndex, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuleForm form = Opened(c.rule);
    // Steps are applied in order, so a pass through another operation can be tested before the
    // final look is checked.
    for (int step : c.steps) ChangeOperation(form, step);
    c.expect(form);
  }
}

class RuleEditorBoxesTest : public ConfigFixture {};

// Every case opens with "alpha" (index 0) selected and then asks to select index 1.
TEST_F(RuleEditorBoxesTest, ChangingTheCsProfileAsksBeforeEmptyingItsLists) {
  const uint32_t question = uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2;
  struct Case {
    const char* name;
    RuleConfig rule;  // opened with "alpha"
    std::deque<int> answers;
    std::vector<std::wstring> asked;
    bool stays;
    size_t recipients;
    size_t lists;
  };
  const auto encr = Stored(L"ENCR", [](RuleConfig& r) { r.recipients = {L"CN=a", L"CN=b"}; });
  const auto chck = Stored(L"CHCK", [](RuleConfig& r) { r.signerLists.resize(1); });
  const Case cases[] = {
      {"a new rule asks nothing", RuleConfig{}, {}, {}, true, 0, 0},
      {"recipients, No: the selection goes back", encr, {uikit::IDNO}, {T().recipientsMustBeClean}, false, 2, 0},
      {"recipients, Yes: emptied", encr, {uikit::IDYES}, {T().recipientsMustBeClean}, true, 0, 0},
      {"signer lists, No", chck, {uikit::IDNO}, {T().signersMustBeClean}, false, 0, 1},
      {"signer lists, Yes", chck, {uikit::IDYES}, {T().signersMustBeClean}, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The boxes are reset for each case, so answers and shown boxes never carry over between
    // cases.
    boxes_ = uikit::ScriptedMessageBoxes{};
    boxes_.answers = c.answers;
    RuleForm form = Opened(c.rule);
    // The return value says whether the new selection stays. A new rule has no lists, so it
    // changes without a question. No puts both indices back to 0 and keeps the lists, while Yes
    // empties them and sets field to "0".
    EXPECT_EQ(ChangeCsProfile(form, 1, messages_, nullptr), c.stays);
    EXPECT_EQ(Shown(), c.asked);
    for (const auto& box : boxes_.shown) EXPECT_EQ(box.type, question);
    EXPECT_EQ(form.csIndex, c.stays ? 1 : 0);
    EXPECT_EQ(form.rememberedCsIndex, c.stays ? 1 : 0);
    EXPECT_EQ(form.recipients.size(), c.recipients);
    EXPECT_EQ(form.signerLists.size(), c.lists);
    if (c.stays && !c.asked.empty()) {
      EXPECT_EQ(form.field, L"0");
    }
    // Selecting the accepted profile again asks nothing.
    const size_t asked = boxes_.shown.size();
    // Once a profile has been accepted or restored, selecting rememberedCsIndex again asks nothing
    // and returns true.
    EXPECT_TRUE(ChangeCsProfile(form, form.rememberedCsIndex, messages_, nullptr));
    EXPECT_EQ(boxes_.shown.size(), asked);
  }
}

class RuleEditorCheckTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // The in, out, error and second folders and the plain file "file" give the folder checks real
    // paths to find.
    for (const char* name : {"in", "out", "error", "second"}) std::filesystem::create_directory(root_ / name);
    std::ofstream(root_ / "file") << "x";
  }
  std::wstring Folder(const char* name) const { return platform::Utf8ToWide((root_ / name).string()); }

  // A form of `op` that passes every check.
  RuleForm Passing(int op) const {
    RuleForm form = OpenedAs(op);
    form.pathIn = Folder("in");
    // DELE disables the output folder, and its passing form leaves it empty.
    form.pathOut = op == kOpDele ? L"" : Folder("out");
    form.pathError = Folder("error");
    form.masks = {L"*"};
    // Operations that take recipients get one, so the certificate check passes.
    if (TakesRecipients(op)) TakeRecipients(form, {L"CN=a"});
    if (op == kOpExec) form.field = L"/bin/true";
    return form;
  }
};

// The kinds array is indexed by the enum's integer value, so its order must match RuleCheckKind. A
// report prints its code, path and extra text; the other kinds print their text and icon.
std::string DescribeCheck(const RuleCheck& check) {
  static const char* const kinds[] = {"passed", "message", "errbox", "report"};
  std::string text = kinds[static_cast<int>(check.kind)];
  if (check.kind == RuleCheckKind::Report)
    return text + " " + std::to_string(check.code) + " " + platform::WideToUtf8(check.path) + " " +
           platform::WideToUtf8(check.extra);
  return text + " " + platform::WideToUtf8(check.text) + " icon" + std::to_string(static_cast<int>(check.icon));
}

// Every check fails at first; each step mends the failure just reported, so
// the reports come in the checks' order.
TEST_F(RuleEditorCheckTest, OkChecksInTheirOrderWithTheirTextsAndIcons) {
  struct Step {
    std::string expected;
    std::function<void(RuleForm&)> mend;
  };
  auto report = [](uint32_t code, const std::string& path, const wchar_t* extra) {
    return "report " + std::to_string(code) + " " + path + " " + platform::WideToUtf8(extra);
  };
  auto shown = [](const wchar_t* text, RuleCheckIcon icon, const char* kind) {
    return std::string(kind) + " " + platform::WideToUtf8(text) + " icon" + std::to_string(static_cast<int>(icon));
  };
  // The eight checks every operation goes through, in order: an operation is chosen, the input,
  // output and error folders are set, those three folders are valid, and at least one mask is
  // given.
  const std::string head[] = {
      shown(T().noOperationSelected, RuleCheckIcon::None, "message"),
      shown(T().noInputFolder, RuleCheckIcon::In, "errbox"),
      shown(T().noOutputFolder, RuleCheckIcon::Out, "errbox"),
      shown(T().noErrorFolder, RuleCheckIcon::Error, "errbox"),
      report(3, "in", T().badInputFolder),
      report(3, "out", T().badOutputFolder),
      report(3, "0x", T().badErrorFolder),
      shown(T().noMaskSelected, RuleCheckIcon::None, "message"),
  };
  struct OpCase {
    int op;
    std::vector<Step> tail;
  };
  // Each operation then adds its own last check: a certificate for ENCR, a valid second folder for
  // MOVE, and a program for EXEC.
  const OpCase ops[] = {
      {kOpEncr, {{shown(T().noCertificate, RuleCheckIcon::Cert, "errbox"),
                  [](RuleForm& f) { TakeRecipients(f, {L"CN=a"}); }}}},
      {kOpMove, {{report(3, "second", T().badSecondOutputFolder), [&](RuleForm& f) { f.field = Folder("second"); }}}},
      {kOpExec, {{shown(T().noExecutable, RuleCheckIcon::Exec, "errbox"), [](RuleForm& f) { f.field = L"/bin/true"; }}}},
  };
  for (const OpCase& c : ops) {
    SCOPED_TRACE(platform::WideToUtf8(kOperations[static_cast<size_t>(c.op)].code));
    RuleForm form = OpenedAs(c.op);
    // -1 means no operation is selected.
    form.operation = -1;
    form.pathOut = L"0";  // "0" is not set
    // For MOVE, the relative name "second" fails the second-folder check with code 3. For the
    // other operations "0" means unset, so EXEC has no program yet.
    form.field = c.op == kOpMove ? L"second" : L"0";
    // "in", "out" and the error folder "0x" get past the set checks but fail the validity checks
    // as relative names, each with code 3.
    std::vector<Step> steps = {
        {head[0], [&](RuleForm& f) { f.operation = c.op; }},
        {head[1], [](RuleForm& f) { f.pathIn = L"in"; }},
        {head[2], [](RuleForm& f) { f.pathOut = L"out"; }},
        {head[3], [](RuleForm& f) { f.pathError = L"0x"; }},
        {head[4], [&](RuleForm& f) { f.pathIn = Folder("in"); }},
        {head[5], [&](RuleForm& f) { f.pathOut = Folder("out"); }},
        {head[6], [&](RuleForm& f) { f.pathError = Folder("error"); }},
        {head[7], [](RuleForm& f) { f.masks = {L"*.txt"}; }},
    };
    steps.insert(steps.end(), c.tail.begin(), c.tail.end());
    // Each step asserts the first failure currently reported and then mends it, so the next check
    // comes up on the following step.
    for (const Step& step : steps) {
      ASSERT_EQ(DescribeCheck(CheckRuleForm(form)), step.expected);
      step.mend(form);
    }
    // Once every check is mended, the result matches a default RuleCheck, which is the passed
    // kind.
    EXPECT_EQ(DescribeCheck(CheckRuleForm(form)), DescribeCheck(RuleCheck{}));
  }
}

TEST_F(RuleEditorCheckTest, FoldersMustBeAbsoluteExistingFolders) {
  // A relative name is refused even when it names an existing folder.
  const std::filesystem::path before = std::filesystem::current_path();
  // Moving into root_ makes the relative name below resolve to a folder that really exists.
  std::filesystem::current_path(root_);
  std::filesystem::create_directory("relative-folder-that-exists");
  struct Case {
    std::wstring path;
    uint32_t code;  // 0: passes
  };
  // A relative name, a drive path and a share path are each refused with code 3. A missing folder
  // gives code 2, a path below a missing folder gives 3, and a plain file gives 267.
  const Case cases[] = {
      {Folder("in"), 0},
      {L"relative-folder-that-exists", 3},
      {L"C:\\in", 3},
      {L"\\\\server\\share", 3},
      {Folder("missing"), 2},
      {Folder("missing") + L"/below", 3},
      {Folder("file"), 267},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    RuleForm form = Passing(kOpHash);
    form.pathIn = c.path;
    RuleCheck check = CheckRuleForm(form);
    if (c.code == 0) {
      EXPECT_EQ(check.kind, RuleCheckKind::Passed);
    } else {
      EXPECT_EQ(check.kind, RuleCheckKind::Report);
      EXPECT_EQ(check.code, c.code);
      EXPECT_EQ(check.path, c.path);
    }
  }
  // The working directory is restored after the loop, because the earlier change affects the whole
  // process.
  std::filesystem::current_path(before);

  // DELE checks no output folder at all.
  RuleForm dele = Passing(kOpDele);
  dele.pathOut = L"relative";
  EXPECT_EQ(CheckRuleForm(dele).kind, RuleCheckKind::Passed);

  // The report's box: action with the path, code text, description, then the extra text.
  RuleForm form = Passing(kOpHash);
  form.pathError = L"errors";
  // The relative error folder "errors" fails, and the report is shown as an error box with the
  // program title as caption.
  ShowRuleCheck(CheckRuleForm(form), messages_, nullptr);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  const std::wstring& text = boxes_.shown[0].text;
  EXPECT_EQ(text.rfind(L"Opening file errors.\r\nError 0x3 - ", 0), 0u) << platform::WideToUtf8(text);
  EXPECT_TRUE(text.ends_with(L".Bad Error folder.")) << platform::WideToUtf8(text);
  EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONERROR);
  EXPECT_EQ(boxes_.shown[0].caption, Texts().programTitle);

  // A refusal shown as a message box has the warning icon.
  form = Passing(kOpHash);
  form.masks.clear();
  ShowRuleCheck(CheckRuleForm(form), messages_, nullptr);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[1].text, T().noMaskSelected);
  EXPECT_EQ(boxes_.shown[1].type, uikit::MB_OK | uikit::MB_ICONWARNING);
}

// Each case starts from a form that passes every check, then sets its own values. ARCH drops the
// CS profile even with csIndex 1, while RESG keeps "alpha" from the default index 0. For MOVE, a
// typed "0" saves an empty second folder, and EXEC saves nothing into the PACK fields.
TEST_F(RuleEditorCheckTest, TheRuleRecordCarriesWhatItsOperationUses) {
  struct Case {
    const char* name;
    int op;
    std::function<void(RuleForm&)> set;
    std::function<void(const RuleConfig&)> expect;
  };
  const Case cases[] = {
      {"ENCR: CS profile, recipients, GZIP", kOpEncr,
       [](RuleForm& f) { f.csIndex = 1; f.secondList.index = 2; f.description = L"d"; },
       [](const RuleConfig& r) {
         EXPECT_EQ(r.zcsProfile, L"beta");
         EXPECT_EQ(r.recipients, std::vector<std::wstring>{L"CN=a"});
         EXPECT_EQ(r.zipFile, 2u);
         EXPECT_EQ(r.description, L"d");
       }},
      {"ARCH: GZIP stored as 2, no CS profile", kOpArch, [](RuleForm& f) { f.secondList.index = 1; f.csIndex = 1; },
       [](const RuleConfig& r) { EXPECT_EQ(r.zipFile, 2u); EXPECT_EQ(r.zcsProfile, L""); }},
      {"RESG: formats and the re-sign profile", kOpResg,
       [](RuleForm& f) { f.inFormat.index = 1; f.resignProfile.index = 1; f.signerLists.resize(1); },
       [](const RuleConfig& r) {
         EXPECT_EQ(r.inFormatDet, 1u);
         EXPECT_EQ(r.outFormatDet, 0u);
         EXPECT_EQ(r.resignProfile, L"beta");
         EXPECT_EQ(r.zcsProfile, L"alpha");
         EXPECT_EQ(r.signerLists.size(), 1u);
       }},
      {"MOVE: a typed \"0\" is no second folder", kOpMove,
       [](RuleForm& f) {
         f.field = L"0";
         f.moveEdits[0].text = L"a";
         f.moveEdits[1].text = L"b";
         f.moveEdits[2].text = L"c";
         f.nameFormat.text = L"d";
       },
       [](const RuleConfig& r) {
         EXPECT_EQ(r.pathOut2, L"");
         EXPECT_EQ(r.delExt + r.addExt + r.folders + r.copyFolders, L"abcd");
       }},
      {"PACK: counts and name", kOpPack,
       [](RuleForm& f) { f.numbers[0].value = 5; f.numbers[1].value = 64; f.numbers[2].value = 2; f.nameFormat.text = L"n"; },
       [](const RuleConfig& r) {
         EXPECT_EQ(r.archCount, 5u);
         EXPECT_EQ(r.archSize, 64u);
         EXPECT_EQ(r.archTimeout, 2u);
         EXPECT_EQ(r.archName, L"n");
       }},
      {"EXEC: program and timeout, nothing of PACK", kOpExec,
       [](RuleForm& f) { f.numbers[0].value = 4; f.numbers[1].value = 9; },
       [](const RuleConfig& r) {
         EXPECT_EQ(r.execName, L"/bin/true");
         EXPECT_EQ(r.execTimeout, 4u);
         EXPECT_EQ(r.archSize, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuleForm form = Passing(c.op);
    c.set(form);
    ASSERT_EQ(CheckRuleForm(form).kind, RuleCheckKind::Passed);
    RuleConfig rule = RuleFromForm(form);
    EXPECT_EQ(rule.operation, kOperations[static_cast<size_t>(c.op)].code);
    // Every rule built from a form is switched on.
    EXPECT_EQ(rule.isOn, 1u);
    EXPECT_EQ(rule.pathIn, Folder("in"));
    EXPECT_EQ(rule.masks, std::vector<std::wstring>{L"*"});
    c.expect(rule);
  }

  // A switched-off rule comes back switched on.
  RuleConfig off = Stored(L"HASH", [&](RuleConfig& r) {
    r.pathIn = Folder("in");
    r.pathOut = Folder("out");
    r.pathError = Folder("error");
    r.masks = {L"*"};
  });
  // The stored rule leaves isOn at its default and is opened without any edits; once it passes the
  // checks, it still comes back switched on.
  RuleForm form = Opened(off);
  ASSERT_EQ(CheckRuleForm(form).kind, RuleCheckKind::Passed);
  EXPECT_EQ(RuleFromForm(form).isOn, 1u);
}

TEST_F(RuleEditorBoxesTest, DeletingMasksRemovesTheSelectedPositions) {
  RuleForm form = OpenedAs(kOpHash);
  form.masks = {L"a", L"b", L"c", L"d", L"e"};
  // With an empty selection, the call returns false without asking anything.
  EXPECT_FALSE(DeleteMasks(form, {}, messages_, nullptr));
  EXPECT_TRUE(boxes_.shown.empty());

  boxes_.answers = {uikit::IDNO, uikit::IDYES};
  // Positions are 1-based, so {3, 1} selects "c" and "a" and leaves "b", "d" and "e"; after the No
  // answer nothing is removed.
  EXPECT_FALSE(DeleteMasks(form, {3, 1}, messages_, nullptr));
  EXPECT_EQ(form.masks.size(), 5u);
  EXPECT_TRUE(DeleteMasks(form, {3, 1}, messages_, nullptr));
  EXPECT_EQ(form.masks, (std::vector<std::wstring>{L"a", L"c", L"e"}));
  EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"Delete 2 mask(s)?", L"Delete 2 mask(s)?"}));
  EXPECT_EQ(boxes_.shown[0].type, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);

  // An empty mask is refused with the no-mask warning, while "*.txt" is accepted without any box.
  EXPECT_FALSE(AcceptMask(L"", messages_, nullptr));
  EXPECT_TRUE(AcceptMask(L"*.txt", messages_, nullptr));
  ASSERT_EQ(boxes_.shown.size(), 3u);
  EXPECT_EQ(boxes_.shown[2].text, T().noMaskSelected);
  EXPECT_EQ(boxes_.shown[2].type, uikit::MB_OK | uikit::MB_ICONWARNING);
}

TEST(RuleEditorFieldsTest, NumberFieldsAndMaskSuggestions) {
  // An empty field gives 0, leading zeros are ignored, a negative value gives 0, and anything
  // above the largest int is capped at 2147483647.
  EXPECT_EQ(NumberFieldValue(L""), 0);
  EXPECT_EQ(NumberFieldValue(L"012"), 12);
  EXPECT_EQ(NumberFieldValue(L"-5"), 0);
  EXPECT_EQ(NumberFieldValue(L"2147483647"), 2147483647);
  EXPECT_EQ(NumberFieldValue(L"99999999999"), 2147483647);

  ConfigState state;
  state.extensionSettings = {L"p7s", L"p7d", L"p7e", L"b64", L"hsh", L"vrf", L"zip", L"gz"};
  state.additionalExtensions = {L"xml"};
  ProfileConfig profile = NewProfile(L"work");
  profile.rules = {Stored(L"HASH", [](RuleConfig& r) { r.masks = {L"*.txt", L"*.doc"}; }),
                   Stored(L"SIGN", [](RuleConfig& r) { r.masks = {L"*.pdf", L"*.txt", L"*.p7e"}; })};
  // The profile's rule masks come first, sorted and without duplicates. Then "*." plus each
  // extension setting follows in its stored order, and the additional extensions come last.
  // "*.p7e" from the SIGN rule appears once, in the extension part, and the "zip" and "gz"
  // settings give no suggestion.
  EXPECT_EQ(MaskSuggestions(state, profile),
            (std::vector<std::wstring>{L"*.doc", L"*.pdf", L"*.txt", L"*.p7s", L"*.p7d", L"*.p7e", L"*.b64", L"*.hsh",
                                       L"*.vrf", L"*.xml"}));
}

}  // namespace
