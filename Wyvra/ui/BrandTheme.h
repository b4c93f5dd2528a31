#pragma once

#include <QColor>
#include <QObject>
#include <QString>

namespace wyvra {

// The user's theme id and its two accents. Views draw highlights, tinted symbols, buttons and
// gradients with the accent of the theme id stored in the app group, asked for each time they are
// drawn; they watch themeIDChanged (and the desktop's colour scheme) to know when to draw again.
// The id follows changes made by any program of the app group ("com.orvane.wyvra.theme.changed").
class BrandTheme final : public QObject {
    Q_OBJECT
public:
    static BrandTheme& shared();

    const QString& themeID() const { return m_themeID; }
    // A theme card's action: the new id at once, before the cross-process notification returns.
    void setThemeID(const QString& id);
    // Reads the stored id again and publishes it, changed or not.
    void reload();

    // The light accent and the deep accent of a theme id; an id outside the palette ("classic"
    // included) gives the fallback blues. Pure; any thread.
    static QColor accentColor(const QString& themeID);
    static QColor deepAccentColor(const QString& themeID);

    // The accents of the stored theme id (WyvraDataService::cachedKeyboardTheme(): emptied by a
    // change stored here, read again before themeIDChanged when any program announces one).
    static QColor accent();
    static QColor deepAccent();

Q_SIGNALS:
    void themeIDChanged();

private:
    BrandTheme();

    QString m_themeID;
    bool m_darwinObserverInstalled = false;
};

} // namespace wyvra
