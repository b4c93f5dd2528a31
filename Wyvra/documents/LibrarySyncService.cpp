#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"

#include <QCoreApplication>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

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

// The fingerprint of a drawing's stored ink, its UTF-8 fed in pieces (BLAKE2b: a notebook's ink
// runs to megabytes, and the editor waits for it; a piece at a time spares converting it whole).
QString editorInkHash(const std::optional<QString>& ink)
{
    static const int ready = sodium_init(); // picks the fastest implementation; idempotent
    (void)ready;
    crypto_generichash_state state;
    unsigned char digest[32];
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    if (ink) {
        constexpr qsizetype piece = 64 * 1024;
        const QStringView text(*ink);
        QByteArray utf8;
        for (qsizetype at = 0; at < text.size();) {
            qsizetype length = std::min(piece, text.size() - at);
            // A surrogate pair stays in one piece, so each converts as it would in the whole.
            if (at + length < text.size() && text[at + length - 1].isHighSurrogate())
                --length;
            utf8 = text.mid(at, length).toUtf8();
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(utf8.constData()), size_t(utf8.size()));
            at += length;
        }
    }
    crypto_generichash_final(&state, digest, sizeof digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

} // namespace

std::optional<LibrarySyncService::EditorBaseline> LibrarySyncService::editorBaseline(const DocumentEntry& entry)
{
    if (entry.type != QStringLiteral("sketch") && entry.type != QStringLiteral("notebook"))
        return std::nullopt;
    DocumentEntry stored = DocumentDatabase::shared().document(entry.id).value_or(entry);
    // The entry's own texts when they are what is stored: one copy of the ink in memory, not two.
    if (stored.pages == entry.pages)
        stored.pages = entry.pages;
    if (stored.sketchInk == entry.sketchInk)
        stored.sketchInk = entry.sketchInk;
    return editorBaselineOfStored(stored);
}

std::optional<LibrarySyncService::EditorBaseline> LibrarySyncService::editorBaselineOfStored(const DocumentEntry& stored)
{
    if (stored.type != QStringLiteral("sketch") && stored.type != QStringLiteral("notebook"))
        return std::nullopt;
    const InkSyncState state = DocumentDatabase::shared().inkSyncState(stored.id);
    const std::optional<QString>& ink = stored.type == QStringLiteral("sketch") ? stored.sketchInk : stored.pages;
    return EditorBaseline{editorInkHash(ink), state.refWidth, state.localScale, stored.sketchInk, stored.pages};
}

std::optional<LibrarySyncService::EditorSave> LibrarySyncService::editorSaved(const DocumentEntry& entry,
                                                                              std::optional<EditorBaseline>& baseline, bool)
{
    const bool drawing = entry.type == QStringLiteral("sketch") || entry.type == QStringLiteral("notebook");
    // From what is written, without reading the row back; the fingerprint is taken while the row
    // is written.
    const std::optional<QString> ink = entry.type == QStringLiteral("sketch") ? entry.sketchInk : entry.pages;
    QFuture<QString> hash = drawing ? QtConcurrent::run([ink] { return editorInkHash(ink); }) : QFuture<QString>();
    const bool written = DocumentDatabase::shared().update(entry);
    if (drawing)
        hash.waitForFinished();
    if (!written)
        return std::nullopt;
    if (!drawing) {
        baseline.reset();
        return EditorSave{};
    }
    const InkSyncState state = DocumentDatabase::shared().inkSyncState(entry.id);
    baseline = EditorBaseline{hash.result(), state.refWidth, state.localScale, entry.sketchInk, entry.pages};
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
    if (!id)
        return;
    openEditors.remove(*id);
    flushDeferredText(*id);
}

void LibrarySyncService::flushDeferredText(const QUuid& id)
{
    const auto parked = deferredText.constFind(id);
    if (parked == deferredText.constEnd())
        return;
    const DeferredText change = *parked;
    deferredText.erase(parked);
    if (change.scope != WyvraDataService::userScope() || isQueuedForDelete(id))
        return;
    DocumentDatabase& database = DocumentDatabase::shared();
    const std::optional<DocumentEntry> stored = database.document(id);
    // The editor's own save, when later, wins.
    if (!stored || change.entry.updatedAt <= stored->updatedAt)
        return;
    if (database.update(change.entry))
        postLibraryChanged();
}

} // namespace wyvra
