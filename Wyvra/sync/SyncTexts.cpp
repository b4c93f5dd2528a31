/*
 * Decides whether a notebook's text on the server is a newer edit than its ink, and builds a
 * notebook with that text in place of the old. Both steps leave their inputs unchanged and return
 * a new value.
 */
#include "Wyvra/sync/SyncTexts.h"

#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RtfCodec.h"

#include <QUuid>

namespace wyvra::LibrarySync {

std::optional<AttributedText> rtfToText(const QByteArray& rtf)
{
    return RtfCodec::read(rtf);
}

bool sameWords(const QString& a, const QString& b)
{
    return InkCodec::words(a) == InkCodec::words(b);
}

std::optional<QString> serverNotebookText(const RemoteDocument& document, const QString& inkText)
{
    const std::optional<QDateTime> updated = syncDate(document.updatedAt);
    const std::optional<QDateTime> inkUpdated = syncDate(document.inkUpdatedAt);
    // Both dates must be readable and the text strictly newer; equal dates yield nothing.
    if (!updated || !inkUpdated || !(*updated > *inkUpdated))
        return std::nullopt;
    // Comparing the raw body first can spare building the HTML. Rich text is compared again below
    // once its markup is gone.
    if (sameWords(document.body, inkText))
        return std::nullopt;
    if (document.format != QLatin1String("rich"))
        return document.body;
    const QString plain = RichHTML::Builder(document.body.toUtf8(), false).build().text;
    if (sameWords(plain, inkText))
        return std::nullopt;
    return plain;
}

InkDocument replacingNotebookText(const InkDocument& document, const QString& text)
{
    std::vector<InkPage> pages = document.pages.value_or(std::vector<InkPage>{});
    // Drops every block but the ink on all pages, so old text does not remain beside the new.
    for (InkPage& page : pages)
        std::erase_if(page.blocks, [](const InkBlock& block) { return block.type != QLatin1String("ink"); });
    if (pages.empty()) {
        InkPage page;
        page.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        pages.push_back(std::move(page));
    }
    InkBlock block;
    // A new page's 36-character id gives 41 characters here, well within the cap of 64.
    block.id = (pages.front().id + QStringLiteral("/text")).left(64);
    block.type = QStringLiteral("text");
    block.text = text;
    // The whole text goes ahead of the first page's ink, however many pages there are.
    pages.front().blocks.insert(pages.front().blocks.begin(), std::move(block));
    InkDocument out = document;
    out.pages = std::move(pages);
    return out;
}

} // namespace wyvra::LibrarySync
