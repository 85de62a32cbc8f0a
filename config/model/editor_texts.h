// The texts of the profile editor, its CS-profile chooser, the extension
// settings and the log settings, as one member of the program's table.
#pragma once

#include "common/text_template.h"

namespace tallowen {

struct ProfileEditorTexts {
  const wchar_t* addCaption;   // a new profile
  const wchar_t* editCaption;  // an existing one
  const wchar_t* nameLabel;
  const wchar_t* csGroup;  // followed by the shown CS profile's name
  const wchar_t* notUseLdap;
  const wchar_t* notAddCert;
  const wchar_t* notCopyToLocal;
  const wchar_t* notLoadCrl;
  const wchar_t* frequency;
  const wchar_t* useTsp;
  const wchar_t* verifyTsp;
  const wchar_t* noTspIsError;
  const wchar_t* useAia;
  const wchar_t* verifyFile;
  const wchar_t* verifyXFile;
  const wchar_t* verifyDetFile;
  const wchar_t* verifyResignFile;
  const wchar_t* handlerTimeout;
  const wchar_t* renameConfFiles;
  const wchar_t* addCsProfileTip;
  const wchar_t* deleteCsProfileTip;
  // The CS-profile chooser.
  const wchar_t* chooserCaption;
  const wchar_t* chooserLabel;
  // Messages.
  const wchar_t* typeTsp;
  const wchar_t* lastCsProfile;
  const wchar_t* selectToDelete;
  TextTemplate deleteCsProfile;    // %s: the CS profile
  TextTemplate rulesUseCsProfile;  // %s: rule numbers, profile, CS profile
  const wchar_t* typeName;
  TextTemplate nameTooLong;  // %d: the limit
  const wchar_t* nameOfSpaces;
  const wchar_t* nameBadCharacters;  // ours: names the service cannot store or run
  const wchar_t* chooseTimeout;
  TextTemplate profileExists;   // %s: the typed name
  const wchar_t* noCsProfiles;  // "Add profile" without any CS profile
};

struct SettingsTexts {
  // The extension page.
  const wchar_t* caption;
  const wchar_t* applyButton;
  const wchar_t* extensionLabels[8];  // in the order of the service key's values
  const wchar_t* basicGroup;
  const wchar_t* additionalLabel;
  const wchar_t* addTip;
  const wchar_t* deleteTip;
  const wchar_t* selectToDelete;
  TextTemplate deleteExtension;       // %s: the extension
  const wchar_t* chooseExtension[6];  // the six required extensions, in order
  const wchar_t* unsavedChanges;
  const wchar_t* addExtension;  // caption and label of the small dialog
  // The log settings.
  const wchar_t* logCaption;  // also the browse button
  const wchar_t* logSizeLabel;
  TextTemplate openingFile;    // action of the folder's report, %s: the folder
  const wchar_t* badLogPath;  // its extra text
  const wchar_t* logSizeTooSmall;
  const wchar_t* logSizeCaption;  // that box's own caption
};

struct ProfileSettingsTexts {
  ProfileEditorTexts editor;
  SettingsTexts settings;
};

}  // namespace tallowen
