// The recipients chooser and its filter dialog driven through their real
// widgets over the real crypto library: the network store is a slapd on
// loopback holding certificates the local store lacks.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "../config_model/config_fixture.h"
#include "config/ui/chooser_dialogs.h"
#include "fixtures/ldap_server.h"
#include "fixtures/scratch_folder.h"
#include "fixtures/test_pki.h"
#include "uikit/qt_seams.h"

using namespace tallowen;

namespace {

QString Subject(const fixtures::TestPki& pki, const char* name) {
  return QString::fromStdString(fixtures::LibrarySubjectText(pki.Get(name).subject));
}

QStringList Rows(const QWidget& dialog, int id) {
  QStringList rows;
  auto* list = dialog.findChild<QTreeWidget*>(QString::number(id));
  for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
  return rows;
}

void Click(const QWidget& dialog, int id) {
  auto* button = dialog.findChild<QAbstractButton*>(QString::number(id));
  ASSERT_NE(button, nullptr) << id;
  ASSERT_TRUE(button->isEnabled()) << id;
  QTest::mouseClick(button, Qt::LeftButton);
}

class ChooserOverLdap : public config_tests::ConfigFixture {
 public:
  static void SetUpTestSuite() {
    suite_ = new fixtures::PkiWithDirectory("chooser-ldap", {"user-gost-sign", "user-gost-enc", "user-rsa"});
  }
  static void TearDownTestSuite() { delete suite_; }

 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // The local store holds the CAs alone.
    Lay(suite_->AlphaProfileKeys());
    profile_.zcsProfile = {L"alpha"};
    profile_.notUseLdap = {0};
    profile_.notLoadCrl = {1};
  }

  // Runs "From LDAP" with the field and pattern typed into the filter dialog.
  void FromLdap(QDialog& chooser, int field, const char* pattern) {
    runner_.scripts.push_front([field, pattern](QDialog& filter) {
      EXPECT_EQ(filter.objectName(), "CFilterDlg");
      filter.findChild<QComboBox*>(QStringLiteral("1051"))->setCurrentIndex(field);
      QTest::keyClicks(filter.findChild<QLineEdit*>(QStringLiteral("1052")), QString::fromLatin1(pattern));
      Click(filter, 1);
      EXPECT_EQ(filter.result(), QDialog::Accepted);
    });
    Click(chooser, 1003);
  }

  static fixtures::PkiWithDirectory* suite_;
  ProfileConfig profile_;
  uikit::ScriptedFileDialogs files_;
  uikit::ScriptedDialogRunner runner_;
  QWidget owner_;
};
fixtures::PkiWithDirectory* ChooserOverLdap::suite_ = nullptr;

// A recipient found only in the directory by a field's pattern is chosen;
// a signing-only certificate is no recipient, and saying so takes a box.
TEST_F(ChooserOverLdap, ARecipientFromTheDirectoryByAField) {
  const QString recipient = Subject(suite_->pki, "user-gost-enc");
  runner_.scripts.push_back([&](QDialog& chooser) {
    Click(chooser, 1002);
    EXPECT_FALSE(Rows(chooser, 1001).contains(recipient)) << "not in the local store";
    boxes_.answers = {uikit::IDOK};
    FromLdap(chooser, 0, "olga*");  // CN of the signing-only certificate
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, L"No certificates found for your request");
    FromLdap(chooser, 0, "pavel*");
    auto* upper = chooser.findChild<QTreeWidget*>(QStringLiteral("1001"));
    const QList<QTreeWidgetItem*> rows = upper->findItems(recipient, Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1) << Rows(chooser, 1001).join(" | ").toStdString();
    rows[0]->setCheckState(0, Qt::Checked);
    Click(chooser, 1027);
    Click(chooser, 1);
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
  });
  const auto chosen =
      ChooseRecipients(&owner_, profile_, 0, {}, {messages_, boxes_, files_, runner_});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::vector<std::wstring>{uikit::FromQString(recipient)});
  EXPECT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(runner_.unscripted, 0);
  EXPECT_EQ(runner_.ran, (std::vector<QString>{"CPreEncryptDlg", "CFilterDlg", "CFilterDlg"}));
}

}  // namespace
