/*
 * Wraps the single registry key handle the program holds, opened with read and write access. Take
 * closes any previous key before opening or creating, and remembers the root and path so Subkeys
 * can name the key in its box; Close takes them from the caller. Every failure goes to Messages
 * with the box flag, and the registry's code is returned.
 */
#include "config/model/registry_keys.h"

#include "common/config_records.h"
#include "config/model/config_state.h"
#include "config/model/texts.h"
#include "platform/text.h"
#include "platform/win32_error.h"

using namespace platform;

namespace tallowen {

RegistryKeys::~RegistryKeys() { Drop(); }

void RegistryKeys::Drop() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
}

uint32_t RegistryKeys::Report(TextTemplate action, HKEY root, const std::wstring& path, uint32_t code) {
  return messages_.ShowErrorReport(owner_, nullptr, kReportBox, code, action, nullptr, FullKeyName(root, path));
}

uint32_t RegistryKeys::Open(HKEY root, const std::wstring& path) { return Take(root, path, false); }

uint32_t RegistryKeys::Create(HKEY root, const std::wstring& path) { return Take(root, path, true); }

uint32_t RegistryKeys::Take(HKEY root, const std::wstring& path, bool create) {
  Drop();
  root_ = root;
  path_ = path;
  const uint32_t access = KEY_READ | KEY_WRITE;
  uint32_t rc = create ? RegCreateKeyEx(root, path, access, key_) : RegOpenKeyEx(root, path, access, key_);
  if (rc != ERROR_SUCCESS) {
    // A failed open leaves no handle, so Drop and Close later do nothing.
    key_ = nullptr;
    return Report(Texts().openKey, root, path, rc);
  }
  return ERROR_SUCCESS;
}

uint32_t RegistryKeys::Subkeys(std::vector<std::wstring>& names) {
  uint32_t rc = EnumerateSubkeyNames(key_, names);
  if (rc != ERROR_SUCCESS) return Report(Texts().searchSubkeys, root_, path_, rc);
  return ERROR_SUCCESS;
}

uint32_t RegistryKeys::Close(HKEY root, const std::wstring& path) {
  // Closing with no open key succeeds.
  uint32_t rc = key_ != nullptr ? RegCloseKey(key_) : ERROR_SUCCESS;
  key_ = nullptr;
  if (rc != ERROR_SUCCESS) return Report(Texts().openKey, root, path, rc);
  return ERROR_SUCCESS;
}

}  // namespace tallowen
