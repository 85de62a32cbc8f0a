/*
 * Small helpers over the in-memory configuration: a fresh profile with the default handler
 * timeout, the ZIP default for archiving rules, and a key's full name for the user.
 */
#include "config/model/config_state.h"

#include "common/rule_operations.h"
#include "platform/registry_text.h"

namespace tallowen {

ProfileConfig NewProfile(const std::wstring& name) {
  ProfileConfig profile;
  profile.name = name;
  profile.handlerTimeout = kDefaultHandlerTimeout;
  return profile;
}

void TakeZipDefault(RuleConfig& rule) {
  const bool archives = IsOperation(rule.operation, kOpArch) || IsOperation(rule.operation, kOpUnar);
  // Only 0 is replaced; any other archiving value the rule already holds stays.
  if (archives && rule.zipFile == 0) rule.zipFile = 1;
}

std::wstring FullKeyName(platform::HKEY root, const std::wstring& path) {
  return platform::RegRootName(root) + L"\\" + path;
}

}  // namespace tallowen
