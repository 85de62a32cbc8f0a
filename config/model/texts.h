// The texts of the configuration program, exactly as it shows them.
//
// One table per edition, of one shape (ConfigTexts), so that an edition swaps
// the whole table and the tests read the same entries the program shows.
// Action texts are printf formats of 8-bit text with one "%s" for a name.
// Misspellings are the program's own and stay.
#pragma once

#include "uikit/seams.h"

namespace tallowen {

struct ConfigTexts {
  // Caption of every message box of the program.
  const wchar_t* programTitle;

  // The box dialogs.
  const wchar_t* errBoxCaption;
  const wchar_t* okButton;
  const wchar_t* continueButton;
  const wchar_t* warningCaption;

  // Leaving the program.
  const wchar_t* exitWithoutSaving;

  // Registry keys (argument: the key's full name).
  const char* openKey;
  const char* searchSubkeys;
  const char* deleteKey;

  // The registry value family.
  const char* readInteger;
  const char* readString;
  const char* readMulti;
  const char* writeInteger;
  const char* writeString;
  const char* writeMulti;
  const char* memoryAllocation;

  // The parts of a report: ".\r\n", " - ", "." between action, code text,
  // description and extra text.
  const char* reportActionEnd;
  const char* reportCodeSeparator;
  const char* reportDescriptionEnd;
};

extern const ConfigTexts kEnglishTexts;

// The table of the edition this program was built as.
const ConfigTexts& Texts();

// The box dialogs' texts of a table.
uikit::BoxTexts BoxTextsOf(const ConfigTexts& texts);

// The program's form of an action text of the shared registry family (given
// by the family's own constant); the text itself when it is none of them.
const char* ProgramActionText(const char* familyText);

}  // namespace tallowen
