// The logic of the extension settings, of its small dialog for one
// additional extension and of the log settings, without widgets.
//
// Each works on copies that the main window hands in and takes back after OK
// (TakeExtensionSettings, TakeLogSettings); the dialogs in config/ui render
// the state and write what the user typed into the public fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/model/config_state.h"
#include "config/model/messages.h"
#include "config/model/texts.h"

namespace tallowen {

// The extension page: eight extension texts, the additional extensions kept
// in case-insensitive alphabetical order, and a flag for changes not yet applied.
class ExtensionSettings {
 public:
  ExtensionSettings(const std::array<std::wstring, 8>& extensions, const std::vector<std::wstring>& additional,
                    Messages& messages, const SettingsTexts& texts);
  void SetOwner(const void* owner) { owner_ = owner; }

  const std::array<std::wstring, 8>& Extensions() const { return extensions_; }
  // The list box's items.
  const std::vector<std::wstring>& Items() const { return items_; }
  // The additional extensions as last applied.
  const std::vector<std::wstring>& Additional() const { return additional_; }
  bool HasUnappliedChanges() const { return modified_; }

  // Edit `index` now holds `text`.
  void SetExtension(size_t index, const std::wstring& text);
  // Adds an extension as the small dialog gave it, unless listed in any case.
  // The index of the new item, or nothing.
  std::optional<size_t> AddExtension(const std::wstring& extension);
  // Deletes the selected item (nothing: none selected) after the question.
  bool DeleteExtension(std::optional<size_t> selected);
  // Checks the six required extensions and takes the list; true when nothing
  // was refused (also when there was nothing to apply).
  bool Apply();
  // OK: true when the dialog may end with OK. With unapplied changes it asks
  // whether to leave without saving; a "Yes" is then `cancelled`, so that
  // nothing unchecked reaches the configuration.
  bool MayAccept(bool& cancelled);

 private:
  std::array<std::wstring, 8> extensions_;
  std::vector<std::wstring> items_;
  std::vector<std::wstring> additional_;
  bool modified_ = false;
  Messages& messages_;
  const SettingsTexts& texts_;
  const void* owner_ = nullptr;
};

// The small dialog's text as an extension: trimmed at both ends and in lower
// case; nothing when no text is left.
std::optional<std::wstring> AdditionalExtension(const std::wstring& typed);

constexpr int32_t kMinLogSize = 400;  // KB

// The log settings: the folder and the size limit of the log files.
class LogSettings {
 public:
  LogSettings(const std::wstring& folder, int32_t sizeKb, Messages& messages, const ConfigTexts& texts);
  void SetOwner(const void* owner) { owner_ = owner; }

  std::wstring folder;  // the folder edit's text
  int32_t size = kMinLogSize;

  // The size field now shows `digits`: the size it stands for, at least 400.
  void SetSizeText(const std::wstring& digits);
  // The folder picker's answer; a folder that is not one is reported and still taken.
  void Browsed(const std::optional<std::wstring>& chosen);
  // OK: the folder must be an existing folder, the size at least 400, the
  // folder an absolute path.
  bool Accept();

  const std::wstring& AcceptedFolder() const { return accepted_; }

 private:
  // Reports `path` with `code` and the "Bad Log path." text.
  void ReportBadFolder(const std::wstring& path, uint32_t code);

  std::wstring accepted_;
  Messages& messages_;
  const ConfigTexts& texts_;
  const void* owner_ = nullptr;
};

// 0 when `path` is an existing folder; otherwise the system's code (a plain
// file gives ERROR_DIRECTORY).
uint32_t CheckFolder(const std::wstring& path);

void TakeExtensionSettings(ConfigState& state, const ExtensionSettings& settings);
void TakeLogSettings(ConfigState& state, const LogSettings& settings);

}  // namespace tallowen
