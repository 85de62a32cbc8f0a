// The texts of the certificate selection: the crypto context and searches,
// the recipients and signers chooser, its filter dialog and the signer lists
// dialog. A member of the program's one text table (texts.h).
#pragma once

#include "common/text_template.h"

namespace tallowen {

struct ChooserTexts {
  // Opening a context, the network probe and the CRL reload.
  const wchar_t* waitText;
  TextTemplate contextInitialization;
  TextTemplate ldapConnection;
  TextTemplate continueWithoutLdap;  // "%s (0x%s)...": description, code
  TextTemplate crlConnection;
  TextTemplate continueWithoutCrl;   // "%s (0x%s)...": description, code
  // The searches' failures.
  TextTemplate searchAllLocal;
  TextTemplate searchSubject;        // "%s": the subject or filter
  // The probe's subject.
  const char* probeSubject;

  // The chooser.
  const wchar_t* sortField;
  const wchar_t* filterLabel;
  const wchar_t* subjectsColumn;
  const wchar_t* recipientsColumn;
  const wchar_t* signersColumn;
  const wchar_t* fromLocalStore;
  const wchar_t* fromGroup;
  const wchar_t* fromLdap;
  const wchar_t* selectAll;
  const wchar_t* clear;
  const wchar_t* deleteAll;
  const wchar_t* save;
  const wchar_t* exit;
  const wchar_t* editListTitle;
  const wchar_t* addListTitle;
  const wchar_t* addRecipientsTitle;
  const wchar_t* listNameLabel;
  const wchar_t* groupFilesName;    // the group file filter's name
  const wchar_t* groupExtension;    // "grx"
  TextTemplate newGroupName;      // "New group.%s"
  TextTemplate fileFilter;        // "%s (*.%s)|*.%s|...": name, extension twice
  const wchar_t* noSignersSelected;
  const wchar_t* noUsersSelected;
  const wchar_t* deleteAllItems;
  TextTemplate signerUsedNote;    // "%s": subject, list name
  const wchar_t* signersExcluded;
  const wchar_t* subjectCaption;
  const wchar_t* signerCaption;
  const wchar_t* recipientCaption;
  const wchar_t* noListName;
  const wchar_t* listNameTaken;
  const wchar_t* listNameBackslash;  // a registry key name cannot hold one
  TextTemplate noCertificatesForUser;  // "%s": the subject
  TextTemplate openingFile;
  TextTemplate sizingFile;
  TextTemplate readingFile;
  TextTemplate closingFile;
  TextTemplate creatingFile;
  TextTemplate writingFile;

  // Subject fields (display name; tag in parentheses), the filter dialog.
  const wchar_t* subjectFields;     // one field a line, each line ended by LF
  const wchar_t* filterCaption;
  const wchar_t* searchFieldLabel;
  const wchar_t* patternLabel;
  const wchar_t* wholeNameField;
  const wchar_t* selectFieldForFilter;
  const wchar_t* noCertificatesForRequest;

  // The signer lists dialog.
  const wchar_t* signerListsCaption;
  const wchar_t* listNameColumn;
  const wchar_t* signersCountColumn;
  const wchar_t* add;
  const wchar_t* edit;
  const wchar_t* remove;
  TextTemplate deleteLists;       // "%d"
  const wchar_t* listNameDetail;    // "List name"
  const wchar_t* detailSeparator;   // ": "
  const wchar_t* signerDetail;      // "Signer"
  TextTemplate signerNumber;      // " %d:"
  const wchar_t* signerListCaption;
};

}  // namespace tallowen
