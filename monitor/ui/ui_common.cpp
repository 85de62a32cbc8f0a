/*
 * Draws the program's small icons and computes the column widths for the page lists. Paint draws
 * each Picture on a 16 x 16 grid, using helpers for lamps, success or failure marks, and arrows.
 * PictureIcon wraps that painting in a drawn icon. The width functions split a list's usable width
 * into shares whose last column takes the remainder, and LayoutWidth supplies that usable width.
 * WindowBoxes turns a MonitorBox into a message box request.
 */
#include "monitor/ui/ui_common.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QAbstractItemView>

#include "monitor/model/texts.h"
#include "uikit/drawn_icon.h"
#include "uikit/qt_seams.h"

namespace quessel {

namespace {

constexpr int kSide = 16;

void Lamp(QPainter& painter, QColor colour) {
  // The gradient is centred up and to the left of the disc, so the lighter spot gives the lamp a
  // lit look.
  QRadialGradient glow(QPointF(6, 6), 8);
  glow.setColorAt(0, colour.lighter(170));
  glow.setColorAt(1, colour);
  painter.setBrush(glow);
  painter.setPen(QPen(colour.darker(160), 1));
  painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

void Mark(QPainter& painter, bool succeeded, QColor ground) {
  // An invalid colour means no background: new rows are drawn plain, and old rows on a pale
  // ground.
  if (ground.isValid()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
  }
  QPen pen(succeeded ? QColor(0x1f, 0x9d, 0x2f) : QColor(0xd0, 0x21, 0x21), 2.6, Qt::SolidLine, Qt::RoundCap,
           Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (succeeded) {
    painter.drawPolyline(QPolygonF({QPointF(3.5, 8.5), QPointF(6.5, 11.5), QPointF(12.5, 4.5)}));
  } else {
    painter.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
    painter.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
  }
}

void Arrow(QPainter& painter, bool up) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x2b, 0x57, 0x9a));
  painter.drawPolygon(up ? QPolygonF({QPointF(8, 3), QPointF(14, 11), QPointF(2, 11)})
                         : QPolygonF({QPointF(2, 5), QPointF(14, 5), QPointF(8, 13)}));
}

// The picture drawn on the 16 x 16 grid, `scale` times as large.
void Paint(QPainter& painter, Picture picture) {
  const QColor oldGround(0xf3, 0xdc, 0x8c);
  switch (picture) {
    case Picture::GreenLampLit: Lamp(painter, QColor(0x22, 0xb0, 0x2c)); break;
    case Picture::RedLampLit: Lamp(painter, QColor(0xe0, 0x1e, 0x1e)); break;
    case Picture::LampOff: Lamp(painter, QColor(0xa8, 0xa8, 0xa8)); break;
    case Picture::NewSucceeded: Mark(painter, true, QColor()); break;
    case Picture::NewFailed: Mark(painter, false, QColor()); break;
    case Picture::OldSucceeded: Mark(painter, true, oldGround); break;
    case Picture::OldFailed: Mark(painter, false, oldGround); break;
    // NewError paints nothing, leaving its icon blank.
    case Picture::NewError: break;
    case Picture::OldError:
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0x9a, 0x9a, 0x9a));
      painter.drawRect(QRectF(3, 3, 10, 10));
      break;
    case Picture::Up: Arrow(painter, true); break;
    case Picture::Down: Arrow(painter, false); break;
    case Picture::Program:
      Lamp(painter, QColor(0x22, 0xb0, 0x2c));
      painter.setPen(QPen(Qt::white, 1.8));
      painter.drawLine(QPointF(4, 8), QPointF(12, 8));
      break;
  }
}

}  // namespace

QIcon PictureIcon(Picture picture) {
  return uikit::DrawnIcon(kSide, [picture](QPainter& painter) { Paint(painter, picture); });
}

std::array<int, 4> OperationsColumnWidths(int width) {
  // For example, a width of 900 gives 30 for the icon, 870 * 2 / 13 = 133 for the time, and a rest
  // of 737. That rest is split into lround(110.55) = 111 for the profile and 626 for the text.
  const int first = width / 30;
  const int time = (width - width / 30) * 2 / 13;
  const int rest = width - first - time;
  const int profile = static_cast<int>(std::lround(rest * 0.15));
  return {first, time, profile, rest - profile};
}

std::array<int, 3> ErrorsColumnWidths(int width) {
  // The text column takes whatever is left, so the three widths always add up to width.
  const int first = width / 30;
  const int time = (width - width / 30) * 2 / 13;
  return {first, time, width - first - time};
}

std::array<int, 3> LampsColumnWidths(int width) {
  const int green = width / 30;
  // Red takes a thirtieth of what remains after green, and the name takes the rest.
  const int red = (width - width / 30) / 30;
  return {green, red, width - green - red};
}

int LayoutWidth(const QAbstractItemView& list, bool first) {
  int width = list.viewport()->width();
  // The first layout, before the viewport is settled, leaves room for a vertical scroll bar.
  if (first) width -= list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
  return width;
}

void WindowBoxes::Show(const quessel::MonitorBox& box) {
  uikit::MessageBoxRequest request;
  // Only boxes marked owned are attached to owner_; the rest have no owner.
  request.owner = box.owned ? owner_ : nullptr;
  request.text = box.text;
  request.caption = quessel::kTitle;
  // An exclamation box gets the warning icon, and any other box the error icon. MB_SYSTEMMODAL is
  // added only when the box asks for it.
  request.type = uikit::MB_OK | (box.icon == quessel::BoxIcon::Exclamation ? uikit::MB_ICONWARNING : uikit::MB_ICONERROR) |
                 (box.systemModal ? uikit::MB_SYSTEMMODAL : 0);
  boxes_.Show(request);
}

}  // namespace quessel
