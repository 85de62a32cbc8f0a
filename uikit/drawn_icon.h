// Icons the programs draw themselves: one picture painted into square
// pixmaps at one, two and three times its size, so that it stays sharp on
// screens of any scale.
#pragma once

#include <functional>

#include <QIcon>
#include <QPainter>

namespace uikit {

// `paint` draws the picture on a `side` x `side` square (transparent ground,
// antialiased); it is called once per scale.
QIcon DrawnIcon(int side, const std::function<void(QPainter&)>& paint);

}  // namespace uikit
