// The record viewer "Extended information": one row of an operations or
// errors page in full, its text broken into lines (RecordViewText), with Up
// and Down stepping to the row above or below. Stepping moves the page's
// selection and scrolls the page to the row shown, so after the viewer
// closes the page's selected row is the last one shown.
#pragma once

#include <string>

#include <QDialog>

#include "uikit/anchor_resizer.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTableView;

namespace quessel {

class OperationsDialog;
class ErrorsDialog;

class ReadOperation : public QDialog {
  Q_OBJECT
 public:
  // Loads the first selected row of the page of `kind` (0 operations, 1 errors).
  ReadOperation(QWidget* parent, const std::wstring& profileName, int kind, OperationsDialog* operations,
                ErrorsDialog* errors);

  void OnBnClickedUp();
  void OnBnClickedDown();

  // The shown row's index + 1; 0 when the page had no selected row.
  int Position() const { return position_; }
  QString TimeText() const;
  QString RecordText() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTableView* Page() const;
  void LoadRow();
  void Step(int index);

  int kind_;
  OperationsDialog* operations_;
  ErrorsDialog* errors_;
  int position_ = 0;
  QLabel* time_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  uikit::AnchorResizer resizer_;
};

}  // namespace quessel
