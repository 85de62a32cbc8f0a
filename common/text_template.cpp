// The one filler of the program's texts; see text_template.h.
#include "common/text_template.h"

namespace {

template <typename Arg>
std::wstring Fill(std::wstring_view format, const Arg* args, size_t count) {
  std::wstring out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size()) {
      const wchar_t letter = format[i + 1];
      if (letter == L's' || letter == L'd') {
        if (next < count) out += args[next++];
        ++i;
        continue;
      }
      if (letter == L'%') {
        out += L'%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace

std::wstring FillText(TextTemplate text, std::initializer_list<std::wstring_view> args) {
  return Fill(text.Raw(), args.begin(), args.size());
}

std::wstring FillText(TextTemplate text, std::span<const std::wstring> args) {
  return Fill(text.Raw(), args.data(), args.size());
}
