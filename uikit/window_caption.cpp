#include "uikit/window_caption.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>

namespace uikit {

namespace {

// The window icon, three buttons and the frame's edges of the usual title bars.
constexpr int kTitleBarExtras = 4 * 24 + 24;
constexpr char kCaptionSpacer[] = "halvarnCaptionWidth";

// A message box takes its width from its layout when shown: one spacer row
// as wide as the title (the one added before, when retitled).
void WidenMessageBox(QMessageBox& box, int width) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  auto* spacer = static_cast<QSpacerItem*>(box.property(kCaptionSpacer).value<void*>());
  if (spacer == nullptr) {
    spacer = new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    box.setProperty(kCaptionSpacer, QVariant::fromValue(static_cast<void*>(spacer)));
  }
  spacer->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  grid->invalidate();
}

void KeepWhole(QWidget& window) {
  const int width = CaptionWidth(window.windowTitle());
  if (auto* box = qobject_cast<QMessageBox*>(&window)) {
    WidenMessageBox(*box, width);
    return;
  }
  if (window.minimumWidth() < width) window.setMinimumWidth(width);
  if (window.width() < width) window.resize(width, window.height());
}

// A titled top-level window that the window manager frames (not a menu,
// tooltip or frameless window).
bool HasTitleBar(const QWidget& widget) {
  if (!widget.isWindow() || widget.windowTitle().isEmpty()) return false;
  if (widget.windowFlags().testFlag(Qt::FramelessWindowHint)) return false;
  const Qt::WindowType type = widget.windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

class CaptionKeeper : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool shown = event->type() == QEvent::Show;
    const bool retitled = event->type() == QEvent::WindowTitleChange;
    if (shown || retitled) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && HasTitleBar(*widget) && (shown || widget->isVisible())) KeepWhole(*widget);
    }
    return false;
  }
};

}  // namespace

int CaptionWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(title) + kTitleBarExtras;
}

void KeepCaptionsWhole() {
  static QPointer<CaptionKeeper> keeper;
  if (keeper != nullptr) return;
  keeper = new CaptionKeeper(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(keeper);
}

}  // namespace uikit
