#include "config/model/start.h"

#include <clocale>

#include "platform/text.h"
#include "platform/win32_error.h"

namespace tallowen {

bool TakeSingleInstance(Messages& messages, platform::NamedLockHandle& lock, const ConfigTexts& texts) {
  uint32_t code = platform::AcquireNamedLock(texts.programTitle, lock);
  if (code == 0) return true;
  if (code == platform::ERROR_ALREADY_EXISTS) {
    std::string title = platform::WideToAnsi(texts.programTitle);
    messages.ShowMessageText(nullptr, FillActionText(texts.alreadyStarted, title.c_str()),
                             uikit::MB_OK | uikit::MB_ICONWARNING);
  } else {
    messages.ReportError(nullptr, nullptr, kReportBox, code, texts.createProcessLock);
  }
  return false;
}

const char* SetEditionLocale() {
#ifdef HALVARN_EDITION_RUSSIAN
  return std::setlocale(LC_ALL, kRussianLocale);
#else
  return nullptr;
#endif
}

}  // namespace tallowen
