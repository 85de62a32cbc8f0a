/*
 * Builds one icon from three transparent pixmaps of the same caller-drawn picture.
 */
#include "uikit/drawn_icon.h"

#include <QPixmap>

namespace uikit {

QIcon DrawnIcon(int side, const std::function<void(QPainter&)>& paint) {
  QIcon icon;
  for (int scale : {1, 2, 3}) {
    QPixmap pixmap(side * scale, side * scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling lets paint draw in side units; side 16 at scale 3 fills 48 pixels.
    painter.scale(scale, scale);
    paint(painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace uikit
