#pragma once

#include <QString>
#include <QtGlobal>

// Parts of the program that pull in large libraries (the camera's media stack, the security keys'
// crypto) live in modules beside the program and are loaded on first use, so a start pays only
// for what its first screen needs. A module sits in the program folder, so an update carries it
// with the program it was built with; nothing is looked up on the library path.
namespace wyvra::platform::ProgramModule {

// The folder the modules are loaded from: the program's own (tests point it at the build's).
QString folder();
void setFolder(const QString& folder);

// The entry `entry` of the module `name` (the file `<name>.so`), loaded once and never unloaded;
// nullptr, logged once, when the module or the entry is missing.
QFunctionPointer resolve(const QString& name, const char* entry);

} // namespace wyvra::platform::ProgramModule
