// The service's texts that more than one of its files writes: one
// definition each. A text that one file alone writes stays with that file.
//
// Texts with places are TextTemplates, filled only by FillText (a name in
// them is data, never a format); the rest are plain. Every text is the same
// in both editions (messages.h holds those that differ).
#pragma once

#include "common/text_template.h"

// Action texts of the records of the rule operations, the worker and the
// error-folder movers.
constexpr TextTemplate kActionCreateFile{L"Create file %s"};
constexpr TextTemplate kActionOpen{L"Open file %s (size: %s)"};
constexpr TextTemplate kActionRename{L"Rename file '%s' (size: %s) to temporate format '%s'"};
constexpr TextTemplate kActionRemainsClaimed{L". File remains in Input directory with name '%s'"};
constexpr TextTemplate kActionDeleteFile{L"Delete file %s (size: %s)"};
constexpr TextTemplate kActionGetSize{L"Get size of file %s"};
constexpr TextTemplate kActionReadFile{L"Read file %s (size: %s)"};
constexpr TextTemplate kActionWriteIntoFile{L"Write into file %s (size: %s)"};
constexpr TextTemplate kActionCopy{L"Coping file '%s' (size: %s) into '%s' (size: %s)"};
constexpr TextTemplate kActionMovingFile{L"Moving file '%s' (size: %s) into '%s' (size: %s)"};
constexpr TextTemplate kActionCreateFolder{L"Creating directory '%s'"};
constexpr TextTemplate kActionSearchFiles{L"Searching for files in folder %s"};
constexpr TextTemplate kActionArchiving{L"Archiving file '%s' (size: %s)"};
constexpr TextTemplate kActionArchive{L"Archive file '%s' (size: %s) into file '%s' (size: %s)"};
constexpr TextTemplate kActionUnarchiving{L"Unarchiving file '%s' (size: %s)"};
constexpr TextTemplate kActionGetSignedInfo{L"Get signed information of file %s (size: %s)"};
constexpr TextTemplate kActionVerify{L"CS profile : '%s'. Verify signature of file %s (size: %s)"};
constexpr TextTemplate kActionVerifyDetached{
    L"CS profile : '%s'. Verify detached signature '%s' (size: %s) of file %s (size: %s)"};
constexpr TextTemplate kActionSign{
    L"CS profile : '%s'. Create signature of file %s (size: %s) into file %s (size: %s)"};
constexpr TextTemplate kActionTspDetached{
    L"TSP verification of detached signatures of file %s (size: %s) in file %s (size: %s)"};
constexpr TextTemplate kActionSetTsp{
    L"Setting TSP from server %s to the last signature of file %s (size: %s) result is written into file %s "
    L"(size: %s)"};
// The kind of signature a file holds where another kind is needed.
constexpr TextTemplate kKindDetachedNotAttached{L"File %s (size: %s) contains detached signature instead of attached"};
constexpr TextTemplate kKindAttachedNotDetached{L"File %s (size: %s) contains attached signature instead of detached"};
constexpr TextTemplate kKindNotPkcs7{L"File %s (size: %s) signature format is different from PKCS7"};
constexpr const wchar_t* kActionReadOnly = L". File is ReadOnly";
constexpr const wchar_t* kActionTriesUsedUp = L".\r\nCount of attempt's to rename conflict file reached 100";
constexpr const wchar_t* kActionMemory = L"Memory allocation";

// Descriptions of the records of a listed name that cannot be handled.
constexpr TextTemplate kDescriptionTempSkipped{L"File '%s' with temporate extension %s was skipped"};
constexpr TextTemplate kDescriptionNotFound{L"File '%s' was selected for handling but was not found"};
// Descriptions of failed steps.
constexpr const wchar_t* kDescriptionSizeOutOfRange = L"File size more than 2 GB or zero";
constexpr const wchar_t* kDescriptionBadSignatureType = L"Bad signature type";
constexpr const wchar_t* kDescriptionNotSingleFile = L"Only zipfiles with one archived file are supported";
constexpr const wchar_t* kDescriptionZipCreate = L"Couldn't create/open file";

// Message tails of a pair of files moved into the error folder.
constexpr TextTemplate kMessagePairMoved{L". Files moved to error directory with names %s ; %s"};

// Reports of the worker and the console commands (kTextOpenKey is in
// common/config_records.h).
constexpr TextTemplate kTextStartServiceFailed{L"Start Service '%s' failed"};
