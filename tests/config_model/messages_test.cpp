/*
 * Tests Messages and RegistryReports through a ScriptedMessageBoxes seam that records boxes
 * instead of showing them. ShowErrorReport builds a report from an action template, its argument,
 * the error code and the system text for that code. Depending on its flags, it shows the report in
 * an error box under the program's caption, writes it into a caller's string, or does both.
 * RegistryReports makes the shared registry helpers report through these boxes in the program's
 * wording, while it exists.
 */
#include "config/model/messages.h"

#include <gtest/gtest.h>

#include "common/registry_values.h"
#include "config/model/texts.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "uikit/seams/scripted_seams.h"

using namespace tallowen;

namespace {

// One ShowErrorReport call: flags, code, template and argument, the caller's extra text (null: no
// string is passed), the expected box (null: no box) and the expected extra text afterwards (null:
// not checked).
struct ReportCase {
  const char* name;
  uint32_t flags;
  uint32_t code;
  const wchar_t* format;
  const wchar_t* argument;
  const wchar_t* extra;  // null: no extra-text object
  const wchar_t* shown;  // null: no box
  const wchar_t* extraAfter;
};

}  // namespace

// Reports read as the formatted action, ".\r\nError 0x", the code in hex, " - " and the system
// text. A code with no system text, such as 0xFFFFFFFF, gets "Bad parameter.", and every call
// returns the code it was given.
TEST(ShowErrorReportTest, BuildsShowsAndHandsBackTheReport) {
  const ReportCase cases[] = {
      {"path with extra", kReportBox, 3, L"Opening file %s", L"/srv/logs", L"Bad Log path.",
       L"Opening file /srv/logs.\r\nError 0x3 - The system cannot find the path specified.Bad Log path.",
       L"Opening file /srv/logs.\r\nError 0x3 - The system cannot find the path specified."},
      {"no extra object", kReportBox, 2, L"Create (open) register key %s", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\x", nullptr,
       L"Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\x.\r\nError 0x2 - The system cannot find the file "
       L"specified.",
       nullptr},
      {"argument is data", kReportBox, 5, L"Delete register key %s", L"50%s done", nullptr,
       L"Delete register key 50%s done.\r\nError 0x5 - Access is denied.", nullptr},
      {"second place empty", kReportBox, 87, L"%s and %s", L"one", nullptr,
       L"one and .\r\nError 0x57 - The parameter is incorrect.", nullptr},
      {"bad parameter range", kReportBox, 0xFFFFFFFF, L"Action", L"", nullptr,
       L"Action.\r\nError 0xFFFFFFFF - Bad parameter.", nullptr},
      {"text only", 2, 3, L"Opening file %s", L"/x", L"old", nullptr,
       L"Opening file /x.\r\nError 0x3 - The system cannot find the path specified."},
      {"no delivery", 0, 3, L"Opening file %s", L"/x", L"old", nullptr, L"old"},
      // The report is shown as the ANSI code page (1251) carries it: "\u00DC" is not in it.
      {"name outside the page", kReportBox, 2, L"Opening file %s", L"/srv/\u00DC\u0416", L" \u00DC",
       L"Opening file /srv/?\u0416.\r\nError 0x2 - The system cannot find the file specified. ?",
       L"Opening file /srv/?\u0416.\r\nError 0x2 - The system cannot find the file specified."},
  };
  // The flags decide delivery. kReportBox shows the report with any extra text appended, then
  // replaces the extra text with the report. Flag 2 only replaces the text, and 0 leaves "old"
  // untouched. A "%s" inside the argument is not expanded, and a second "%s" with no second
  // argument becomes empty.
  for (const ReportCase& c : cases) {
    uikit::ScriptedMessageBoxes boxes;
    Messages messages(boxes);
    std::wstring extra = c.extra != nullptr ? c.extra : L"";
    int owner = 0;
    EXPECT_EQ(messages.ShowErrorReport(&owner, nullptr, c.flags, c.code, TextTemplate(c.format),
                                       c.extra != nullptr ? &extra : nullptr, c.argument),
              c.code)
        << c.name;
    if (c.shown == nullptr) {
      EXPECT_TRUE(boxes.shown.empty()) << c.name;
    } else {
      ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
      EXPECT_EQ(boxes.shown[0].text, c.shown) << c.name;
      EXPECT_EQ(boxes.shown[0].caption, L"ZEMRA VO KVAR Service - configuration") << c.name;
      EXPECT_EQ(boxes.shown[0].type, uikit::MB_OK | uikit::MB_ICONERROR) << c.name;
      EXPECT_EQ(boxes.shown[0].owner, &owner) << c.name;
    }
    if (c.extraAfter != nullptr) {
      EXPECT_EQ(extra, c.extraAfter) << c.name;
    }
  }
}

// ShowMessageText takes 8-bit text and shows it widened back. The first box is shown only so that
// the checked box is the second.
TEST(ShowErrorReportTest, NamesOutsideTheAnsiPageAreShownReplaced) {
  uikit::ScriptedMessageBoxes boxes;
  Messages messages(boxes);
  // "Ü" is not in code page 1251; the 8-bit text carries it as '?'.
  messages.ShowMessage(nullptr, L"x", uikit::MB_OK);
  messages.ShowMessageText(nullptr, platform::WideToAnsi(L"Profile \u00DC\u0416"), uikit::MB_OK | uikit::MB_ICONWARNING);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, L"Profile ?\u0416");
  EXPECT_EQ(boxes.shown[1].type, uikit::MB_OK | uikit::MB_ICONWARNING);
}

// The shared registry family reports through the program's boxes, in the
// program's words, while RegistryReports lives.
TEST(RegistryReportsTest, FamilyFailuresBecomeBoxes) {
  // ReadRegDword gets a null key, fails with 0x6 and leaves the value at 7. Because reports is
  // alive, the failure becomes a box with the target's owner.
  uikit::ScriptedMessageBoxes boxes;
  Messages messages(boxes);
  {
    RegistryReports reports(messages);
    uint32_t value = 7;
    int owner = 0;
    EXPECT_EQ(ReadRegDword(RegTarget{nullptr, &owner}, "Is on", value, kReportBox, 0), 0);
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"Reading integer value 'Is on' from register.\r\nError 0x6 - The handle is invalid.");
    EXPECT_EQ(boxes.shown[0].owner, &owner);
  }
  // After reports is gone, ProgramActionText still maps the shared write-multi template to the
  // program's own text and passes unknown templates through unchanged.
  EXPECT_EQ(ProgramActionText(kTextWriteMulti), Texts().writeMulti);
  EXPECT_EQ(ProgramActionText(TextTemplate(L"Other %s")).Raw(), L"Other %s");
}
