// The program's one open registry key, with the boxes of its failures.
//
// Opening or creating a key replaces the key open before. Every failure
// shows its box with the key's full name and the registry's code, and the
// registry's code is returned (0 on success): "Create (open) register key
// %s" for opening, creating and closing, "Search register key %s subkeys"
// for an enumeration that ends otherwise than at the end of the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/model/messages.h"
#include "platform/registry.h"

namespace tallowen {

class RegistryKeys {
 public:
  RegistryKeys(Messages& messages, const void* owner) : messages_(messages), owner_(owner) {}
  ~RegistryKeys();
  RegistryKeys(const RegistryKeys&) = delete;
  RegistryKeys& operator=(const RegistryKeys&) = delete;

  uint32_t Open(platform::HKEY root, const std::wstring& path);
  uint32_t Create(platform::HKEY root, const std::wstring& path);
  // The open key's subkeys in enumeration order.
  uint32_t Subkeys(std::vector<std::wstring>& names);
  // Closes the open key; a failure names `root` and `path`.
  uint32_t Close(platform::HKEY root, const std::wstring& path);

  platform::HKEY Key() const { return key_; }

  // Shows a key's box: the action text with the key's full name.
  uint32_t Report(TextTemplate action, platform::HKEY root, const std::wstring& path, uint32_t code);

 private:
  uint32_t Take(platform::HKEY root, const std::wstring& path, bool create);
  void Drop();

  Messages& messages_;
  const void* owner_;
  platform::HKEY key_ = nullptr;
  platform::HKEY root_ = nullptr;
  std::wstring path_;
};

}  // namespace tallowen
