// The service's edition texts; see messages.h.
#include "service/engine/messages.h"

#ifdef HALVARN_EDITION_RUSSIAN
const wchar_t* const kMsgProfileWord = L"Профиль: ";
const wchar_t* const kMsgStatusSuccess = L"Успех";
const wchar_t* const kMsgStatusError = L"Ошибка";
#else
const wchar_t* const kMsgProfileWord = L"Profile: ";
const wchar_t* const kMsgStatusSuccess = L"Success";
const wchar_t* const kMsgStatusError = L"Error";
#endif
