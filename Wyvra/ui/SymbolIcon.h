#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QStringView>

class QPainter;

// Symbol names as the views know them ("sparkles", "person.badge.key.fill", "doc.on.doc", ...) and
// the one table that turns each into an icon: a symbolic icon of the desktop's icon theme (Adwaita,
// installed by the set-up), or a small drawing of ours where the theme has none that fits. Icons
// are single-coloured: painted in the colour the caller gives, at the painter's device pixel ratio.
namespace wyvra {

// The icon of a symbol for buttons and menus, drawn whenever it is shown in the application
// palette's text colour (disabled: its disabled text; selected: its highlighted text), so it
// follows the scheme. A null icon for a name the table does not hold.
QIcon symbolIcon(const QString& symbol);
// The same in one fixed colour, for a surface whose colours do not follow the scheme.
QIcon symbolIcon(const QString& symbol, const QColor& color);
// The theme icon name of a symbol; empty for a drawing of ours or an unknown name.
QString symbolIconName(const QString& symbol);

// Every symbol the table knows, in table order.
QStringList symbolNames();
bool isKnownSymbol(QStringView symbol);
// The Adwaita file of a symbol's theme icon; empty for a drawing or when the theme is missing.
QString symbolIconFile(QStringView symbol);

// Paints the symbol fitted (aspect kept) and centred in `box`. An unknown name paints a rounded
// square outline, so a missing entry shows in pictures instead of leaving a hole.
void paintSymbol(QPainter& painter, const QRectF& box, QStringView symbol, const QColor& color);

// The symbol as a square pixmap of `size` logical pixels at the device pixel ratio.
QPixmap symbolPixmap(QStringView symbol, qreal size, const QColor& color, qreal devicePixelRatio);

} // namespace wyvra
