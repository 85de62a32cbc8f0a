// Screenshots of the certificate selection's windows over the fake crypto
// library: the wait box, the chooser for recipients and for the signers of
// a list, the filter dialog and the signer lists dialog.
#include <QComboBox>
#include <QLineEdit>

#include "../config_ui/chooser_fixture.h"
#include "../fixtures/qt/screenshot.h"

using namespace tallowen;
using namespace config_tests;

namespace {

void Shoot(QWidget& window, const char* name) {
  const QImage image = qt_tests::Screenshot(window, QString::fromLatin1(name));
  // The check is made against the window's minimum size.
  qt_tests::ExpectDrawn(image, window.minimumSize(), name);
}

class ChooserScreenshot : public config_tests::ChooserFixture {};

}  // namespace

TEST_F(ChooserScreenshot, WaitBox) {
  AwaitDlg wait(&owner_, Texts().chooser.waitText);
  Shoot(wait, "chooser_wait_box");
}

TEST_F(ChooserScreenshot, RecipientsAndFilter) {
  ostl_fake::ScriptResult("OSTL_FindCert", CryptoErrCertNotFound);  // the network probe
  Found({"EMAIL=ivan.petrov@test.local,CN=Ivan Petrov,OU=Accounting,O=Test Org,L=Moscow,ST=Moscow,C=RU",
         "EMAIL=pavel.orlov@test.local,CN=Pavel Orlov,OU=Logistics,O=Test Org,L=Kazan,ST=Tatarstan,C=RU",
         "CN=John Smith,OU=Sales,O=Example Ltd,L=London,ST=England,C=GB"});
  bool shot = false;
  // The runner hands each shown dialog to the next script in order, so this code runs while the
  // chooser is open.
  runner_.scripts.push_back([&](QDialog& dialog) {
    Click(dialog, 1002);
    CheckRow(dialog, 1001, "CN=John Smith,OU=Sales,O=Example Ltd,L=London,ST=England,C=GB");
    Click(dialog, 1027);
    Shoot(dialog, "chooser_recipients");
    // The filter dialog is built here only for its picture. It is parented to the chooser and
    // never run.
    CFilterDlg filter(&dialog, SubjectFieldNames(), messages_);
    filter.findChild<QComboBox*>(QStringLiteral("1051"))->setCurrentIndex(0);
    filter.findChild<QLineEdit*>(QStringLiteral("1052"))->setText("Ivan*");
    Shoot(filter, "chooser_filter");
    shot = true;
    Click(dialog, 2);
  });
  // ChooseRecipients shows the chooser, and that is what triggers the script above.
  ChooseRecipients(&owner_, Profile(0), 1, {L"CN=Elena Smirnova,OU=Accounting,O=Test Org,C=RU"}, Services());
  // shot proves the script actually ran.
  EXPECT_TRUE(shot);
}

TEST_F(ChooserScreenshot, SignerListsAndTheSignersOfAList) {
  RuleConfig rule;
  rule.signerLists = {{L"Bank", {L"CN=Ivan Petrov,O=Test Org,C=RU", L"CN=Pavel Orlov,O=Test Org,C=RU"}},
                      {L"Tax office", {L"CN=John Smith,O=Example Ltd,C=GB"}}};
  int shots = 0;
  // The first script serves the signer lists dialog. It selects the first list, "Bank", before
  // clicking.
  runner_.scripts.push_back([&](QDialog& dialog) {
    Shoot(dialog, "chooser_signer_lists");
    ++shots;
    dialog.findChild<QTreeWidget*>(QStringLiteral("1001"))->topLevelItem(0)->setSelected(true);
    Click(dialog, 1118);
    Click(dialog, 2);
  });
  // The second script serves the next dialog shown, the chooser for the signers of a list.
  runner_.scripts.push_back([&](QDialog& chooser) {
    Shoot(chooser, "chooser_signers");
    ++shots;
    Click(chooser, 2);
  });
  EditSignerLists(&owner_, rule, Profile(1), 1, Services());
  EXPECT_EQ(shots, 2);
  // No dialog appeared without a script to handle it.
  EXPECT_EQ(runner_.unscripted, 0);
}
