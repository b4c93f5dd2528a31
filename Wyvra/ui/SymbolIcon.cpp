#include "Wyvra/ui/SymbolIcon.h"

namespace wyvra {

namespace {

struct Mapping {
    const char* symbol;
    const char* themeName; // freedesktop icon naming
};

constexpr Mapping symbols[] = {
    {"doc.on.doc", "edit-copy-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"note.text", "text-x-generic-symbolic"},
    {"doc.text", "x-office-document-symbolic"},
    {"list.bullet.rectangle", "view-list-symbolic"},
    {"curlybraces", "text-x-script-symbolic"},
    {"square.and.pencil", "document-edit-symbolic"},
    {"book.pages", "accessories-dictionary-symbolic"},
    {"scribble.variable", "applications-graphics-symbolic"},
};

} // namespace

QString symbolIconName(const QString& symbol)
{
    for (const Mapping& mapping : symbols)
        if (symbol == QLatin1StringView(mapping.symbol))
            return QString::fromLatin1(mapping.themeName);
    return {};
}

QIcon symbolIcon(const QString& symbol)
{
    const QString name = symbolIconName(symbol);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

} // namespace wyvra
