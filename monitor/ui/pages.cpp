#include "monitor/ui/pages.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>

#include "monitor/model/texts.h"
#include "monitor/ui/ui_common.h"
#include "uikit/qt_seams.h"

namespace quessel {

namespace {

constexpr int kMargin = 8;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;

void SetUpList(QTreeWidget* list, const QStringList& titles) {
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideRight);
  list->setHeaderLabels(titles);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionsMovable(false);
}

void SetIcon(QTreeWidgetItem* row, Picture picture, uint32_t index) {
  row->setIcon(0, PictureIcon(picture));
  row->setData(0, kIconRole, index);
}

Picture OperationPicture(monitor::OperationIcon icon) {
  switch (icon) {
    case monitor::OperationIcon::NewSucceeded: return Picture::NewSucceeded;
    case monitor::OperationIcon::NewFailed: return Picture::NewFailed;
    case monitor::OperationIcon::OldSucceeded: return Picture::OldSucceeded;
    case monitor::OperationIcon::OldFailed: return Picture::OldFailed;
  }
  return Picture::NewSucceeded;
}

Picture LampPicture(monitor::LampIcon icon) {
  switch (icon) {
    case monitor::LampIcon::GreenLit: return Picture::GreenLampLit;
    case monitor::LampIcon::RedLit: return Picture::RedLampLit;
    case monitor::LampIcon::Off: return Picture::LampOff;
  }
  return Picture::LampOff;
}

void SetText(QTreeWidgetItem* row, int column, const std::wstring& text) {
  const QString shown = OneLine(text);
  row->setText(column, shown);
  row->setToolTip(column, shown);
  row->setData(column, kRecordTextRole, uikit::ToQString(text));
}

template <size_t N>
void ApplyWidths(QTreeWidget* list, const std::array<int, N>& widths) {
  for (size_t column = 0; column < N; ++column) list->setColumnWidth(static_cast<int>(column), widths[column]);
}

}  // namespace

QString OneLine(const std::wstring& text) {
  QString shown = uikit::ToQString(text);
  shown.remove(QLatin1Char('\r'));
  shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return shown;
}

// A list that lays its columns out whenever its client area changes size
// (the list resized, a scroll bar shown or hidden), and reports
// double-clicks of either button on a row.
class PageList : public QTreeWidget {
 public:
  PageList(QWidget* parent, std::function<void()> layout, std::function<void(int row, Qt::MouseButton)> doubleClicked)
      : QTreeWidget(parent), layout_(std::move(layout)), doubleClicked_(std::move(doubleClicked)) {
    setSelectionMode(QAbstractItemView::SingleSelection);
  }

 protected:
  bool viewportEvent(QEvent* event) override {
    const bool handled = QTreeWidget::viewportEvent(event);
    if (event->type() == QEvent::Resize && layout_) layout_();
    return handled;
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QTreeWidget::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (doubleClicked_ && index.isValid() &&
        (event->button() == Qt::LeftButton || event->button() == Qt::RightButton))
      doubleClicked_(index.row(), event->button());
  }

 private:
  std::function<void()> layout_;
  std::function<void(int, Qt::MouseButton)> doubleClicked_;
};

// The lamps page.

LightsDialog::LightsDialog(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LightsDialog"));
  list_ = new PageList(this, [this] { LayoutColumns(false); }, {});
  list_->setObjectName(ControlName(1011));
  SetUpList(list_, {QStringLiteral(" "), QStringLiteral(" "), Q(quessel_texts::kColumnProfile)});
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  clear_ = new QPushButton(Q(quessel_texts::kClear), this);
  clear_->setObjectName(ControlName(1003));
  clear_->setAutoDefault(false);
  connect(clear_, &QPushButton::clicked, this, &LightsDialog::OnClear);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
    const int row = list_->indexOfTopLevelItem(item);
    if (row >= 0 && (column == 0 || column == 1)) emit selectProfileTab(row, column);
  });
}

QTreeWidget* LightsDialog::List() const { return list_; }

void LightsDialog::AddProfile(const std::wstring& name) {
  auto* row = new QTreeWidgetItem(list_);
  row->setText(2, uikit::ToQString(name));
  row->setToolTip(2, row->text(2));
  ShowLamps(list_->topLevelItemCount() - 1, monitor::ProfileLamps{});
}

void LightsDialog::ShowLamps(int row, const monitor::ProfileLamps& lamps) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (item == nullptr) return;
  item->setIcon(0, PictureIcon(LampPicture(lamps.Green())));
  item->setData(0, kIconRole, static_cast<uint32_t>(lamps.Green()));
  item->setIcon(1, PictureIcon(LampPicture(lamps.Red())));
  item->setData(1, kIconRole, static_cast<uint32_t>(lamps.Red()));
  LayoutColumns(false);
}

void LightsDialog::LayoutColumns(bool first) { ApplyWidths(list_, LampsColumnWidths(LayoutWidth(*list_, first))); }

void LightsDialog::OnClear() {
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    if (!list_->topLevelItem(row)->isSelected()) continue;
    ShowLamps(row, monitor::ProfileLamps{});
    emit acknowledge(row);
  }
}

// The list fills the page above the button; "Clear" stays in the middle
// below it.
void LightsDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize size = event->size();
  const int buttonTop = size.height() - kMargin - kButtonHeight;
  list_->setGeometry(0, 0, size.width(), buttonTop - kMargin);
  const int width = std::max(kButtonWidth, clear_->sizeHint().width());
  clear_->setGeometry((size.width() - width) / 2, buttonTop, width, kButtonHeight);
}

// The operations page.

OperationsDialog::OperationsDialog(int profileIndex, QWidget* parent) : QWidget(parent), profileIndex_(profileIndex) {
  setObjectName(QStringLiteral("OperationsDialog"));
  list_ = new PageList(this, [this] { LayoutColumns(false); }, [this](int row, Qt::MouseButton button) {
    if (button == Qt::LeftButton) {
      emit showRecord(profileIndex_, 0);
      return;
    }
    const QString time = list_->topLevelItem(row)->text(1);
    if (!time.isEmpty()) emit findErrorRecord(profileIndex_, time);
  });
  list_->setObjectName(ControlName(1005));
  SetUpList(list_, {QString(), Q(quessel_texts::kColumnTime), Q(quessel_texts::kColumnProfile),
                    Q(quessel_texts::kColumnOperation)});
  LayoutColumns(true);
}

QTreeWidget* OperationsDialog::List() const { return list_; }

void OperationsDialog::Show(const monitor::OperationsPage& page, bool rebuild) {
  if (rebuild || static_cast<size_t>(list_->topLevelItemCount()) > page.rows.size()) list_->clear();
  for (size_t i = list_->topLevelItemCount(); i < page.rows.size(); ++i) {
    const monitor::OperationRow& row = page.rows[i];
    auto* item = new QTreeWidgetItem(list_);
    SetIcon(item, OperationPicture(row.icon), static_cast<uint32_t>(row.icon));
    SetText(item, 1, row.time);
    SetText(item, 2, row.profile);
    SetText(item, 3, row.text);
  }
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

ErrorsDialog::ErrorsDialog(int profileIndex, QWidget* parent) : QWidget(parent), profileIndex_(profileIndex) {
  setObjectName(QStringLiteral("ErrorsDialog"));
  list_ = new PageList(this, [this] { LayoutColumns(false); }, [this](int, Qt::MouseButton button) {
    if (button == Qt::LeftButton) emit showRecord(profileIndex_, 1);
  });
  list_->setObjectName(ControlName(1010));
  SetUpList(list_, {QString(), Q(quessel_texts::kColumnTime), Q(quessel_texts::kColumnData)});
  LayoutColumns(true);
}

QTreeWidget* ErrorsDialog::List() const { return list_; }

void ErrorsDialog::Show(const monitor::ErrorsPage& page, bool rebuild) {
  if (rebuild || static_cast<size_t>(list_->topLevelItemCount()) > page.rows.size()) list_->clear();
  const size_t shown = list_->topLevelItemCount();
  if (shown > 0) SetText(list_->topLevelItem(static_cast<int>(shown - 1)), 2, page.rows[shown - 1].text);
  for (size_t i = shown; i < page.rows.size(); ++i) {
    const monitor::ErrorRow& row = page.rows[i];
    auto* item = new QTreeWidgetItem(list_);
    const bool old = row.icon == monitor::ErrorIcon::Old;
    SetIcon(item, old ? Picture::OldError : Picture::NewError, static_cast<uint32_t>(row.icon));
    SetText(item, 1, row.time);
    SetText(item, 2, row.text);
  }
  LayoutColumns(false);
}

void ErrorsDialog::LayoutColumns(bool first) { ApplyWidths(list_, ErrorsColumnWidths(LayoutWidth(*list_, first))); }

void ErrorsDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  list_->setGeometry(rect());
}

}  // namespace quessel
