// Anchoring of controls to the lower and right edges of a resizable window.
//
// The window reports every new client size; only a change of the restored
// (normal) size moves and grows the anchored controls, by the change of the
// width and height since the last restored size. Maximising or minimising
// moves nothing and is not remembered, so that restoring finds the controls
// where they were. The first size only starts the count.
#pragma once

#include <optional>
#include <vector>

#include <QSize>

class QWidget;

namespace uikit {

class AnchorResizer {
 public:
  enum Anchor : unsigned {
    MoveRight = 1,   // keeps its distance to the right edge
    MoveDown = 2,    // keeps its distance to the lower edge
    GrowWidth = 4,   // keeps its right edge's distance to the right edge
    GrowHeight = 8,  // keeps its lower edge's distance to the lower edge
    MoveRightHalf = 16,  // moves right by half the change of the width (stays centred)
  };

  void Add(QWidget* control, unsigned anchors);
  // From the window's resizeEvent: its client size and whether the window
  // is in its restored state (IsRestored).
  void Resize(const QSize& clientSize, bool restored);

  static bool IsRestored(const QWidget* window);

 private:
  struct Entry {
    QWidget* control;
    unsigned anchors;
  };
  std::vector<Entry> entries_;
  std::optional<QSize> last_;
};

}  // namespace uikit
