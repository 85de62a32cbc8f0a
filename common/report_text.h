// The text of an error report, the one builder for every program.
//
// A report reads
//   action "." afterAction codeText " - " description "." afterDescription extra
// The layout says what joins the parts where each program shows them: a line
// end in a box or the event log, a blank on one console line. What follows
// the whole (a console's "\n") is the caller's. The parts are inserted as
// they stand; the action is already filled (FillText).
#pragma once

#include <string>
#include <string_view>

struct ReportLayout {
  std::wstring_view afterAction;
  std::wstring_view afterDescription;
};

// One console line (without its "\n").
inline constexpr ReportLayout kConsoleReport{L" ", L" "};
// The event log's entry and the monitor's box: every part on a line of its own.
inline constexpr ReportLayout kLinesReport{L"\r\n", L"\r\n"};
// The configuration program's box: the extra text follows the description's ".".
inline constexpr ReportLayout kBoxReport{L"\r\n", L""};

std::wstring ErrorReportText(std::wstring_view action, std::wstring_view codeText, std::wstring_view description,
                             std::wstring_view extra, ReportLayout layout);
