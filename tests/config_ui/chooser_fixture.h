// The chooser's dialogs over the fake crypto library: helpers that find and
// work their controls by id, the fake's search answers, and a fixture whose
// selections must close every context they open.
#pragma once

#include <QAbstractButton>
#include <QTest>
#include <QTreeWidget>

#include "../config_model/config_fixture.h"
#include "config/ui/chooser_dialogs.h"
#include "fixtures/ostl_fake.h"
#include "uikit/qt_seams.h"

namespace config_tests {

// Controls are found by object name, which is the decimal id. A missing control is a non-fatal
// failure and returns null, so callers carry on.
template <typename T>
inline T* Find(QWidget& dialog, int id) {
  T* control = dialog.findChild<T*>(QString::number(id));
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}

inline void Click(QWidget& dialog, int id) {
  QAbstractButton* button = Find<QAbstractButton>(dialog, id);
  // An ASSERT in a void helper ends only the helper, not the calling test. A disabled button is
  // reported as a failure rather than clicked.
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled()) << "control " << id;
  QTest::mouseClick(button, Qt::LeftButton);
}

inline QStringList Rows(QWidget& dialog, int id) {
  QStringList rows;
  QTreeWidget* list = Find<QTreeWidget>(dialog, id);
  // Collects column 0 of each top-level row in display order. The result is empty when the tree is
  // missing.
  for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
  return rows;
}

inline void CheckRow(QWidget& dialog, int id, const QString& text) {
  QTreeWidget* list = Find<QTreeWidget>(dialog, id);
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    // Every row with that text is checked, so duplicate rows are all checked.
    if (list->topLevelItem(i)->text(0) == text) list->topLevelItem(i)->setCheckState(0, Qt::Checked);
  }
}

inline ostl_fake::Cert Cert(const std::string& subject) {
  ostl_fake::Cert cert;
  cert.subject = subject;
  cert.keyUsage = 0xFF;
  return cert;
}

// Each call queues one reply for OSTL_FindCert. The tests queue replies in the order the dialogs
// search.
inline void Found(std::vector<std::string> subjects) {
  ostl_fake::Reply reply;
  for (const std::string& subject : subjects) reply.certs.push_back(Cert(subject));
  ostl_fake::Script("OSTL_FindCert", reply);
}

class ChooserFixture : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    ostl_fake::Reset();
  }
  void TearDown() override {
    // These checks run before Reset, which clears the fake's record of open contexts and releases.
    EXPECT_EQ(ostl_fake::OpenContexts(), 0u) << "a selection left its context open";
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
    ConfigFixture::TearDown();
  }
  // The profile's CS profile at position 1: no CRL step; LDAP as given.
  static ProfileConfig Profile(int notUseLdap) {
    ProfileConfig profile;
    profile.zcsProfile = {L"other", L"alpha"};
    profile.notUseLdap = {0, notUseLdap};
    profile.notLoadCrl = {0, 1};
    profile.crlUpdatePeriod = {1, 1};
    return profile;
  }
  // Bundles the fixture's messages, boxes, file dialogs and runner, so answers and scripts set on
  // them reach the dialogs.
  tallowen::ChooserServices Services() { return {messages_, boxes_, files_, runner_}; }

  uikit::ScriptedFileDialogs files_;
  uikit::ScriptedDialogRunner runner_;
  // The parent widget that the tests hand to the chooser and the signer lists.
  QWidget owner_;
};

}  // namespace config_tests
