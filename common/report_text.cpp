// The text of an error report; see report_text.h.
#include "common/report_text.h"

std::wstring ErrorReportText(std::wstring_view action, std::wstring_view codeText, std::wstring_view description,
                             std::wstring_view extra, ReportLayout layout) {
  std::wstring text;
  // Reserves the parts plus room for the fixed joiners; longer layout strings only make the string
  // grow.
  text.reserve(action.size() + codeText.size() + description.size() + extra.size() + 8);
  text.append(action).append(L".").append(layout.afterAction);
  // With kConsoleReport and extra "x" the result reads "Action. 5 - Text. x".
  text.append(codeText).append(L" - ").append(description);
  text.append(L".").append(layout.afterDescription).append(extra);
  return text;
}
