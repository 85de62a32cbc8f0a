// What the dialog programs' windows share to name things: a text of a
// program's table as Qt shows it, and the object names tests find the real
// widgets by (a control's is its id, "1011"; a menu action's is "command"
// and its id, "command32771").
#pragma once

#include <string>

#include <QString>

namespace uikit {

// A text of the table.
QString Q(const std::wstring& text);
// The object name of control `id`.
QString ControlName(int id);
// The object name of the menu action of `command`.
QString CommandName(int command);

}  // namespace uikit
