// The configuration program's command icons, drawn by the program itself on
// a 16 x 16 grid (at one, two and three times that size): one picture per
// command, in colour, so that no two commands look alike and an enabled
// button never looks greyed. Qt greys them itself for a disabled button.
#pragma once

#include <QIcon>

namespace tallowen {

enum class CommandPicture {
  Save,
  LogPath,
  AddRule,
  CopyRule,
  EditRule,
  DeleteRule,
  MakeFirst,
  MoveUp,
  MoveDown,
  MakeLast,
  AddProfile,
  EditProfile,
  DeleteProfile,
  ExportRules,
  ImportRules,
  AddItem,     // a list's "add" beside it
  EditItem,    // a list's "edit" beside it
  DeleteItem,  // a list's "delete" beside it
};

QIcon CommandIcon(CommandPicture picture);

}  // namespace tallowen
