// The chooser's logic against the fake library: the group file's bytes and
// reading rules, the lists' filter, the commands' edge cases, the signers
// exclusion and the checks at OK, and the signer lists' commands.
#include "config/model/chooser_model.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/model/signer_lists_model.h"
#include "config_fixture.h"
#include "fixtures/ostl_fake.h"
#include "platform/files.h"
#include "platform/win32_error.h"
#include "selection_fixture.h"

namespace {

using namespace tallowen;

// Reads the file in binary mode, so CR LF pairs and NUL bytes come back exactly as stored; a file
// that cannot be opened yields an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode keeps "\r\n" and embedded '\0' as given; the temporary stream truncates the file and
// closes at the end of the statement, so the bytes are on disk before the next line runs.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Builds a scripted certificate that carries only a subject and a key usage value; Found wraps a
// list of these into one reply.
ostl_fake::Cert Cert(const std::string& subject) {
  ostl_fake::Cert cert;
  cert.subject = subject;
  cert.keyUsage = 0xFF;
  return cert;
}

// Each test starts with a reset fake library and one open crypto context of its own, on top of the
// base fixture's private root and captured boxes.
class ChooserTest : public config_tests::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // Reset comes before OpenContext so that scripts and recorded calls from an earlier test
    // cannot reach this one.
    ostl_fake::Reset();
    context_ = ostl_fake::OpenContext();
  }
  void TearDown() override {
    // The test's own context is closed before ExpectAllReleased, so the check only flags what the
    // model left open; the base teardown runs last because it removes the root folder.
    OSTL_Uninitialize(context_);
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
    ConfigFixture::TearDown();
  }

  // The mode is set between construction and Open; the signer tests pass 1, and the recipient
  // tests keep 0.
  ChooserModel Make(std::vector<std::wstring> initial = {}, uint32_t signersMode = 0) {
    ChooserModel model(&owner_, &settings_, context_, std::move(initial), env_);
    model.m_signersMode = signersMode;
    model.Open();
    return model;
  }
  // Each call queues one reply for the next OSTL_FindCert, and replies are used in order: in the
  // OK test a not-found result followed by Found({"CN=Kept"}) answers two searches in turn.
  void Found(std::vector<std::string> subjects) {
    ostl_fake::Reply reply;
    for (const std::string& subject : subjects) reply.certs.push_back(Cert(subject));
    ostl_fake::Script("OSTL_FindCert", reply);
  }
  // Keeps the display order, so comparisons also check how the model sorted the rows.
  static std::vector<std::wstring> Texts(const std::vector<ListRow>& rows) {
    std::vector<std::wstring> texts;
    for (const ListRow& row : rows) texts.push_back(row.text);
    return texts;
  }
  // Checks rows whose text is one of the subjects; the OR leaves rows that were already checked
  // still checked, and a subject missing from the upper list checks nothing.
  static void Check(ChooserModel& model, std::initializer_list<std::wstring> subjects) {
    for (ListRow& row : model.upper) {
      for (const std::wstring& subject : subjects) row.checked = row.checked || row.text == subject;
    }
  }

  int owner_ = 0;
  CryptoSettings settings_;
  CryptoContext context_ = nullptr;
  uikit::ScriptedFileDialogs files_;
  config_tests::RecordingSelectionUi ui_;
  // The model receives the base fixture's message sink and scripted boxes together with the
  // dialogs and recording UI declared above, and the member order lets all of them exist before
  // env_ is built.
  ChooserEnv env_{messages_, boxes_, files_, ui_};
};

TEST_F(ChooserTest, GroupFileBytesAndReadingRules) {
  EXPECT_EQ(GroupFileBytes({L"CN=A", L"CN=Б"}), std::string("CN=A\r\nCN=\xC1\r\n"));
  // Lines without '=' and empty lines are skipped; the last line without CR LF is no line.
  EXPECT_EQ(GroupFileSubjects("CN=A\r\n\r\nnoequals\r\nCN=A\r\nO=B\rX\r\nCN=Last"),
            (std::vector<std::wstring>{L"CN=A", L"CN=A", L"O=B\rX"}));
  // Splitting happens only on a full CR LF pair, so the lone CR in "O=B\rX" stays inside a
  // subject; this function keeps duplicates, and only LoadUserGroupFile drops them.
  EXPECT_TRUE(GroupFileSubjects("").empty());

  const std::filesystem::path path = root_ / "g.grx";
  // The file holds a repeated line, a NUL, a line after the NUL and a last line without CR LF, so
  // only CN=A and CN=B can count.
  WriteBytes(path, std::string("CN=A\r\nCN=B\r\nCN=A\r\n") + '\0' + "CN=C\r\nCN=Last");
  ChooserModel model = Make();
  model.LoadUserGroupFile(path.wstring());
  // Repeated lines count once; the text ends at a NUL.
  EXPECT_EQ(model.m_candidates, (std::vector<std::wstring>{L"CN=A", L"CN=B"}));
  // An empty file is not an error: the earlier two candidates stay, and no box appears.
  WriteBytes(path, "");
  model.LoadUserGroupFile(path.wstring());
  EXPECT_EQ(model.m_candidates.size(), 2u);
  EXPECT_TRUE(boxes_.shown.empty());

  model.LoadUserGroupFile((root_ / "missing.grx").wstring());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  // rfind at position 0 tests for a prefix, because the system text after the error code can vary.
  EXPECT_EQ(boxes_.shown[0].text.rfind(L"Opening file " + (root_ / "missing.grx").wstring() + L".\r\nError 0x2 - ", 0),
            0u)
      << boxes_.shown[0].text;
}

TEST_F(ChooserTest, SaveWritesTheCheckedCandidatesAndProposesTheRememberedFile) {
  ChooserModel model = Make();
  Found({"CN=Zed", "CN=Anna", "CN=Boris"});
  // This call uses the reply queued just above; opening the model queued nothing.
  model.OnFromLocalStore();
  // The first fill is in descending order.
  EXPECT_EQ(Texts(model.upper), (std::vector<std::wstring>{L"CN=Zed", L"CN=Boris", L"CN=Anna"}));

  model.OnSave();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, L"No users selected.");
  // With nothing checked, the box appears and no file dialog is asked.
  EXPECT_TRUE(files_.asked.empty());

  Check(model, {L"CN=Zed", L"CN=Anna"});
  const std::filesystem::path saved = root_ / "team.grx";
  files_.answers = {saved.wstring()};
  model.OnSave();
  ASSERT_EQ(files_.asked.size(), 1u);
  // No group file is remembered yet, so the proposed name is the default one.
  EXPECT_EQ(files_.asked[0].proposedName, L"New group.grx");
  EXPECT_EQ(files_.asked[0].filter, L"User groups files (*.grx)|*.grx|All files (*.*)|*.*||");
  EXPECT_EQ(files_.asked[0].defaultSuffix, L"grx");
  // The checked rows are written in the upper list's order, so Zed comes before Anna, each
  // followed by CR LF.
  EXPECT_EQ(ReadBytes(saved), "CN=Zed\r\nCN=Anna\r\n");

  // Loaded from a group: proposed again; after the local store: a new group.
  files_.answers = {saved.wstring(), std::nullopt};
  // This load uses the first queued answer and remembers that path; the next save is cancelled by
  // the nullopt but still proposes that path in asked[2].
  model.OnFromGroup();
  Check(model, {L"CN=Boris"});
  model.OnSave();
  EXPECT_EQ(files_.asked[2].proposedName, saved.wstring());
  Found({"CN=Other"});
  // Loading from the local store forgets the remembered group file, so the following save proposes
  // the default name again.
  model.OnFromLocalStore();
  Check(model, {L"CN=Other"});
  files_.answers = {std::nullopt};
  model.OnSave();
  EXPECT_EQ(files_.asked[3].proposedName, L"New group.grx");
}

TEST_F(ChooserTest, FilterSortAndDeleteAll) {
  ChooserModel model = Make({L"CN=Ivan"});
  // The lower list holds CN=Ivan, yet nothing is asked, because only the upper list counts.
  model.OnDeleteAll();
  EXPECT_TRUE(boxes_.shown.empty()) << "no question with an empty upper list";
  Found({"CN=Ivanov", "CN=Petrov", "O=Kyiv,CN=X", "CN=Olivia"});
  model.OnFromLocalStore();
  // Case is ignored: "CN=Ivanov" matches "iv" only through "Iv", CN=Petrov is dropped, and the
  // rest stay in descending order.
  model.OnFilterChange(L"iv");
  EXPECT_EQ(Texts(model.upper), (std::vector<std::wstring>{L"O=Kyiv,CN=X", L"CN=Olivia", L"CN=Ivanov"}));
  EXPECT_EQ(Texts(model.lower), (std::vector<std::wstring>{L"CN=Ivan"})) << "the lower list is never filtered";
  model.OnFilterChange(L"");
  // With the filter cleared, all four rows return and are shown in ascending order.
  model.SortUpper(true);
  EXPECT_EQ(Texts(model.upper),
            (std::vector<std::wstring>{L"CN=Ivanov", L"CN=Olivia", L"CN=Petrov", L"O=Kyiv,CN=X"}));

  // The first Delete All gets No and keeps the rows; the second gets Yes.
  boxes_.answers = {uikit::IDNO, uikit::IDYES};
  model.OnDeleteAll();
  EXPECT_EQ(model.upper.size(), 4u);
  // A remembered group path shows that Delete All clears it along with the candidates.
  model.m_groupFilePath = L"/x.grx";
  model.OnDeleteAll();
  EXPECT_TRUE(model.upper.empty());
  EXPECT_TRUE(model.m_candidates.empty());
  EXPECT_TRUE(model.m_groupFilePath.empty());
  EXPECT_EQ(model.lower.size(), 1u);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[0].text, L"Delete all list items?");
  // MB_DEFBUTTON2 makes No the default answer to the question.
  EXPECT_EQ(boxes_.shown[0].type, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
}

TEST_F(ChooserTest, MovingSubjectsExcludesSignersOfOtherLists) {
  ChooserModel model = Make({L"CN=Own"}, 1);
  // The edited list A is inside m_ruleSignerLists, so its own signer CN=Also is not excluded; only
  // CN=S, which belongs to B, is.
  model.m_editedListName = L"A";
  model.m_ruleSignerLists = {{L"A", {L"CN=Own", L"CN=Also"}}, {L"B", {L"CN=S"}}};
  Found({"CN=S", "CN=Also", "CN=New"});
  model.OnFromLocalStore();
  Check(model, {L"CN=S", L"CN=Also", L"CN=New"});
  // The checked upper rows are appended after the already chosen CN=Own, with CN=S left out.
  model.OnMoveUp();
  // Taken in the upper list's order (descending): CN=S, CN=New, CN=Also.
  EXPECT_EQ(model.m_chosen, (std::vector<std::wstring>{L"CN=Own", L"CN=New", L"CN=Also"}));
  ASSERT_EQ(ui_.warnings.size(), 1u);
  EXPECT_EQ(ui_.warnings[0].text,
            L"Following signers are used in other lists and had been excluded:\r\n\r\n"
            L"Signer\r\n\"CN=S\"\r\nis used in list\r\n\"B\"\r\n\r\n");
  EXPECT_FALSE(ui_.warnings[0].error);
  // The upper entries stay, checked.
  EXPECT_EQ(model.upper.size(), 3u);
  EXPECT_TRUE(model.upper[0].checked);

  model.lower[0].checked = true;  // the lower list shows descending order: CN=Own first
  // Checked lower rows leave m_chosen, so CN=Own goes and the moved pair stays.
  model.OnMoveDown();
  EXPECT_EQ(model.m_chosen, (std::vector<std::wstring>{L"CN=New", L"CN=Also"}));
}

TEST_F(ChooserTest, OkSearchesEveryChosenSubjectAgain) {
  // Recipients: a subject without a certificate is dropped on Yes; No keeps the dialog.
  ChooserModel model = Make({L"CN=Gone", L"CN=Kept"});
  model.lowerAscending = true;
  // Ascending order puts CN=Gone first, so the first search is for it.
  model.FillLower();
  ostl_fake::ScriptResult("OSTL_FindCert", CryptoErrCertNotFound);
  boxes_.answers = {uikit::IDNO};
  // The not-found result for CN=Gone gets No, so OK stops and the dialog stays open.
  EXPECT_FALSE(model.OnOK());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, L"No certificates found for user CN=Gone.\r\nContinue to check other users?");
  EXPECT_EQ(boxes_.shown[0].type, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
  ostl_fake::ScriptResult("OSTL_FindCert", CryptoErrCertNotFound);
  Found({"CN=Kept"});
  boxes_.answers = {uikit::IDYES};
  // On the second try, CN=Gone is still not found and gets Yes, then CN=Kept is found, so only
  // CN=Kept is kept.
  EXPECT_TRUE(model.OnOK());
  EXPECT_EQ(model.m_candidates, (std::vector<std::wstring>{L"CN=Kept"}));

  // An empty recipients list closes with an empty result.
  ChooserModel empty = Make();
  EXPECT_TRUE(empty.OnOK());
  EXPECT_TRUE(empty.m_candidates.empty());
}

TEST_F(ChooserTest, SignersOkChecksTheListName) {
  struct Case {
    const wchar_t* name;
    const wchar_t* message;  // null: accepted
  };
  const Case cases[] = {
      {L"", L"No list name"},
      {L"Bank", L"List with this name already exists"},
      // The registry keeps list names ignoring case: a case twin would overwrite.
      {L"BANK", L"List with this name already exists"},
      {L"A\\B", L"List name cannot contain '\\'."},
      {L"Mine", nullptr},
      {L"mine", nullptr},
      {L"New", nullptr},
  };
  for (const Case& c : cases) {
    boxes_.shown.clear();
    // A fresh model per case: m_oldListName "Mine" is the list being edited, so "Mine" and "mine"
    // are its own name, while "Bank" and "BANK" collide with another list.
    ChooserModel model = Make({L"CN=S"}, 1);
    model.m_listNames = {L"Bank", L"Mine"};
    model.m_oldListName = L"Mine";
    model.m_listName = c.name;
    // Accepted names go on to the certificate search, so one reply is queued for them.
    if (c.message == nullptr) Found({"CN=S"});
    EXPECT_EQ(model.OnOK(), c.message == nullptr) << c.name;
    if (c.message != nullptr) {
      ASSERT_EQ(boxes_.shown.size(), 1u) << c.name;
      EXPECT_EQ(boxes_.shown[0].text, c.message);
      EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONWARNING);
    }
  }
  // Signers: nothing kept is refused.
  ChooserModel model = Make({L"CN=Gone"}, 1);
  model.m_listName = L"New";
  ostl_fake::ScriptResult("OSTL_FindCert", CryptoErrCertNotFound);
  boxes_.shown.clear();
  boxes_.answers = {uikit::IDYES};
  EXPECT_FALSE(model.OnOK());
  // The first box is the not-found question answered Yes; the second refuses the result because
  // nothing was kept.
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[1].text, L"No users selected.");
}

TEST_F(ChooserTest, FromLdapNarrowsByTheFieldAndSaysWhenNothingIsLeft) {
  ChooserModel model = Make();
  model.m_groupFilePath = L"/x.grx";
  Found({"CN=Report,O=A", "CN=Ivan,OU=Report"});
  // Field 0 sends "CN=Rep*"; of the two replies only CN=Report,O=A stays, because "Report" in the
  // other is in OU, not CN.
  model.FromLdap(0, L"Rep*");
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_FindCert").back().args[2], "CN=Rep*");
  EXPECT_EQ(model.m_candidates, (std::vector<std::wstring>{L"CN=Report,O=A"}));
  // A directory search forgets the remembered group file.
  EXPECT_TRUE(model.m_groupFilePath.empty());
  Found({"CN=Ivan,OU=Report"});
  // The reply has no CN matching the pattern, so nothing is left: a box appears, and the earlier
  // candidates stay.
  model.FromLdap(0, L"Rep*");
  ostl_fake::ScriptResult("OSTL_FindCert", CryptoErrCertNotFound);
  // Field index 16 sends "*=*"; the library finds nothing, which shows the same box.
  model.FromLdap(16, L"*");
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_FindCert").back().args[2], "*=*");
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[0].text, L"No certificates found for your request");
  EXPECT_EQ(boxes_.shown[1].text, L"No certificates found for your request");
  EXPECT_EQ(model.m_candidates.size(), 1u);
}

class SignerListsTest : public ChooserTest {
 protected:
  // Builds a rule with operation "CHCK" and the given lists; `run` acts as the chooser dialog, and
  // its return value is the dialog's OK or cancel.
  SignerListsModel MakeLists(std::vector<RuleSignerList> lists, std::function<bool(ChooserModel&)> run) {
    RuleConfig rule;
    rule.operation = L"CHCK";
    rule.signerLists = std::move(lists);
    return SignerListsModel(&owner_, rule, config_tests::SelectionProfile(1, 1, 0), 1, env_, std::move(run));
  }
};

TEST_F(SignerListsTest, RowsDetailsAndDelete) {
  int runs = 0;
  SignerListsModel model = MakeLists({{L"Bank", {L"CN=A", L"CN=B"}}, {L"", {L"CN=C"}}, {L"Tax", {}}},
                                     [&](ChooserModel&) { return ++runs, true; });
  const auto rows = model.Rows();
  // The nameless list is kept in the rule but is not given a row; Tax, with no signers, still gets
  // one.
  ASSERT_EQ(rows.size(), 2u) << "a list without a name is kept but not shown";
  EXPECT_EQ(rows[0].name, L"Bank");
  EXPECT_EQ(rows[0].count, L"2");
  // Signers are numbered from 1 and separated by a blank line, with no CR LF after the last one.
  EXPECT_EQ(model.DetailsText(L"Bank"),
            L"List name: Bank\r\n\r\nSigner 1:\r\nCN=A\r\n\r\nSigner 2:\r\nCN=B");

  model.OnEditList({});
  model.OnDeleteLists({});
  // Empty selections neither run the chooser nor ask anything.
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(boxes_.shown.empty());
  boxes_.answers = {uikit::IDYES};
  model.OnDeleteLists({L"Bank", L"Tax"});
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, L"Delete 2 list(s)?");
  ASSERT_EQ(model.Rule().signerLists.size(), 1u);
  // Deleting Bank and Tax leaves only the nameless list.
  EXPECT_EQ(model.Rule().signerLists[0].signers, (std::vector<std::wstring>{L"CN=C"}));
}

TEST_F(SignerListsTest, AddAndEditRunTheChooserWithTheirOwnContexts) {
  std::vector<std::wstring> titles;
  std::vector<std::wstring> initial;
  // The callback calls Open itself, records the title and the starting chosen list, and returns
  // false on the third run to cancel it.
  SignerListsModel model = MakeLists({{L"Bank", {L"CN=A"}}, {L"Tax", {L"CN=T"}}}, [&](ChooserModel& chooser) {
    chooser.Open();
    titles.push_back(chooser.Title());
    initial = chooser.m_chosen;
    std::vector<std::wstring> names;
    for (const RuleSignerList& list : chooser.m_ruleSignerLists) names.push_back(list.name);
    EXPECT_EQ(chooser.m_listNames, names);
    // During each run, two contexts are open.
    EXPECT_EQ(ostl_fake::OpenContexts(), 2u);  // the test's own and the selection's
    // The first run (Add) names its list "New"; the edit runs name theirs "Bank2".
    chooser.m_listName = titles.size() == 1 ? L"New" : L"Bank2";
    chooser.m_candidates = {L"CN=N"};
    return titles.size() != 3;
  });
  model.OnCreateList();
  model.OnEditList({L"Bank"});
  model.OnEditList({L"Tax"});  // cancelled: nothing changes
  EXPECT_EQ(titles, (std::vector<std::wstring>{L"Add list", L"Edit list", L"Edit list"}));
  EXPECT_EQ(initial, (std::vector<std::wstring>{L"CN=T"}));
  const auto init = ostl_fake::CallsOf("OSTL_Initialize");
  ASSERT_EQ(init.size(), 3u);
  // The Add run's initialize flags differ from the edit runs' flags only in the top bit.
  EXPECT_EQ(init[0].args[1], "0x80000045");
  EXPECT_EQ(init[1].args[1], "0x45");
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_Uninitialize").size(), 3u);
  // Each run closes its own context, and only the test's own stays open.
  EXPECT_EQ(ostl_fake::OpenContexts(), 1u);
  const auto& lists = model.Rule().signerLists;
  ASSERT_EQ(lists.size(), 3u);
  // The edit renames Bank in place, the cancelled Tax edit changes nothing, and the new list is
  // appended last.
  EXPECT_EQ(lists[0].name, L"Bank2");
  EXPECT_EQ(lists[1].name, L"Tax");
  EXPECT_EQ(lists[1].signers, (std::vector<std::wstring>{L"CN=T"}));
  EXPECT_EQ(lists[2].name, L"New");
  EXPECT_EQ(lists[2].signers, (std::vector<std::wstring>{L"CN=N"}));
}

// A save that fails at any step leaves the old group file whole, and no
// half-written file beside it; the box names the step and the file.
TEST_F(ChooserTest, AFailedSaveKeepsTheOldGroupFile) {
  ChooserModel model = Make();
  Found({"CN=Anna", "CN=Boris"});
  model.OnFromLocalStore();
  Check(model, {L"CN=Anna", L"CN=Boris"});
  const std::filesystem::path saved = root_ / "team.grx";
  const std::string old = "CN=Old One\r\nCN=Old Two\r\n";
  WriteBytes(saved, old);
  // Sorted folder entries; comparing them before and after catches any leftover temporary file.
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = names();

  struct Case {
    platform::FileOp op;
    uint32_t code;
    const char* action;
  };
  const Case cases[] = {
      {platform::FileOp::Open, platform::ERROR_ACCESS_DENIED, "Creating file "},
      {platform::FileOp::Write, platform::ERROR_DISK_FULL, "Writing file "},
      {platform::FileOp::Flush, platform::ERROR_DISK_FULL, "Closing file "},
      {platform::FileOp::Rename, platform::ERROR_ACCESS_DENIED, "Closing file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    boxes_.shown.clear();
    // Makes the given file step fail with the case's error code during the next save.
    platform::InjectFileFault(c.op, 1, c.code);
    model.SaveUserGroupFile(saved.wstring());
    // The fault is cleared at once, so the checks below and the next case run without it.
    platform::ClearFileFaults();
    EXPECT_EQ(ReadBytes(saved), old);
    EXPECT_EQ(names(), before);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // %X prints the code in uppercase hex without padding, matching the box text after the step
    // and the path.
    EXPECT_EQ(boxes_.shown[0].text.rfind(platform::Utf8ToWide(c.action + saved.string()) +
                                             platform::FormatW(L".\r\nError 0x%X - ", c.code),
                                         0),
              0u)
        << platform::WideToUtf8(boxes_.shown[0].text);
  }

  // A folder of the file's name stays a folder.
  boxes_.shown.clear();
  // A folder with the target's name makes the save fail at the closing step, and the folder stays
  // empty.
  std::filesystem::create_directory(root_ / "folder.grx");
  model.SaveUserGroupFile((root_ / "folder.grx").wstring());
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "folder.grx"));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text.rfind(L"Closing file " + (root_ / "folder.grx").wstring() + L".\r\nError 0x5 - ", 0),
            0u);
  // The folder is removed so that the later name comparison matches the listing taken before.
  std::filesystem::remove(root_ / "folder.grx");

  // The save that goes through replaces the old content with the new bytes.
  boxes_.shown.clear();
  model.SaveUserGroupFile(saved.wstring());
  // The new bytes are Boris before Anna, in the upper list's descending order, and no extra file
  // is left behind.
  EXPECT_EQ(ReadBytes(saved), "CN=Boris\r\nCN=Anna\r\n");
  EXPECT_EQ(names(), before);
  EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace
