// The pages of the main window's tabs: the lamps page and, per profile, the
// operations and errors pages. Each renders its part of the model
// (monitor/model/profile_view.h) and reports the user's gestures as signals
// the main window handles: a double-click on a row, a right double-click on
// an operation, a double-click on a lamp, "Clear".
//
// The operations and errors lists are table views over the page's own rows
// (page_model.h), drawn as the lamps' list is (no grid, rows of one height,
// whole rows selected): a row is drawn from the page when it is shown, and a
// hand-off's new rows are all a list takes in, whatever it shows already
// (a table's rows are not laid out anew as a tree's are). The lamps list,
// one row per profile, is an item list; its lamps' column carries the index
// of the icon (kIconRole) as the pages' column 0 does.
#pragma once

#include <array>

#include <QIcon>
#include <QWidget>

#include "monitor/model/acknowledgement.h"
#include "monitor/model/pages.h"
#include "monitor/ui/page_model.h"

class QPushButton;
class QTableView;
class QTreeWidget;

namespace quessel {

class LightsDialog : public QWidget {
  Q_OBJECT
 public:
  explicit LightsDialog(QWidget* parent);

  QTreeWidget* List() const;
  QPushButton* ClearButton() const { return clear_; }
  // A row for the next profile: green lamp lit, red lamp off.
  void AddProfile(const std::wstring& name);
  void ShowLamps(int row, const quessel::ProfileLamps& lamps);
  void LayoutColumns(bool first);

  // "Clear": the selected rows, ascending, with their lamps set green.
  void OnClear();

 signals:
  void acknowledge(int row);
  void selectProfileTab(int row, int column);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTreeWidget* list_;
  QPushButton* clear_;
  std::array<QIcon, 3> lamps_;  // by quessel::LampIcon, drawn once
};

class OperationsDialog : public QWidget {
  Q_OBJECT
 public:
  OperationsDialog(int profileIndex, QWidget* parent);

  QTableView* List() const;
  int ProfileIndex() const { return profileIndex_; }
  // Shows the page's rows: takes in what is new, or shows all of them anew.
  void Show(const quessel::OperationsPage& page, bool rebuild);
  void LayoutColumns(bool first);

 signals:
  void showRecord(int profile, int kind);
  void findErrorRecord(int profile, const QString& time);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int profileIndex_;
  QTableView* list_;
  PageModel* model_;
};

class ErrorsDialog : public QWidget {
  Q_OBJECT
 public:
  ErrorsDialog(int profileIndex, QWidget* parent);

  QTableView* List() const;
  int ProfileIndex() const { return profileIndex_; }
  // As for operations; the last row shown is refreshed too, since a record
  // may go on in the next hand-off.
  void Show(const quessel::ErrorsPage& page, bool rebuild);
  void LayoutColumns(bool first);
  // Selects the row, makes it current and scrolls it into view.
  void SelectRow(size_t row);

 signals:
  void showRecord(int profile, int kind);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int profileIndex_;
  QTableView* list_;
  PageModel* model_;
};

}  // namespace quessel
