#pragma once

#include <QIcon>
#include <QString>

namespace wyvra {

// The icon of a system symbol name ("doc.on.doc"), from the one table that maps symbol names to
// the desktop's icon theme; a null icon for a name the table does not hold.
QIcon symbolIcon(const QString& symbol);
// The theme icon name of a symbol, empty when none.
QString symbolIconName(const QString& symbol);

} // namespace wyvra
