// The crypto library's part of error descriptions, over the fake library.
#include "crypto_errors/crypto_errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error_report.h"
#include "common/result_codes.h"
#include "tests/fixtures/ostl_fake.h"

namespace {

class CryptoErrors : public ::testing::Test {
 protected:
  void SetUp() override { ostl_fake::Reset(); }
  void TearDown() override {
    SetErrorDescriber(nullptr);
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
  }
};

std::wstring Describe(uint32_t code, CryptoContext context = nullptr) {
  std::wstring description = L"left over";
  GetErrorDescription(code, description, context);
  return description;
}

TEST_F(CryptoErrors, CodeTextAndDescriptionOfEveryKindOfCode) {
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


TEST_F(CryptoErrors, CodeZeroWithAContextAppendsItsErrorLinesWithoutTheLastStop) {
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


TEST_F(CryptoErrors, AppendCryptoErrorLinesNeedsAContext) {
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


TEST_F(CryptoErrors, CryptoErrorStackLayouts) {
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


TEST_F(CryptoErrors, StackTextsPassThroughTheAnsiCodePage) {
  CryptoContext context = ostl_fake::OpenContext();
  ostl_fake::PushErrorLine(context, {"\xCE\xF8\xE8\xE1\xEA\xE0", "f", 1, "d"});  // "Ошибка" in 1251
  EXPECT_EQ(GetCryptoErrorStack(context),
            L"OSTL stek, error number 1\r\nError: \u041e\u0448\u0438\u0431\u043a\u0430\r\nFile: f\r\nData: d\r\n");
}


// The service installs GetErrorDescription as ReportToConsoleOrEventLog's describer.
TEST_F(CryptoErrors, CryptoCodeReportCarriesTheContextsErrorLines) {
  SetErrorDescriber(GetErrorDescription);
  ostl_fake::SetErrorText(0xE0700099, "Signature is invalid.");
  CryptoContext context = ostl_fake::OpenContext();
  ostl_fake::PushErrorLine(context, {"digest mismatch", "cms.c", 42, ""});
  testing::internal::CaptureStdout();
  ReportToConsoleOrEventLog(context, ReportConsole, 0xE0700099, TextTemplate(L"Verify %s"), nullptr, nullptr, "a.p7s");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Verify a.p7s. OSTL error 0xE0700099 - Signature is invalid\r\ndigest mismatch,\r\nfile: cms.c, line 42, "
            "data: . \n");
}

}  // namespace
