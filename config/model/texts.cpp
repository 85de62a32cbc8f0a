#include "config/model/texts.h"

#include <cstring>

#include "common/registry_values.h"
#include "platform/text.h"

namespace tallowen {

const ConfigTexts kEnglishTexts = {
    .programTitle = L"ZEMRA VO KVAR Service - configuration",
    .errBoxCaption = L"Error",
    .okButton = L"OK",
    .continueButton = L"Continue",
    .warningCaption = L"Warning:",
    .exitWithoutSaving = L"Some changes has not been saved. Exit without saving?",
    .openKey = "Create (open) register key %s",
    .searchSubkeys = "Search register key %s subkeys",
    .deleteKey = "Delete register key %s",
    .readInteger = "Reading integer value '%s' from register",
    .readString = "Reading string value '%s' from register",
    .readMulti = "Reading multistring value '%s' from register",
    .writeInteger = "Writing integer value '%s' into register",
    .writeString = "Writing string value '%s' into register",
    .writeMulti = "Writing multistring value '%s' into register",
    .memoryAllocation = "Memory allocation",
    .reportActionEnd = ".\r\n",
    .reportCodeSeparator = " - ",
    .reportDescriptionEnd = ".",
};

// The Russian table joins here under HALVARN_EDITION_RUSSIAN.
const ConfigTexts& Texts() { return kEnglishTexts; }

uikit::BoxTexts BoxTextsOf(const ConfigTexts& texts) {
  return {texts.errBoxCaption, texts.okButton, texts.continueButton, texts.warningCaption};
}

const char* ProgramActionText(const char* familyText) {
  const ConfigTexts& texts = Texts();
  const struct {
    TextTemplate family;
    const char* program;
  } map[] = {
      {kTextReadInteger, texts.readInteger},   {kTextReadString, texts.readString},
      {kTextReadMulti, texts.readMulti},       {kTextWriteInteger, texts.writeInteger},
      {kTextWriteString, texts.writeString},   {kTextWriteMulti, texts.writeMulti},
      {kTextMemoryAllocation, texts.memoryAllocation},
  };
  if (familyText == nullptr) return familyText;
  for (const auto& entry : map) {
    if (platform::WideToAnsi(std::wstring(entry.family.Raw())) == familyText) return entry.program;
  }
  return familyText;
}

}  // namespace tallowen
