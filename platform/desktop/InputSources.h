#pragma once

#include <QList>
#include <QString>

namespace wyvra::platform {

// The keyboard input sources the desktop has enabled, in its order: GNOME's
// org.gnome.desktop.input-sources where that schema is installed and lists any, else IBus's
// preloaded engines, else the XKB layouts of the system's keyboard configuration.
struct InputSource {
    QString type; // "xkb" or "ibus"
    QString id;   // "us", "in+tam", "m17n:hi:inscript2", "xkb:de::ger"

    friend bool operator==(const InputSource&, const InputSource&) = default;
};

class InputSources {
public:
    virtual ~InputSources() = default;
    virtual QList<InputSource> enabled() const;

    // The desktop's, or the one a test installed.
    static InputSources& shared();
    // Puts `sources` in place (nothing: the desktop's) and gives the one it replaced, nothing
    // when that was the desktop's.
    static InputSources* install(InputSources* sources);

    // The layouts of an XKB keyboard configuration file (XKBLAYOUT and XKBVARIANT, comma lists).
    static QList<InputSource> xkbLayouts(const QString& keyboardFile);
};

} // namespace wyvra::platform
