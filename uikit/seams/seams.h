// The seams of the dialog programs: everything a dialog or a model asks of a
// person or of the desktop goes through one of these interfaces, so that
// tests answer it from a script and read what was asked.
//
// The interfaces hold no Qt type: the models (config/model, monitor/model)
// use them without widgets. The programs install the Qt forms (uikit/qt_seams.h);
// tests install the scripted forms (scripted_seams.h).
//
// Message boxes take the type word of the Windows message box as it stands
// (buttons, icon, default button, modality bits), since the programs' texts
// and decisions are written against it, and answer with its button ids.
// Owners are opaque window handles (a QWidget* in the programs; null = none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace uikit {

// Buttons (type & 0xF).
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_TYPEMASK = 0xF;
// Icons (type & 0xF0).
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_ICONMASK = 0xF0;
// Default button (type & 0xF00): the first unless one of these.
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr uint32_t MB_DEFMASK = 0xF00;
// Modality: the box stays above every window.
constexpr uint32_t MB_SYSTEMMODAL = 0x1000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The buttons of a box type, in their order on the box (at most three; 0 ends).
struct BoxButtons {
  int ids[3] = {0, 0, 0};
  int count = 0;
};
inline BoxButtons ButtonsOfType(uint32_t type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, IDCANCEL, 0}, 2};
    case MB_YESNOCANCEL: return {{IDYES, IDNO, IDCANCEL}, 3};
    case MB_YESNO: return {{IDYES, IDNO, 0}, 2};
    default: return {{IDOK, 0, 0}, 1};
  }
}
// The default button's id; the first button when the default names none.
inline int DefaultButtonOfType(uint32_t type) {
  BoxButtons buttons = ButtonsOfType(type);
  int index = static_cast<int>((type & MB_DEFMASK) >> 8);
  return index < buttons.count ? buttons.ids[index] : buttons.ids[0];
}

struct MessageBoxRequest {
  const void* owner = nullptr;
  std::wstring text;     // exactly as the program built it (CR LF kept)
  std::wstring caption;
  uint32_t type = MB_OK;
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the box modally and returns the button pressed.
  virtual int Show(const MessageBoxRequest& request) = 0;
};

// A file filter in the Windows form: "Name (*.x)|*.x|All files (*.*)|*.*||".
struct FileRequest {
  const void* owner = nullptr;
  std::wstring title;
  std::wstring filter;
  std::wstring defaultSuffix;  // added to a name typed without one
  std::wstring proposedName;   // the name the picker starts with
  std::wstring folder;         // the folder it starts in ("" = its own choice)
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen path, or nothing when the person cancelled.
  virtual std::optional<std::wstring> PickFolder(const void* owner, const std::wstring& title,
                                                 const std::wstring& startFolder) = 0;
  virtual std::optional<std::wstring> OpenFile(const FileRequest& request) = 0;
  // Asks before replacing an existing file.
  virtual std::optional<std::wstring> SaveFile(const FileRequest& request) = 0;
};

// Sound and window flashing that call for attention.
class Alerts {
 public:
  virtual ~Alerts() = default;
  virtual void PlaySound() = 0;
  virtual void FlashWindow(const void* window) = 0;
};

// The texts of the box dialogs (boxes.h), from the program's table.
struct BoxTexts {
  std::wstring errorCaption;    // ErrBox's caption
  std::wstring ok;              // the OK button
  std::wstring continueButton;  // WarningBox's hidden second button
  std::wstring warningCaption;  // WarningBox's caption when none is set
};

}  // namespace uikit
