// The service's texts that differ between the English and the Russian edition.
//
// The edition is chosen when the program is built (common/edition.h);
// the code and the tests read these names, so both editions share one
// source. Texts that are the same in both editions (file names, registry
// value names, the record formats that the log writer recognises) stay with
// the code that uses them. The monitor understands the words of either
// edition in the operations log.
#pragma once

// The word before the profile name in an operations line, with its blank.
extern const wchar_t* const kMsgProfileWord;
// The status field of an operations line: code 0, any other code.
extern const wchar_t* const kMsgStatusSuccess;
extern const wchar_t* const kMsgStatusError;
