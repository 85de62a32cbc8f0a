// The rows of a page for Qt's item views; see page_model.h.
#include "monitor/ui/page_model.h"

#include <algorithm>
#include <climits>

#include "monitor/model/texts.h"
#include "monitor/ui/ui_common.h"

namespace quessel {

namespace {

// What a page's row shows of a text: on one line.
QString OneLine(std::string_view text) {
  // Carriage returns are dropped and line feeds become spaces, so "a\r\nb" is shown as "a b".
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.remove(QLatin1Char('\r'));
  shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return shown;
}

}  // namespace

// The number of titles fixes columnCount: 4 for operations and 3 for errors, with column 0 (the
// icon) untitled. icons_ is filled in the order of the icon indexes the rows store.
PageModel::PageModel(Kind kind, QObject* parent) : QAbstractTableModel(parent), kind_(kind) {
  if (kind == Kind::Operations) {
    titles_ = {QString(), Q(quessel::kColumnTime), Q(quessel::kColumnProfile),
               Q(quessel::kColumnOperation)};
    for (Picture picture : {Picture::NewSucceeded, Picture::NewFailed, Picture::OldSucceeded, Picture::OldFailed})
      icons_.push_back(PictureIcon(picture));
  } else {
    titles_ = {QString(), Q(quessel::kColumnTime), Q(quessel::kColumnData)};
    for (Picture picture : {Picture::NewError, Picture::OldError}) icons_.push_back(PictureIcon(picture));
  }
}

void PageModel::Show(const quessel::PackedRows& rows, bool rebuild) {
  // Qt counts rows in int, so a larger row count is clamped to INT_MAX.
  const int count = static_cast<int>(std::min<size_t>(rows.size(), INT_MAX));
  // A reset is the only way to show a rebuild, a different PackedRows object, or fewer rows than
  // already announced, because an insertion can only add rows.
  if (rebuild || rows_ != &rows || count < shown_) {
    beginResetModel();
    rows_ = &rows;
    shown_ = count;
    endResetModel();
    return;
  }
  // This runs before the insertion, so shown_ - 1 is still the old last row, whose text may have
  // grown. Only columns 1 on are refreshed.
  if (kind_ == Kind::Errors && shown_ > 0)
    emit dataChanged(index(shown_ - 1, 1), index(shown_ - 1, columnCount() - 1));
  if (count == shown_) return;
  // For example, with shown_ 10 and count 13, rows 10 to 12 are announced as inserted.
  beginInsertRows({}, shown_, count - 1);
  shown_ = count;
  endInsertRows();
}

int PageModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int PageModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

// Column 1 is the time, column 2 of operations is the profile, and any other column is the record
// text: column 3 for operations and column 2 for errors.
std::string_view PageModel::Cell(int row, int column) const {
  if (column == 1) return rows_->TimeUtf8(row);
  if (kind_ == Kind::Operations && column == 2) return rows_->ProfileUtf8(row);
  return rows_->TextUtf8(row);
}

QVariant PageModel::data(const QModelIndex& index, int role) const {
  // rows_ stays null until the first Show. Rows past shown_ are not yet announced and give
  // nothing.
  if (rows_ == nullptr || !index.isValid() || index.row() >= shown_) return {};
  if (index.column() == 0) {
    const uint32_t icon = rows_->IconIndex(index.row());
    if (role == kIconRole) return icon;
    // An icon index past icons_ still answers kIconRole but gets no decoration.
    if (role == Qt::DecorationRole && icon < icons_.size()) return icons_[icon];
    return {};
  }
  const std::string_view text = Cell(index.row(), index.column());
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return OneLine(text);
  // Unlike the display text, this role keeps the line breaks, for the record viewer.
  if (role == kRecordTextRole) return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return {};
}

QVariant PageModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= titles_.size()) return {};
  return titles_[section];
}

Qt::ItemFlags PageModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

}  // namespace quessel
