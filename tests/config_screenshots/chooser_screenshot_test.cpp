// Screenshots of the certificate selection's windows over the fake crypto
// library: the wait box, the chooser for recipients and for the signers of
// a list, the filter dialog and the signer lists dialog.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include "../config_model/config_fixture.h"
#include "../fixtures/qt/screenshot.h"
#include "config/ui/chooser_dialogs.h"
#include "fixtures/ostl_fake.h"
#include "uikit/qt_seams.h"

using namespace tallowen;

namespace {

void Click(QWidget& dialog, int id) {
  auto* button = dialog.findChild<QAbstractButton*>(QString::number(id));
  ASSERT_NE(button, nullptr) << id;
  QTest::mouseClick(button, Qt::LeftButton);
}

void CheckRow(QWidget& dialog, int id, const QString& text) {
  auto* list = dialog.findChild<QTreeWidget*>(QString::number(id));
  ASSERT_NE(list, nullptr) << id;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == text) list->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void Shoot(QWidget& window, const char* name) {
  const QImage image = qt_tests::Screenshot(window, QString::fromLatin1(name));
  qt_tests::ExpectDrawn(image, window.minimumSize(), name);
}

class ChooserScreenshot : public config_tests::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    ostl_fake::Reset();
  }
  void TearDown() override {
    EXPECT_EQ(ostl_fake::OpenContexts(), 0u);
    ostl_fake::Reset();
    ConfigFixture::TearDown();
  }
  // The CS profile at position 1: no CRL step; LDAP as given.
  static ProfileConfig Profile(int notUseLdap) {
    ProfileConfig profile;
    profile.zcsProfile = {L"other", L"alpha"};
    profile.notUseLdap = {0, notUseLdap};
    profile.notLoadCrl = {0, 1};
    profile.crlUpdatePeriod = {1, 1};
    return profile;
  }
  static void Found(const std::vector<std::string>& subjects) {
    ostl_fake::Reply reply;
    for (const std::string& subject : subjects) {
      ostl_fake::Cert cert;
      cert.subject = subject;
      cert.keyUsage = 0xFF;
      reply.certs.push_back(cert);
    }
    ostl_fake::Script("OSTL_FindCert", reply);
  }
  ChooserServices Services() { return {messages_, boxes_, files_, runner_}; }

  uikit::ScriptedFileDialogs files_;
  uikit::ScriptedDialogRunner runner_;
  QWidget owner_;
};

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
  runner_.scripts.push_back([&](QDialog& dialog) {
    Click(dialog, 1002);
    CheckRow(dialog, 1001, "CN=John Smith,OU=Sales,O=Example Ltd,L=London,ST=England,C=GB");
    Click(dialog, 1027);
    Shoot(dialog, "chooser_recipients");
    CFilterDlg filter(&dialog, SubjectFieldNames(), messages_);
    filter.findChild<QComboBox*>(QStringLiteral("1051"))->setCurrentIndex(0);
    filter.findChild<QLineEdit*>(QStringLiteral("1052"))->setText("Ivan*");
    Shoot(filter, "chooser_filter");
    shot = true;
    Click(dialog, 2);
  });
  ChooseRecipients(&owner_, Profile(0), 1, {L"CN=Elena Smirnova,OU=Accounting,O=Test Org,C=RU"}, Services());
  EXPECT_TRUE(shot);
}

TEST_F(ChooserScreenshot, SignerListsAndTheSignersOfAList) {
  RuleConfig rule;
  rule.signerLists = {{L"Bank", {L"CN=Ivan Petrov,O=Test Org,C=RU", L"CN=Pavel Orlov,O=Test Org,C=RU"}},
                      {L"Tax office", {L"CN=John Smith,O=Example Ltd,C=GB"}}};
  int shots = 0;
  runner_.scripts.push_back([&](QDialog& dialog) {
    Shoot(dialog, "chooser_signer_lists");
    ++shots;
    dialog.findChild<QTreeWidget*>(QStringLiteral("1001"))->topLevelItem(0)->setSelected(true);
    Click(dialog, 1118);
    Click(dialog, 2);
  });
  runner_.scripts.push_back([&](QDialog& chooser) {
    Shoot(chooser, "chooser_signers");
    ++shots;
    Click(chooser, 2);
  });
  EditSignerLists(&owner_, rule, Profile(1), 1, Services());
  EXPECT_EQ(shots, 2);
  EXPECT_EQ(runner_.unscripted, 0);
}
