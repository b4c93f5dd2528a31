#include "Wyvra/shell/DesktopIdentity.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <memory>

namespace wyvra::DesktopIdentity {

namespace {

// X11 sends every size to the window manager when a window is made, before its first frame:
// taskbars and switchers ask up to 128 (larger uses show the desktop entry's scalable icon).
constexpr int iconSides[] = {16, 24, 32, 48, 64, 128};

// Draws the mark at a size only when someone asks for that size, and keeps what it drew: at
// start nothing is drawn (the offscreen and Wayland windows never ask; X11 asks when the window
// is made).
class DrawnIconEngine final : public QIconEngine {
public:
    struct Drawn {
        std::unique_ptr<QSvgRenderer> svg;
        QHash<int, QPixmap> pixmaps;
    };

    explicit DrawnIconEngine(std::shared_ptr<Drawn> drawn) : m_drawn(std::move(drawn)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return {};
        if (const auto found = m_drawn->pixmaps.constFind(side); found != m_drawn->pixmaps.cend())
            return *found;
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        m_drawn->svg->render(&painter, QRectF(0, 0, side, side));
        painter.end();
        m_drawn->pixmaps.insert(side, pixmap);
        return pixmap;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size() * painter->device()->devicePixelRatio(), mode, state));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : iconSides)
            sizes.append(QSize(side, side));
        return sizes;
    }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("wyvra-drawn"); }
    QIconEngine* clone() const override { return new DrawnIconEngine(m_drawn); }

private:
    std::shared_ptr<Drawn> m_drawn;
};

} // namespace

QIcon icon()
{
    // Drawn here, so no icon-engine plugin is needed and every size is sharp.
    auto drawn = std::make_shared<DrawnIconEngine::Drawn>();
    drawn->svg = std::make_unique<QSvgRenderer>(QStringLiteral(":/wyvra/wyvra.svg"));
    if (!drawn->svg->isValid())
        return {};
    return QIcon(new DrawnIconEngine(std::move(drawn)));
}

void apply()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));
    QApplication::setWindowIcon(icon());
}

} // namespace wyvra::DesktopIdentity
