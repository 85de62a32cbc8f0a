// The CRL update rule; see crl_update.h.
#include "service/engine/crl_update.h"

#include <cstring>

#include "common/error_report.h"
#include "common/registry_values.h"
#include "common/result_codes.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service/engine/shared_texts.h"

namespace {

// A signed decimal number as the C runtime's 64-bit conversion reads it
// (leading blanks, a sign, digits up to the first other character),
// saturating instead of overflowing.
int64_t ReadInt64(const std::wstring& text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == L' ' || (text[pos] >= L'\t' && text[pos] <= L'\r'))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) negative = text[pos++] == L'-';
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
  for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos) {
    const uint64_t digit = static_cast<uint64_t>(text[pos] - L'0');
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(value);
  return value == uint64_t{INT64_MAX} + 1 ? INT64_MIN : -static_cast<int64_t>(value);
}

template <typename T>
T At(const std::vector<T>& list, int32_t index, T fallback) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : fallback;
}

}  // namespace

void SplitByDoubleSemicolon(const std::wstring& text, std::vector<std::wstring>& parts) {
  parts.clear();
  size_t start = 0;
  for (size_t found; (found = text.find(L";;", start)) != std::wstring::npos; start = found + 2)
    parts.push_back(text.substr(start, found - start));
  parts.push_back(text.substr(start));
}

uint32_t UpdateCrlIfDue(ProfileConfig profile, int32_t index, CryptoContext context, std::wstring& text) {
  if (uint32_t rc = OpenRegKey(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath)) {
    text = FillText(kTextOpenKey, {std::wstring(kMachineRootName) + kServiceKeyPath});
    return rc;
  }
  const int64_t now = platform::UnixTimeNow();
  const std::wstring name = At(profile.zcsProfile, index, std::wstring());
  const int64_t periodMinutes = static_cast<int64_t>(At(profile.crlUpdatePeriod, index, 0)) * 60;

  std::vector<std::wstring> entries;
  ReadRegStringArray(kLastCrlUpdateValue, entries);
  bool found = false, due = true;
  size_t position = 0;
  std::vector<std::wstring> parts;
  for (size_t i = 0; i < entries.size(); ++i) {
    SplitByDoubleSemicolon(entries[i], parts);
    if (parts.size() < 2 || parts[0] != name) continue;
    found = true;
    position = i;
    const int64_t last = ReadInt64(parts[1]);
    if (last / 60 + periodMinutes > now / 60) due = false;
  }
  if (!due) {
    CloseRegKey();
    return 0;
  }

  char report[kCtrlTextSize];
  std::memset(report, 0, sizeof report);
  CtrlBlock control{kCtrlTextSize, reinterpret_cast<uint8_t*>(report)};
  uint32_t result = OSTL_Ctrl(context, kCtrlReloadCrl, &control);
  if (result == 0 || result == CryptoCodeCtrlAccepted) result = ResultCrlUpdated;
  const std::wstring stack = GetCryptoErrorStack(context);

  const std::wstring entry = name + L";;" + std::to_wstring(static_cast<long long>(now));
  if (found)
    entries[position] = entry;
  else
    entries.push_back(entry);
  WriteRegStringArray(entries);

  // The library's text, read through the block and never past its buffer.
  std::string libraryText;
  if (control.data != nullptr)
    libraryText.assign(reinterpret_cast<const char*>(control.data),
                       ::strnlen(reinterpret_cast<const char*>(control.data), kCtrlTextSize));
  if (!libraryText.empty())
    text = std::wstring(kTextCrlConnection) + L".\r\n\r\n" + platform::AnsiToWide(libraryText) + L".\r\n\r\n" + stack;
  CloseRegKey();
  return result;
}
