/*
 * Checks how error codes become text and where reports go: the file-error and system description
 * tables, the report that joins a filled template, a code description and an extra line, and the
 * event log that report can be written to. Each test gets a fresh temporary root through
 * HALVARN_PLATFORM_ROOT, so the event log file lives under that directory and is removed
 * afterwards. Console output is caught with gtest's stdout capture, and events are read back
 * through the platform reader. The crypto library is the fake, and its call record shows that
 * plain descriptions never ask it for text.
 */
#include "common/error_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "platform/eventlog.h"
#include "platform/text.h"
#include "tests/fixtures/ostl_fake.h"

namespace {

class ErrorReport : public ::testing::Test {
 protected:
  // The fake is reset first so that calls recorded by an earlier test are not counted here.
  // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the directory it
  // created.
  void SetUp() override {
    ostl_fake::Reset();
    char pattern[] = "/tmp/error_report_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
  }
  // Undoes the state that outlives a test. The describer goes back to the plain default and the
  // event source is closed. The fake must have had every object it handed out released before it
  // is reset. The root is removed last, once nothing writes to it any more.
  void TearDown() override {
    SetErrorDescriber(nullptr);
    CloseEventSource();
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::filesystem::remove_all(root_);
  }

  // Reads every entry written so far. A non-zero result from the reader fails the test but still
  // returns whatever was gathered.
  std::vector<platform::EventLogEntry> Events() {
    std::vector<platform::EventLogEntry> entries;
    EXPECT_EQ(platform::ReadEventLog(entries), 0u);
    return entries;
  }

  std::string root_;
};

// File error causes use a table of their own, so the same number can mean something else in the
// plain system table. Code 13 here is a disk-full cause, while the system text for 13 differs.
TEST_F(ErrorReport, FileErrorCausesHaveTheirOwnDescriptions) {
  std::wstring cause, system;
  GetFileErrorDescription(13, cause);
  GetPlainErrorDescription(13, system);
  EXPECT_EQ(cause, L"The disk is full");
  EXPECT_NE(cause, system);  // system error 13 is "The data is invalid"
  GetFileErrorDescription(11, cause);
  EXPECT_EQ(cause, L"The file is in use by another program");
  // Neither 0 nor 15 has a cause text, so both get the shared not-found description.
  for (uint32_t outside : {0u, 15u}) {
    GetFileErrorDescription(outside, cause);
    EXPECT_EQ(cause, L"Error description not found");
  }
}

// GetSystemErrorDescription covers only system and internet-module texts. It overwrites whatever
// the output held. It gives the not-found text for 0xFFFFFFFF and for library codes, even when the
// fake has a text for them. It never calls the library's error-text function.
TEST_F(ErrorReport, SystemDescriptionAloneKnowsNoBadParameterAndNoLibraryText) {
  ostl_fake::SetErrorText(CryptoErrCertNotFound, "Certificate not found.");
  struct Case {
    uint32_t code;
    std::wstring description;
  };
  const Case cases[] = {
      {5, L"Access is denied"},
      {12002, L"The operation timed out"},  // the internet module's text
      {0xFFFFFFFF, L"Error description not found"},
      {CryptoErrCertNotFound, L"Error description not found"},
      {0x12345, L"Error description not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Seeded with text so that a not-found case proves the output is replaced, not left alone.
    std::wstring description = L"left over";
    GetSystemErrorDescription(c.code, description);
    EXPECT_EQ(description, c.description);
  }
  EXPECT_TRUE(ostl_fake::CallsOf("OSTL_GetErrorText").empty());
}

// One report call with both flags writes the same content twice. On the console the parts are
// joined by '. ' and end in a newline. In the event's first string each part ends in CR LF
// instead. The call returns the code it was given.
TEST_F(ErrorReport, BothChannelsCarryTheSameReportWithTheirOwnSeparators) {
  OpenEventSource();
  const std::wstring extra = L"Create file /var/log/x/test.fpc";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReportToConsoleOrEventLog(nullptr, ReportConsole | ReportEventLog, 5,
                                      TextTemplate(L"Write to log path %s"), nullptr, extra.c_str(), "/var/log/x"),
            5u);
  const std::string console = testing::internal::GetCapturedStdout();
  // The template filled with /var/log/x gives the first part. Code 5 is printed as 0x5 with its
  // system description, and the extra line comes last.
  EXPECT_EQ(console, "Write to log path /var/log/x. Error 0x5 - Access is denied. Create file /var/log/x/test.fpc\n");

  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  EXPECT_EQ(event.source, L"Halvarn");
  EXPECT_EQ(event.type, L"Error");
  EXPECT_EQ(event.category, 0);
  EXPECT_EQ(event.eventId, 0xC0020002u);
  platform::EventUser user;
  ASSERT_EQ(platform::GetProcessUser(user), 0u);
  // The recorded user only has to contain the process's uid, so other text around it is allowed.
  EXPECT_NE(event.user.find(L"uid " + std::to_wstring(user.uid)), std::wstring::npos);
  // The event carries three strings: the report, the service line, and the process and thread
  // identifiers in hex.
  ASSERT_EQ(event.strings.size(), 3u);
  EXPECT_EQ(event.strings[0],
            L"Write to log path /var/log/x.\r\nError 0x5 - Access is denied.\r\nCreate file /var/log/x/test.fpc\r\n");
  EXPECT_EQ(event.strings[1], L"ZEMRO VO: Service - handler.exe");
  EXPECT_EQ(event.strings[2], platform::FormatW(L"Process: 0x%X, Thread: 0x%X", static_cast<unsigned>(::getpid()),
                                                static_cast<unsigned>(::gettid())));
}

// Covers the optional description and the four narrow arguments. A non-null description replaces
// the looked-up one, and arguments are inserted as data and never read again as places. Since no
// extra line is given, each console line ends in '. ' and a newline.
TEST_F(ErrorReport, GivenDescriptionArgumentsAndFlags) {
  struct Case {
    const wchar_t* format;
    const char* description;
    const char* args[4];
    std::string console;
  };
  // In the second case the format has five places but only four arguments. The fifth place comes
  // out empty, and so does the null second argument, which leaves two spaces after 'to'.
  const Case cases[] = {
      // A given description replaces the code's own.
      {L"Start Service '%s' failed", "Wrong profile or service name", {"Halvarn-", nullptr, nullptr, nullptr},
       "Start Service 'Halvarn-' failed. Error 0x2 - Wrong profile or service name. \n"},
      // Percent signs in names are data; a null argument is empty; four places at most.
      {L"Copy %s to %s (%s) %s %s", nullptr, {"100%s%d%n.txt", nullptr, "50%", "%%"},
       "Copy 100%s%d%n.txt to  (50%) %% . Error 0x2 - The system cannot find the file specified. \n"},
      // The format's own "%%" is one percent sign.
      {L"Done 100%%", nullptr, {nullptr, nullptr, nullptr, nullptr},
       "Done 100%. Error 0x2 - The system cannot find the file specified. \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    testing::internal::CaptureStdout();
    ReportToConsoleOrEventLog(nullptr, ReportConsole, 2, TextTemplate(c.format), c.description, nullptr, c.args[0],
                              c.args[1], c.args[2], c.args[3]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
  }
  // Flags 0 deliver nothing and still return the code; no description is looked up.
  OpenEventSource();
  testing::internal::CaptureStdout();
  // With flags 0 the call still returns 0xE0700046 unchanged. It writes neither channel, even with
  // the source open, and the library's empty call record shows the code was not looked up.
  EXPECT_EQ(ReportToConsoleOrEventLog(nullptr, 0, 0xE0700046, TextTemplate(L"nothing %s"), nullptr, nullptr, "x"),
            0xE0700046u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(ostl_fake::CallsOf("OSTL_GetErrorText").empty());
}

// Narrow arguments are printed byte for byte, while the wide extra line is converted to the 8-bit
// code page. Both parts therefore reach stdout in the same encoding.
TEST_F(ErrorReport, ConsoleTextIsPrintedInTheAnsiCodePage) {
  testing::internal::CaptureStdout();
  ReportToConsoleOrEventLog(nullptr, ReportConsole, 3, TextTemplate(L"Opening file %s"), nullptr,
                            L"\u0424\u0430\u0439\u043b", "C:\\\xCF\xF3\xF2\xFC");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Opening file C:\\\xCF\xF3\xF2\xFC. Error 0x3 - The system cannot find the path specified. "
            "\xD4\xE0\xE9\xEB\n");
}

// ReportToConsoleOrEventLog describes a code without a given description through the
// installed describer, with the report's context; by default (and after null)
// plainly, never asking the crypto library.
TEST_F(ErrorReport, CodesAreDescribedByTheInstalledDescriber) {
  // Static so that the capture-less lambda given to SetErrorDescriber can record into it. It is
  // cleared first because a static keeps its contents between runs of the test.
  static std::vector<std::pair<uint32_t, CryptoContext>> asked;
  asked.clear();
  // Each call captures stdout around one console-only report and returns what was printed.
  const auto report = [](CryptoContext context, uint32_t code) {
    testing::internal::CaptureStdout();
    ReportToConsoleOrEventLog(context, ReportConsole, code, TextTemplate(L"Verify %s"), nullptr, nullptr, "a.p7s");
    return testing::internal::GetCapturedStdout();
  };
  // Without an installed describer, a library code is printed with the library-error prefix. Here
  // it gets the not-found text, while 0xFFFFFFF8 gets 'Bad parameter' under the same prefix.
  EXPECT_EQ(report(nullptr, CryptoErrCertNotFound),
            "Verify a.p7s. OSTL error 0xE0700046 - Error description not found. \n");
  EXPECT_EQ(report(nullptr, 0xFFFFFFF8), "Verify a.p7s. OSTL error 0xFFFFFFF8 - Bad parameter. \n");

  SetErrorDescriber([](uint32_t code, std::wstring& description, CryptoContext context) {
    asked.emplace_back(code, context);
    description = L"described";
  });
  // Any pointer value serves as the context. The describer only has to receive it unchanged
  // together with the code.
  const auto context = reinterpret_cast<CryptoContext>(0x1234);
  EXPECT_EQ(report(context, 5), "Verify a.p7s. Error 0x5 - described. \n");
  EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, CryptoContext>>{{5, context}}));

  // Resetting to null brings back the plain system text, and the recording describer is not asked
  // again, so asked still holds one entry.
  SetErrorDescriber(nullptr);
  EXPECT_EQ(report(nullptr, 5), "Verify a.p7s. Error 0x5 - Access is denied. \n");
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(ostl_fake::CallsOf("OSTL_GetErrorText").empty());
}

// A 20000-character text is cut to its first 16000 characters and marked with '...'. A text of
// exactly 16000 characters is kept whole.
TEST_F(ErrorReport, EventTextIsCutAt16000Characters) {
  OpenEventSource();
  const std::wstring text(20000, L'x');
  WriteEventLogEntry(text);
  WriteEventLogEntry(std::wstring(16000, L'y'));
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].strings[0], std::wstring(16000, L'x') + L"...");
  EXPECT_EQ(events[1].strings[0], std::wstring(16000, L'y'));
}

TEST_F(ErrorReport, LineEndsInsideAnEventStayInsideItsOneLine) {
  OpenEventSource();
  // CR, LF, tab and backslash inside a text must not break the one-line-per-entry file. They are
  // stored as backslash escapes, and the reader turns them back.
  WriteEventLogEntry(L"first\r\nsecond\ttab\\back");
  WriteEventLogEntry(L"next");
  std::ifstream in(root_ + "/var/log/halvarn-platform/events.log", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two entries give exactly two newline characters, so none of the embedded line ends reached the
  // file raw.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  // A raw tab follows the escaped text and separates it from the next field, the service line.
  EXPECT_NE(file.find("first\\r\\nsecond\\ttab\\\\back\tZEMRO VO"), std::string::npos);
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].strings[0], L"first\r\nsecond\ttab\\back");
}

// Nothing written before OpenEventSource or after CloseEventSource reaches the log. This includes
// a report that asks for the event log channel.
TEST_F(ErrorReport, EntriesAreWrittenOnlyWhileTheSourceIsOpen) {
  WriteEventLogEntry(L"before");
  ReportToConsoleOrEventLog(nullptr, ReportEventLog, 5, TextTemplate(L"before"));
  OpenEventSource();
  WriteEventLogEntry(L"while open");
  CloseEventSource();
  WriteEventLogEntry(L"after");
  CloseEventSource();  // closing twice is harmless
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings[0], L"while open");
}

// When a plain file takes the log folder's path, OpenEventSource reports the failure on the
// console with code 0x10B. Later entries are then dropped without any output.
TEST_F(ErrorReport, SourceThatCannotBeRegisteredIsReportedOnTheConsole) {
  // A file where the log folder should be.
  std::filesystem::create_directories(root_ + "/var/log");
  // This file makes the later attempt to create the folder fail.
  std::ofstream(root_ + "/var/log/halvarn-platform") << "not a folder";
  testing::internal::CaptureStdout();
  OpenEventSource();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Registrating event log 'Halvarn'. Error 0x10B - The directory name is invalid. \n");
  testing::internal::CaptureStdout();
  WriteEventLogEntry(L"lost");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
