// OSTL_Initialize: a context on a profile of the library's own profile list.
//
// The list lives in the per-user registry, as the configuration program
// reads it: each subkey of HKEY_CURRENT_USER\SOFTWARE\ORLANT\Ostrel\Profiles
// is one profile, named by its "ProfileName"; its key store and local store
// are "store_0" and "store_1" when both are set, else "pse://signed/<BasePath>
// \local.pse" and "file://<BasePath>\local.gdbm". The network store (LDAP)
// is the value "name" of HKEY_CURRENT_USER\SOFTWARE\ORLANT\Ostrel\store\2;
// none when the key or value is missing, or with kInitFlagNoNetworkStore.
// kInitFlagNotLoadCrl turns the context's CRL reloading off (OSTL_Ctrl);
// kInitFlagUseAia lets the reload fetch issuers missing from the local store.
// The first profile (in the registry's order) whose name equals the given
// one exactly is opened.
//
// Failures: kErrProfileNotFound (no such profile, or no profile list),
// kErrProfileRegistry (the registry cannot be read), and those of opening a
// context (context.h).
#include <string>

#include "ostrel1/codes.h"
#include "ostrel1/context.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace ostrel1 {
namespace {

constexpr const wchar_t* kProfilesKey = L"SOFTWARE\\ORLANT\\Ostrel\\Profiles";
constexpr const wchar_t* kNetworkStoreKey = L"SOFTWARE\\ORLANT\\Ostrel\\store\\2";

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_ != nullptr) platform::RegCloseKey(handle_);
  }
  uint32_t Open(platform::HKEY parent, const std::wstring& path) {
    return platform::RegOpenKeyEx(parent, path, platform::KEY_READ, handle_);
  }
  platform::HKEY get() const { return handle_; }

 private:
  platform::HKEY handle_ = nullptr;
};

// A string value (REG_SZ or REG_EXPAND_SZ) up to its first NUL; "" when the
// value is missing or of another type.
uint32_t ReadString(platform::HKEY key, const wchar_t* name, std::wstring& value) {
  value.clear();
  uint32_t type = 0;
  uint32_t size = 0;
  uint32_t rc = platform::RegQueryValueEx(key, name, &type, nullptr, &size);
  if (rc == platform::ERROR_FILE_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return 0;
  std::string bytes(size, '\0');
  rc = platform::RegQueryValueEx(key, name, &type, bytes.data(), &size);
  if (rc != 0) return rc;
  bytes.resize(size);
  value = platform::Utf16leToWide(bytes);
  const size_t nul = value.find(L'\0');
  if (nul != std::wstring::npos) value.resize(nul);
  return 0;
}

std::string FullName(const std::wstring& path) {
  return "HKEY_CURRENT_USER\\" + platform::WideToUtf8(path);
}

uint32_t ResolveProfile(const char* profileName, uint32_t flags, ContextOptions& options, Errors& errors) {
  const std::wstring wanted = platform::AnsiToWide(profileName);
  Key profiles;
  uint32_t rc = profiles.Open(platform::HKEY_CURRENT_USER, kProfilesKey);
  if (rc == platform::ERROR_FILE_NOT_FOUND) {
    return OSTL_FAIL(errors, kErrProfileNotFound, "%s: no profile list (%s)", profileName,
                     FullName(kProfilesKey).c_str());
  }
  if (rc != 0) return OSTL_FAIL(errors, kErrProfileRegistry, "%s: error %u", FullName(kProfilesKey).c_str(), rc);
  for (uint32_t index = 0;; ++index) {
    std::wstring subkey;
    rc = platform::RegEnumKeyEx(profiles.get(), index, subkey);
    if (rc == platform::ERROR_NO_MORE_ITEMS) break;
    const std::wstring path = std::wstring(kProfilesKey) + L"\\" + subkey;
    if (rc != 0) return OSTL_FAIL(errors, kErrProfileRegistry, "%s: error %u", FullName(kProfilesKey).c_str(), rc);
    Key profile;
    std::wstring name, store0, store1, basePath;
    rc = profile.Open(platform::HKEY_CURRENT_USER, path);
    if (rc == 0) rc = ReadString(profile.get(), L"ProfileName", name);
    if (rc == 0 && name == wanted) {
      rc = ReadString(profile.get(), L"store_0", store0);
      if (rc == 0) rc = ReadString(profile.get(), L"store_1", store1);
      if (rc == 0) rc = ReadString(profile.get(), L"BasePath", basePath);
    }
    if (rc != 0) return OSTL_FAIL(errors, kErrProfileRegistry, "%s: error %u", FullName(path).c_str(), rc);
    if (name != wanted) continue;
    if (store0.empty() || store1.empty()) {
      store0 = L"pse://signed/" + basePath + L"\\local.pse";
      store1 = L"file://" + basePath + L"\\local.gdbm";
    }
    options.keyStore = platform::PathFromWide(store0);
    options.localStore = platform::PathFromWide(store1);
    options.profileName = profileName;
    options.flags = flags;
    options.useNetworkStore = (flags & kInitFlagNoNetworkStore) == 0;
    options.loadCrls = (flags & kInitFlagNotLoadCrl) == 0;
    options.useAia = (flags & kInitFlagUseAia) != 0;
    if (options.useNetworkStore) {
      Key network;
      std::wstring location;
      rc = network.Open(platform::HKEY_CURRENT_USER, kNetworkStoreKey);
      if (rc == 0) rc = ReadString(network.get(), L"name", location);
      if (rc != 0 && rc != platform::ERROR_FILE_NOT_FOUND) {
        return OSTL_FAIL(errors, kErrProfileRegistry, "%s: error %u", FullName(kNetworkStoreKey).c_str(), rc);
      }
      options.networkStore = platform::WideToUtf8(location);
    }
    return 0;
  }
  return OSTL_FAIL(errors, kErrProfileNotFound, "%s", profileName);
}

}  // namespace
}  // namespace ostrel1

using namespace ostrel1;

OSTL_EXPORT uint32_t OSTL_Initialize(const char* profileName, uint32_t flags, CryptoContext* context) {
  Errors errors;
  if (profileName == nullptr || context == nullptr) {
    return Finish(nullptr, errors, OSTL_FAIL(errors, kErrInvalidParameter, "null profile name or context address"));
  }
  ContextOptions options;
  uint32_t rc = ResolveProfile(profileName, flags, options, errors);
  CryptoContext opened = nullptr;
  if (rc == 0) rc = OpenContext(options, opened, errors);
  if (rc != 0) return Finish(nullptr, errors, OSTL_FAIL(errors, rc, "profile \"%s\"", profileName));
  *context = opened;
  return 0;
}
