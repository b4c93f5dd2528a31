#include "Wyvra/ui/BrandTheme.h"

#include "Wyvra/appgroup/Theme.h"
#include "platform/notify/NotifyCenter.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"

#include <QCoreApplication>
#include <QThread>

#include <array>

namespace wyvra {

namespace {

struct Palette {
    const char* id;
    const char16_t* accent;
    const char16_t* deepAccent;
};

constexpr std::array palettes{
    Palette{"wyvra", u"7B6BFF", u"5B4DD9"},     Palette{"midnight", u"60A5FA", u"2A66D6"},
    Palette{"aurora", u"C77DFF", u"8B3FE0"},    Palette{"coral", u"FF6B6B", u"D43838"},
    Palette{"forest", u"34D399", u"10A074"},    Palette{"ocean", u"06B6D4", u"067D94"},
    Palette{"sunset", u"FB923C", u"DA6F1A"},    Palette{"rose", u"F472B6", u"DB3D89"},
    Palette{"carbon", u"94A3B8", u"5C6B7B"},    Palette{"mocha", u"C29176", u"8A5E45"},
    Palette{"pistachio", u"A3C77D", u"557A38"}, Palette{"gold", u"EBA823", u"A87508"},
    Palette{"cherry", u"FF4D6D", u"B5163F"},
};
constexpr Palette fallback{"", u"0A84FF", u"0066D6"};

const Palette& paletteOf(const QString& themeID)
{
    for (const auto& palette : palettes) {
        if (themeID == QLatin1StringView(palette.id)) // exact: "Wyvra" is not "wyvra"
            return palette;
    }
    return fallback;
}

} // namespace

BrandTheme& BrandTheme::shared()
{
    static auto* instance = new BrandTheme; // lives until exit
    return *instance;
}

BrandTheme::BrandTheme()
    : m_themeID(WyvraDataService::keyboardTheme())
{
    if (m_darwinObserverInstalled)
        return;
    m_darwinObserverInstalled = true;
    platform::NotifyCenter::shared().observe(QString::fromLatin1(WyvraDataService::themeChangedName), this, [this] {
        QMetaObject::invokeMethod(this, &BrandTheme::reload, Qt::QueuedConnection);
    });
}

void BrandTheme::setThemeID(const QString& id)
{
    m_themeID = id;
    Q_EMIT themeIDChanged();
}

void BrandTheme::reload()
{
    // The cached id is refreshed before the views hear of the change and draw again.
    setThemeID(WyvraDataService::reloadCachedKeyboardTheme());
}

QColor BrandTheme::accentColor(const QString& themeID)
{
    return Color::fromHex(paletteOf(themeID).accent);
}

QColor BrandTheme::deepAccentColor(const QString& themeID)
{
    return Color::fromHex(paletteOf(themeID).deepAccent);
}

namespace {

// Every drawn bubble, button and symbol asks for the accent: reading the theme file each time cost
// a file open per lookup. The cached id is emptied by a change made here and read again when any
// program announces one, which the shared instance (made here if no view made it yet) listens for.
QString currentThemeID()
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        BrandTheme::shared();
    return WyvraDataService::cachedKeyboardTheme();
}

} // namespace

QColor BrandTheme::accent()
{
    return accentColor(currentThemeID());
}

QColor BrandTheme::deepAccent()
{
    return deepAccentColor(currentThemeID());
}

} // namespace wyvra
