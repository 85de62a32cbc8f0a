/*
 * Draws each command icon with QPainter in the units of a 16 by 16 grid. Small helpers each paint
 * one motif: a sheet, a badge, a pencil, a floppy, a folder, a person, an arrow, a bar or a tray.
 * Paint combines one or more of them for each CommandPicture, and later motifs are painted over
 * earlier ones. CommandIcon passes Paint, with the grid side, to DrawnIcon.
 */
#include "config/ui/command_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "uikit/drawn_icon.h"

namespace tallowen {

namespace {

constexpr int kSide = 16;
const QColor kInk(0x2b, 0x3f, 0x5c);
const QColor kBlue(0x2b, 0x6c, 0xc4);
const QColor kGreen(0x1f, 0x9d, 0x2f);
const QColor kRed(0xd0, 0x21, 0x21);
const QColor kAmber(0xe8, 0xb0, 0x30);
const QColor kPaper(0xfc, 0xfc, 0xf4);

// Round caps and joins keep the short strokes of so small a drawing from ending in square corners.
QPen Outline(const QColor& colour, qreal width = 1) { return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// A sheet with a folded corner and three lines of text, its left top at (x, y).
void Page(QPainter& p, qreal x, qreal y, qreal w = 10, qreal h = 13) {
  QPainterPath sheet;
  sheet.moveTo(x, y);
  sheet.lineTo(x + w - 3, y);
  sheet.lineTo(x + w, y + 3);
  sheet.lineTo(x + w, y + h);
  sheet.lineTo(x, y + h);
  sheet.closeSubpath();
  p.setPen(Outline(kInk));
  p.setBrush(kPaper);
  p.drawPath(sheet);
  p.drawLine(QPointF(x + w - 3, y), QPointF(x + w - 3, y + 3));
  p.drawLine(QPointF(x + w - 3, y + 3), QPointF(x + w, y + 3));
  p.setPen(Outline(kBlue));
  // Lines start 5 units below the top and step by 2.5 while they stay above the bottom less one.
  // With the defaults at y 1.5 they fall at 6.5, 9 and 11.5; the next, 14, is past 13.5.
  for (qreal line = y + 5; line < y + h - 1; line += 2.5) p.drawLine(QPointF(x + 2, line), QPointF(x + w - 2, line));
}

// A round badge in the lower right corner: a plus, or a cross.
void Badge(QPainter& p, bool plus) {
  p.setPen(Qt::NoPen);
  p.setBrush(plus ? kGreen : kRed);
  // The circle spans 8.5 to 15.5 on both axes, so it is centred on (12, 12) with radius 3.5. The
  // white strokes run 2 units either side of that centre.
  p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
  p.setPen(Outline(Qt::white, 1.5));
  if (plus) {
    p.drawLine(QPointF(12, 10), QPointF(12, 14));
    p.drawLine(QPointF(10, 12), QPointF(14, 12));
  } else {
    p.drawLine(QPointF(10.5, 10.5), QPointF(13.5, 13.5));
    p.drawLine(QPointF(13.5, 10.5), QPointF(10.5, 13.5));
  }
}

void Pencil(QPainter& p) {
  p.setPen(Outline(kInk, 0.8));
  p.setBrush(kAmber);
  p.drawPolygon(QPolygonF({QPointF(14.5, 6.5), QPointF(16, 8), QPointF(10, 14), QPointF(8, 14.5), QPointF(8.5, 12.5)}));
}

void Floppy(QPainter& p) {
  p.setPen(Outline(kInk));
  p.setBrush(kBlue);
  p.drawPolygon(QPolygonF({QPointF(1.5, 1.5), QPointF(12.5, 1.5), QPointF(14.5, 3.5), QPointF(14.5, 14.5),
                           QPointF(1.5, 14.5)}));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4, 1.5, 7, 4.5));
  p.setBrush(QColor(0xd8, 0xe4, 0xf4));
  p.drawRect(QRectF(3.5, 9, 9, 5.5));
}

void Folder(QPainter& p) {
  p.setPen(Outline(QColor(0x8a, 0x62, 0x10)));
  p.setBrush(kAmber);
  p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6, 3.5), QPointF(7.5, 5), QPointF(14.5, 5), QPointF(14.5, 13.5),
                           QPointF(1.5, 13.5)}));
  p.setBrush(kAmber.lighter(120));
  p.drawRect(QRectF(1.5, 6.5, 13, 7));
}

// A person: head and shoulders.
void Person(QPainter& p) {
  p.setPen(Outline(kInk));
  p.setBrush(QColor(0x5b, 0x8f, 0xd6));
  p.drawEllipse(QRectF(4, 1.5, 6, 6));
  QPainterPath body;
  body.moveTo(1.5, 14.5);
  body.cubicTo(1.5, 8, 12.5, 8, 12.5, 14.5);
  body.closeSubpath();
  p.drawPath(body);
}

// A filled arrow along x = 8 pointing up or down, from y `from` to y `to`.
void Arrow(QPainter& p, const QColor& colour, qreal from, qreal to) {
  // The head's base lies 4.5 units behind the tip, toward `from`. MoveUp, from 14 to 2, puts the
  // tip at (8, 2), a head 10 wide across y 6.5, and a shaft 4 wide from 6.5 down to 14.
  const qreal head = to < from ? 4.5 : -4.5;
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPolygon(QPolygonF({QPointF(8, to), QPointF(13, to + head), QPointF(10, to + head), QPointF(10, from),
                           QPointF(6, from), QPointF(6, to + head), QPointF(3, to + head)}));
}

void Bar(QPainter& p, qreal y) {
  p.setPen(Outline(kInk, 2));
  p.drawLine(QPointF(2.5, y), QPointF(13.5, y));
}

// An arrow leaving (up) or entering (down) an open tray.
void Exchange(QPainter& p, bool out) {
  p.setPen(Outline(kInk, 1.5));
  p.setBrush(Qt::NoBrush);
  // The tray is open at the top, with walls from y 10 to 14.5. The outgoing arrow is blue and
  // points up from 12 to 1; the incoming one is green and points down from 1 to 12.
  p.drawPolyline(QPolygonF({QPointF(1.5, 10), QPointF(1.5, 14.5), QPointF(14.5, 14.5), QPointF(14.5, 10)}));
  if (out)
    Arrow(p, kBlue, 12, 1);
  else
    Arrow(p, kGreen, 1, 12);
}

// Draws the corner badge on its own: centred and as large as the grid allows.
void Centred(QPainter& p) {
  // Maps a grid point (x, y) to (8 + 1.7 (x − 12), 8 + 1.7 (y − 12)). The badge's centre (12, 12)
  // lands on (8, 8), and its 8.5 to 15.5 span on about 2 to 14. Only the transform is set here;
  // the caller draws the badge afterwards.
  p.translate(8, 8);
  p.scale(1.7, 1.7);
  p.translate(-12, -12);
}

void Paint(QPainter& p, CommandPicture picture) {
  switch (picture) {
    case CommandPicture::Save: Floppy(p); break;
    case CommandPicture::LogPath: Folder(p); Page(p, 6, 1, 8, 10); break;
    case CommandPicture::AddRule: Page(p, 1.5, 1.5); Badge(p, true); break;
    case CommandPicture::CopyRule: Page(p, 1.5, 0.5, 9, 11); Page(p, 5.5, 4.5, 9, 11); break;
    case CommandPicture::EditRule: Page(p, 1.5, 1.5); Pencil(p); break;
    case CommandPicture::DeleteRule: Page(p, 1.5, 1.5); Badge(p, false); break;
    // A bar at y 2 with an up arrow whose tip stops at 4.5. MakeLast mirrors it with a bar at 14
    // and a tip at 11.5.
    case CommandPicture::MakeFirst: Bar(p, 2); Arrow(p, kBlue, 15, 4.5); break;
    case CommandPicture::MoveUp: Arrow(p, kBlue, 14, 2); break;
    case CommandPicture::MoveDown: Arrow(p, kBlue, 2, 14); break;
    case CommandPicture::MakeLast: Bar(p, 14); Arrow(p, kBlue, 1, 11.5); break;
    case CommandPicture::AddProfile: Person(p); Badge(p, true); break;
    case CommandPicture::EditProfile: Person(p); Pencil(p); break;
    case CommandPicture::DeleteProfile: Person(p); Badge(p, false); break;
    case CommandPicture::ExportRules: Exchange(p, true); break;
    case CommandPicture::ImportRules: Exchange(p, false); break;
    case CommandPicture::AddItem: Centred(p); Badge(p, true); break;
    // The shift then scale maps (x, y) to (1.4x − 8.8, 1.4y − 6.7). The pencil's corner outline,
    // about 8 to 16 by 6.5 to 14.5, then fills about 2.4 to 13.6 on both axes.
    case CommandPicture::EditItem: p.translate(-8.8, -6.7); p.scale(1.4, 1.4); Pencil(p); break;
    case CommandPicture::DeleteItem: Centred(p); Badge(p, false); break;
  }
}

}  // namespace

QIcon CommandIcon(CommandPicture picture) {
  return uikit::DrawnIcon(kSide, [picture](QPainter& painter) { Paint(painter, picture); });
}

}  // namespace tallowen
