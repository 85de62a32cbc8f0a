// The configuration program's whole configuration in memory, between the
// load at start (load.h) and a save (save.h).
//
// The records are the service's own (common/config_records.h); the program
// uses their registry fields only, never the service's run-time fields.
// Invariants: profileNames[i] is profiles[i].name; names are unique; a rule's
// place in its profile's list is its place in the service's order, and a
// rule with an empty operation keeps its place but is never stored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/config_records.h"

namespace tallowen {

// The registry places the program reads and writes.
constexpr const wchar_t* kCryptoLibraryKeyPath = L"SOFTWARE\\ORLANT\\Ostrel";
constexpr const wchar_t* kCryptoProfilesSubkey = L"\\Profiles";
constexpr const wchar_t* kCryptoNetworkStoreSubkey = L"\\store\\2";
constexpr const wchar_t* kDefaultProfileName = L"default";
constexpr TextTemplate kKeyStorePattern{L"pse://signed/%s\\local.pse"};
constexpr TextTemplate kLocalStorePattern{L"file://%s\\local.gdbm"};

// The service key's extension values, in their order of reading and writing.
constexpr std::array<const char*, 8> kExtensionValueNames = {
    "SigExt", "DsigExt", "EncExt", "B64Ext", "HashExt", "VerifyFileExt", "ZIPArchiveExt", "GZIPArchiveExt"};
constexpr std::array<const char*, 8> kExtensionDefaults = {"p7s", "p7d", "p7e", "b64", "hsh", "vrf", "zip", "gz"};

// The main window's normal rectangle (right and bottom exclusive).
struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct ConfigState {
  std::vector<std::wstring> profileNames;           // g_profileNames
  std::vector<ProfileConfig> profiles;              // g_profiles
  std::vector<std::wstring> csProfileNames;         // g_csProfileNames
  std::vector<CryptoProfileEntry> csProfiles;       // g_csProfiles
  std::wstring openProfileName;                     // g_openProfileName
  std::array<std::wstring, 8> extensionSettings;    // g_extensionSettings
  std::vector<std::wstring> additionalExtensions;   // g_additionalExtensions ("ExtExt")
  std::wstring logFolderSetting;                    // g_logFolderSetting ("LogPath")
  uint32_t logSizeLimit = kDefaultLogFileSizeLimit;  // m_logSizeLimit ("Log filesize")
  // The stored window rectangle, when "Window_top" and "Window_left" are both
  // non-zero; otherwise the window keeps its own place.
  std::optional<WindowRect> windowRect;
  int modified = 0;  // g_modified: changes not saved
};

// A new profile: "Handler timeout" 15, everything else empty or 0.
ProfileConfig NewProfile(const std::wstring& name);

// An archiving rule (kOpArch, kOpUnar) without archiving (0) is held with
// ZIP (1), as the load and the import take it.
void TakeZipDefault(RuleConfig& rule);

// The full name of a key for the user: "HKEY_CURRENT_USER\" or
// "HKEY_LOCAL_MACHINE\" and its path.
std::wstring FullKeyName(platform::HKEY root, const std::wstring& path);

}  // namespace tallowen
