// The pages of the main window's tabs: the lamps page and, per profile, the
// operations and errors pages. Each renders its part of the model
// (monitor/model/profile_view.h) and reports the user's gestures as signals
// the main window handles: a double-click on a row, a right double-click on
// an operation, a double-click on a lamp, "Clear".
//
// A row's column 0 carries the index of its icon (Qt::UserRole); a row's
// text column shows the record on one line and keeps the record's exact
// text (kRecordTextRole) for the record viewer.
#pragma once

#include <QWidget>

#include "monitor/model/acknowledgement.h"
#include "monitor/model/pages.h"

class QPushButton;
class QTreeWidget;

namespace quessel {

constexpr int kIconRole = Qt::UserRole;
constexpr int kRecordTextRole = Qt::UserRole + 1;

// What a page's row shows of its record's text: on one line.
QString OneLine(const std::wstring& text);

// A page's list: lays its columns out when its client area changes size.
class PageList;

class LightsDialog : public QWidget {
  Q_OBJECT
 public:
  explicit LightsDialog(QWidget* parent);

  QTreeWidget* List() const;
  QPushButton* ClearButton() const { return clear_; }
  // A row for the next profile: green lamp lit, red lamp off.
  void AddProfile(const std::wstring& name);
  void ShowLamps(int row, const monitor::ProfileLamps& lamps);
  void LayoutColumns(bool first);

  // "Clear": the selected rows, ascending, with their lamps set green.
  void OnClear();

 signals:
  void acknowledge(int row);
  void selectProfileTab(int row, int column);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  PageList* list_;
  QPushButton* clear_;
};

class OperationsDialog : public QWidget {
  Q_OBJECT
 public:
  OperationsDialog(int profileIndex, QWidget* parent);

  QTreeWidget* List() const;
  int ProfileIndex() const { return profileIndex_; }
  // Shows the page's rows: appends what is new, or shows all of them anew.
  void Show(const monitor::OperationsPage& page, bool rebuild);
  void LayoutColumns(bool first);

 signals:
  void showRecord(int profile, int kind);
  void findErrorRecord(int profile, const QString& time);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int profileIndex_;
  PageList* list_;
};

class ErrorsDialog : public QWidget {
  Q_OBJECT
 public:
  ErrorsDialog(int profileIndex, QWidget* parent);

  QTreeWidget* List() const;
  int ProfileIndex() const { return profileIndex_; }
  // As for operations; the last row shown is refreshed too, since a record
  // may go on in the next hand-off.
  void Show(const monitor::ErrorsPage& page, bool rebuild);
  void LayoutColumns(bool first);

 signals:
  void showRecord(int profile, int kind);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int profileIndex_;
  PageList* list_;
};

}  // namespace quessel
