/*
 * Holds the editing state of the extension settings page and of the log settings dialog, and
 * checks that state, sending every message box through Messages to the window given by SetOwner.
 * ExtensionSettings keeps the eight extension texts, which SetExtension changes at once. It also
 * keeps a sorted working list of additional extensions: AddExtension and DeleteExtension change
 * it, and Apply copies it into the applied list once its checks pass. One modified flag, cleared
 * only by Apply, drives both Apply and MayAccept. LogSettings keeps the folder text and size that
 * the dialog writes, checks them in Accept and remembers the last accepted folder; the two Take
 * functions then copy the results into ConfigState.
 */
#include "config/model/settings_editors.h"

#include <algorithm>
#include <climits>
#include <cwctype>

#include "config/model/profile_editor.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "uikit/seams/seams.h"

namespace tallowen {

namespace {

// kWarning gives a box with an OK button and a warning icon. kQuestion gives a Yes/No box whose
// second button, No, is the default, so pressing Enter on a delete question keeps the item.
constexpr uint32_t kWarning = uikit::MB_OK | uikit::MB_ICONWARNING;
constexpr uint32_t kQuestion = uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2;

// Where `item` goes in a list kept in case-insensitive order (after its equals).
size_t SortedPlace(const std::vector<std::wstring>& items, const std::wstring& item) {
  // upper_bound finds the first item that sorts after `item` under the case-insensitive order, so
  // an item that equals existing ones lands after them. The list must already be sorted the same
  // way. Example: in {"a", "B", "c"}, the item "b" equals "B" and goes to place 2.
  auto place = std::upper_bound(items.begin(), items.end(), item, [](const std::wstring& a, const std::wstring& b) {
    return platform::CompareNoCase(a, b) < 0;
  });
  return static_cast<size_t>(place - items.begin());
}

}  // namespace

ExtensionSettings::ExtensionSettings(const std::array<std::wstring, 8>& extensions,
                                     const std::vector<std::wstring>& additional, Messages& messages,
                                     const SettingsTexts& texts)
    : extensions_(extensions), additional_(additional), messages_(messages), texts_(texts) {
  // Each applied extension is inserted at its sorted place, so the list box starts in order even
  // when `additional` is not. Duplicates are kept here, unlike in AddExtension, and additional_
  // keeps the given order until Apply.
  for (const std::wstring& item : additional) items_.insert(items_.begin() + SortedPlace(items_, item), item);
}

void ExtensionSettings::SetExtension(size_t index, const std::wstring& text) {
  // Writing the same text again leaves the flag alone, so it does not cause an unsaved-changes
  // question. `index` must be below 8, because std::array's operator[] does not check it.
  if (extensions_[index] == text) return;
  extensions_[index] = text;
  modified_ = true;
}

std::optional<size_t> ExtensionSettings::AddExtension(const std::wstring& extension) {
  // A linear, case-insensitive search: ".TXT" is refused when ".txt" is listed. The refusal shows
  // no message; the caller decides what to do.
  for (const std::wstring& item : items_)
    if (platform::EqualsNoCase(item, extension)) return std::nullopt;
  const size_t place = SortedPlace(items_, extension);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(place), extension);
  modified_ = true;
  // The place is the list box index of the new item. Example: with {"doc", "xml"}, adding "pdf"
  // returns 1.
  return place;
}

bool ExtensionSettings::DeleteExtension(std::optional<size_t> selected) {
  // Covers both no selection and an index left over from a longer list; each shows the
  // select-to-delete warning.
  if (!selected || *selected >= items_.size()) {
    messages_.ShowMessage(owner_, texts_.selectToDelete, kWarning);
    return false;
  }
  // The question names the item through the deleteExtension template. Any answer but Yes,
  // including closing the box, keeps the item.
  if (messages_.ShowMessage(owner_, FillText(texts_.deleteExtension, {items_[*selected]}), kQuestion) != uikit::IDYES)
    return false;
  // The items after the deleted one move up by one index.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*selected));
  modified_ = true;
  return true;
}

bool ExtensionSettings::Apply() {
  // With nothing edited, the required extensions are not checked again.
  if (!modified_) return true;
  // The count of chooseExtension texts sets how many extensions are required: six in both tables,
  // so only extensions_[0] to [5] must be non-empty and the last two may stay empty. The first
  // empty one is reported, and no later one is checked.
  for (size_t i = 0; i < std::size(texts_.chooseExtension); ++i) {
    if (extensions_[i].empty()) {
      messages_.ShowMessage(owner_, texts_.chooseExtension[i], kWarning);
      return false;
    }
  }
  // The working list becomes the applied list only after all checks pass. The extension texts need
  // no copy, because SetExtension already wrote them into extensions_.
  additional_ = items_;
  modified_ = false;
  return true;
}

// Returns true only when there are no unapplied changes. With changes, No (or closing the box)
// gives false with `cancelled` false, so the dialog stays open; Yes gives false with `cancelled`
// true.
bool ExtensionSettings::MayAccept(bool& cancelled) {
  cancelled = false;
  if (!modified_) return true;
  if (messages_.ShowMessage(owner_, texts_.unsavedChanges, kQuestion) != uikit::IDYES) return false;
  cancelled = true;
  return false;
}

// Example: "  .TXT \t" gives ".txt"; "   " gives nothing. iswspace follows the C runtime locale,
// so what counts as a blank can change with SetEditionLocale.
std::optional<std::wstring> AdditionalExtension(const std::wstring& typed) {
  const auto blank = [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
  auto begin = std::find_if_not(typed.begin(), typed.end(), blank);
  // The reverse search stops at `begin`, so text that is all blanks leaves end equal to begin.
  auto end = std::find_if_not(typed.rbegin(), std::make_reverse_iterator(begin), blank).base();
  if (begin == end) return std::nullopt;
  return platform::AsciiLower(std::wstring(begin, end));
}

uint32_t CheckFolder(const std::wstring& path) {
  // An empty path is refused with ERROR_PATH_NOT_FOUND before the file system is asked.
  if (path.empty()) return platform::ERROR_PATH_NOT_FOUND;
  platform::FileInfo info;
  // Any failure of GetFileInfo is passed back with its own code.
  if (uint32_t code = platform::GetFileInfo(path, info); code != 0) return code;
  if (info.isDirectory) return 0;
  // A link to a folder is a folder for the service, which follows it.
  return platform::FolderExists(path) ? 0 : platform::ERROR_DIRECTORY;
}

// accepted_ starts as the initial folder text, so AcceptedFolder has a value even when Accept
// never succeeds. The size is taken as given, without the 400 floor.
LogSettings::LogSettings(const std::wstring& folderText, int32_t sizeKb, Messages& messages, const ConfigTexts& texts)
    : folder(folderText), size(sizeKb), accepted_(folderText), messages_(messages), texts_(texts) {}

void LogSettings::SetSizeText(const std::wstring& digits) {
  // Digits that stand for less than kMinLogSize are raised to it. Example: "100" becomes 400,
  // while "2048" stays 2048.
  size = std::max(static_cast<int32_t>(ClampedNumber(digits, INT32_MAX)), kMinLogSize);
}

void LogSettings::ReportBadFolder(const std::wstring& path, uint32_t code) {
  // A copy is made because ShowErrorReport takes the extra text through a pointer.
  std::wstring extra = texts_.profileSettings.settings.badLogPath;
  messages_.ShowErrorReport(owner_, nullptr, kReportBox, code, texts_.profileSettings.settings.openingFile, &extra,
                            path);
}

void LogSettings::Browsed(const std::optional<std::wstring>& chosen) {
  if (!chosen) return;
  // A folder that fails the check is reported but still taken into `folder`, so the edit shows the
  // choice; Accept checks it again.
  if (uint32_t code = CheckFolder(*chosen); code != 0) ReportBadFolder(*chosen, code);
  folder = *chosen;
}

bool LogSettings::Accept() {
  // The checks run in order: an existing folder, then the size, then an absolute path, and the
  // first failure ends Accept. The size check can fail only for a value placed in `size` directly
  // or through the constructor, because SetSizeText never goes below 400.
  if (uint32_t code = CheckFolder(folder); code != 0) {
    ReportBadFolder(folder, code);
    return false;
  }
  if (size < kMinLogSize) {
    const SettingsTexts& t = texts_.profileSettings.settings;
    messages_.ShowMessage(owner_, t.logSizeTooSmall, kWarning, t.logSizeCaption);
    return false;
  }
  // The service opens the folder from its own working folder: only an absolute path names one place.
  if (folder.empty() || folder.front() != L'/') {
    ReportBadFolder(folder, platform::ERROR_PATH_NOT_FOUND);
    return false;
  }
  // accepted_ changes only here, after every check has passed.
  accepted_ = folder;
  return true;
}

void TakeExtensionSettings(ConfigState& state, const ExtensionSettings& settings) {
  // Extensions() holds every SetExtension edit, whether or not Apply ran, while Additional() holds
  // only the list as last applied. The flag is set even when nothing changed.
  state.extensionSettings = settings.Extensions();
  state.additionalExtensions = settings.Additional();
  state.modified = 1;
}

void TakeLogSettings(ConfigState& state, const LogSettings& settings) {
  state.logFolderSetting = settings.AcceptedFolder();
  // The accepted folder is taken, not the edit's current text. The cast keeps the value unchanged
  // for any size of at least kMinLogSize.
  state.logSizeLimit = static_cast<uint32_t>(settings.size);
  state.modified = 1;
}

}  // namespace tallowen
