// The program's single instance: it holds the named lock called after its
// title while its window is open.
//
// TakeSingleInstance takes the lock into `lock`. When another copy holds it,
// shows "%s allready started" with the title (exclamation icon, no owner)
// and returns false; when the lock cannot be made, reports "Create programm
// process mutex" with the system's code and returns false. The caller ends
// then without touching the registry.
#pragma once

#include "config/model/messages.h"
#include "config/model/texts.h"
#include "platform/instance_lock.h"

namespace tallowen {

bool TakeSingleInstance(Messages& messages, platform::NamedLockHandle& lock, const ConfigTexts& texts = Texts());

// The C runtime's locale of the edition, set as the main window opens. The
// Russian edition asks for the Russian conventions in every category
// (kRussianLocale); the English edition leaves the locale alone. Returns the
// locale now in force, or null when nothing was set (the English edition, or
// a machine without the Russian locale, which keeps its own).
constexpr const char* kRussianLocale = "ru_RU.UTF-8";
const char* SetEditionLocale();

}  // namespace tallowen
