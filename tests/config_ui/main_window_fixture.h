// The main window over a private registry store: the crypto library's
// profiles and any machine keys laid down, the window built and started,
// with scripted boxes, file pickers and child dialogs.
#pragma once

#include <memory>
#include <string>

#include <QTest>

#include "../config_model/config_fixture.h"
#include "config/ui/main_window.h"
#include "uikit/qt_seams.h"
#include "uikit/seams/scripted_seams.h"

namespace config_tests {

class MainWindowFixture : public ConfigFixture {
 protected:
  // Lays the registry, builds the window and runs its start.
  void StartWindow(const std::string& machine = "") {
    MakeWindow(machine);
    ASSERT_EQ(window_->Start(), 0u);
  }
  void MakeWindow(const std::string& machine = "") {
    Lay(kCryptoProfiles);
    if (!machine.empty()) Lay(machine);
    window_ = std::make_unique<tallowen::CTallowenDlg>(state_, messages_);
    window_->UseSeams(files_, dialogs_);
  }
  void Show() {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  template <typename T>
  T* Find(int id) const {
    auto* control = qobject_cast<T*>(window_->Control(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }

  tallowen::ConfigState state_;
  uikit::ScriptedFileDialogs files_;
  uikit::ScriptedDialogRunner dialogs_;
  std::unique_ptr<tallowen::CTallowenDlg> window_;
};

}  // namespace config_tests
