#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/documents/DocumentDatabase.h"

#include <QCoreApplication>
#include <QCryptographicHash>

namespace wyvra {

std::optional<DocumentEntry> LibrarySyncService::applyDeferredText(const DocumentEntry& entry,
                                                                   std::optional<TextBaseline>& baseline, bool)
{
    if (!DocumentDatabase::shared().save(entry))
        return std::nullopt;
    baseline = TextBaseline::of(entry);
    return entry;
}

std::optional<LibrarySyncService::EditorBaseline> LibrarySyncService::editorBaseline(const DocumentEntry& entry)
{
    if (entry.type != QStringLiteral("sketch") && entry.type != QStringLiteral("notebook"))
        return std::nullopt;
    const DocumentEntry stored = DocumentDatabase::shared().document(entry.id).value_or(entry);
    const InkSyncState state = DocumentDatabase::shared().inkSyncState(entry.id);
    const std::optional<QString>& ink = stored.type == QStringLiteral("sketch") ? stored.sketchInk : stored.pages;
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(ink.value_or(QString()).toUtf8(), QCryptographicHash::Sha256).toHex());
    return EditorBaseline{hash, state.refWidth, state.localScale, stored.sketchInk, stored.pages};
}

std::optional<LibrarySyncService::EditorSave> LibrarySyncService::editorSaved(const DocumentEntry& entry,
                                                                              std::optional<EditorBaseline>& baseline, bool)
{
    if (!DocumentDatabase::shared().update(entry))
        return std::nullopt;
    // From what was written, without reading the row back.
    if (entry.type != QStringLiteral("sketch") && entry.type != QStringLiteral("notebook")) {
        baseline.reset();
        return EditorSave{};
    }
    const InkSyncState state = DocumentDatabase::shared().inkSyncState(entry.id);
    const std::optional<QString>& ink = entry.type == QStringLiteral("sketch") ? entry.sketchInk : entry.pages;
    baseline = EditorBaseline{QString::fromLatin1(QCryptographicHash::hash(ink.value_or(QString()).toUtf8(), QCryptographicHash::Sha256).toHex()),
                              state.refWidth, state.localScale, entry.sketchInk, entry.pages};
    return EditorSave{};
}

std::optional<QString> LibrarySyncService::tooLargeNotice(const std::optional<QUuid>& id)
{
    if (!id)
        return std::nullopt;
    const qint64 bytes = DocumentDatabase::shared().inkSyncState(*id).tooLargeBytes;
    if (bytes <= 0)
        return std::nullopt;
    return QCoreApplication::translate("LibrarySyncService", "This drawing is too large to sync (") + QString::asprintf("%.1f", double(bytes) / 1048576)
        + QCoreApplication::translate("LibrarySyncService", " MB of 4 MB). It is saved on this device.");
}

std::optional<QString> LibrarySyncService::newerVersionNotice(const std::optional<QUuid>& id)
{
    if (!id || DocumentDatabase::shared().inkSyncState(*id).newerVersion <= 0)
        return std::nullopt;
    return QCoreApplication::translate("LibrarySyncService",
                                       "This drawing was changed in a newer version of Wyvra. Update Wyvra to see it.");
}

void LibrarySyncService::editorClosed(const std::optional<QUuid>& id)
{
    if (id)
        openEditors.remove(*id);
}

QCoro::Task<bool> LibrarySyncService::pushInk(DocumentEntry, bool)
{
    co_return false;
}

QCoro::Task<void> LibrarySyncService::deleteDocument(QUuid)
{
    co_return;
}

} // namespace wyvra
