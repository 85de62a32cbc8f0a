// The scripted forms of the seams, for tests: each records what was asked
// and answers from a queue the test fills. An unanswered question gets the
// answer a person pressing Enter would give (the default button; a cancelled
// picker) and is counted, so a test can insist that nothing went unscripted.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "uikit/seams/seams.h"

namespace uikit {

class ScriptedMessageBoxes : public MessageBoxes {
 public:
  int Show(const MessageBoxRequest& request) override {
    shown.push_back(request);
    if (answers.empty()) {
      ++unscripted;
      return DefaultButtonOfType(request.type);
    }
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<int> answers;
  std::vector<MessageBoxRequest> shown;
  int unscripted = 0;
};

class ScriptedFileDialogs : public FileDialogs {
 public:
  std::optional<std::wstring> PickFolder(const void* owner, const std::wstring& title,
                                         const std::wstring& startFolder) override {
    FileRequest request;
    request.owner = owner;
    request.title = title;
    request.folder = startFolder;
    return Answer(request);
  }
  std::optional<std::wstring> OpenFile(const FileRequest& request) override { return Answer(request); }
  std::optional<std::wstring> SaveFile(const FileRequest& request) override { return Answer(request); }

  std::deque<std::optional<std::wstring>> answers;
  std::vector<FileRequest> asked;
  int unscripted = 0;

 private:
  std::optional<std::wstring> Answer(const FileRequest& request) {
    asked.push_back(request);
    if (answers.empty()) {
      ++unscripted;
      return std::nullopt;
    }
    std::optional<std::wstring> answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class RecordingAlerts : public Alerts {
 public:
  void PlaySound() override { ++sounds; }
  void FlashWindow(const void* window) override { flashed.push_back(window); }

  int sounds = 0;
  std::vector<const void*> flashed;
};

}  // namespace uikit
