// The sync's view of local drawings (snapshots in ink form, the change test, one document's
// fetch) and its conversions of notebook texts.
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/documents/NotebookInk.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/SyncTexts.h"

#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/network/UrlError.h"
#include "platform/tasks/LongWorkPool.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QScreen>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace wyvra {

// Hashes the stored text itself, without decoding it, so a drawing can be compared cheaply with
// the cleanRawHash kept in its sync state. The prefix keeps a notebook and a sketch with equal
// data apart, and missing data hashes like empty data: a notebook without pages hashes just "n|".
QString LibrarySyncService::rawInkHash(const DocumentEntry& entry, bool notebook)
{
    const std::optional<QString>& data = notebook ? entry.pages : entry.sketchInk;
    return InkCodec::sha256Hex((notebook ? QStringLiteral("n|") : QStringLiteral("s|")) + data.value_or(QString()));
}

// Works on the stored bytes directly and has to agree with the text overloads, because the hashes
// are compared with each other. Invalid UTF-8 therefore goes through QString first: reading
// replaces the bad bytes, and hashing them raw would give another result.
QString LibrarySyncService::rawInkHashOfStored(const std::optional<QByteArray>& utf8, bool notebook)
{
    if (utf8 && !QByteArrayView(*utf8).isValidUtf8())
        return rawInkHash(QString::fromUtf8(*utf8), notebook); // as reading it into a text would make it
    return InkCodec::sha256Hex(QByteArrayView((notebook ? QByteArrayLiteral("n|") : QByteArrayLiteral("s|")) + utf8.value_or(QByteArray())));
}

QString LibrarySyncService::rawInkHash(const QString& data, bool notebook)
{
    return InkCodec::sha256Hex((notebook ? QStringLiteral("n|") : QStringLiteral("s|")) + data);
}

// Falls through from the stored width to the active window, then the primary screen, then a fixed
// number. It touches widgets, so it belongs on the GUI thread; localDrawing calls it before
// handing work to the pool.
double LibrarySyncService::canvasWidth(bool notebook)
{
    const double stored =
        platform::Defaults::standard()->doubleValue(QString::fromLatin1(notebook ? notebookCanvasWidthKey : sketchCanvasWidthKey));
    if (stored > 1)
        return stored;
    if (const QWidget* window = QApplication::activeWindow())
        return window->width();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->geometry().width();
    return 1024;
}

// Runs on a worker thread, so everything it needs, the canvas width included, comes in as an
// argument. Ink or pages that cannot be read give nullopt, which keeps them from passing for an
// empty drawing.
std::optional<LibrarySyncService::LocalDrawing> LibrarySyncService::makeLocalDrawing(const DocumentEntry& entry, bool notebook,
                                                                                    const InkSyncState& state,
                                                                                    double canvasWidth)
{
    // The scale is a divisor below, so zero or a negative value becomes 1.
    const double scale = state.localScale > 0 ? state.localScale : 1;
    LocalDrawing out;
    if (notebook) {
        std::optional<InkDocument> document =
            InkCodec::encodeNotebook(entry.pages, state.refWidth.value_or(0), !state.refWidth, scale, canvasWidth);
        if (!document)
            return std::nullopt;
        out.document = std::move(*document);
        out.fingerprint = InkCodec::fingerprint(out.document);
    } else {
        Drawing drawing;
        // No ink at all is a valid empty sketch; only ink that is present but unreadable fails.
        if (entry.sketchInk) {
            std::optional<Drawing> read = Drawing::fromBase64(entry.sketchInk);
            if (!read)
                return std::nullopt;
            drawing = std::move(*read);
        }
        InkDocument& document = out.document;
        document.kind = QString::fromLatin1(InkDocument::sketchKind);
        document.strokes = InkCodec::strokes(drawing, scale);
        // A reference width already in the sync state is kept. Otherwise one is fitted to the
        // strokes, with the canvas in document units: 1000 wide at scale 2 is passed as 500.
        document.w = state.refWidth ? *state.refWidth : InkCodec::fittedWidth(*document.strokes, canvasWidth / scale);
        double height = 1;
        if (!document.strokes->empty())
            height = std::max(height, drawing.bounds().bottom() + 1);
        if (entry.sketchCanvasHeight)
            height = std::max(height, *entry.sketchCanvasHeight);
        // Converts to document units with one decimal: 1000 at scale 3 becomes 333.3. The lower
        // clamp matters when rounding reaches zero, as with height 1 at scale 30, which gives 0
        // and ends as 0.1.
        document.h = std::clamp(std::round(height / scale * 10) / 10, 0.1, 1'000'000.0);
        // A sketch's height does not change what it shows.
        InkDocument withoutHeight = document;
        withoutHeight.h.reset();
        out.fingerprint = InkCodec::fingerprint(withoutHeight);
    }
    out.rawHash = rawInkHash(entry, notebook);
    out.hasStrokes = !out.document.allStrokes().empty();
    out.hasText = !out.document.notebookText().isEmpty();
    return out;
}

// The entry and state are taken by value because the coroutine outlives the caller's expression
// while the pool works.
QCoro::Task<std::optional<LibrarySyncService::LocalDrawing>> LibrarySyncService::localDrawing(DocumentEntry entry, bool notebook,
                                                                                             InkSyncState state)
{
    const double width = canvasWidth(notebook);
    // Named, not a temporary of the co_await: the compiler would destroy such a temporary twice.
    QFuture<std::optional<LocalDrawing>> made = QtConcurrent::run(&platform::longWorkPool(), &LibrarySyncService::makeLocalDrawing, entry, notebook, state, width);
    co_return co_await made;
}

// Answers true or false, or nullopt when the local drawing cannot be read. The raw hash is tried
// first because a match spares the decoding and the trip to the pool.
QCoro::Task<std::optional<bool>> LibrarySyncService::localInkChanged(DocumentEntry entry, bool notebook, InkSyncState state)
{
    if (state.cleanRawHash && *state.cleanRawHash == rawInkHash(entry, notebook))
        co_return false;
    const std::optional<LocalDrawing> drawing = co_await localDrawing(std::move(entry), notebook, state);
    if (!drawing)
        co_return std::nullopt;
    // Stored data can differ while the drawing is the same, so the fingerprint decides once the
    // raw hashes differ.
    if (state.syncedHash)
        co_return drawing->fingerprint != *state.syncedHash;
    // With no synced revision, only a drawing with something in it counts as changed.
    // settleDeletedElsewhere resets the state to this, so a drawing kept after a delete elsewhere
    // is judged by its content.
    if (state.syncedRev == 0)
        co_return drawing->hasStrokes || drawing->hasText;
    // There is a synced revision but no fingerprint to compare with, so the drawing counts as
    // changed.
    co_return true;
}

// Every handled failure gives the same nullopt, a 404 included, so a caller cannot tell a deleted
// document from a lost connection; serverCopy makes that distinction.
QCoro::Task<std::optional<LibrarySync::RemoteDocument>> LibrarySyncService::fetchDocument(QUuid id)
{
    // The path is built from the id itself, never from a text the server sent.
    std::optional<platform::UrlRequest> request = LibrarySync::makeRequest(LibrarySync::documentPath(id), "GET");
    if (!request)
        co_return std::nullopt;
    try {
        const platform::UrlDataResult reply = co_await LibrarySync::send(std::move(*request), true);
        if (!reply.response.isSuccess())
            co_return std::nullopt;
        auto envelope = json::decode<LibrarySync::DocumentEnvelope>(reply.body);
        if (!envelope)
            co_return std::nullopt;
        co_return envelope->document;
    } catch (const platform::UrlError&) {
        co_return std::nullopt;
    }
}

// Puts the given text in place of all the notebook's text blocks and keeps its ink. Pages [A, ink
// 1] and [B, ink 2] with the text C become [C, ink 1] and [ink 2].
DocumentEntry LibrarySyncService::notebookEntryWithText(const DocumentEntry& entry, const QString& text)
{
    const NotePage::Decoded decoded = NotePage::decodePages(entry.pages);
    QList<NotePage> pages = std::holds_alternative<QList<NotePage>>(decoded) ? std::get<QList<NotePage>>(decoded) : QList<NotePage>();
    for (NotePage& page : pages) {
        page = NotePage::resolvedBlocks(page);
        page.blocks->removeIf([](const NoteBlock& block) { return block.kind != NoteBlockKind::ink; });
    }
    // The code below uses the first page unconditionally, so there has to be one.
    if (pages.isEmpty()) {
        NotePage page;
        page.paperStyle = entry.paperStyle ? paperStyleFromRawValue(*entry.paperStyle).value_or(PaperStyle::clean) : PaperStyle::clean;
        page.blocks = QList<NoteBlock>();
        pages.append(page);
    }
    NoteBlock block;
    block.kind = NoteBlockKind::text;
    block.text = text;
    block.inkHeight = 140;
    if (!pages.front().blocks)
        pages.front().blocks = QList<NoteBlock>();
    pages.front().blocks->prepend(block);
    QStringList texts;
    // The blocks have changed, so what each page derives from them is rebuilt before the pages are
    // encoded.
    for (NotePage& page : pages) {
        page = refreshedPage(page);
        texts.append(page.text);
    }
    DocumentEntry out = entry;
    out.pages = NotePage::encodePages(pages);
    out.content = texts.join(QStringLiteral("\n\n"));
    // All the text now sits on the first page, so its formatting stands for the whole entry.
    out.contentRTF = pages.front().textRTF;
    out.paperStyle = rawValue(pages.front().paperStyle);
    return out;
}

// Rebuilds the page's own formatting and ink from its blocks. A page without blocks comes back
// untouched, since there is nothing to derive them from.
NotePage LibrarySyncService::refreshedPage(const NotePage& page)
{
    if (!page.blocks)
        return page;
    NotePage out = page;
    NotePage::plainText(out);

    AttributedText formatted;
    for (const NoteBlock& block : *page.blocks) {
        // Skipping empty text blocks here also avoids adding a separator for them.
        if (block.kind != NoteBlockKind::text || (block.text.isEmpty() && !block.textRTF))
            continue;
        if (!formatted.isEmpty())
            formatted.append(QStringLiteral("\n\n"));
        std::optional<AttributedText> rich;
        if (block.textRTF) {
            if (auto rtf = QByteArray::fromBase64Encoding(block.textRTF->toLatin1(), QByteArray::AbortOnBase64DecodingErrors))
                rich = LibrarySync::rtfToText(*rtf);
        }
        // Missing or unreadable formatting falls back to the block's plain text, so the words
        // stay.
        if (rich)
            formatted.append(std::move(*rich));
        else
            formatted.append(block.text);
    }
    out.textRTF = formatted.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromLatin1(RtfCodec::write(formatted).toBase64()));

    // Each drawing is placed at the summed height of the blocks above it. Text 60 high, ink 140
    // high, unmeasured text (44) and more ink put the two drawings at 60 and 244.
    QList<std::pair<QByteArray, double>> drawings;
    double y = 0;
    for (const NoteBlock& block : *page.blocks) {
        if (block.kind == NoteBlockKind::text) {
            y += block.lastTextHeight.value_or(44);
            continue;
        }
        if (block.inkData) {
            if (auto data = QByteArray::fromBase64Encoding(block.inkData->toLatin1(), QByteArray::AbortOnBase64DecodingErrors))
                drawings.append({*data, y});
        }
        // The height counts even when the block's ink is missing or unreadable, so the drawings
        // below keep their place.
        y += block.inkHeight;
    }
    const std::optional<QByteArray> stacked = Drawing::stackedData(drawings);
    out.inkData = stacked ? std::optional<QString>(QString::fromLatin1(stacked->toBase64())) : std::nullopt;
    return out;
}

} // namespace wyvra
