// The texts of the main window's profile and rule commands, the rule
// exchange file, the rule details and the about box: one member of the
// program's text table (texts.h).
#pragma once

#include "common/text_template.h"

namespace tallowen {

struct CommandTexts {
  // Profiles.
  TextTemplate deleteProfileQuestion;  // "%s": the profile's name
  const wchar_t* lastProfile;

  // Rules.
  TextTemplate deleteRulesQuestion;  // "%d": the number of rows

  // The rule exchange file: the file dialogs' filter, filled with the
  // type's name and its extension twice; the messages and file actions
  // ("%s": the path).
  TextTemplate exchangeFilterFormat;
  const wchar_t* exchangeTypeName;
  const wchar_t* exchangeExtension;
  const wchar_t* noRules;
  TextTemplate creatingFile;
  TextTemplate writingFile;
  TextTemplate closingFile;
  TextTemplate openingFile;
  TextTemplate gettingFileSize;
  TextTemplate readingFile;

  // The details of a rule (right click on its "Extra" cell).
  const wchar_t* resignTo;
  const wchar_t* recipient;
  TextTemplate numberSuffix;  // " %d:"
  const wchar_t* listName;
  const wchar_t* nameSeparator;  // ": "
  const wchar_t* signer;
  const wchar_t* secondOutputFolder;
  const wchar_t* deleteExtension;
  const wchar_t* addExtension;
  const wchar_t* accountingFormat;
  const wchar_t* accountingCopyFormat;
  const wchar_t* fileCount;
  const wchar_t* archiveSize;
  const wchar_t* archivationTimeout;
  const wchar_t* archivesNameFormat;
  const wchar_t* executableFile;
  const wchar_t* executionTimeout;
  const wchar_t* labelValueSeparator;  // " "
  const wchar_t* lineBreak;            // "\r\n"
  const wchar_t* blockEnd;             // "\r\n\r\n"

  // The about box: its maker and product lines, and the version line built
  // from the version format (with the platform text), then the build format
  // (with that text, the build number and the revision).
  const wchar_t* makerName;
  const wchar_t* productName;
  TextTemplate versionFormat;
  const wchar_t* platformText;
  TextTemplate buildFormat;
  const wchar_t* buildNumber;
  const wchar_t* revision;
};

}  // namespace tallowen
