// The service's edition texts; see messages.h.
#include "service/engine/messages.h"

#include "common/edition.h"
#include "common/log_names.h"

// EditionTable picks one of the two word sets when the program is built; the three pointers below
// all read from that one choice.
constexpr const LogWords& kEditionLogWords = EditionTable(kEnglishLogWords, kRussianLogWords);

const wchar_t* const kMsgProfileWord = kEditionLogWords.profile;
const wchar_t* const kMsgStatusSuccess = kEditionLogWords.success;
const wchar_t* const kMsgStatusError = kEditionLogWords.error;
