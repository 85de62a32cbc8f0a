/*
 * Keeps a list of controls with anchor bits and, on each restored resize, shifts or stretches them
 * by the change of the client size since the previous restored size.
 */
#include "uikit/anchor_resizer.h"

#include <QWidget>

namespace uikit {

void AnchorResizer::Add(QWidget* control, unsigned anchors) { entries_.push_back({control, anchors}); }

void AnchorResizer::Resize(const QSize& clientSize, bool restored) {
  if (!restored) return;
  if (last_) {
    int dx = clientSize.width() - last_->width();
    int dy = clientSize.height() - last_->height();
    for (const Entry& entry : entries_) {
      QRect geometry = entry.control->geometry();
      if (entry.anchors & MoveRight) geometry.translate(dx, 0);
      if (entry.anchors & MoveDown) geometry.translate(0, dy);
      // Example: a width change from 400 to 460 gives dx 60 and a centred move of 30; integer
      // halving truncates, so dx -5 moves by -2.
      if (entry.anchors & MoveRightHalf) geometry.translate(dx / 2, 0);
      if (entry.anchors & GrowWidth) geometry.setWidth(geometry.width() + dx);
      if (entry.anchors & GrowHeight) geometry.setHeight(geometry.height() + dy);
      entry.control->setGeometry(geometry);
    }
  }
  last_ = clientSize;
}

bool AnchorResizer::IsRestored(const QWidget* window) {
  return !window->isMaximized() && !window->isMinimized() && !window->isFullScreen();
}

}  // namespace uikit
