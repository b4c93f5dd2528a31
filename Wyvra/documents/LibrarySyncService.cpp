#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/documents/DocumentDatabase.h"

#include <QCoreApplication>

#include <sodium.h>

namespace wyvra {

std::optional<DocumentEntry> LibrarySyncService::applyDeferredText(const DocumentEntry& entry,
                                                                   std::optional<TextBaseline>& baseline, bool)
{
    if (!DocumentDatabase::shared().save(entry))
        return std::nullopt;
    baseline = TextBaseline::of(entry);
    return entry;
}

namespace {

// The fingerprint of a drawing's stored ink (BLAKE2b: a notebook's ink runs to megabytes, and the
// editor waits for it).
QString editorInkHash(const std::optional<QString>& ink)
{
    static const int ready = sodium_init(); // picks the fastest implementation; idempotent
    (void)ready;
    const QByteArray bytes = ink.value_or(QString()).toUtf8();
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
                       nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

} // namespace

std::optional<LibrarySyncService::EditorBaseline> LibrarySyncService::editorBaseline(const DocumentEntry& entry)
{
    if (entry.type != QStringLiteral("sketch") && entry.type != QStringLiteral("notebook"))
        return std::nullopt;
    const DocumentEntry stored = DocumentDatabase::shared().document(entry.id).value_or(entry);
    const InkSyncState state = DocumentDatabase::shared().inkSyncState(entry.id);
    const std::optional<QString>& ink = stored.type == QStringLiteral("sketch") ? stored.sketchInk : stored.pages;
    return EditorBaseline{editorInkHash(ink), state.refWidth, state.localScale, stored.sketchInk, stored.pages};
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
    baseline = EditorBaseline{editorInkHash(ink), state.refWidth, state.localScale, entry.sketchInk, entry.pages};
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
