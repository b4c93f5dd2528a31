#include "Wyvra/shell/DesktopIdentity.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace wyvra::DesktopIdentity {

QIcon icon()
{
    // Drawn once per size here, so no icon-engine plugin is needed and every size is sharp.
    QSvgRenderer svg(QStringLiteral(":/wyvra/wyvra.svg"));
    QIcon drawn;
    if (!svg.isValid())
        return drawn;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        drawn.addPixmap(pixmap);
    }
    return drawn;
}

void apply()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));
    QApplication::setWindowIcon(icon());
}

} // namespace wyvra::DesktopIdentity
