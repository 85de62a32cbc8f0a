// What the monitor's windows share: control names, the icons, the column
// widths of the lists and the window that shows the model's boxes.
//
// Every control's object name is its control id ("1011"), every menu
// action's "command" and its id, so that tests find the real widgets.
#pragma once

#include <array>
#include <string>

#include <QIcon>
#include <QString>

#include "monitor/model/report.h"
#include "uikit/seams/seams.h"
#include "uikit/widget_names.h"

class QAbstractItemView;
class QWidget;

namespace quessel {

using uikit::CommandName;
using uikit::ControlName;
using uikit::Q;

// The pictures of the monitor, drawn at 16 x 16.
enum class Picture {
  GreenLampLit,
  RedLampLit,
  LampOff,
  NewSucceeded,  // green mark
  NewFailed,     // red mark
  OldSucceeded,  // green mark on a coloured ground
  OldFailed,     // red mark on a coloured ground
  NewError,      // empty
  OldError,      // grey square
  Up,
  Down,
  Program,
};
QIcon PictureIcon(Picture picture);

// Column widths for the client width of a list, divisions toward zero.
std::array<int, 4> OperationsColumnWidths(int width);
std::array<int, 3> ErrorsColumnWidths(int width);
std::array<int, 3> LampsColumnWidths(int width);
// The width a list's columns are laid out for: the viewport's, less a
// vertical scroll bar on the first layout.
int LayoutWidth(const QAbstractItemView& list, bool first);

// Shows the model's boxes through the message-box seam: caption the title,
// the error or exclamation icon, owned by `owner` unless the box has none.
class WindowBoxes : public quessel::BoxSink {
 public:
  WindowBoxes(uikit::MessageBoxes& boxes, const QWidget* owner) : boxes_(boxes), owner_(owner) {}
  void Show(const quessel::MonitorBox& box) override;
  quessel::ReportTarget Target() { return quessel::ReportTarget{this, true}; }

 private:
  uikit::MessageBoxes& boxes_;
  const QWidget* owner_;
};

}  // namespace quessel
