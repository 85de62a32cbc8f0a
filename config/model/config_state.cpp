#include "config/model/config_state.h"

#include "platform/registry_text.h"

namespace tallowen {

ProfileConfig NewProfile(const std::wstring& name) {
  ProfileConfig profile;
  profile.name = name;
  profile.handlerTimeout = kDefaultHandlerTimeout;
  return profile;
}

std::wstring FullKeyName(platform::HKEY root, const std::wstring& path) {
  return platform::RegRootName(root) + L"\\" + path;
}

}  // namespace tallowen
