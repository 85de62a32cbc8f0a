/*
 * Converts table texts for Qt and builds object names from control ids and menu commands.
 */
#include "uikit/widget_names.h"

#include "uikit/qt_seams.h"

namespace uikit {

QString Q(const std::wstring& text) { return ToQString(text); }
QString ControlName(int id) { return QString::number(id); }
QString CommandName(int command) { return QStringLiteral("command%1").arg(command); }

}  // namespace uikit
