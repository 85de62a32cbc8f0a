// The about box: the program's icon, the maker's name, the product's name
// and the version line, and OK.
#pragma once

#include <QDialog>

#include "config/model/texts.h"

namespace tallowen {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent, const ConfigTexts& texts = Texts());
};

}  // namespace tallowen
