/*
 * Builds the tab pages and the lists inside them. PageList adds two hooks to a Qt view: a layout
 * callback that runs after every viewport resize, and a callback for left or right double-clicks
 * on a valid row. PageTable builds on it, giving every row one measured height and keeping
 * keyboard moves on whole rows. LightsDialog fills an item list with one row per profile, showing
 * two lamp icons and a name, and its Clear button resets the selected rows and emits acknowledge
 * for each one. OperationsDialog and ErrorsDialog each own a PageModel: Show hands it the page's
 * rows and then recomputes the column widths from the view's width.
 */
#include "monitor/ui/pages.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTreeView>
#include <QTreeWidget>

#include "monitor/model/texts.h"
#include "monitor/ui/ui_common.h"
#include "uikit/qt_seams.h"

namespace quessel {

namespace {

// These are pixel sizes for the lamps page layout in resizeEvent.
constexpr int kMargin = 8;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;

// The look of every list of the pages: a report of rows of one height,
// whole rows selected, columns of the widths LayoutColumns gives.
void SetUpList(QTreeView* list) {
  // The tree is made flat, with no root decoration and no expanding. Uniform heights let the view
  // skip measuring each row. The horizontal bar is off because the columns are sized to fit the
  // width.
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideRight);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionsMovable(false);
}

// The return after the switch covers values outside the three named lamps.
Picture LampPicture(quessel::LampIcon icon) {
  switch (icon) {
    case quessel::LampIcon::GreenLit: return Picture::GreenLampLit;
    case quessel::LampIcon::RedLit: return Picture::RedLampLit;
    case quessel::LampIcon::Off: return Picture::LampOff;
  }
  return Picture::LampOff;
}

// A page's table looks as the lamps' list does: no grid, no row numbers,
// headings on the left, whole rows selected.
void SetUpList(QTableView* list) {
  list->setShowGrid(false);
  list->setWordWrap(false);
  list->setCornerButtonEnabled(false);
  list->setTabKeyNavigation(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideRight);
  // The row numbers are hidden, but the fixed resize mode keeps every row at the default size that
  // SetRowHeight sets.
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->horizontalHeader()->setHighlightSections(false);
  list->horizontalHeader()->setStretchLastSection(false);
  list->horizontalHeader()->setSectionsMovable(false);
}

// Column i gets widths[i]. N is taken from the array: 4 for operations, and 3 for errors and
// lamps.
template <typename View, size_t N>
void ApplyWidths(View* list, const std::array<int, N>& widths) {
  for (size_t column = 0; column < N; ++column) list->setColumnWidth(static_cast<int>(column), widths[column]);
}

// A list that lays its columns out whenever its client area changes size
// (the list resized, a scroll bar shown or hidden), and reports
// double-clicks of either button on a row: a view over a page's model, or
// the lamps' item list.
template <typename View>
class PageList : public View {
 public:
  PageList(QWidget* parent, std::function<void()> layout, std::function<void(int row, Qt::MouseButton)> doubleClicked)
      : View(parent), layout_(std::move(layout)), doubleClicked_(std::move(doubleClicked)) {
    this->setSelectionMode(QAbstractItemView::SingleSelection);
    SetUpList(this);
  }

 protected:
  bool viewportEvent(QEvent* event) override {
    // The base class runs first, so the viewport already has its new size when layout_ reads it
    // through LayoutWidth.
    const bool handled = View::viewportEvent(event);
    if (event->type() == QEvent::Resize && layout_) layout_();
    return handled;
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // The base handler runs first, so the view's own double-click handling comes before the
    // callback. Clicks outside any row, and middle clicks, are not reported.
    View::mouseDoubleClickEvent(event);
    const QModelIndex index = this->indexAt(event->position().toPoint());
    if (doubleClicked_ && index.isValid() &&
        (event->button() == Qt::LeftButton || event->button() == Qt::RightButton))
      doubleClicked_(index.row(), event->button());
  }

 private:
  std::function<void()> layout_;
  std::function<void(int, Qt::MouseButton)> doubleClicked_;
};

// A page's list over its model. Rows are of one height, that of an item
// with an icon and a line of text, as the item lists have them; the keys
// move from row to row (Home and End to the first and the last), never
// from cell to cell.
class PageTable : public PageList<QTableView> {
 public:
  using PageList::PageList;

  // The height is measured from a style-drawn item with both an icon and a one-character line of
  // text, so rows match the item lists' rows.
  void SetRowHeight() {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.text = QStringLiteral("0");
    const QSize item = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(item.height());
  }

 protected:
  void changeEvent(QEvent* event) override {
    PageList::changeEvent(event);
    // A new font or style changes the measured item size, so the row height is measured again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) SetRowHeight();
  }
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    // last is -1 when there is no model or no rows. Home and End then return an invalid index and
    // the cursor stays where it is.
    const int last = model() == nullptr ? -1 : model()->rowCount() - 1;
    switch (action) {
      case MoveHome: return last < 0 ? QModelIndex() : model()->index(0, 0);
      case MoveEnd: return last < 0 ? QModelIndex() : model()->index(last, 0);
      case MoveLeft:
      case MoveRight:
      case MoveNext:
      // Left, Right, Tab and Backtab keep the current index, so focus never moves from cell to
      // cell within a row.
      case MovePrevious: return currentIndex();
      default: return PageList::moveCursor(action, modifiers);
    }
  }
};

QTableView* PageView(QWidget* parent, PageModel* model, std::function<void()> layout,
                     std::function<void(int row, Qt::MouseButton)> doubleClicked) {
  auto* list = new PageTable(parent, std::move(layout), std::move(doubleClicked));
  list->setModel(model);
  // This sets the row height at creation. changeEvent only covers later font and style changes.
  list->SetRowHeight();
  return list;
}

}  // namespace

// The lamps page.

LightsDialog::LightsDialog(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LightsDialog"));
  // lamps_ is indexed by the LampIcon value, so the three lamps fill the three slots.
  for (quessel::LampIcon lamp : {quessel::LampIcon::GreenLit, quessel::LampIcon::RedLit, quessel::LampIcon::Off})
    lamps_[static_cast<size_t>(lamp)] = PictureIcon(LampPicture(lamp));
  // No row callback is given here. Lamp double-clicks are handled through itemDoubleClicked below.
  list_ = new PageList<QTreeWidget>(this, [this] { LayoutColumns(false); }, {});
  list_->setObjectName(ControlName(1011));
  list_->setHeaderLabels({QStringLiteral(" "), QStringLiteral(" "), Q(quessel::kColumnProfile)});
  // This overrides the SingleSelection set by PageList, so Clear can act on several profiles at
  // once.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  clear_ = new QPushButton(Q(quessel::kClear), this);
  clear_->setObjectName(ControlName(1003));
  clear_->setAutoDefault(false);
  connect(clear_, &QPushButton::clicked, this, &LightsDialog::OnClear);
  // Only the lamp columns (0 green, 1 red) emit selectProfileTab. Double-clicks on the name column
  // are ignored.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
    const int row = list_->indexOfTopLevelItem(item);
    if (row >= 0 && (column == 0 || column == 1)) emit selectProfileTab(row, column);
  });
}

QTreeWidget* LightsDialog::List() const { return list_; }

void LightsDialog::AddProfile(const std::wstring& name) {
  // The item is appended, so its row is topLevelItemCount() - 1.
  auto* row = new QTreeWidgetItem(list_);
  row->setText(2, uikit::ToQString(name));
  row->setToolTip(2, row->text(2));
  ShowLamps(list_->topLevelItemCount() - 1, quessel::ProfileLamps{});
}

void LightsDialog::ShowLamps(int row, const quessel::ProfileLamps& lamps) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  // A row outside the list is ignored.
  if (item == nullptr) return;
  item->setIcon(0, lamps_[static_cast<size_t>(lamps.Green())]);
  // kIconRole stores the LampIcon value, the same way a page model's column 0 stores its icon
  // index.
  item->setData(0, kIconRole, static_cast<uint32_t>(lamps.Green()));
  item->setIcon(1, lamps_[static_cast<size_t>(lamps.Red())]);
  item->setData(1, kIconRole, static_cast<uint32_t>(lamps.Red()));
  LayoutColumns(false);
}

// For example, a width of 600 gives 20 for green, 580 / 30 = 19 for red, and the remaining 561 for
// the name.
void LightsDialog::LayoutColumns(bool first) { ApplyWidths(list_, LampsColumnWidths(LayoutWidth(*list_, first))); }

void LightsDialog::OnClear() {
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    // Rows are visited in ascending order. Each selected row gets its lamps reset before its
    // acknowledge is emitted.
    if (!list_->topLevelItem(row)->isSelected()) continue;
    ShowLamps(row, quessel::ProfileLamps{});
    emit acknowledge(row);
  }
}

// The list fills the page above the button; "Clear" stays in the middle
// below it.
void LightsDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize size = event->size();
  // For example, a height of 300 puts the button top at 268 and gives the list a height of 260.
  const int buttonTop = size.height() - kMargin - kButtonHeight;
  list_->setGeometry(0, 0, size.width(), buttonTop - kMargin);
  // The button is at least 80 wide, and wider if its text needs it.
  const int width = std::max(kButtonWidth, clear_->sizeHint().width());
  clear_->setGeometry((size.width() - width) / 2, buttonTop, width, kButtonHeight);
}

// The operations page.

OperationsDialog::OperationsDialog(int profileIndex, QWidget* parent)
    : QWidget(parent), profileIndex_(profileIndex), model_(new PageModel(PageModel::Kind::Operations, this)) {
  setObjectName(QStringLiteral("OperationsDialog"));
  // A left double-click opens the record viewer for kind 0. A right double-click reads the time
  // shown in column 1 and asks for the matching error record, but only when that time is not
  // empty.
  list_ = PageView(this, model_, [this] { LayoutColumns(false); }, [this](int row, Qt::MouseButton button) {
    if (button == Qt::LeftButton) {
      emit showRecord(profileIndex_, 0);
      return;
    }
    const QString time = model_->index(row, 1).data().toString();
    if (!time.isEmpty()) emit findErrorRecord(profileIndex_, time);
  });
  list_->setObjectName(ControlName(1005));
  // The first layout subtracts a scroll bar's width from the viewport width.
  LayoutColumns(true);
}

QTableView* OperationsDialog::List() const { return list_; }

void OperationsDialog::Show(const quessel::OperationsPage& page, bool rebuild) {
  // The model takes the rows first, and the columns are laid out afterwards.
  model_->Show(page.rows, rebuild);
  LayoutColumns(false);
}

void OperationsDialog::LayoutColumns(bool first) {
  ApplyWidths(list_, OperationsColumnWidths(LayoutWidth(*list_, first)));
}

void OperationsDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  list_->setGeometry(rect());
}

// The errors page.

ErrorsDialog::ErrorsDialog(int profileIndex, QWidget* parent)
    : QWidget(parent), profileIndex_(profileIndex), model_(new PageModel(PageModel::Kind::Errors, this)) {
  setObjectName(QStringLiteral("ErrorsDialog"));
  // Only a left double-click opens the viewer, for kind 1. Right double-clicks do nothing here.
  list_ = PageView(this, model_, [this] { LayoutColumns(false); }, [this](int, Qt::MouseButton button) {
    if (button == Qt::LeftButton) emit showRecord(profileIndex_, 1);
  });
  list_->setObjectName(ControlName(1010));
  LayoutColumns(true);
}

QTableView* ErrorsDialog::List() const { return list_; }

void ErrorsDialog::Show(const quessel::ErrorsPage& page, bool rebuild) {
  model_->Show(page.rows, rebuild);
  LayoutColumns(false);
}

void ErrorsDialog::SelectRow(size_t row) {
  // The index is invalid for any row at or past the announced row count, and then nothing changes.
  const QModelIndex index = model_->index(static_cast<int>(row), 0);
  if (!index.isValid()) return;
  // Because whole rows are selected, making the index current also selects its row, which the
  // record viewer reads.
  list_->setCurrentIndex(index);
  list_->scrollTo(index);
}

void ErrorsDialog::LayoutColumns(bool first) { ApplyWidths(list_, ErrorsColumnWidths(LayoutWidth(*list_, first))); }

void ErrorsDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  list_->setGeometry(rect());
}

}  // namespace quessel
