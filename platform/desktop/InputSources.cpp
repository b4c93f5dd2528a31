#include "platform/desktop/InputSources.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gio/gio.h>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

// The settings of an installed schema, or nothing (GSettings aborts on a schema it does not know).
GSettings* settingsIfInstalled(const char* schemaId)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return nullptr;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

QList<InputSource> gnomeSources()
{
    QList<InputSource> sources;
    GSettings* settings = settingsIfInstalled("org.gnome.desktop.input-sources");
    if (!settings)
        return sources;
    GVariant* value = g_settings_get_value(settings, "sources");
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        const gchar* type = nullptr;
        const gchar* id = nullptr;
        while (g_variant_iter_next(&iter, "(&s&s)", &type, &id))
            sources.append({QString::fromUtf8(type), QString::fromUtf8(id)});
    }
    if (value)
        g_variant_unref(value);
    g_object_unref(settings);
    return sources;
}

QList<InputSource> ibusEngines()
{
    QList<InputSource> sources;
    GSettings* settings = settingsIfInstalled("org.freedesktop.ibus.general");
    if (!settings)
        return sources;
    gchar** engines = g_settings_get_strv(settings, "preload-engines");
    for (gchar** engine = engines; engine && *engine; ++engine)
        sources.append({u"ibus"_s, QString::fromUtf8(*engine)});
    g_strfreev(engines);
    g_object_unref(settings);
    return sources;
}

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
    if (auto sources = gnomeSources(); !sources.isEmpty())
        return sources;
    if (auto sources = ibusEngines(); !sources.isEmpty())
        return sources;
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
    return previous == &desktop() ? nullptr : previous;
}

QList<InputSource> InputSources::xkbLayouts(const QString& keyboardFile)
{
    QFile file(keyboardFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList layouts;
    QStringList variants;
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
        const QString variant = variants.value(i).trimmed();
        sources.append({u"xkb"_s, variant.isEmpty() ? layout : layout + u'+' + variant});
    }
    return sources;
}

} // namespace wyvra::platform
