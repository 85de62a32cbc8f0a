// What a certificate selection showed besides message boxes: the wait box
// and the warning boxes, recorded for the tests.
#pragma once

#include <string>
#include <vector>

#include "config/model/cert_selection.h"

namespace config_tests {

class RecordingSelectionUi : public tallowen::SelectionUi {
 public:
  struct Warning {
    const void* owner;
    std::wstring text;
    bool error;
    bool information;
    std::wstring caption;
  };

  void ShowWait(const void* owner, const std::wstring& text) override {
    waits.push_back(text);
    waitOwner = owner;
    waitShown = true;
  }
  void HideWait() override { waitShown = false; }
  void ShowWarningBox(const void* owner, const std::wstring& text, bool error, bool information,
                      const std::wstring& caption) override {
    warnings.push_back({owner, text, error, information, caption});
  }

  std::vector<std::wstring> waits;
  const void* waitOwner = nullptr;
  bool waitShown = false;
  std::vector<Warning> warnings;
};

// A profile with one CS profile "alpha" and the given switches.
inline ProfileConfig SelectionProfile(int notUseLdap, int notLoadCrl, int crlPeriod, int notCopyToLocal = 0,
                                      int useAia = 0) {
  ProfileConfig profile;
  profile.name = L"main";
  profile.zcsProfile = {L"other", L"alpha"};
  profile.serverTsp = {L"0", L"0"};
  profile.notUseLdap = {0, notUseLdap};
  profile.notAddCert = {0, 0};
  profile.notCopyToLocal = {0, notCopyToLocal};
  profile.autoVerifyTsp = {0, 0};
  profile.noTspIsError = {0, 0};
  profile.useAia = {0, useAia};
  profile.autoUseTsp = {0, 0};
  profile.notLoadCrl = {0, notLoadCrl};
  profile.crlUpdatePeriod = {1, crlPeriod};
  return profile;
}

}  // namespace config_tests
