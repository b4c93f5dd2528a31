// What editors ask of the sync: baselines and saves of drawings, the text editor's save merge,
// conflict copies, and the server changes held back while a document is open.
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/SyncTexts.h"
#include "Wyvra/sync/UnsentDocuments.h"

#include "platform/tasks/LongWorkPool.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <sodium.h>

namespace wyvra {

namespace {

bool editedDrawingType(const QString& type)
{
    return type == QLatin1String("sketch") || type == QLatin1String("notebook");
}

const std::optional<QString>& inkOf(const DocumentEntry& entry)
{
    return entry.type == QLatin1String("sketch") ? entry.sketchInk : entry.pages;
}

// A BLAKE2b fingerprint of the bytes `feed` hands on (a notebook's ink runs to megabytes, and the
// editor waits for it: it is fed in pieces, never converted whole).
template <typename Feed>
QString editorDigest(Feed&& feed)
{
    static const int ready = sodium_init(); // picks the fastest implementation; idempotent
    (void)ready;
    crypto_generichash_state state;
    unsigned char digest[32];
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    feed([&state](QByteArrayView bytes) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), size_t(bytes.size()));
    });
    crypto_generichash_final(&state, digest, sizeof digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

// The fingerprint of a drawing's stored ink: of its UTF-8, converted a piece at a time.
// Editors' baselines only ever meet their own kind, never the sync's SHA-256 hashes.
QString editorInkHash(const std::optional<QString>& ink)
{
    return editorDigest([&ink](const auto& take) {
        if (!ink)
            return;
        constexpr qsizetype piece = 64 * 1024;
        const QStringView text(*ink);
        QByteArray utf8;
        for (qsizetype at = 0; at < text.size();) {
            qsizetype length = std::min(piece, text.size() - at);
            // A surrogate pair stays in one piece, so each converts as it would in the whole.
            if (at + length < text.size() && text[at + length - 1].isHighSurrogate())
                --length;
            utf8 = text.mid(at, length).toUtf8();
            take(utf8);
            at += length;
        }
    });
}

// The same of pages handed as each page's UTF-8: the digest of their whole text, which is not made.
QString editorInkHash(const NotePagesUtf8& pages)
{
    return editorDigest([&pages](const auto& take) { pages.forEachUtf8Piece(take); });
}

std::optional<AttributedText> attributedOf(const std::optional<QString>& base64)
{
    if (!base64)
        return std::nullopt;
    const auto rtf = QByteArray::fromBase64Encoding(base64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!rtf)
        return std::nullopt;
    return LibrarySync::rtfToText(*rtf);
}

bool sameRich(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (!a && !b)
        return true;
    if (!a || !b)
        return false;
    if (*a == *b)
        return true;
    const std::optional<AttributedText> left = attributedOf(a);
    const std::optional<AttributedText> right = attributedOf(b);
    return left && right && *left == *right;
}

Drawing drawingOf(const std::optional<QString>& base64)
{
    return Drawing::fromBase64(base64).value_or(Drawing{});
}

QList<NotePage> resolvedPages(const std::optional<QString>& pages)
{
    const NotePage::Decoded decoded = NotePage::decodePages(pages);
    QList<NotePage> out = std::holds_alternative<QList<NotePage>>(decoded) ? std::get<QList<NotePage>>(decoded) : QList<NotePage>();
    for (NotePage& page : out)
        page = NotePage::resolvedBlocks(std::move(page));
    return out;
}

} // namespace

// Drawing editors.

std::optional<LibrarySyncService::EditorBaseline> LibrarySyncService::editorBaseline(const DocumentEntry& entry)
{
    if (!editedDrawingType(entry.type))
        return std::nullopt;
    DocumentEntry stored = DocumentDatabase::shared().document(entry.id).value_or(entry);
    if (!editedDrawingType(stored.type))
        return std::nullopt;
    const std::optional<qint64> pagesStamp = DocumentDatabase::shared().pagesStamp(entry.id);
    // The entry's own texts when they are what is stored: one copy of the ink in memory, not two.
    if (stored.pages == entry.pages)
        stored.pages = entry.pages;
    if (stored.sketchInk == entry.sketchInk)
        stored.sketchInk = entry.sketchInk;
    return editorBaselineOfStored(stored, pagesStamp);
}

std::optional<LibrarySyncService::EditorBaseline> LibrarySyncService::editorBaselineOfStored(const DocumentEntry& stored,
                                                                                         std::optional<qint64> pagesStamp)
{
    if (!editedDrawingType(stored.type))
        return std::nullopt;
    const InkSyncState state = DocumentDatabase::shared().inkSyncState(stored.id);
    const std::optional<QString> ink = inkOf(stored);
    return EditorBaseline{PendingHash(QtConcurrent::run(&platform::longWorkPool(), [ink] { return editorInkHash(ink); })),
                          state.refWidth, state.localScale, stored.sketchInk, stored.pages, stored.title, pagesStamp};
}

bool LibrarySyncService::sameDrawing(const DocumentEntry& a, const DocumentEntry& b, bool notebook)
{
    if (!notebook)
        return a.sketchInk == b.sketchInk || drawingOf(a.sketchInk) == drawingOf(b.sketchInk);
    if (a.pages == b.pages)
        return true;
    const QList<NotePage> left = resolvedPages(a.pages);
    const QList<NotePage> right = resolvedPages(b.pages);
    if (left.size() != right.size())
        return false;
    for (qsizetype i = 0; i < left.size(); ++i) {
        const QList<NoteBlock> leftBlocks = left[i].blocks.value_or(QList<NoteBlock>());
        const QList<NoteBlock> rightBlocks = right[i].blocks.value_or(QList<NoteBlock>());
        if (left[i].paperStyle != right[i].paperStyle || leftBlocks.size() != rightBlocks.size())
            return false;
        for (qsizetype j = 0; j < leftBlocks.size(); ++j) {
            const NoteBlock& x = leftBlocks[j];
            const NoteBlock& y = rightBlocks[j];
            if (x.kind != y.kind)
                return false;
            if (x.kind == NoteBlockKind::text) {
                if (x.text != y.text)
                    return false;
                const std::optional<AttributedText> rx = attributedOf(x.textRTF);
                const std::optional<AttributedText> ry = attributedOf(y.textRTF);
                if (rx.has_value() != ry.has_value() || (rx && *rx != *ry))
                    return false;
            } else if (x.inkData != y.inkData && drawingOf(x.inkData) != drawingOf(y.inkData)) {
                return false;
            }
        }
    }
    return true;
}

std::optional<LibrarySyncService::EditorSave> LibrarySyncService::editorSaved(const DocumentEntry& entry,
                                                                              std::optional<EditorBaseline>& baseline, bool changed,
                                                                              const NotePagesUtf8& pagesUtf8)
{
    DocumentDatabase& database = DocumentDatabase::shared();
    const bool drawing = editedDrawingType(entry.type);
    const bool sketch = entry.type == QLatin1String("sketch");
    const bool inParts = !pagesUtf8.isNull();
    std::optional<DocumentEntry> stored;
    // Pages whose stamp is the baseline's are the baseline's: nothing to read back.
    const bool storedAsBaseline = baseline && drawing && !sketch && baseline->pagesStamp
        && database.pagesStamp(entry.id) == baseline->pagesStamp;
    if (baseline && drawing && !storedAsBaseline)
        stored = database.document(entry.id);
    // A title left alone in the editor is the stored one: a rename made elsewhere stays.
    QString title = entry.title;
    if (baseline && baseline->title && entry.title == *baseline->title) {
        if (stored)
            title = stored->title;
        else if (storedAsBaseline)
            title = database.titleOf(entry.id).value_or(title);
    }

    // The stored drawing changed under the editor and is not the editor's: it stays. The texts of
    // pages that came in parts are made only here, where the row was read back.
    DocumentEntry mine = entry;
    const std::optional<QString> before = !stored ? std::nullopt : sketch ? baseline->sketchInk : baseline->pagesText();
    if (stored && inkOf(*stored) != before && inParts)
        mine.pages = pagesUtf8.text();
    if (stored && inkOf(*stored) != before && inkOf(*stored) != inkOf(mine)) {
        DocumentEntry kept = *stored;
        kept.title = title;
        kept.updatedAt = entry.updatedAt;
        if (!database.update(kept))
            return std::nullopt;
        DocumentEntry original = mine;
        original.sketchInk = baseline->sketchInk;
        original.pages = sketch ? baseline->pages : before;
        std::optional<DocumentEntry> copy;
        if (changed && !sameDrawing(mine, original, !sketch))
            copy = saveConflictCopy(mine, baseline->refWidth, baseline->localScale);
        if (copy) {
            baseline = EditorBaseline{editorInkHash(inkOf(*copy)), baseline->refWidth, baseline->localScale,
                                      copy->sketchInk, copy->pages, copy->title, database.pagesStamp(copy->id)};
        }
        postLibraryChanged();
        QList<DocumentEntry> uploads{kept};
        if (copy)
            uploads.append(*copy);
        startUploads(uploads);
        return EditorSave{copy, title};
    }

    DocumentEntry written = mine;
    written.title = title;
    // From what is written, without reading the row back; the fingerprint is taken on a worker
    // while the row is written.
    QFuture<QString> hash;
    if (drawing && baseline && inParts) {
        hash = QtConcurrent::run(&platform::longWorkPool(), [pagesUtf8] { return editorInkHash(pagesUtf8); });
    } else if (drawing && baseline) {
        const std::optional<QString> ink = inkOf(written);
        hash = QtConcurrent::run(&platform::longWorkPool(), [ink] { return editorInkHash(ink); });
    }
    // Rows the stamp shows as the baseline's hold its pages: a page that is still the very bytes
    // the baseline keeps alive is in its row already.
    QList<bool> asStored;
    if (storedAsBaseline && inParts) {
        const QList<QByteArrayView>& was = baseline->pagesUtf8.pages();
        const QList<QByteArrayView>& now = pagesUtf8.pages();
        for (qsizetype p = 0; p < now.size(); ++p)
            asStored.append(p < was.size() && now[p].data() == was[p].data() && now[p].size() == was[p].size());
    }
    const bool ok = database.update(written, pagesUtf8.pages(), asStored);
    if (!ok)
        return std::nullopt;
    if (drawing && baseline)
        baseline = EditorBaseline{PendingHash(hash), baseline->refWidth, baseline->localScale, written.sketchInk,
                                  inParts ? std::nullopt : written.pages, title,
                                  sketch ? std::nullopt : database.pagesStamp(entry.id), pagesUtf8};
    if (inParts && !written.pages)
        startUpload(written, pagesUtf8);
    else
        startUploads({written});
    return EditorSave{std::nullopt, title};
}

// Conflict copies.

QString LibrarySyncService::deviceName()
{
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QCoreApplication::translate("LibrarySyncService", "this computer") : host;
}

QString LibrarySyncService::conflictCopyTitle(const QString& title, const QString& deviceName)
{
    const auto build = [&deviceName](const QString& t) {
        return QCoreApplication::translate("LibrarySyncService", "%1 (copy from %2)").arg(t, deviceName);
    };
    QString kept = title;
    QString out = build(kept);
    while (out.size() >= 256 && !kept.isEmpty()) {
        // One user-perceived character at a time, from the end.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, kept);
        finder.toEnd();
        const qsizetype previous = finder.toPreviousBoundary();
        kept.truncate(previous > 0 ? previous : 0);
        out = build(kept);
    }
    return out;
}

std::optional<DocumentEntry> LibrarySyncService::saveConflictCopy(const DocumentEntry& entry, std::optional<double> refWidth,
                                                                  double localScale)
{
    const QString shown = entry.title.isEmpty() ? QCoreApplication::translate("LibrarySyncService", "Untitled") : entry.title;
    DocumentEntry copy = entry;
    copy.id = QUuid::createUuid();
    copy.title = conflictCopyTitle(shown, deviceName());
    // Later copies of one document are numbered, so that they can be told apart.
    const QStringList stored = DocumentDatabase::shared().titles();
    const QSet<QString> titles(stored.begin(), stored.end());
    for (int number = 2; titles.contains(copy.title); ++number)
        copy.title = conflictCopyTitle(shown, deviceName() + u' ' + QString::number(number));
    copy.createdAt = platform::Clock::now();
    copy.updatedAt = platform::Clock::now();
    if (entry.type == QLatin1String("notebook")) {
        const NotePage::Decoded decoded = NotePage::decodePages(entry.pages);
        if (std::holds_alternative<QList<NotePage>>(decoded)) {
            QStringList texts;
            for (const NotePage& page : std::get<QList<NotePage>>(decoded))
                texts.append(page.text);
            copy.content = texts.join(QStringLiteral("\n\n"));
        }
    }
    DocumentDatabase& database = DocumentDatabase::shared();
    if (!database.save(copy))
        return std::nullopt;
    if (editedDrawingType(copy.type)) {
        InkSyncState fresh;
        fresh.refWidth = refWidth;
        fresh.localScale = localScale;
        database.setInkSyncState(fresh, copy.id);
    }
    const QString message = QCoreApplication::translate("LibrarySyncService",
                                                        "\u201C%1\u201D was changed on another device too. This device's version was "
                                                        "saved as \u201C%2\u201D.")
                                .arg(shown, copy.title);
    InkSyncNotices::shared().show(message, QStringLiteral("conflict|") + LibrarySync::uuidText(copy.id));
    postLibraryChanged();
    return copy;
}

// The document editor's save.

bool LibrarySyncService::textDiffers(const DocumentEntry& entry, const TextBaseline& baseline)
{
    return entry.content != baseline.content || !sameRich(entry.contentRTF, baseline.contentRTF);
}

std::optional<DocumentEntry> LibrarySyncService::applyDeferredText(const DocumentEntry& entry,
                                                                   std::optional<TextBaseline>& baseline, bool edited)
{
    DocumentDatabase& database = DocumentDatabase::shared();
    std::optional<DocumentEntry> parked;
    LibrarySync::RemoteDocument parkedServer;
    if (const auto found = deferredText.constFind(entry.id);
        found != deferredText.constEnd() && found->scope == WyvraDataService::userScope()) {
        parked = found->entry;
        parkedServer = found->server;
    }

    // The row written: the baseline moves to it, it goes up, the parked change is settled.
    const auto write = [&](const DocumentEntry& row, bool announce) -> std::optional<DocumentEntry> {
        if (!database.update(row))
            return std::nullopt;
        if (announce)
            postLibraryChanged();
        baseline = TextBaseline::of(row);
        startUploads({row});
        deferredText.remove(entry.id);
        return row;
    };
    if (!baseline)
        return write(entry, false);

    // The newest other version: the stored row, or the parked server text when strictly later.
    std::optional<DocumentEntry> other;
    bool fromServer = false;
    // Mostly the row is still as the baseline has it: that is asked without reading it out (the
    // comparison below tells an empty RTF from none).
    if (baseline->storedAsNoRtf() || !database.storesText(entry.id, baseline->content, baseline->contentRTF)) {
        if (std::optional<DocumentEntry> stored = database.document(entry.id); stored && textDiffers(*stored, *baseline))
            other = std::move(stored);
    }
    if (parked && textDiffers(*parked, *baseline) && (!other || parked->updatedAt > other->updatedAt)) {
        other = parked;
        fromServer = true;
    }
    const bool userChangedText = edited || entry.content != baseline->content;
    DocumentEntry mine = entry;
    if (other && entry.title == baseline->title)
        mine.title = other->title;

    if (!other || !textDiffers(entry, TextBaseline{other->title, other->content, other->contentRTF, other->updatedAt}))
        return write(mine, false);
    if (!userChangedText) {
        DocumentEntry adopted = *other;
        adopted.title = mine.title;
        adopted.type = entry.type;
        adopted.updatedAt = entry.updatedAt;
        return write(adopted, true);
    }

    // Both changed the text: the other version stays in the document, the user's becomes a copy.
    if (fromServer) {
        if (!database.update(*other))
            return std::nullopt;
        recordServerBase(other->id, parkedServer, *other);
        postLibraryChanged();
    }
    const std::optional<DocumentEntry> copy = saveConflictCopy(entry, std::nullopt, 1);
    if (!copy) {
        if (fromServer)
            deferredText.remove(entry.id);
        return std::nullopt;
    }
    baseline = TextBaseline::of(*copy);
    startUploads({*copy});
    deferredText.remove(entry.id);
    return copy;
}

std::optional<DocumentEntry> LibrarySyncService::applyWrittenText(const DocumentEntry& row,
                                                                  std::optional<TextBaseline>& baseline, bool bodyChanged)
{
    DocumentDatabase::shared().wroteElsewhere(row);
    baseline = TextBaseline::of(row);
    if (const auto found = deferredText.constFind(row.id);
        found != deferredText.constEnd() && found->scope == WyvraDataService::userScope())
        return applyDeferredText(row, baseline, bodyChanged);
    startUploads({row});
    deferredText.remove(row.id);
    return row;
}

QCoro::Task<void> LibrarySyncService::uploadInOrder(QList<DocumentEntry> entries)
{
    for (DocumentEntry& entry : entries)
        co_await pushInk(std::move(entry), true);
}

void LibrarySyncService::startUpload(DocumentEntry entry, NotePagesUtf8 pagesUtf8)
{
    ++backgroundTasks;
    QTimer::singleShot(0, &m_changePostTimers, [this, entry = std::move(entry), pagesUtf8 = std::move(pagesUtf8)] {
        QCoro::connect(uploadJoined(entry, pagesUtf8), &m_changePostTimers, [this] { --backgroundTasks; });
    });
}

QCoro::Task<void> LibrarySyncService::uploadJoined(DocumentEntry entry, NotePagesUtf8 pagesUtf8)
{
    // The service may be gone by the time the text is made.
    const QPointer<QObject> alive(&m_changePostTimers);
    QFuture<std::optional<QString>> joining =
        QtConcurrent::run(&platform::longWorkPool(), [pagesUtf8] { return pagesUtf8.text(); });
    entry.pages = co_await joining;
    if (!alive)
        co_return;
    co_await pushInk(std::move(entry), true);
}

// Editors closing.

void LibrarySyncService::editorClosed(const std::optional<QUuid>& id)
{
    if (!id)
        return;
    openEditors.remove(*id);
    flushDeferredText(*id);
    if (deferredDrawings.remove(*id)) {
        const QUuid parked = *id;
        ++backgroundTasks;
        QTimer::singleShot(0, &m_changePostTimers, [this, parked] {
            QCoro::connect(refreshDeferredDrawing(parked), &m_changePostTimers, [this] { --backgroundTasks; });
        });
    }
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
    if (!stored)
        return;
    // The editor's own save wins: one not up yet meets the server's text when it goes, one taken
    // there moved the base past it. Server dates are compared with server dates; only without a
    // base does the local date decide.
    const std::optional<DocumentDatabase::ServerBase> base = database.serverBase(id);
    const std::optional<qint64> serverMs = LibrarySync::syncMilliseconds(change.server.updatedAt);
    if (base && serverMs) {
        if (LibrarySync::isUnsent(id) || *serverMs <= base->updatedMs)
            return;
    } else if (change.entry.updatedAt <= stored->updatedAt) {
        return;
    }
    if (database.update(change.entry)) {
        recordServerBase(id, change.server, change.entry);
        postLibraryChanged();
    }
}

} // namespace wyvra
