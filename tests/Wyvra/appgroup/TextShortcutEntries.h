#pragma once

#include "Wyvra/appgroup/TextShortcuts.h"

#include <QList>
#include <QUuid>

// Shortcut entries for the tests of the shortcut rules and of the shortcuts file.
namespace wyvra::testing {

// A new entry with a fresh id.
inline WyvraDataService::TextShortcut entry(const QString& shortcut, const QString& phrase = QStringLiteral("a phrase"))
{
    return WyvraDataService::TextShortcut{QUuid::createUuid(), shortcut, phrase};
}

// Entries s0 .. s<count-1>.
inline QList<WyvraDataService::TextShortcut> numbered(int count)
{
    QList<WyvraDataService::TextShortcut> list;
    for (int i = 0; i < count; ++i)
        list.append(entry(QStringLiteral("s") + QString::number(i)));
    return list;
}

} // namespace wyvra::testing
