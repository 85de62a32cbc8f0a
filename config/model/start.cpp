/*
 * Guards against a second running copy of the program with a lock named after its title, and sets
 * the C runtime locale of the built edition.
 */
#include "config/model/start.h"

#include <clocale>

#include "common/edition.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace tallowen {

bool TakeSingleInstance(Messages& messages, platform::NamedLockHandle& lock, const ConfigTexts& texts) {
  uint32_t code = platform::AcquireNamedLock(texts.programTitle, lock);
  if (code == 0) return true;
  if (code == platform::ERROR_ALREADY_EXISTS) {
    // The message goes out as ANSI text after the title is filled into the alreadyStarted
    // template.
    messages.ShowMessageText(nullptr, platform::WideToAnsi(FillText(texts.alreadyStarted, {texts.programTitle})),
                             uikit::MB_OK | uikit::MB_ICONWARNING);
  } else {
    messages.ShowErrorReport(nullptr, nullptr, kReportBox, code, texts.createProcessLock);
  }
  return false;
}

const char* SetEditionLocale() {
  // if constexpr drops the setlocale call from other editions. setlocale returns null when the
  // machine lacks the locale.
  if constexpr (kBuiltEdition == Edition::Russian) return std::setlocale(LC_ALL, kRussianLocale);
  return nullptr;
}

}  // namespace tallowen
