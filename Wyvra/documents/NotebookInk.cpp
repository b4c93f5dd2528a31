/*
 * Turns a notebook's stored pages into an ink document and such a document back into pages.
 * Lengths in the document are canvas points divided by the scale, so encoding divides by it and
 * importing multiplies. Both directions give up as a whole when one drawing cannot be converted,
 * so a caller gets no partial notebook. Both also size ink blocks by the same rule, which keeps
 * heights in step.
 */
#include "Wyvra/documents/NotebookInk.h"

#include <QSet>

#include <cmath>

namespace wyvra::InkCodec {

namespace {

constexpr double minimumBlockHeight = 140;
constexpr double blockBottomMargin = 28;

QString upperText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The id made unique in the document: "-2", "-3", ... appended to a repeat.
QString uniqueId(const QString& id, QSet<QString>& used)
{
    QString written = id;
    // With "A" and "A-2" taken, another "A" becomes "A-3". The result is recorded too, so a later
    // id that already reads "A-2" becomes "A-2-2".
    for (int counter = 2; used.contains(written); ++counter)
        written = id + u'-' + QString::number(counter);
    used.insert(written);
    return written;
}

QString kindText(NoteBlockKind kind)
{
    return kind == NoteBlockKind::ink ? QStringLiteral("ink") : QStringLiteral("text");
}

// In canvas points: strokes ending at 300 give 328, while strokes ending at 50 give the minimum of
// 140, as an empty drawing does.
double blockHeight(const Drawing& drawing)
{
    return drawing.isEmpty() ? minimumBlockHeight : std::max(minimumBlockHeight, drawing.bounds().bottom() + blockBottomMargin);
}

} // namespace

std::optional<InkDocument> encodeNotebook(const std::optional<QString>& pagesText, double w, bool fitWidth, double scale,
                                          double viewWidth)
{
    const NotePage::Decoded decoded = NotePage::decodePages(pagesText);
    if (std::holds_alternative<NotePage::Unreadable>(decoded))
        return std::nullopt;
    // A result that is neither unreadable nor a list counts as no pages: the document is still
    // made, with an empty page list.
    const QList<NotePage> notePages = std::holds_alternative<QList<NotePage>>(decoded) ? std::get<QList<NotePage>>(decoded)
                                                                                       : QList<NotePage>();
    // Shared by pages and blocks, so a block that repeats a page's id gets a suffix as well.
    QSet<QString> used;
    std::vector<InkPage> pages;
    pages.reserve(size_t(notePages.size()));
    for (const NotePage& notePage : notePages) {
        InkPage page;
        const QString pageText = upperText(notePage.id);
        page.id = uniqueId(pageText, used);
        QList<NoteBlock> blocks;
        if (notePage.blocks && !notePage.blocks->isEmpty()) {
            blocks = *notePage.blocks;
        } else {
            // Blocks made from the older fields get fresh ids on every call: give them fixed ones.
            blocks = NotePage::resolvedBlocks(notePage).blocks.value_or(QList<NoteBlock>());
            // Two blocks of one kind on a page get the same id here; uniqueId tells them apart
            // below.
            for (NoteBlock& block : blocks)
                block.id = stableUUID(pageText + u'/' + kindText(block.kind));
        }
        for (const NoteBlock& noteBlock : blocks) {
            InkBlock block;
            block.id = uniqueId(upperText(noteBlock.id), used);
            if (noteBlock.kind == NoteBlockKind::text) {
                block.type = QStringLiteral("text");
                block.text = noteBlock.text;
            } else {
                Drawing drawing;
                if (noteBlock.inkData) {
                    std::optional<Drawing> read = Drawing::fromBase64(noteBlock.inkData);
                    // Failing here keeps unreadable ink from being written as an empty block; only
                    // a block without ink data becomes one.
                    if (!read)
                        return std::nullopt;
                    drawing = std::move(*read);
                }
                block.type = QStringLiteral("ink");
                block.strokes = strokes(drawing, scale);
                // Rounded to a tenth of a unit: 328 points at scale 3 are written as 109.3. The
                // scale must not be zero.
                block.h = std::round(blockHeight(drawing) / scale * 10) / 10;
            }
            page.blocks.push_back(std::move(block));
        }
        page.paper = rawValue(notePage.paperStyle);
        pages.push_back(std::move(page));
    }
    InkDocument document;
    document.kind = QString::fromLatin1(InkDocument::notebookKind);
    document.pages = std::move(pages);
    // Needs the pages already moved into the document, since the strokes are gathered from it.
    // When fitting, `w` is ignored.
    document.w = fitWidth ? fittedWidth(document.allStrokes(), viewWidth / scale) : w;
    return document;
}

std::optional<QList<ImportedPage>> importPages(const InkDocument& document, double scale)
{
    QList<ImportedPage> out;
    if (!document.pages)
        return out;
    for (const InkPage& page : *document.pages) {
        ImportedPage imported;
        imported.id = stableUUID(page.id);
        imported.paper = page.paper ? paperStyleFromRawValue(*page.paper).value_or(PaperStyle::clean) : PaperStyle::clean;
        for (const InkBlock& block : page.blocks) {
            ImportedBlock read;
            read.id = stableUUID(block.id);
            if (block.type == QLatin1String("text")) {
                read.kind = NoteBlockKind::text;
                read.text = block.text.value_or(QString());
            } else if (block.type == QLatin1String("ink")) {
                const std::optional<Drawing> drawn = drawing(block.strokes.value_or(std::vector<InkStroke>{}), scale);
                if (!drawn)
                    return std::nullopt;
                read.kind = NoteBlockKind::ink;
                // The stored height can enlarge a block but not cut its strokes: 109.3 at scale 3
                // gives 327.9, and a drawing needing 328 keeps 328. A missing height counts as 0.
                read.inkHeight = std::max(blockHeight(*drawn), block.h.value_or(0) * scale);
                if (!drawn->isEmpty())
                    read.inkBase64 = drawn->base64();
            } else {
                // A block of another type is dropped without failing the import; its page and the
                // other blocks stay.
                continue;
            }
            imported.blocks.append(std::move(read));
        }
        out.append(std::move(imported));
    }
    return out;
}

} // namespace wyvra::InkCodec
