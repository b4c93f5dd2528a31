/*
 * Keeps a list of document ids per scope in the platform defaults, read afresh on each call and
 * written back whole when it changes. Marking works on the scope that scopedKey picks by itself,
 * while clearing names its own.
 */
#include "Wyvra/sync/UnsentDocuments.h"

#include "Wyvra/sync/SyncRequests.h"

#include "platform/defaults/Defaults.h"

namespace wyvra::LibrarySync {

namespace {

void store(const QString& key, const QStringList& ids)
{
    // An empty list removes the key; a missing key reads back as an empty list.
    if (ids.isEmpty())
        platform::Defaults::standard()->remove(key);
    else
        platform::Defaults::standard()->setStringArray(key, ids);
}

} // namespace

QStringList unsentDocuments()
{
    return platform::Defaults::standard()->stringArray(scopedKey(unsentKeyPrefix)).value_or(QStringList());
}

QStringList unsentDocuments(const QString& scope)
{
    return platform::Defaults::standard()->stringArray(scopedKey(unsentKeyPrefix, scope)).value_or(QStringList());
}

bool isUnsent(const QUuid& id)
{
    return unsentDocuments().contains(uuidText(id));
}

void markUnsent(const QUuid& id, bool saved)
{
    const QString key = scopedKey(unsentKeyPrefix);
    QStringList ids = unsentDocuments();
    const QString text = uuidText(id);
    // With A, B stored, a save of A gives B, A; marking A without a save leaves A, B.
    if (ids.contains(text)) {
        if (!saved || ids.constLast() == text)
            return;
        ids.removeAll(text);
    }
    ids.append(text);
    store(key, ids);
}

void clearUnsent(const QUuid& id, const QString& scope)
{
    QStringList ids = unsentDocuments(scope);
    if (ids.removeAll(uuidText(id)) > 0)
        store(scopedKey(unsentKeyPrefix, scope), ids);
}

} // namespace wyvra::LibrarySync
