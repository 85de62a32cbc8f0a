// Where the platform keeps its data; see locations.h.
#include "platform/locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/text.h"

namespace platform {
namespace {

std::wstring HomeFolder() {
  // The account's home from the user database, so that a service started by
  // root and a user's program agree whatever their environments say.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr)
    return Utf8ToWide(pw->pw_dir);
  return L"/root";
}

}  // namespace

std::wstring PlatformRoot() {
  const char* root = std::getenv("HALVARN_PLATFORM_ROOT");
  if (root == nullptr || *root == '\0') return std::wstring();
  std::wstring result = Utf8ToWide(root);
  while (result.size() > 1 && result.back() == L'/') result.pop_back();
  return result;
}

std::wstring CommonAppDataFolder() { return PlatformRoot() + L"/var/lib"; }
std::wstring PlatformDataFolder() { return PlatformRoot() + L"/var/lib/halvarn-platform"; }
std::wstring RunFolder() { return PlatformRoot() + L"/run/halvarn-platform"; }
std::wstring LogFolder() { return PlatformRoot() + L"/var/log/halvarn-platform"; }
std::wstring UserDataFolder() { return PlatformRoot() + HomeFolder() + L"/.local/share/halvarn-platform"; }
std::wstring TempRootFolder() { return PlatformRoot() + L"/var/tmp/halvarn-platform"; }

}  // namespace platform
