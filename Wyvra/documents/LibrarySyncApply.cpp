// The server's documents written into the local library.
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RichHTMLWriter.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/SyncTexts.h"
#include "Wyvra/sync/UnsentDocuments.h"

#include "platform/time/Clock.h"

namespace wyvra {

namespace {

bool isDrawingType(const QString& type)
{
    return type == QLatin1String("sketch") || type == QLatin1String("notebook");
}

// The local formatting when it writes exactly the HTML the server holds: the server then has
// what this device would send, and formatting the HTML cannot carry stays.
bool localRtfWritesBody(const DocumentEntry& local, const QString& html)
{
    if (!local.contentRTF)
        return false;
    const auto rtf = QByteArray::fromBase64Encoding(local.contentRTF->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!rtf)
        return false;
    const std::optional<AttributedText> text = LibrarySync::rtfToText(*rtf);
    if (!text || text->text() != local.content)
        return false;
    return RichHTML::Writer(*text).write() == html;
}

// A record's text without making its formatting.
QString serverText(const LibrarySync::RemoteDocument& record)
{
    if (record.format != QLatin1String("rich"))
        return record.body;
    return RichHTML::Builder(record.body.toUtf8(), false).build().text;
}

} // namespace

bool LibrarySyncService::applyServerDocuments(const QList<LibrarySync::RemoteDocument>& records,
                                              const QSet<QString>& queuedDeletes,
                                              const QHash<QUuid, DocumentEntry>& local, const QString& scope)
{
    DocumentDatabase& database = DocumentDatabase::shared();
    bool changed = false;
    const QStringList unsentList = LibrarySync::unsentDocuments(scope);
    const QSet<QString> unsent(unsentList.begin(), unsentList.end());
    // Their dates alone: most of a list is compared by them and nothing else. The pull's reader
    // has them when nothing was written since it read.
    const QHash<QUuid, qint64> bases = m_passBaseDates ? *m_passBaseDates : database.serverBaseDates();
    for (const LibrarySync::RemoteDocument& record : records) {
        const std::optional<QUuid> id = record.clientUuid ? LibrarySync::uuidFromText(*record.clientUuid) : std::nullopt;
        if (!id || (!queuedDeletes.isEmpty() && queuedDeletes.contains(LibrarySync::uuidText(*id))))
            continue; // deleted here: an older list does not bring it back
        const auto found = local.constFind(*id);
        // Server dates are compared with server dates: a text's base holds the server's date of
        // the version it is in step with, whatever this computer's clock says. Without one (a
        // drawing, a row from before bases were kept) the local date stands in.
        const auto base = found != local.constEnd() && !isDrawingType(found->type) ? bases.constFind(*id) : bases.constEnd();
        const bool byBase = base != bases.constEnd();
        // Not newer: nothing of it is read further (most of a list, every pass), and no date is
        // made for it.
        if (found != local.constEnd() && (byBase || found->updatedAt.isValid())) {
            const std::optional<qint64> milliseconds = LibrarySync::syncMilliseconds(record.updatedAt);
            if (!milliseconds || *milliseconds <= (byBase ? *base : found->updatedAt.toMSecsSinceEpoch())) {
                // A row from before bases were kept: the server's version is what it meets.
                if (milliseconds && !byBase && !isDrawingType(found->type) && !unsent.contains(LibrarySync::uuidText(*id)))
                    recordListedBase(*id, record, wordsHash(serverText(record)));
                continue;
            }
        }
        const std::optional<QDateTime> updated = LibrarySync::syncDate(record.updatedAt);
        if (found != local.constEnd() && !byBase && (!updated || *updated <= found->updatedAt))
            continue;
        if (found == local.constEnd()) {
            const DocumentEntry entry = serverEntry(record, std::nullopt);
            database.save(entry);
            recordServerBase(entry.id, record, entry);
            changed = true;
            continue;
        }
        if (unsent.contains(LibrarySync::uuidText(*id)))
            continue; // this device's save has not gone up: it meets the server's when it does
        // The whole row: a listed one has no RTF, pages or ink.
        const DocumentEntry mine = database.wholeEntry(*found);
        const DocumentEntry entry = serverEntry(record, mine);
        if (openEditors.contains(*id) && !isDrawingType(mine.type)) {
            // The editor has the user's text: the change waits for it.
            deferredText.insert(*id, DeferredText{entry, scope, record});
            continue;
        }
        database.update(entry);
        recordServerBase(entry.id, record, entry);
        changed = true;
    }
    return changed;
}

DocumentEntry LibrarySyncService::serverEntry(const LibrarySync::RemoteDocument& record, const std::optional<DocumentEntry>& mine)
{
    const bool rich = record.format == QLatin1String("rich");
    std::optional<AttributedText> attributed;
    QString text = record.body;
    if (rich) {
        attributed = RichHTML::Builder(record.body.toUtf8(), true).build().attributed.value_or(AttributedText());
        text = attributed->text();
    }
    const QDateTime now = platform::Clock::now();

    DocumentEntry entry;
    entry.id = record.clientUuid ? LibrarySync::uuidFromText(*record.clientUuid).value_or(QUuid()) : QUuid();
    entry.title = record.title;
    entry.content = text;
    entry.type = record.type.value_or(QStringLiteral("note"));
    entry.createdAt = LibrarySync::syncDate(record.createdAt).value_or(now);
    entry.updatedAt = LibrarySync::syncDate(record.updatedAt).value_or(now);
    if (attributed && !attributed->text().isEmpty())
        entry.contentRTF = RtfCodec::toBase64(*attributed);
    if (!mine)
        return entry;

    entry.id = mine->id;
    if (!record.type)
        entry.type = mine->type;
    entry.createdAt = mine->createdAt;
    entry.paperStyle = mine->paperStyle;
    entry.pages = mine->pages;
    entry.sketchInk = mine->sketchInk;
    entry.sketchCanvasHeight = mine->sketchCanvasHeight;
    if (entry.type == QLatin1String("notebook") && mine->pages) {
        // A notebook's formatting lives in its pages; the server's is never taken.
        entry.contentRTF = mine->content == entry.content ? mine->contentRTF : std::nullopt;
    } else if (rich) {
        if (localRtfWritesBody(*mine, record.body)) {
            entry.content = mine->content;
            entry.contentRTF = mine->contentRTF;
        }
    } else if (mine->content == entry.content && mine->contentRTF) {
        entry.contentRTF = mine->contentRTF;
    }
    return entry;
}

} // namespace wyvra
