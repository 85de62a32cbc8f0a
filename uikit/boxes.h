// The two small box dialogs of the configuration program.
//
// ErrBox: modal, captioned with the program's "Error" text, shows an icon
// (the caller passes the icon of the control the message is about) beside
// one line of text, and an OK button.
//
// WarningBox: modal and resizable; a long text in a read-only, unwrapped
// multi-line edit with both scroll bars, one visible button (OK) that closes
// it and a second (Continue) that is always hidden and disabled. Its caption
// is the one set, else the "Warning:" text; its window icon is the warning
// icon, the error icon when made with the error flag, the information icon
// when the information flag is set (which wins). Its minimum size is
// 2 × (scroll-bar width + 3 × OK's width) by 2 × (scroll-bar arrow height +
// 5 × OK's height); enlarging it keeps both buttons at their distance from
// the lower right corner and grows the text by as much.
//
// Both take their texts from the program's table (BoxTexts, seams/seams.h).
#pragma once

#include <string>

#include <QDialog>
#include <QIcon>

#include "uikit/anchor_resizer.h"
#include "uikit/seams/seams.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace uikit {

enum class BoxIcon { Warning, Error, Information, Question };
QIcon StandardBoxIcon(BoxIcon icon);

class ErrBox : public QDialog {
  Q_OBJECT
 public:
  ErrBox(QWidget* parent, const BoxTexts& texts, const std::wstring& text, const QIcon& icon);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  AnchorResizer resizer_;
};

class WarningBox : public QDialog {
  Q_OBJECT
 public:
  WarningBox(QWidget* parent, const BoxTexts& texts, bool error);

  void SetText(const std::wstring& text);
  void SetCaption(const std::wstring& caption);
  void SetInformation(bool information);

  // The icon the box shows (after opening).
  BoxIcon IconKind() const { return iconKind_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnInitDialog();

  BoxTexts texts_;
  bool error_ = false;
  bool information_ = false;
  std::wstring caption_;
  BoxIcon iconKind_ = BoxIcon::Warning;
  QPlainTextEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* continue_ = nullptr;
  AnchorResizer resizer_;
};

}  // namespace uikit
