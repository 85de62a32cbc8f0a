#include "common/error_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "platform/eventlog.h"
#include "platform/text.h"
#include "tests/fixtures/ostl_fake.h"

namespace {

class ErrorReport : public ::testing::Test {
 protected:
  void SetUp() override {
    ostl_fake::Reset();
    char pattern[] = "/tmp/error_report_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    CloseEventSource();
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::filesystem::remove_all(root_);
  }

  std::vector<platform::EventLogEntry> Events() {
    std::vector<platform::EventLogEntry> entries;
    EXPECT_EQ(platform::ReadEventLog(entries), 0u);
    return entries;
  }

  std::string root_;
};

std::wstring Describe(uint32_t code, CryptoContext context = nullptr) {
  std::wstring description = L"left over";
  GetErrorDescription(code, description, context);
  return description;
}

TEST_F(ErrorReport, CodeTextAndDescriptionOfEveryKindOfCode) {
  ostl_fake::SetErrorText(CryptoErrCertNotFound, "Certificate not found.\r\n");
  ostl_fake::SetErrorText(0, "The operation completed successfully..\n");
  struct Case {
    uint32_t code;
    std::wstring codeText;
    std::wstring description;
  };
  const Case cases[] = {
      {5, L"Error 0x5", L"Access is denied"},
      // The system's own codes have bit 29 set; the library knows no text for them.
      {ResultFileSizeOutOfRange, L"OSTL error 0xE1718004", L"Error description not found"},
      {0xFFFFFFFF, L"Error 0xFFFFFFFF", L"Bad parameter"},
      {0xFFFFFFFD, L"OSTL error 0xFFFFFFFD", L"Bad parameter"},
      {0xFFFFFFF7, L"OSTL error 0xFFFFFFF7", L"Bad parameter"},
      {0xFFFFFFF6, L"OSTL error 0xFFFFFFF6", L"Error description not found"},
      {CryptoErrCertNotFound, L"OSTL error 0xE0700046", L"Certificate not found"},
      {0, L"Error 0x0", L"The operation completed successfully"},
      // Neither a system nor an internet message, no bit 29.
      {0x12345, L"Error 0x12345", L"Error description not found"},
      // The internet module's text when the system has none.
      {12002, L"Error 0x2EE2", L"The operation timed out"},
      // Insert sequences of a system message stay as they are.
      {193, L"Error 0xC1", L"%1 is not a valid Win32 application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FormatCodeText(c.code), c.codeText);
    EXPECT_EQ(Describe(c.code), c.description);
  }
  // Only the library is asked for bit-29 codes and 0, with a 1024-byte buffer.
  const auto asked = ostl_fake::CallsOf("OSTL_GetErrorText");
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].args, (std::vector<std::string>{"0xE1718004", "1024"}));
}

TEST_F(ErrorReport, CodeZeroWithAContextAppendsItsErrorLinesWithoutTheLastStop) {
  ostl_fake::SetErrorText(0, "No error.");
  CryptoContext context = ostl_fake::OpenContext();
  ostl_fake::PushErrorLine(context, {"bad signature", "verify.c", 120, "signer 1"});
  ostl_fake::PushErrorLine(context, {"chain not trusted", std::nullopt, 7, "CN=A"});
  EXPECT_EQ(Describe(0, context),
            L"No error\r\n"
            L"bad signature,\r\nfile: verify.c, line 120, data: signer 1.\r\n"
            L"chain not trusted,\r\nfile: , line 7, data: CN=A");
  EXPECT_EQ(ostl_fake::ErrorLinesLeft(context), 0u);
  // Three releases per entry, on the same context, a null file text included.
  const auto frees = ostl_fake::CallsOf("OSTL_FreeMem");
  ASSERT_EQ(frees.size(), 6u);
  for (const auto& call : frees) EXPECT_EQ(call.context, context);
  EXPECT_EQ(frees[4].args[0], "(null)");
}

TEST_F(ErrorReport, FileErrorCausesHaveTheirOwnDescriptions) {
  std::wstring cause, system;
  GetFileErrorDescription(13, cause);
  GetErrorDescription(13, system, nullptr);
  EXPECT_EQ(cause, L"The disk is full");
  EXPECT_NE(cause, system);  // system error 13 is "The data is invalid"
  GetFileErrorDescription(11, cause);
  EXPECT_EQ(cause, L"The file is in use by another program");
  for (uint32_t outside : {0u, 15u}) {
    GetFileErrorDescription(outside, cause);
    EXPECT_EQ(cause, L"Error description not found");
  }
}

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
    std::wstring description = L"left over";
    GetSystemErrorDescription(c.code, description);
    EXPECT_EQ(description, c.description);
  }
  EXPECT_TRUE(ostl_fake::CallsOf("OSTL_GetErrorText").empty());
}

TEST_F(ErrorReport, AppendCryptoErrorLinesNeedsAContext) {
  std::wstring text = L"text";
  ostl_fake::PushErrorLine(nullptr, {"e", "f", 1, "d"});
  AppendCryptoErrorLines(nullptr, text);
  EXPECT_EQ(text, L"text");
  EXPECT_EQ(ostl_fake::ErrorLinesLeft(nullptr), 1u);
  // An empty stack still adds the line end.
  AppendCryptoErrorLines(ostl_fake::OpenContext(), text);
  EXPECT_EQ(text, L"text\r\n");
  // A code without bit 29 never reads the stack.
  CryptoContext context = ostl_fake::OpenContext();
  ostl_fake::PushErrorLine(context, {"e", "f", 1, "d"});
  EXPECT_EQ(Describe(5, context), L"Access is denied");
  EXPECT_EQ(ostl_fake::ErrorLinesLeft(context), 1u);
}

TEST_F(ErrorReport, CryptoErrorStackLayouts) {
  CryptoContext context = ostl_fake::OpenContext();
  EXPECT_EQ(GetCryptoErrorStack(context), L"");
  EXPECT_EQ(GetCryptoErrorStack(nullptr), L"");

  ostl_fake::PushErrorLine(context, {"first", "a.c", 1, "x"});
  ostl_fake::PushErrorLine(context, {"second", "b.c", 2, std::nullopt});
  ostl_fake::PushErrorLine(nullptr, {"context-less", "init.c", 3, "pse"});
  EXPECT_EQ(GetCryptoErrorStack(context),
            L"OSTL stek, error number 1\r\nError: first\r\nFile: a.c\r\nData: x\r\n"
            L"OSTL stek, error number 2\r\nError: second\r\nFile: b.c\r\nData: \r\n");
  EXPECT_EQ(GetCryptoErrorStack(nullptr),
            L"OSTL stek, error number 1\r\nError: context-less\r\nFile: init.c\r\nData: pse\r\n");
  // The texts are released without a context.
  for (const auto& call : ostl_fake::CallsOf("OSTL_FreeMem")) EXPECT_EQ(call.context, nullptr);
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeMem").size(), 9u);
}

TEST_F(ErrorReport, StackTextsPassThroughTheAnsiCodePage) {
  CryptoContext context = ostl_fake::OpenContext();
  ostl_fake::PushErrorLine(context, {"\xCE\xF8\xE8\xE1\xEA\xE0", "f", 1, "d"});  // "Ошибка" in 1251
  EXPECT_EQ(GetCryptoErrorStack(context),
            L"OSTL stek, error number 1\r\nError: \u041e\u0448\u0438\u0431\u043a\u0430\r\nFile: f\r\nData: d\r\n");
}

TEST_F(ErrorReport, BothChannelsCarryTheSameReportWithTheirOwnSeparators) {
  OpenEventSource();
  const std::wstring extra = L"Create file /var/log/x/test.fpc";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReportToConsoleOrEventLog(nullptr, ReportConsole | ReportEventLog, 5,
                                      TextTemplate(L"Write to log path %s"), nullptr, extra.c_str(), "/var/log/x"),
            5u);
  const std::string console = testing::internal::GetCapturedStdout();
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
  EXPECT_NE(event.user.find(L"uid " + std::to_wstring(user.uid)), std::wstring::npos);
  ASSERT_EQ(event.strings.size(), 3u);
  EXPECT_EQ(event.strings[0],
            L"Write to log path /var/log/x.\r\nError 0x5 - Access is denied.\r\nCreate file /var/log/x/test.fpc\r\n");
  EXPECT_EQ(event.strings[1], L"ZEMRO VO: Service - handler.exe");
  EXPECT_EQ(event.strings[2], platform::FormatW(L"Process: 0x%X, Thread: 0x%X", static_cast<unsigned>(::getpid()),
                                                static_cast<unsigned>(::gettid())));
}

TEST_F(ErrorReport, GivenDescriptionArgumentsAndFlags) {
  struct Case {
    const wchar_t* format;
    const char* description;
    const char* args[4];
    std::string console;
  };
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
  EXPECT_EQ(ReportToConsoleOrEventLog(nullptr, 0, 0xE0700046, TextTemplate(L"nothing %s"), nullptr, nullptr, "x"),
            0xE0700046u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(ostl_fake::CallsOf("OSTL_GetErrorText").empty());
}

TEST_F(ErrorReport, ConsoleTextIsPrintedInTheAnsiCodePage) {
  testing::internal::CaptureStdout();
  ReportToConsoleOrEventLog(nullptr, ReportConsole, 3, TextTemplate(L"Opening file %s"), nullptr,
                            L"\u0424\u0430\u0439\u043b", "C:\\\xCF\xF3\xF2\xFC");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Opening file C:\\\xCF\xF3\xF2\xFC. Error 0x3 - The system cannot find the path specified. "
            "\xD4\xE0\xE9\xEB\n");
}

TEST_F(ErrorReport, CryptoCodeReportCarriesTheContextsErrorLines) {
  ostl_fake::SetErrorText(0xE0700099, "Signature is invalid.");
  CryptoContext context = ostl_fake::OpenContext();
  ostl_fake::PushErrorLine(context, {"digest mismatch", "cms.c", 42, ""});
  testing::internal::CaptureStdout();
  ReportToConsoleOrEventLog(context, ReportConsole, 0xE0700099, TextTemplate(L"Verify %s"), nullptr, nullptr,
                            "a.p7s");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Verify a.p7s. OSTL error 0xE0700099 - Signature is invalid\r\ndigest mismatch,\r\nfile: cms.c, line 42, "
            "data: . \n");
}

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
  WriteEventLogEntry(L"first\r\nsecond\ttab\\back");
  WriteEventLogEntry(L"next");
  std::ifstream in(root_ + "/var/log/halvarn-platform/events.log", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  EXPECT_NE(file.find("first\\r\\nsecond\\ttab\\\\back\tZEMRO VO"), std::string::npos);
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].strings[0], L"first\r\nsecond\ttab\\back");
}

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

TEST_F(ErrorReport, SourceThatCannotBeRegisteredIsReportedOnTheConsole) {
  // A file where the log folder should be.
  std::filesystem::create_directories(root_ + "/var/log");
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
