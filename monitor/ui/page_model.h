// The rows of an operations or errors page as Qt's item views see them.
//
// PageModel is a table over the page's own rows (monitor/model/page_rows.h):
// it keeps no text of its own and makes a cell's texts when a view asks for
// them, so a list of a busy day's rows costs the view's few numbers per row
// beside what the page keeps. Roles of a cell:
//   column 0: the icon (Qt::DecorationRole) and its index (kIconRole);
//   columns 1 on: the text on one line (display and tooltip) and the
//   record's exact text (kRecordTextRole) for the record viewer.
// The operations page's columns are the time, the profile and the record
// text; the errors page's the time and the record text.
//
// Show() follows the page after a change: rows appended are announced as
// rows inserted (the views lay out only what is new); `rebuild` (rows
// dropped or icons changed) resets the model. The errors page's last row
// may have grown, and is announced as changed.
#pragma once

#include <array>
#include <vector>

#include <QAbstractTableModel>
#include <QIcon>

#include "monitor/model/page_rows.h"

namespace quessel {

constexpr int kIconRole = Qt::UserRole;
constexpr int kRecordTextRole = Qt::UserRole + 1;

class PageModel : public QAbstractTableModel {
 public:
  enum class Kind { Operations, Errors };
  PageModel(Kind kind, QObject* parent);

  void Show(const quessel::PackedRows& rows, bool rebuild);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // The UTF-8 text of a cell of column 1 on.
  std::string_view Cell(int row, int column) const;

  Kind kind_;
  QStringList titles_;
  std::vector<QIcon> icons_;  // by icon index, drawn once per page
  const quessel::PackedRows* rows_ = nullptr;
  int shown_ = 0;  // the rows announced to the views
};

}  // namespace quessel
