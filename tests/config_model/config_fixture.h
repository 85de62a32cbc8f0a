// A private registry store for the configuration program's model: laid down
// from registry text under a fresh platform root, with every box the model
// shows captured by the scripted box seam.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/registry_values.h"
#include "config/model/config_state.h"
#include "config/model/messages.h"
#include "platform/registry_text.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "uikit/seams/scripted_seams.h"

namespace config_tests {

// The crypto library's profiles of most tests: one with both stores, one
// with a base folder.
inline const std::string kCryptoProfiles =
    "[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles\\p1]\n"
    "\"ProfileName\" = sz \"alpha\"\n"
    "\"store_0\" = sz \"pse://signed//keys/alpha\\\\local.pse\"\n"
    "\"store_1\" = sz \"file:///keys/alpha\\\\local.gdbm\"\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles\\p2]\n"
    "\"ProfileName\" = sz \"beta\"\n"
    "\"BasePath\" = sz \"/keys/beta\"\n";

inline const std::wstring kServiceKeyFullName = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn";

class ConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvarn-tallowen-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
    boxes_ = uikit::ScriptedMessageBoxes{};
    reports_.emplace(messages_);
  }
  void TearDown() override {
    reports_.reset();
    CloseRegKey();
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Applies registry text (one hive per call).
  static void Lay(const std::string& lines) {
    platform::RegTextError error;
    ASSERT_EQ(platform::ImportRegistryText(std::string(platform::kRegTextHeader) + "\n" + lines, error), 0u)
        << error.line << ": " << error.message;
  }
  // The tree at `fullPath` as registry text ("" when it does not exist).
  static std::string Export(const std::wstring& fullPath = kServiceKeyFullName) {
    std::string text;
    if (platform::ExportRegistryText(fullPath, text) != 0) return "";
    return text;
  }

  // The texts of the boxes shown so far, in order.
  std::vector<std::wstring> Shown() const {
    std::vector<std::wstring> texts;
    for (const auto& box : boxes_.shown) texts.push_back(box.text);
    return texts;
  }

  std::filesystem::path root_;
  uikit::ScriptedMessageBoxes boxes_;
  tallowen::Messages messages_{boxes_};
  std::optional<tallowen::RegistryReports> reports_;
};

}  // namespace config_tests
