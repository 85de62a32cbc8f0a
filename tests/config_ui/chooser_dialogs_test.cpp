// The chooser, its filter dialog and the signer lists driven through their
// real widgets (offscreen), over the fake crypto library.
#include "config/ui/chooser_dialogs.h"

#include <fstream>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "chooser_fixture.h"
#include "uikit/widget_names.h"

using namespace tallowen;
using namespace config_tests;

namespace {

using uikit::Q;

class ChooserDialogs : public config_tests::ChooserFixture {};

// Profile(1) sets notUseLdap at position 1, so "From LDAP" is disabled. The three replies answer
// the local-store search and the two searches that OK makes.
TEST_F(ChooserDialogs, RecipientsAreChosenFromTheLocalStore) {
  Found({"CN=Anna,O=Org", "CN=Boris,O=Org"});  // "From local store"
  Found({"CN=Anna,O=Org"});                    // OK: each chosen subject again, in the shown order
  // OK searches each chosen subject in the shown order. After the header click that order is Anna,
  // then Existing, so this third reply answers CN=Existing.
  Found({"CN=Existing"});
  runner_.scripts.push_back([&](QDialog& dialog) {
    EXPECT_EQ(dialog.objectName(), "CPreEncryptDlg");
    EXPECT_EQ(dialog.windowTitle(), "Add recipients");
    EXPECT_EQ(Find<QTreeWidget>(dialog, 1008)->headerItem()->text(0), "Recipients");
    EXPECT_EQ(Find<QTreeWidget>(dialog, 1001)->headerItem()->text(0), "Subjects");
    EXPECT_FALSE(Find<QLineEdit>(dialog, 1079)->isVisible());
    EXPECT_FALSE(Find<QPushButton>(dialog, 1003)->isEnabled()) << "NotUseLDAP: no \"From LDAP\"";
    EXPECT_EQ(Find<QLabel>(dialog, 1074)->text(), "Sort field:");
    EXPECT_EQ(Find<QComboBox>(dialog, 1051)->count(), 16);
    EXPECT_EQ(Rows(dialog, 1008), QStringList{"CN=Existing"});
    EXPECT_TRUE(Rows(dialog, 1001).isEmpty());
    Click(dialog, 1002);
    // The store's subjects appear in descending order, Boris before Anna. The lower list likewise
    // shows Existing before Anna until its header is clicked.
    EXPECT_EQ(Rows(dialog, 1001), (QStringList{"CN=Boris,O=Org", "CN=Anna,O=Org"}));
    // The filter narrows the upper list as it is typed.
    QTest::keyClicks(Find<QLineEdit>(dialog, 1052), "ann");
    EXPECT_EQ(Rows(dialog, 1001), QStringList{"CN=Anna,O=Org"});
    CheckRow(dialog, 1001, "CN=Anna,O=Org");
    Click(dialog, 1027);
    EXPECT_EQ(Rows(dialog, 1008), (QStringList{"CN=Existing", "CN=Anna,O=Org"}));
    // A header click turns the lower list ascending.
    QTest::mouseClick(Find<QTreeWidget>(dialog, 1008)->header()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_EQ(Rows(dialog, 1008), (QStringList{"CN=Anna,O=Org", "CN=Existing"}));
    Click(dialog, 1);
  });
  // The result follows the lower list's final ascending order, not the order of adding.
  const auto chosen = ChooseRecipients(&owner_, Profile(1), 1, {L"CN=Existing"}, Services());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (std::vector<std::wstring>{L"CN=Anna,O=Org", L"CN=Existing"}));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_Initialize")[0].args[1], "0x80000045");
  // Every dialog opened here had a script, and no message box appeared.
  EXPECT_EQ(runner_.unscripted, 0);
  EXPECT_TRUE(boxes_.shown.empty());
}

// Button 2 leaves the chooser with no result, and the one context it opened is closed by a single
// OSTL_Uninitialize.
TEST_F(ChooserDialogs, ExitChangesNothingAndClosesTheContext) {
  runner_.scripts.push_back([&](QDialog& dialog) { Click(dialog, 2); });
  EXPECT_FALSE(ChooseRecipients(&owner_, Profile(1), 1, {L"CN=Kept"}, Services()));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_Uninitialize").size(), 1u);
}

// Profile(0) leaves LDAP on, so 1003 is enabled. The first script works the chooser; the second
// works the filter dialog that the 1003 click opens.
TEST_F(ChooserDialogs, FromLdapRunsTheFilterDialog) {
  runner_.scripts.push_back([&](QDialog& dialog) {
    ASSERT_TRUE(Find<QPushButton>(dialog, 1003)->isEnabled());
    // The reply is queued before the click, because the search runs after the filter dialog is
    // accepted, inside the same click.
    Found({"CN=Report One", "CN=Ivan,OU=Report"});
    Click(dialog, 1003);
    // The fake returns two certificates, yet only CN=Report One is expected in the upper list.
    EXPECT_EQ(Rows(dialog, 1001), QStringList{"CN=Report One"});
    Click(dialog, 2);
  });
  runner_.scripts.push_back([&](QDialog& filter) {
    EXPECT_EQ(filter.objectName(), "CFilterDlg");
    EXPECT_EQ(filter.windowTitle(), "Filter");
    QComboBox* field = Find<QComboBox>(filter, 1051);
    EXPECT_EQ(field->count(), 17);
    EXPECT_EQ(field->itemText(16), "<Search by entire name>");
    QLineEdit* pattern = Find<QLineEdit>(filter, 1052);
    QPushButton* ok = Find<QPushButton>(filter, 1);
    // Patterns made of stars and spaces alone keep OK disabled; " Rep*" has letters and enables
    // it.
    for (const char* refused : {" * ", "**", "* "}) {
      pattern->setText(refused);
      EXPECT_FALSE(ok->isEnabled()) << refused;
    }
    pattern->setText(" Rep*");
    ASSERT_TRUE(ok->isEnabled());
    // No field chosen: the message, and the dialog stays.
    boxes_.answers = {uikit::IDOK};
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, L"Select field for filter");
    EXPECT_EQ(filter.result(), QDialog::Rejected);
    field->hidePopup();
    field->setCurrentIndex(0);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(filter.result(), QDialog::Accepted);
  });
  EXPECT_FALSE(ChooseRecipients(&owner_, Profile(0), 1, {}, Services()));
  const auto finds = ostl_fake::CallsOf("OSTL_FindCert");
  ASSERT_EQ(finds.size(), 2u);  // the probe, then the search
  // With field 0 chosen, the search text is "CN=Rep*", without the pattern's leading space.
  EXPECT_EQ(finds[1].args, (std::vector<std::string>{"0xE04", "4", "CN=Rep*", "0x84"}));
}

// The group file holds two subjects separated by CRLF, and the file dialog answers with its path.
// The dialogs run in this order: the lists dialog, the "Add list" chooser its 1000 opens, then a
// warning box inside the chooser.
TEST_F(ChooserDialogs, SignerListsAddAListFromAGroupFile) {
  const std::filesystem::path group = root_ / "bank.grx";
  std::ofstream(group, std::ios::binary) << "CN=Signer A\r\nCN=Signer B\r\n";
  files_.answers = {group.wstring()};
  RuleConfig rule;
  rule.operation = L"CHCK";
  rule.signerLists = {{L"Old", {L"CN=Signer B"}}};
  runner_.scripts.push_back([&](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Signer lists");
    EXPECT_EQ(Rows(dialog, 1001), QStringList{"Old"});
    Click(dialog, 1000);
    EXPECT_EQ(Rows(dialog, 1001), (QStringList{"Old", "Bank"}));
    // Column 1 of the new row shows 1, matching the single signer that list keeps.
    EXPECT_EQ(Find<QTreeWidget>(dialog, 1001)->topLevelItem(1)->text(1), "1");
    Click(dialog, 1);
  });
  runner_.scripts.push_back([&](QDialog& chooser) {
    EXPECT_EQ(chooser.windowTitle(), "Add list");
    EXPECT_EQ(Find<QTreeWidget>(chooser, 1008)->headerItem()->text(0), "Signers");
    QLineEdit* name = Find<QLineEdit>(chooser, 1079);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(Find<QLabel>(chooser, 1126)->text(), "List name:");
    Click(chooser, 1000);
    // Button 1000 in the chooser reads the group file. Its subjects appear in descending order, B
    // before A, though the file holds A first.
    EXPECT_EQ(Rows(chooser, 1001), (QStringList{"CN=Signer B", "CN=Signer A"}));
    Click(chooser, 1006);
    Click(chooser, 1027);  // CN=Signer B is in "Old": excluded with a note
    EXPECT_EQ(Rows(chooser, 1008), QStringList{"CN=Signer A"});
    Click(chooser, 1);
    // OK without a list name shows the box and leaves the chooser open, so the name can still be
    // typed.
    EXPECT_EQ(boxes_.shown.back().text, L"No list name");
    QTest::keyClicks(name, "Bank");
    // The reply to the search OK makes for the one chosen subject.
    Found({"CN=Signer A"});
    Click(chooser, 1);
  });
  // A WarningBox also runs through the runner, not through boxes_, while the chooser is open;
  // accepting it lets the script continue.
  runner_.scripts.push_back([&](QDialog& warning) {
    EXPECT_EQ(warning.objectName(), "WarningBox");
    warning.accept();
  });
  // The old list comes back first and Bank is appended after it.
  const auto lists = EditSignerLists(&owner_, rule, Profile(1), 1, Services());
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_EQ((*lists)[1].name, L"Bank");
  EXPECT_EQ((*lists)[1].signers, std::vector<std::wstring>{L"CN=Signer A"});
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_Initialize")[0].args[1], "0x80000045");
  EXPECT_EQ(runner_.unscripted, 0);
}

// Button 2 on the lists dialog throws away the list New added through the chooser, so nothing is
// returned. The two replies answer the 1002 search and the search OK makes.
TEST_F(ChooserDialogs, SignerListsExitThrowsAwayAddedLists) {
  RuleConfig rule;
  rule.signerLists = {{L"Old", {L"CN=S"}}};
  runner_.scripts.push_back([&](QDialog& dialog) {
    Click(dialog, 1000);
    EXPECT_EQ(Rows(dialog, 1001), (QStringList{"Old", "New"}));
    Click(dialog, 2);
  });
  runner_.scripts.push_back([&](QDialog& chooser) {
    Find<QLineEdit>(chooser, 1079)->setText("New");
    Found({"CN=X"});
    Click(chooser, 1002);
    Click(chooser, 1006);
    Click(chooser, 1027);
    Found({"CN=X"});
    Click(chooser, 1);
  });
  EXPECT_FALSE(EditSignerLists(&owner_, rule, Profile(1), 1, Services()));
}

}  // namespace
