/*
 * Finds the enabled keyboard input sources, preferring the optional module and falling back to the
 * system's XKB file when the module is absent or lists nothing. Callers go through shared(), which
 * follows one static pointer; install() swaps that pointer and otherwise it refers to the
 * desktop() instance.
 */
#include "platform/desktop/InputSources.h"

#include "platform/modules/ProgramModule.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

InputSources& desktop()
{
    static InputSources sources;
    return sources;
}

InputSources*& slot()
{
    static InputSources* current = &desktop();
    return current;
}

} // namespace

QList<InputSource> InputSources::enabled() const
{
    // GSettings' sources come from the module wyvra-desktop-glib; without it, the XKB layouts.
    using Read = void (*)(QList<InputSource>&);
    // The symbol is looked up by name, so the compiler can't check it: the cast must match the
    // module's exported signature.
    if (const auto read = reinterpret_cast<Read>(ProgramModule::resolve(u"wyvra-desktop-glib"_s, "wyvra_desktop_glib_input_sources"))) {
        QList<InputSource> sources;
        read(sources);
        if (!sources.isEmpty())
            return sources;
    }
    return xkbLayouts(u"/etc/default/keyboard"_s);
}

InputSources& InputSources::shared()
{
    return *slot();
}

InputSources* InputSources::install(InputSources* sources)
{
    InputSources* previous = slot();
    slot() = sources ? sources : &desktop();
    // The default is reported as null, so handing the result back to install() restores whatever
    // was there before.
    return previous == &desktop() ? nullptr : previous;
}

QList<InputSource> InputSources::xkbLayouts(const QString& keyboardFile)
{
    QFile file(keyboardFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList layouts;
    QStringList variants;
    // The value ends at a closing quote or a '#'. Commented-out lines don't match, since only
    // blanks may precede the name.
    static const QRegularExpression assignment(u"^\\s*(XKBLAYOUT|XKBVARIANT)\\s*=\\s*\"?([^\"#]*)\"?"_s);
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const auto match = assignment.match(line);
        if (!match.hasMatch())
            continue;
        const QStringList values = match.captured(2).trimmed().split(u',');
        (match.captured(1) == u"XKBLAYOUT"_s ? layouts : variants) = values;
    }
    QList<InputSource> sources;
    for (qsizetype i = 0; i < layouts.size(); ++i) {
        const QString layout = layouts[i].trimmed();
        if (layout.isEmpty())
            continue;
        // Variants pair with layouts by position, and a missing one reads as empty: layouts
        // "us,in" with variants ",tam" give "us" and "in+tam".
        const QString variant = variants.value(i).trimmed();
        sources.append({u"xkb"_s, variant.isEmpty() ? layout : layout + u'+' + variant});
    }
    return sources;
}

} // namespace wyvra::platform
