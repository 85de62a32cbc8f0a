// Rules imported from an exchange file through the main window, saved, and
// run by the service: a B64E rule whose output a B64D rule reads back.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QTreeWidget>

#include "../host/profile_fixture.h"
#include "fixtures/poll.h"
#include "fixtures/scratch_folder.h"
#include "main_window_fixture.h"
#include "platform/text.h"

using namespace tallowen;
using namespace config_tests;

namespace {

namespace fs = std::filesystem;

using fixtures::ReadAll;

// One exchange-file record: 25 fields, each ended by LF, and a CR.
std::string Record(const std::string& operation, const fs::path& in, const fs::path& out, const fs::path& error,
                   const std::string& mask, const std::string& description) {
  // The first five fields are the rule's operation, input folder, output folder, error folder and
  // file mask, and the description sits at index 12; every other field is the same fixed text for
  // each record, and each path becomes its native string.
  const std::string fields[25] = {operation, in, out, error, mask, "0", "1", "", "0", "0", "", "", description,
                                  "0", "0", "", "", "", "", "0", "0", "0", "", "", "0"};
  std::string record;
  for (const std::string& field : fields) record += field + "\n";
  // The CR after the 25th LF closes the record, so records written one after another form a file
  // of several rules.
  return record + "\r";
}

// Runs the real service, so it needs root, and it stops and removes the service and its processes
// after every test.
class ExchangeEndToEnd : public MainWindowFixture {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so without root no registry or window is laid down.
    if (::geteuid() != 0) GTEST_SKIP() << "runs the service as root";
    MainWindowFixture::SetUp();
  }
  void TearDown() override {
    if (::geteuid() == 0) {
      // Leave no service behind, whatever happened.
      hostfix::RunProgram({BRENVIK_PATH, "stop", "default"});
      hostfix::RunProgram({BRENVIK_PATH, "delete", "default"});
      // Ends any process still running from the test's folder, so a failed run cannot leave the
      // service holding files in it.
      EXPECT_TRUE(hostfix::EndPrefixProcesses(root_.string()));
    }
    MainWindowFixture::TearDown();
  }
};

// The first rule encodes every file in "in" into "exchange", and the second decodes the "*.b64"
// files there into "out", so a file only reaches "out" if both rules ran in turn.
TEST_F(ExchangeEndToEnd, ImportedRulesAreSavedAndRunByTheService) {
  const fs::path in = root_ / "in", exchange = root_ / "exchange", out = root_ / "out", errors = root_ / "errors",
                 logs = root_ / "logs";
  // The folders must exist before the rules that name them are imported and the service starts.
  for (const fs::path& folder : {in, exchange, out, errors, logs}) fs::create_directories(folder);
  std::ofstream(root_ / "rules.prx", std::ios::binary)
      << Record("B64E", in, exchange, errors, "*", "to Base64")
      << Record("B64D", exchange, out, errors, "*.b64", "from Base64");

  // A profile "default" without rules, with the logs in the test's folder.
  ASSERT_NO_FATAL_FAILURE(StartWindow("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n\"LogPath\" = sz \"" +
                                      logs.string() +
                                      "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\default]\n"
                                      "\"ZCSProfile\" = multi_sz \"alpha\"\n"
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\default\\rules]\n"));
  ASSERT_NO_FATAL_FAILURE(Show());
  ASSERT_EQ(state_.openProfileName, L"default");
  // The scripted file picker hands this path to the import command instead of asking a user.
  files_.answers = {platform::Utf8ToWide((root_ / "rules.prx").string())};
  // Control 1035 is the import button, as the main window's button table lists it.
  QTest::mouseClick(Find<QAbstractButton>(1035), Qt::LeftButton);
  auto* rules = Find<QTreeWidget>(1030);
  ASSERT_EQ(rules->topLevelItemCount(), 2);
  EXPECT_EQ(rules->topLevelItem(0)->text(2), QStringLiteral("Encode b64"));
  EXPECT_EQ(rules->topLevelItem(1)->text(2), QStringLiteral("Decode b64"));
  // Control 1000 is the save button; no box shown and a cleared modified flag show that the save
  // wrote the imported rules.
  QTest::mouseClick(Find<QAbstractButton>(1000), Qt::LeftButton);
  ASSERT_TRUE(boxes_.shown.empty());
  ASSERT_EQ(state_.modified, 0);

  // CRLF line ends and 3000 bytes of 0x7f check that the encode and decode pass every byte through
  // unchanged.
  const std::string sample = "date;debit;credit\r\n2024-07-01;100.00;0\r\n" + std::string(3000, '\x7f');
  std::ofstream(root_ / "ledger.part", std::ios::binary) << sample;
  // The file is written under another name and renamed in, so the service only ever sees it
  // complete and under its final name.
  fs::rename(root_ / "ledger.part", in / "ledger.csv");

  hostfix::ProgramOutcome outcome = hostfix::RunProgram({BRENVIK_PATH, "install", "default"});
  ASSERT_NE(outcome.output.find("installed successfully"), std::string::npos) << outcome.output;
  outcome = hostfix::RunProgram({BRENVIK_PATH, "start", "default"});
  ASSERT_NE(outcome.output.find("started successfully"), std::string::npos) << outcome.output;

  // The wait also ends when anything lands in "errors", so a failed rule stops it early; on a
  // timeout the service's logs are printed.
  ASSERT_TRUE(fixtures::PollUntil([&] { return fs::exists(out / "ledger.csv") || !fs::is_empty(errors); },
                                  std::chrono::seconds(60)))
      << hostfix::OperationLogs(logs, "default");
  EXPECT_TRUE(fs::is_empty(errors));
  // Polled again because the output file can exist before the service has finished writing it.
  EXPECT_TRUE(fixtures::PollUntil([&] { return ReadAll(out / "ledger.csv") == sample; }));
  std::string log;
  // The log is read until rule 2's success line appears; the poll's result is ignored because the
  // checks below print the log on failure.
  fixtures::PollUntil([&] {
    log = hostfix::OperationLogs(logs, "default");
    return log.find("| Success | Rule 2") != std::string::npos;
  });
  EXPECT_NE(log.find("| Profile: default | Success | Rule 1"), std::string::npos) << log;
  EXPECT_NE(log.find("| Profile: default | Success | Rule 2"), std::string::npos) << log;
}

}  // namespace
