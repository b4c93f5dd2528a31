#pragma once

#include <QString>

namespace wyvra::platform {

// Where a file dialog opens: the folder a dialog of the same kind was last used in, else the
// desktop's own folder for the kind (the XDG user folders: Pictures, Documents), else the home
// folder; never the folder the program happened to be started in.
namespace DialogFolders {

enum class Kind { pictures, documents };

QString start(Kind kind);
// `start(kind)` with the file name appended, for a save dialog.
QString startFor(Kind kind, const QString& fileName);
// Remembers the folder of a chosen file (or the chosen folder itself) for the next dialog.
void remember(Kind kind, const QString& chosen);

} // namespace DialogFolders
} // namespace wyvra::platform
