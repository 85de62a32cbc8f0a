// A profile built through the configuration program's real windows and run
// by the service: the main window, the profile editor, the rule editor, the
// chooser and the signer lists dialog over the real crypto library and a
// test PKI, the
// rules saved into the registry store of the test's platform prefix, then
// the built service installed and started on that profile. An ENCR rule to
// a recipient chosen in the chooser writes into the folder a DECR rule
// reads; a CHCK rule accepts a file signed by the signer of its list and
// refuses one signed by a signer taken off the list in the dialog.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

#include "../config_model/config_fixture.h"
#include "../host/profile_fixture.h"
#include "config/model/rule_editor.h"
#include "config/ui/main_window.h"
#include "cryptolib/ostl.h"
#include "fixtures/init_params.h"
#include "fixtures/poll.h"
#include "fixtures/scratch_folder.h"
#include "fixtures/test_pki.h"
#include "service/engine/config_reader.h"
#include "service/engine/work_note.h"
#include "uikit/qt_seams.h"
#include "uikit/seams/scripted_seams.h"

using namespace tallowen;

namespace {

namespace fs = std::filesystem;

using fixtures::ReadAll;

// Writes a file beside `folder` and renames it in, so that no rule sees it
// half written.
void Drop(const fs::path& folder, const std::string& name, const std::string& bytes) {
  const fs::path part = folder.parent_path() / ("." + name + ".part");
  std::ofstream(part, std::ios::binary) << bytes;
  fs::rename(part, folder / name);
}

// The text of the profile's daily errors logs in `folder`.
std::string ErrorLogs(const fs::path& folder, const std::string& profile) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with(" " + profile + " - errors.txt")) text += ReadAll(entry.path());
  }
  return text;
}

// The names in a folder, less the service's own work files.
std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!IsWorkName(entry.path().filename().wstring())) names.push_back(entry.path().filename().string());
  return names;
}

template <typename T>
T* Child(const QWidget& parent, const QString& name) {
  T* child = parent.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name.toStdString();
  return child;
}

void Click(const QWidget& parent, const QString& name) {
  auto* button = Child<QAbstractButton>(parent, name);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name.toStdString();
  QTest::mouseClick(button, Qt::LeftButton);
}
void Click(const QWidget& parent, int id) { Click(parent, QString::number(id)); }

void Type(const QWidget& parent, const QString& name, const std::string& text) {
  auto* edit = Child<QLineEdit>(parent, name);
  ASSERT_NE(edit, nullptr);
  edit->clear();
  QTest::keyClicks(edit, QString::fromStdString(text));
}

QStringList Rows(const QWidget& dialog, int id) {
  QStringList rows;
  auto* list = Child<QTreeWidget>(dialog, QString::number(id));
  for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
  return rows;
}

// Ticks the row of a chooser list that shows `text`.
void Tick(const QWidget& dialog, int id, const std::string& text) {
  auto* list = Child<QTreeWidget>(dialog, QString::number(id));
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->text(0) != QString::fromStdString(text)) continue;
    list->topLevelItem(i)->setCheckState(0, Qt::Checked);
    return;
  }
  FAIL() << "no row " << text << " in list " << id << ": " << Rows(dialog, id).join(" | ").toStdString();
}

class TallowenToService : public config_tests::ConfigFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the service as root";
    ConfigFixture::SetUp();
    errors_ = root_ / "errors";
    logs_ = root_ / "logs";
    pki_ = std::make_unique<fixtures::TestPki>(root_ / "pki");
    // The local store keeps the correspondents' certificates too.
    for (const char* name : {"user-gost", "user-gost-sign", "user-gost-enc"}) pki_->CopyToStore(name);
    for (const fs::path& folder : {In("encrypt"), Exchange(), Out("decrypted"), In("check"), Out("checked"), errors_,
                                   logs_})
      fs::create_directories(folder);
  }
  void TearDown() override {
    if (::geteuid() == 0) {
      // Leave no service behind, whatever happened.
      hostfix::RunProgram({BRENVIK_PATH, "stop", "work"});
      hostfix::RunProgram({BRENVIK_PATH, "delete", "work"});
      EXPECT_TRUE(hostfix::EndPrefixProcesses(root_.string()));
      window_.reset();
      pki_.reset();
    }
    ConfigFixture::TearDown();
  }

  fs::path In(const char* name) const { return root_ / "in" / name; }
  fs::path Out(const char* name) const { return root_ / "out" / name; }
  fs::path Exchange() const { return root_ / "exchange" / "encrypted"; }
  std::string Subject(const char* name) const { return fixtures::LibrarySubjectText(pki_->Get(name).subject); }

  // The crypto library's profile "alpha" on the key store of user-gost and
  // the PKI's local store; no service key yet: the program's first run.
  void StartWindow() {
    Lay("[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles\\p1]\n"
        "\"ProfileName\" = sz \"alpha\"\n"
        "\"store_0\" = sz \"" + pki_->Get("user-gost").pseDir.string() + "\"\n"
        "\"store_1\" = sz \"" + pki_->StoreDir().string() + "\"\n");
    window_ = std::make_unique<CTallowenDlg>(state_, messages_);
    window_->UseSeams(files_, dialogs_);
    ASSERT_EQ(window_->Start(), 0u);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_EQ(state_.profileNames, std::vector<std::wstring>{L"default"});
  }

  // The log folder, browsed to in the log settings dialog.
  void SetLogFolder() {
    dialogs_.scripts.push_back([this](QDialog& dialog) {
      files_.answers.push_back(platform::Utf8ToWide(logs_.string()));
      Click(dialog, "browse");
      Click(dialog, 1);
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
    });
    window_->Action(kCmdLogPath)->trigger();
    ASSERT_EQ(state_.logFolderSetting, platform::Utf8ToWide(logs_.string()));
  }

  // Adds the profile "work" in the profile editor (its CS profile the first
  // one, alpha: without LDAP, without CRL loading; a pass every second) and
  // opens it with a click on its row.
  void AddProfile() {
    dialogs_.scripts.push_back([](QDialog& editor) {
      EXPECT_EQ(editor.objectName(), "CAddProfile");
      Type(editor, "1037", "work");
      Type(editor, "1079", "1");
      auto* csProfiles = Child<QListWidget>(editor, "1001");
      ASSERT_EQ(csProfiles->count(), 1);
      EXPECT_EQ(csProfiles->item(0)->text(), "alpha");
      EXPECT_TRUE(Child<QCheckBox>(editor, "1054")->isChecked()) << "NotUseLDAP";
      Child<QCheckBox>(editor, "1057")->setChecked(true);  // NotLoadCrl
      Click(editor, 1);
      EXPECT_EQ(editor.result(), QDialog::Accepted);
    });
    Click(*window_, 1031);
    auto* profiles = qobject_cast<QTreeWidget*>(window_->Control(1001));
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < profiles->topLevelItemCount(); ++i)
      if (profiles->topLevelItem(i)->text(0) == "work") row = profiles->topLevelItem(i);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(profiles->viewport(), Qt::LeftButton, {}, profiles->visualItemRect(row).center());
    ASSERT_EQ(state_.openProfileName, L"work");
  }

  // Adds a rule through "Add rule" and the editor: the operation, the CS
  // profile alpha, the folders, one mask, then `more` (the certificate
  // button), and OK.
  void AddRule(int operation, const fs::path& in, const fs::path& out, const std::string& mask,
               const std::function<void(QDialog&)>& more) {
    dialogs_.scripts.push_back([&, operation](QDialog& editor) {
      EXPECT_EQ(editor.objectName(), "CAddRule");
      Child<QComboBox>(editor, "operation")->setCurrentIndex(operation);
      Child<QComboBox>(editor, "csProfile")->setCurrentIndex(0);
      files_.answers.push_back(platform::Utf8ToWide(in.string()));
      Click(editor, "in");
      Type(editor, "pathOut", out.string());
      Type(editor, "pathError", errors_.string());
      dialogs_.scripts.push_front([mask](QDialog& dialog) {
        Child<QComboBox>(dialog, "mask")->setEditText(QString::fromStdString(mask));
        Click(dialog, "ok");
      });
      Click(editor, "addMask");
      more(editor);
      Click(editor, "ok");
      EXPECT_EQ(editor.result(), QDialog::Accepted);
    });
    QTest::mouseClick(window_->Control(1023), Qt::LeftButton);
  }

  // `plain` signed (attached, with the signer's certificate) by the key of
  // `signer`, by the crypto library.
  std::string Signed(const char* signer, const std::string& plain) {
    const std::string pse = pki_->Get(signer).pseDir.string(), store = pki_->StoreDir().string();
    const CryptoInitParams params = fixtures::InitParams(pse, store);
    CryptoContext context = nullptr;
    EXPECT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u);
    const fs::path source = root_ / "plain", target = root_ / "signed";
    std::ofstream(source, std::ios::binary) << plain;
    SignParams sign{};
    sign.flags = kSignFlagPkcs7 | kSignFlagAddCert;
    EXPECT_EQ(OSTL_SignFile(context, &sign, source.c_str(), nullptr, target.c_str()), 0u);
    EXPECT_EQ(OSTL_Uninitialize(context), 0u);
    const std::string bytes = ReadAll(target);
    fs::remove(source);
    fs::remove(target);
    return bytes;
  }

  std::unique_ptr<fixtures::TestPki> pki_;
  fs::path errors_, logs_;
  ConfigState state_;
  uikit::ScriptedFileDialogs files_;
  uikit::ScriptedDialogRunner dialogs_;
  std::unique_ptr<CTallowenDlg> window_;
};

TEST_F(TallowenToService, RulesBuiltInTheDialogsAreRunByTheService) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  ASSERT_NO_FATAL_FAILURE(SetLogFolder());
  ASSERT_NO_FATAL_FAILURE(AddProfile());
  const std::string recipient = Subject("user-gost"), signer = Subject("user-gost-sign"),
                    dropped = Subject("user-gost");

  // ENCR: the recipient ticked among the local store's certificates.
  AddRule(kOpEncr, In("encrypt"), Exchange(), "*", [&](QDialog& editor) {
    dialogs_.scripts.push_front([&](QDialog& chooser) {
      EXPECT_EQ(chooser.objectName(), "CPreEncryptDlg");
      Click(chooser, 1002);  // From local store
      EXPECT_FALSE(Rows(chooser, 1001).contains(QString::fromStdString(signer))) << "a signing-only certificate";
      Tick(chooser, 1001, recipient);
      Click(chooser, 1027);
      EXPECT_EQ(Rows(chooser, 1008), QStringList{QString::fromStdString(recipient)});
      Click(chooser, 1);
      EXPECT_EQ(chooser.result(), QDialog::Accepted);
    });
    Click(editor, "cert");
    EXPECT_EQ(Child<QLineEdit>(editor, "field")->text(), "1");
  });
  // DECR: what ENCR writes.
  AddRule(kOpDecr, Exchange(), Out("decrypted"), "*.p7e", [](QDialog&) {});
  // CHCK: a list "Bank" of two signers added, then edited down to one.
  AddRule(kOpChck, In("check"), Out("checked"), "*.p7s", [&](QDialog& editor) {
    dialogs_.scripts.push_front([&](QDialog& lists) {
      EXPECT_EQ(lists.objectName(), "SignerList");
      dialogs_.scripts.push_front([&](QDialog& chooser) {
        EXPECT_EQ(chooser.windowTitle(), "Add list");
        Type(chooser, "1079", "Bank");
        Click(chooser, 1002);
        Tick(chooser, 1001, signer);
        Tick(chooser, 1001, dropped);
        Click(chooser, 1027);
        EXPECT_EQ(Rows(chooser, 1008).size(), 2);
        Click(chooser, 1);
        EXPECT_EQ(chooser.result(), QDialog::Accepted);
      });
      Click(lists, 1000);
      ASSERT_EQ(Rows(lists, 1001), QStringList{"Bank"});
      EXPECT_EQ(Child<QTreeWidget>(lists, "1001")->topLevelItem(0)->text(1), "2");
      dialogs_.scripts.push_front([&](QDialog& chooser) {
        EXPECT_EQ(Child<QLineEdit>(chooser, "1079")->text(), "Bank");
        Tick(chooser, 1008, dropped);
        Click(chooser, 1028);  // back to the upper list
        EXPECT_EQ(Rows(chooser, 1008), QStringList{QString::fromStdString(signer)});
        Click(chooser, 1);
        EXPECT_EQ(chooser.result(), QDialog::Accepted);
      });
      Child<QTreeWidget>(lists, "1001")->topLevelItem(0)->setSelected(true);
      Click(lists, 1118);
      EXPECT_EQ(Child<QTreeWidget>(lists, "1001")->topLevelItem(0)->text(1), "1");
      Click(lists, 1);
    });
    Click(editor, "cert");
  });
  EXPECT_EQ(dialogs_.unscripted, 0);
  EXPECT_TRUE(dialogs_.scripts.empty());
  EXPECT_TRUE(boxes_.shown.empty()) << platform::WideToUtf8(boxes_.shown.front().text);
  auto* rules = qobject_cast<QTreeWidget*>(window_->Control(1030));
  ASSERT_EQ(rules->topLevelItemCount(), 3);

  // Saved: the registry holds what the dialogs chose.
  QTest::mouseClick(window_->Control(1000), Qt::LeftButton);
  ASSERT_TRUE(boxes_.shown.empty()) << platform::WideToUtf8(boxes_.shown.front().text);
  ASSERT_EQ(state_.modified, 0);
  ProfileConfig saved;
  ConfigKeyFailure failure;
  ASSERT_EQ(ReadProfileConfig(L"work", saved, failure), 0u);
  EXPECT_EQ(saved.zcsProfile, std::vector<std::wstring>{L"alpha"});
  EXPECT_EQ(saved.notUseLdap, std::vector<int32_t>{1});
  EXPECT_EQ(saved.notLoadCrl, std::vector<int32_t>{1});
  EXPECT_EQ(saved.handlerTimeout, 1u);
  ASSERT_EQ(saved.rules.size(), 3u);
  EXPECT_EQ(saved.rules[0].recipients, std::vector<std::wstring>{platform::Utf8ToWide(recipient)});
  ASSERT_EQ(saved.rules[2].signerLists.size(), 1u);
  EXPECT_EQ(saved.rules[2].signerLists[0].name, L"Bank");
  EXPECT_EQ(saved.rules[2].signerLists[0].signers, std::vector<std::wstring>{platform::Utf8ToWide(signer)});

  // The service on the saved profile.
  std::string sample = "date;debit;credit\r\n2024-07-01;100.00;0\r\n";
  for (int i = 0; i < 20000; ++i) sample += static_cast<char>((i * 131 + 7) % 256);
  const std::string good = Signed("user-gost-sign", "signed by the listed signer\n");
  const std::string refused = Signed("user-gost", "signed by a signer taken off the list\n");
  hostfix::ProgramOutcome outcome = hostfix::RunProgram({BRENVIK_PATH, "install", "work"});
  ASSERT_NE(outcome.output.find("installed successfully"), std::string::npos) << outcome.output;
  outcome = hostfix::RunProgram({BRENVIK_PATH, "start", "work"});
  ASSERT_NE(outcome.output.find("started successfully"), std::string::npos) << outcome.output;
  Drop(In("encrypt"), "ledger.csv", sample);
  Drop(In("check"), "good.txt.p7s", good);
  Drop(In("check"), "refused.txt.p7s", refused);

  const fs::path decrypted = Out("decrypted") / "ledger.csv", checked = Out("checked") / "good.txt.p7s",
                 errorFile = errors_ / "refused.txt.p7s";
  ASSERT_TRUE(fixtures::PollUntil(
      [&] { return fs::exists(decrypted) && fs::exists(checked) && fs::exists(errorFile); },
      std::chrono::seconds(90)))
      << hostfix::OperationLogs(logs_, "work") << ErrorLogs(logs_, "work");
  EXPECT_TRUE(fixtures::PollUntil([&] { return ReadAll(decrypted) == sample; }));
  EXPECT_EQ(ReadAll(checked), good);
  EXPECT_EQ(ReadAll(errorFile), refused);
  // An input's claim goes after its output is in place, and its record is
  // written after the output too: both are waited for.
  for (const fs::path& folder : {In("encrypt"), In("check"), Exchange()})
    EXPECT_TRUE(fixtures::PollUntil([&] { return Files(folder).empty(); }, std::chrono::seconds(30)))
        << folder << ": " << ::testing::PrintToString(Files(folder));
  EXPECT_EQ(Files(errors_), std::vector<std::string>{"refused.txt.p7s"});

  const char* const kErrorRecord = "Could not find signers in signature from following signers lists: 'Bank'";
  std::string log, errorsLog;
  const bool recorded = fixtures::PollUntil(
      [&] {
        log = hostfix::OperationLogs(logs_, "work");
        errorsLog = ErrorLogs(logs_, "work");
        for (const char* rule : {"Rule 1", "Rule 2", "Rule 3"})
          if (log.find(std::string("| Profile: work | Success | ") + rule) == std::string::npos) return false;
        return errorsLog.find(kErrorRecord) != std::string::npos;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(recorded) << "a success record of each rule and the signers' error:\n" << log << "\n" << errorsLog;
}

}  // namespace
