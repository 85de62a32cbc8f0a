/*
 * Exports and imports a profile's rules as an exchange file. Each rule becomes a record of text
 * fields, each ended by '\n', and each record ends with '\r', so records are separated by the pair
 * "\n\r"; the whole text is converted to the ANSI code page. RecordFields puts each rule value at
 * its 1-based exchangeField place through the member pointers of kRuleValues, and RuleOfFields
 * reads them back. Export writes through ReplaceFileContent; import reads the whole file, parses
 * it, appends the rules to the open profile and marks the configuration modified.
 */
#include "config/model/rule_exchange.h"

#include "common/registry_values.h"
#include "common/rule_values.h"
#include "config/model/file_replace.h"
#include "config/model/rule_commands.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace tallowen {

namespace {

constexpr wchar_t kFieldEnd = L'\n';
constexpr char kRecordEnd = '\r';
constexpr std::wstring_view kListSeparator = L";;";
constexpr std::wstring_view kSignerListSeparator = L";\\;";
constexpr std::wstring_view kNone = L"0";
// Records with fewer fields than this are skipped on import.
constexpr size_t kLeastFieldCount = 12;

// Items are joined by ";;", for example {"*.a","*.b"} gives "*.a;;*.b"; an empty list is written
// as "0".
std::wstring JoinOrNone(const std::vector<std::wstring>& items) {
  if (items.empty()) return std::wstring(kNone);
  std::wstring text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += kListSeparator;
    text += items[i];
  }
  return text;
}

// Each list is its name, then ";;" before each signer, and lists are separated by ";\;". For
// example, N1 {s1} and N2 {} give "N1;;s1;\;N2".
std::wstring SignerListsField(const std::vector<RuleSignerList>& lists) {
  if (lists.empty()) return std::wstring(kNone);
  std::wstring text;
  for (size_t i = 0; i < lists.size(); ++i) {
    if (i > 0) text += kSignerListSeparator;
    text += lists[i].name;
    for (const std::wstring& signer : lists[i].signers) text += std::wstring(kListSeparator) + signer;
  }
  return text;
}

// The signed result is taken as unsigned, matching RecordFields, which writes numbers as signed
// 32-bit. For example, 4294967295 is written as "-1" and reads back as 4294967295.
uint32_t ReadNumber(const std::wstring& field) {
  return static_cast<uint32_t>(AtoiSaturated(platform::WideToAnsi(field)));
}

// The non-empty items of a list field; nothing for "0".
std::vector<std::wstring> ListItems(const std::wstring& field) {
  std::vector<std::wstring> items;
  // "0" means an empty list; empty parts, such as those between ";;;;", are dropped.
  if (field == kNone) return items;
  std::vector<std::wstring> parts;
  SplitByDoubleSemicolon(field, parts);
  for (std::wstring& part : parts)
    if (!part.empty()) items.push_back(std::move(part));
  return items;
}

// The field is split by ";\;" into lists, then each list by ";;": the first item is the name and
// the rest are its signers.
std::vector<RuleSignerList> SignerListsOfField(const std::wstring& field) {
  std::vector<RuleSignerList> lists;
  if (field == kNone) return lists;
  std::vector<std::wstring> pieces;
  SplitSignerListsField(field, pieces);
  for (const std::wstring& piece : pieces) {
    std::vector<std::wstring> items;
    SplitByDoubleSemicolon(piece, items);
    RuleSignerList list;
    list.name = items.front();
    list.signers.assign(items.begin() + 1, items.end());
    lists.push_back(std::move(list));
  }
  return lists;
}

// The record's fields in file order: the rule values at their places, and
// the masks, the recipients and the signer lists at theirs.
std::vector<std::wstring> RecordFields(const RuleConfig& rule) {
  // Places that no value covers stay as empty text.
  std::vector<std::wstring> fields(kExchangeFieldCount);
  for (const RuleValue& value : kRuleValues) {
    fields[value.exchangeField - 1] = value.type == platform::REG_DWORD
                                          ? std::to_wstring(static_cast<int32_t>(rule.*value.number))
                                          : rule.*value.text;
  }
  fields[kRuleMasks.exchangeField - 1] = JoinOrNone(rule.masks);
  fields[kRuleRecipients.exchangeField - 1] = JoinOrNone(rule.recipients);
  fields[kSignerListsExchangeField - 1] = SignerListsField(rule.signerLists);
  return fields;
}

// A new rule with the fields a record holds; missing ones keep their values.
RuleConfig RuleOfFields(const std::vector<std::wstring>& fields) {
  // place is 1-based. A record shorter than the place gives null, so the trailing fields of a
  // short record keep RuleConfig's defaults.
  auto field = [&](int place) -> const std::wstring* {
    return static_cast<size_t>(place) <= fields.size() ? &fields[place - 1] : nullptr;
  };
  RuleConfig rule;
  for (const RuleValue& value : kRuleValues) {
    const std::wstring* text = field(value.exchangeField);
    if (text == nullptr) continue;
    if (value.type == platform::REG_DWORD) {
      rule.*value.number = ReadNumber(*text);
    } else {
      rule.*value.text = *text;
    }
  }
  if (const std::wstring* text = field(kRuleMasks.exchangeField)) rule.masks = ListItems(*text);
  if (const std::wstring* text = field(kRuleRecipients.exchangeField)) rule.recipients = ListItems(*text);
  if (const std::wstring* text = field(kSignerListsExchangeField)) rule.signerLists = SignerListsOfField(*text);
  TakeZipDefault(rule);
  return rule;
}

void Report(Messages& messages, const void* owner, uint32_t code, TextTemplate action, const std::wstring& path) {
  messages.ShowErrorReport(owner, nullptr, kReportBox, code, action, nullptr, path);
}

uikit::FileRequest ExchangeFileRequest(const void* owner, const ConfigTexts& texts) {
  uikit::FileRequest request;
  request.owner = owner;
  request.filter = ExchangeFileFilter(texts);
  request.defaultSuffix = texts.commands.exchangeExtension;
  return request;
}

}  // namespace

std::wstring ExchangeFileFilter(const ConfigTexts& texts) {
  const CommandTexts& t = texts.commands;
  return FillText(t.exchangeFilterFormat, {t.exchangeTypeName, t.exchangeExtension, t.exchangeExtension});
}

// For example, a rule of N fields gives "f1\nf2\n...\nfN\n\r".
std::string ExchangeFileText(const ProfileConfig& profile) {
  std::wstring text;
  for (const RuleConfig& rule : profile.rules) {
    for (const std::wstring& field : RecordFields(rule)) {
      text += field;
      text += kFieldEnd;
    }
    text += static_cast<wchar_t>(kRecordEnd);
  }
  return platform::WideToAnsi(text);
}

// Text after the last '\n' becomes a final field, so "a\nb" gives {"a","b"} and "a\n" gives
// {"a",""}. ParseExchangeFile cuts records before the "\n\r" pair, so a record's last field
// arrives as this trailing piece.
void SplitRuleFields(const std::wstring& text, std::vector<std::wstring>& fields) {
  fields.clear();
  if (text.empty()) return;
  size_t start = 0;
  for (size_t found; (found = text.find(kFieldEnd, start)) != std::wstring::npos; start = found + 1)
    fields.push_back(text.substr(start, found - start));
  fields.push_back(text.substr(start));
}

// There is always at least one piece: "A;\;B" gives {"A","B"}, and text without the separator
// gives itself.
void SplitSignerListsField(const std::wstring& text, std::vector<std::wstring>& pieces) {
  pieces.clear();
  size_t start = 0;
  for (size_t found; (found = text.find(kSignerListSeparator, start)) != std::wstring::npos;
       start = found + kSignerListSeparator.size())
    pieces.push_back(text.substr(start, found - start));
  pieces.push_back(text.substr(start));
}

std::optional<std::vector<RuleConfig>> ParseExchangeFile(std::string_view bytes) {
  // Bytes from the first NUL onward are ignored.
  bytes = bytes.substr(0, bytes.find('\0'));
  std::vector<std::wstring> records;
  for (size_t start = 0; start < bytes.size();) {
    const size_t end = bytes.find("\n\r", start);
    // Text after the last "\n\r" is not read as a record.
    if (end == std::string_view::npos) break;
    std::wstring record = platform::AnsiToWide(bytes.substr(start, end - start));
    // A record without '\n' holds at most one field and is dropped here.
    if (!record.empty() && record.find(kFieldEnd) != std::wstring::npos) records.push_back(std::move(record));
    start = end + 2;
  }
  // nullopt is returned only when no record was found; records that are too short are skipped
  // below.
  if (records.empty()) return std::nullopt;
  std::vector<RuleConfig> rules;
  std::vector<std::wstring> fields;
  for (const std::wstring& record : records) {
    SplitRuleFields(record, fields);
    if (fields.size() < kLeastFieldCount) continue;
    rules.push_back(RuleOfFields(fields));
  }
  return rules;
}

void ExportProfileRules(const ConfigState& state, Messages& messages, uikit::FileDialogs& files, const void* owner,
                        const ConfigTexts& texts) {
  const ProfileConfig* profile = FindOpenProfile(state);
  if (profile == nullptr) return;
  // An empty profile is refused with a warning before the save dialog opens.
  if (profile->rules.empty()) {
    messages.ShowMessage(owner, texts.commands.noRules, uikit::MB_OK | uikit::MB_ICONWARNING);
    return;
  }
  const std::string bytes = ExchangeFileText(*profile);
  uikit::FileRequest request = ExchangeFileRequest(owner, texts);
  request.proposedName = profile->name;
  const std::optional<std::wstring> path = files.SaveFile(request);
  if (!path) return;

  // Written beside an old file and put in its place: a failed export keeps it.
  ReplaceStep failed = ReplaceStep::kNone;
  const uint32_t code = ReplaceFileContent(*path, bytes, failed);
  if (code == 0) return;
  // The reported action names the step of the replacement that failed.
  const TextTemplate action = failed == ReplaceStep::kCreate  ? texts.commands.creatingFile
                              : failed == ReplaceStep::kWrite ? texts.commands.writingFile
                                                              : texts.commands.closingFile;
  Report(messages, owner, code, action, *path);
}

// The file is read in one call. A size above kMaxExchangeFileSize is reported as
// ERROR_NOT_ENOUGH_MEMORY under "getting file size". Imported rules are appended after the
// existing ones, so their numbers continue the profile's numbering.
bool ImportProfileRules(ConfigState& state, Messages& messages, uikit::FileDialogs& files, const void* owner,
                        const ConfigTexts& texts) {
  ProfileConfig* profile = FindOpenProfile(state);
  if (profile == nullptr) return false;
  const std::optional<std::wstring> path = files.OpenFile(ExchangeFileRequest(owner, texts));
  if (!path) return false;

  platform::FileHandle file;
  uint32_t code =
      platform::OpenFile(*path, platform::kAccessRead, platform::kShareRead, platform::Disposition::OpenExisting, file);
  if (code != 0) {
    Report(messages, owner, code, texts.commands.openingFile, *path);
    return false;
  }
  uint64_t size = 0;
  code = platform::GetFileSizeOf(file, size);
  if (code == 0 && size > kMaxExchangeFileSize) code = platform::ERROR_NOT_ENOUGH_MEMORY;
  if (code != 0) {
    Report(messages, owner, code, texts.commands.gettingFileSize, *path);
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t read = 0;
  code = platform::ReadFile(file, bytes.data(), bytes.size(), read);
  platform::CloseFile(file);
  if (code != 0) {
    Report(messages, owner, code, texts.commands.readingFile, *path);
    return false;
  }
  // This keeps only the bytes actually read.
  bytes.resize(read);

  std::optional<std::vector<RuleConfig>> rules = ParseExchangeFile(bytes);
  if (!rules) return false;
  for (RuleConfig& rule : *rules) profile->rules.push_back(std::move(rule));
  state.modified = 1;
  return true;
}

}  // namespace tallowen
