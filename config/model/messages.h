// The message functions of the configuration program and its error reports.
//
// Every box goes through the program's message-box seam with the program's
// title as caption. ShowErrorReport builds the report (common/report_text.h)
//   action ".\r\n" code-text " - " description "." extra
// as the ANSI code page carries it (names and paths filled into it show
// replaced characters where the page has none) and shows it with the error
// icon when delivery bit 0 is set; an extra-text object then receives the
// same text without the extra. Any other flag only builds the text. The
// action's first place takes the argument, further ones the empty text
// (FillText); the argument is data. The description is always
// GetErrorDescription of the code with the given crypto context.
//
// RegistryReports routes the shared registry value family's failures into
// ShowErrorReport for as long as it lives, with the owner and flags of each
// call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_template.h"
#include "cryptolib/ostl.h"
#include "uikit/seams/seams.h"

namespace tallowen {

// Delivery bit of ShowErrorReport and the registry family: show a box.
constexpr uint32_t kReportBox = 1;

class Messages {
 public:
  explicit Messages(uikit::MessageBoxes& boxes) : boxes_(boxes) {}

  int ShowMessage(const void* owner, const std::wstring& text, uint32_t type);
  // The same box with another caption than the program's title.
  int ShowMessage(const void* owner, const std::wstring& text, uint32_t type, const std::wstring& caption);
  // `text` is 8-bit text in the ANSI code page.
  int ShowMessageText(const void* owner, const std::string& text, uint32_t type);
  uint32_t ShowErrorReport(const void* owner, CryptoContext context, uint32_t flags, uint32_t code,
                           TextTemplate action, std::wstring* extra = nullptr, std::wstring_view argument = {});
  // The box seam itself, for a box with a caption of its own.
  uikit::MessageBoxes& Boxes() const { return boxes_; }

 private:
  uikit::MessageBoxes& boxes_;
};

class RegistryReports {
 public:
  explicit RegistryReports(Messages& messages);
  ~RegistryReports();
  RegistryReports(const RegistryReports&) = delete;
  RegistryReports& operator=(const RegistryReports&) = delete;
};

}  // namespace tallowen
