// The CRL update rule; see crl_update.h.
#include "service/engine/crl_update.h"

#include <cstring>

#include "common/registry_values.h"
#include "common/result_codes.h"
#include "crypto_errors/crypto_errors.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service/engine/shared_texts.h"

namespace {

template <typename T>
T At(const std::vector<T>& list, int32_t index, T fallback) {
  // Gives the fallback for a negative or past-the-end index; for example, a period list of 2
  // entries at index 3 gives 0.
  return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : fallback;
}

}  // namespace

uint32_t UpdateCrlIfDue(ProfileConfig profile, int32_t index, CryptoContext context, std::wstring& text) {
  if (uint32_t rc = OpenRegKey(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath)) {
    text = FillText(kTextOpenKey, {std::wstring(kMachineRootName) + kServiceKeyPath});
    return rc;
  }
  const int64_t now = platform::UnixTimeNow();
  const std::wstring name = At(profile.zcsProfile, index, std::wstring());

  std::vector<std::wstring> entries;
  ReadRegStringArray(kLastCrlUpdateValue, entries);
  // A CS profile without a period entry gets 0.
  const CrlEntryState state = FindCrlEntry(entries, name, At(profile.crlUpdatePeriod, index, 0), now);
  if (!state.due) {
    CloseRegKey();
    return 0;
  }

  char report[kCtrlTextSize];
  std::memset(report, 0, sizeof report);
  CtrlBlock control{kCtrlTextSize, reinterpret_cast<uint8_t*>(report)};
  uint32_t result = OSTL_Ctrl(context, kCtrlReloadCrl, &control);
  // Both 0 and the accepted code become ResultCrlUpdated; any other library code is returned as it
  // is.
  if (result == 0 || result == CryptoCodeCtrlAccepted) result = ResultCrlUpdated;
  const std::wstring stack = GetCryptoErrorStack(context);

  // For example, name "CS1" with now = 1000 gives "CS1;;1000".
  const std::wstring entry = name + L";;" + std::to_wstring(static_cast<long long>(now));
  // Replacing the entry in place keeps its position in the value; a profile without an entry is
  // appended. The list is written back whatever the library returned.
  if (state.found)
    entries[state.position] = entry;
  else
    entries.push_back(entry);
  WriteRegStringArray(entries);

  // The library's text, read through the block and never past its buffer.
  std::string libraryText;
  // strnlen caps the length at the buffer size, so text that is not terminated within the buffer
  // is still cut there.
  if (control.data != nullptr)
    libraryText.assign(reinterpret_cast<const char*>(control.data),
                       ::strnlen(reinterpret_cast<const char*>(control.data), kCtrlTextSize));
  if (!libraryText.empty())
    text = std::wstring(kTextCrlConnection) + L".\r\n\r\n" + platform::AnsiToWide(libraryText) + L".\r\n\r\n" + stack;
  CloseRegKey();
  return result;
}
