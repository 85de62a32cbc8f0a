// The message functions of the configuration program and its error reports.
//
// Every box goes through the program's message-box seam with the program's
// title as caption. ReportError builds
//   action ".\r\n" code-text " - " description "." extra
// as 8-bit text in the ANSI code page (so names and paths formatted into it
// show replaced characters where the page has none) and shows it with the
// error icon when delivery bit 0 is set; an extra-text object then receives
// the same text without the extra. Any other flag only builds the text. The
// action format's first "%s" takes the argument, further ones the empty text;
// the argument is data (a '%' in it stands for itself). The description is
// always GetErrorDescription of the code with the given crypto context.
//
// RegistryReports routes the shared registry value family's failures into
// ReportError for as long as it lives, with the owner and flags of each call.
#pragma once

#include <cstdint>
#include <string>

#include "cryptolib/ostl.h"
#include "uikit/seams.h"

namespace tallowen {

// Delivery bit of ReportError and the registry family: show a box.
constexpr uint32_t kReportBox = 1;

class Messages {
 public:
  explicit Messages(uikit::MessageBoxes& boxes) : boxes_(boxes) {}

  int ShowMessage(const void* owner, const std::wstring& text, uint32_t type);
  // The same box with another caption than the program's title.
  int ShowMessage(const void* owner, const std::wstring& text, uint32_t type, const std::wstring& caption);
  // `text` is 8-bit text in the ANSI code page.
  int ShowMessageText(const void* owner, const std::string& text, uint32_t type);
  uint32_t ReportError(const void* owner, CryptoContext context, uint32_t flags, uint32_t code,
                       const char* actionFormat, std::wstring* extra = nullptr, const char* argument = nullptr);
  // The box seam itself, for a box with a caption of its own.
  uikit::MessageBoxes& Boxes() const { return boxes_; }

 private:
  uikit::MessageBoxes& boxes_;
};

// The action text: the format's first "%s" filled with `argument` (null:
// empty), later ones with nothing, "%%" as '%'.
std::string FillActionText(const char* format, const char* argument);

class RegistryReports {
 public:
  explicit RegistryReports(Messages& messages);
  ~RegistryReports();
  RegistryReports(const RegistryReports&) = delete;
  RegistryReports& operator=(const RegistryReports&) = delete;
};

}  // namespace tallowen
