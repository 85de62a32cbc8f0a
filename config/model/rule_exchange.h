// The rule exchange file: the rules of one profile as text, and the export
// and import commands of the main window.
//
// The file is 8-bit text in the ANSI code page without header or trailer:
// one record per rule, 25 fields each followed by LF, the record ended by
// one more CR (so a record ends in LF CR). Each field stands at the place
// the rule layout gives it (common/rule_values.h): the rule's values, its
// masks, its recipients and its signer lists. Lists are joined by ";;" ("0"
// when empty); a signer list is its name followed by ";;" and each signer, lists
// joined by ";\;" ("0" when none). Numbers are signed decimal.
//
// Reading stops at the first NUL byte; records are cut at each LF CR pair
// (text after the last pair is ignored); a record counts when it is not
// empty and holds an LF; one of fewer than 12 fields is skipped, fields past
// the 25th are ignored, missing ones keep a new rule's values. Numbers are
// read like atoi (saturating at the 32-bit bounds instead of overflowing).
// An archiving rule without archiving gets ZIP (TakeZipDefault).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_records.h"
#include "config/model/config_state.h"
#include "config/model/messages.h"
#include "config/model/texts.h"
#include "uikit/seams/seams.h"

namespace tallowen {

// Files larger than this are refused before they are read: the box of the
// size step with code 8 (not enough memory).
constexpr uint64_t kMaxExchangeFileSize = 16u << 20;

// The bytes of the file holding every rule of `profile`, rules without an
// operation included.
std::string ExchangeFileText(const ProfileConfig& profile);

// The rules of the records of `bytes`; nothing when no record counts (a
// counted record of fewer than 12 fields adds no rule).
std::optional<std::vector<RuleConfig>> ParseExchangeFile(std::string_view bytes);

// The fields of one record: the pieces between LFs and the piece after the
// last one (also when empty); an empty text gives no field.
void SplitRuleFields(const std::wstring& text, std::vector<std::wstring>& fields);
// The pieces of a signer-list field between ";\;" and the remainder (an
// empty text gives one empty piece).
void SplitSignerListsField(const std::wstring& text, std::vector<std::wstring>& pieces);

// "Export profile rules": asks for the file (proposed name: the profile's)
// and writes the open profile's rules. "Profile contains no rules." for a
// profile without any. The file is written whole beside an old one and then
// takes its place, so a failed export leaves the old file as it was. File
// failures show their box with the path. Leaves `modified` alone.
void ExportProfileRules(const ConfigState& state, Messages& messages, uikit::FileDialogs& files, const void* owner,
                        const ConfigTexts& texts = Texts());

// "Import profile rules": asks for the file and appends its rules to the
// open profile. True when the rule list is to be refilled (a record
// counted): `modified` is then set.
bool ImportProfileRules(ConfigState& state, Messages& messages, uikit::FileDialogs& files, const void* owner,
                        const ConfigTexts& texts = Texts());

// The filter of both file dialogs.
std::wstring ExchangeFileFilter(const ConfigTexts& texts = Texts());

}  // namespace tallowen
