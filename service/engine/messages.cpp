// The service's edition texts; see messages.h.
#include "service/engine/messages.h"

#include "common/log_names.h"

#ifdef HALVARN_EDITION_RUSSIAN
constexpr const LogWords& kEditionLogWords = kRussianLogWords;
#else
constexpr const LogWords& kEditionLogWords = kEnglishLogWords;
#endif

const wchar_t* const kMsgProfileWord = kEditionLogWords.profile;
const wchar_t* const kMsgStatusSuccess = kEditionLogWords.success;
const wchar_t* const kMsgStatusError = kEditionLogWords.error;
