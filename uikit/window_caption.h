// Whole window captions: no window of the programs is narrower than its
// title, so that the window manager never has to cut the title short.
//
// CaptionWidth: the width a title needs in a title bar: the text in the
// bold application font, and room for the window's icon, its three title-bar
// buttons and the frame.
// KeepCaptionsWhole: from then on, every top-level window of the
// application, as it is shown or retitled while shown, gets at least that
// width as its minimum and, when narrower, as its width; a message box
// (which sizes itself as it is shown) gets it through its layout. Called
// once, after the QApplication exists.
#pragma once

#include <QString>

namespace uikit {

int CaptionWidth(const QString& title);
void KeepCaptionsWhole();

}  // namespace uikit
