/*
 * Shows one row of an operations or errors page in full and steps through that page. The
 * constructor lays out the labels, the Up and Down buttons, a read-only text box and the buttons
 * on a 560 x 380 grid, and registers the movable controls with the AnchorResizer. It then loads
 * the page's first selected row. LoadRow reads the time and the exact record text through the
 * page's model and stores the row plus one in position_. Up and Down work out a neighbouring index
 * from position_, make it the page's current row and load it again, so the page's selection
 * decides what is shown.
 */
#include "monitor/ui/read_operation.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QItemSelectionModel>
#include <QTableView>

#include "monitor/model/log_records.h"
#include "monitor/model/texts.h"
#include "monitor/ui/pages.h"
#include "monitor/ui/ui_common.h"
#include "uikit/qt_seams.h"

namespace quessel {

namespace {

constexpr int kMargin = 8;
constexpr int kWidth = 560;
constexpr int kHeight = 380;
constexpr int kLabelHeight = 20;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kStepSide = 28;

}  // namespace

ReadOperation::ReadOperation(QWidget* parent, const std::wstring& profileName, int kind, OperationsDialog* operations,
                             ErrorsDialog* errors)
    : QDialog(parent), kind_(kind), operations_(operations), errors_(errors) {
  using A = uikit::AnchorResizer;
  setObjectName(QStringLiteral("ReadOperation"));
  setWindowTitle(Q(quessel::kViewerCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  setSizeGripEnabled(true);
  resize(kWidth, kHeight);
  setMinimumSize(440, 320);

  // Labels get fixed geometry and are not registered with the resizer, so they stay in place at
  // the top left.
  auto label = [this](int id, const QString& text, int x, int y, int width) {
    auto* shown = new QLabel(text, this);
    shown->setObjectName(ControlName(id));
    shown->setGeometry(x, y, width, kLabelHeight);
    return shown;
  };
  // Values start 110 px in from the margin, to the right of the 105 px captions.
  const int valueX = kMargin + 110;
  label(1020, Q(quessel::kColumnTime), kMargin, kMargin, 105);
  time_ = label(1023, QString(), valueX, kMargin, 260);
  label(1021, Q(quessel::kColumnProfile), kMargin, kMargin + kLabelHeight, 105);
  QLabel* name = label(1009, uikit::ToQString(profileName), valueX, kMargin + kLabelHeight, 260);
  name->setTextFormat(Qt::PlainText);
  label(1022, Q(quessel::kColumnData), kMargin, kMargin + 2 * kLabelHeight + 4, 105);

  // Up and Down at the upper right corner.
  const int stepTop = kMargin;
  // The step buttons are anchored to move right, so they stay at the upper right corner as the
  // dialog widens.
  auto step = [this](int id, Picture picture, int x) {
    auto* button = new QToolButton(this);
    button->setObjectName(ControlName(id));
    button->setIcon(PictureIcon(picture));
    button->setGeometry(x, stepTop, kStepSide, kStepSide);
    resizer_.Add(button, A::MoveRight);
    return button;
  };
  // Up is at 560 - 8 - 56 - 4 = 492 and Down at 560 - 8 - 28 = 524, leaving a 4 px gap between
  // them.
  QToolButton* up = step(1024, Picture::Up, kWidth - kMargin - 2 * kStepSide - 4);
  QToolButton* down = step(1025, Picture::Down, kWidth - kMargin - kStepSide);

  // The text starts at 8 + 60 + 8 = 76. The buttons start at 380 - 8 - 24 = 348, so the text box
  // is 348 - 8 - 76 = 264 high.
  const int textTop = kMargin + 3 * kLabelHeight + 8;
  const int buttonsTop = kHeight - kMargin - kButtonHeight;
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(ControlName(1019));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setGeometry(kMargin, textTop, kWidth - 2 * kMargin, buttonsTop - kMargin - textTop);
  resizer_.Add(text_, A::GrowWidth | A::GrowHeight);

  auto* ok = new QPushButton(Q(quessel::kOk), this);
  ok->setObjectName(ControlName(1));
  ok->setGeometry(kWidth - 2 * (kMargin + kButtonWidth), buttonsTop, kButtonWidth, kButtonHeight);
  // OK is placed and anchored but kept hidden.
  ok->hide();
  resizer_.Add(ok, A::MoveRight | A::MoveDown);
  auto* exit = new QPushButton(Q(quessel::kExit), this);
  exit->setObjectName(ControlName(2));
  exit->setGeometry(kWidth - kMargin - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight);
  exit->setDefault(true);
  resizer_.Add(exit, A::MoveRight | A::MoveDown);
  resizer_.Resize(size(), true);

  connect(up, &QToolButton::clicked, this, &ReadOperation::OnBnClickedUp);
  connect(down, &QToolButton::clicked, this, &ReadOperation::OnBnClickedDown);
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
  // This runs last, once time_ and text_ exist for it to fill.
  LoadRow();
}

QTableView* ReadOperation::Page() const { return kind_ == 0 ? operations_->List() : errors_->List(); }

void ReadOperation::LoadRow() {
  QTableView* page = Page();
  const QModelIndexList selected = page->selectionModel()->selectedRows();
  // With no selection, position_ stays 0 and the fields stay empty.
  if (selected.isEmpty()) return;
  const int row = selected.first().row();
  position_ = row + 1;
  const QAbstractItemModel* rows = page->model();
  time_->setText(rows->index(row, 1).data().toString());
  // The operations text is in column 3, after the profile. The errors text is in column 2.
  const int textColumn = kind_ == 0 ? 3 : 2;
  // kRecordTextRole gives the record with its line breaks. The second argument is true only for
  // the errors page.
  const std::wstring text = uikit::FromQString(rows->index(row, textColumn).data(kRecordTextRole).toString());
  text_->setPlainText(uikit::DisplayText(quessel::RecordViewText(text, kind_ != 0)));
}

void ReadOperation::Step(int index) {
  QTableView* page = Page();
  const QModelIndex row = page->model()->index(index, 0);
  if (!row.isValid()) return;
  // Making the row current selects it, so the LoadRow that follows reads it from selectedRows.
  page->setCurrentIndex(row);
  LoadRow();
  page->scrollTo(row);
}

void ReadOperation::OnBnClickedUp() {
  // position_ is one-based. For example, position 5 (row 4) steps to row 3, and position 1, the
  // top row, does not step.
  if (position_ >= 2) Step(position_ - 2);
}

void ReadOperation::OnBnClickedDown() {
  // position_ is already the index of the row below. Stepping stops at the last row, and a
  // position of 0 means nothing was loaded.
  if (position_ != 0 && position_ != Page()->model()->rowCount()) Step(position_);
}

QString ReadOperation::TimeText() const { return time_->text(); }
QString ReadOperation::RecordText() const { return text_->toPlainText(); }

void ReadOperation::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  resizer_.Resize(event->size(), uikit::AnchorResizer::IsRestored(this));
}

}  // namespace quessel
