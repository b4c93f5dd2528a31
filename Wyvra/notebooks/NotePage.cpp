#include "Wyvra/notebooks/NotePage.h"

#include "platform/json/Json.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr const char* paperStyleNames[] = {"clean", "lined", "dotted", "grid"};
constexpr const char* paperStyleTitles[] = {QT_TRANSLATE_NOOP("PaperStyle", "Clean"), QT_TRANSLATE_NOOP("PaperStyle", "Lined"),
                                            QT_TRANSLATE_NOOP("PaperStyle", "Dotted"), QT_TRANSLATE_NOOP("PaperStyle", "Grid")};

// The stored form: every key may be missing or null; a value of the wrong type fails the text.
struct BlockWire {
    std::optional<QUuid> id;
    std::optional<QString> kind;
    std::optional<QString> textRTF;
    std::optional<QString> text;
    std::optional<QString> inkData;
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &BlockWire::id),
        json::field("kind", &BlockWire::kind),
        json::field("textRTF", &BlockWire::textRTF),
        json::field("text", &BlockWire::text),
        json::field("inkData", &BlockWire::inkData)};
};

struct PageWire {
    std::optional<QUuid> id;
    std::optional<qint64> order;
    std::optional<QString> paperStyle;
    std::optional<QString> textRTF;
    std::optional<QString> text;
    std::optional<QString> inkData;
    std::optional<bool> hasTriggeredNextPage;
    std::optional<QList<BlockWire>> blocks;
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &PageWire::id),
        json::field("order", &PageWire::order),
        json::field("paperStyle", &PageWire::paperStyle),
        json::field("textRTF", &PageWire::textRTF),
        json::field("text", &PageWire::text),
        json::field("inkData", &PageWire::inkData),
        json::field("hasTriggeredNextPage", &PageWire::hasTriggeredNextPage),
        json::field("blocks", &PageWire::blocks)};
};

std::optional<NoteBlockKind> kindFromRawValue(const QString& raw)
{
    if (raw == u"text"_s)
        return NoteBlockKind::text;
    if (raw == u"ink"_s)
        return NoteBlockKind::ink;
    return std::nullopt;
}

} // namespace

QString rawValue(PaperStyle style)
{
    return QString::fromLatin1(paperStyleNames[int(style)]);
}

std::optional<PaperStyle> paperStyleFromRawValue(const QString& raw)
{
    for (int i = 0; i < 4; ++i)
        if (raw == QLatin1StringView(paperStyleNames[i]))
            return PaperStyle(i);
    return std::nullopt;
}

QString displayName(PaperStyle style)
{
    return QCoreApplication::translate("PaperStyle", paperStyleTitles[int(style)]);
}

NotePage NotePage::make(qint64 order, PaperStyle style)
{
    NotePage page;
    page.order = order;
    page.paperStyle = style;
    page.blocks = QList<NoteBlock>{NoteBlock::make(NoteBlockKind::text)};
    return page;
}

NotePage::Decoded NotePage::decodePages(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::monostate{};
    const auto read = json::decode<QList<PageWire>>(text->toUtf8());
    if (!read)
        return Unreadable{read.error()};
    QList<NotePage> pages;
    for (const PageWire& wire : *read) {
        NotePage page;
        page.id = wire.id.value_or(QUuid::createUuid());
        page.order = wire.order.value_or(0);
        if (wire.paperStyle) {
            const auto style = paperStyleFromRawValue(*wire.paperStyle);
            if (!style)
                return Unreadable{u"unknown paper style: "_s + *wire.paperStyle};
            page.paperStyle = *style;
        }
        page.textRTF = wire.textRTF;
        page.text = wire.text.value_or(QString());
        page.inkData = wire.inkData;
        page.hasTriggeredNextPage = wire.hasTriggeredNextPage.value_or(false);
        if (wire.blocks) {
            QList<NoteBlock> blocks;
            for (const BlockWire& blockWire : *wire.blocks) {
                NoteBlock block;
                block.id = blockWire.id.value_or(QUuid::createUuid());
                if (blockWire.kind) {
                    const auto kind = kindFromRawValue(*blockWire.kind);
                    if (!kind)
                        return Unreadable{u"unknown block kind: "_s + *blockWire.kind};
                    block.kind = *kind;
                }
                block.textRTF = blockWire.textRTF;
                block.text = blockWire.text.value_or(QString());
                block.inkData = blockWire.inkData;
                blocks.append(block);
            }
            page.blocks = blocks;
        }
        pages.append(page);
    }
    if (pages.isEmpty())
        return std::monostate{};
    return pages;
}

std::optional<QString> NotePage::encodePages(const QList<NotePage>& pages)
{
    if (pages.isEmpty())
        return std::nullopt;
    QList<PageWire> wires;
    for (const NotePage& page : pages) {
        PageWire wire{page.id, page.order, rawValue(page.paperStyle), page.textRTF, page.text, page.inkData,
                      page.hasTriggeredNextPage, std::nullopt};
        if (page.blocks) {
            QList<BlockWire> blocks;
            for (const NoteBlock& block : *page.blocks)
                blocks.append({block.id, block.kind == NoteBlockKind::ink ? u"ink"_s : u"text"_s, block.textRTF,
                               block.text, block.inkData});
            wire.blocks = blocks;
        }
        wires.append(wire);
    }
    const QByteArray bytes = json::encode(wires);
    if (bytes.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

NotePage NotePage::resolvedBlocks(NotePage page)
{
    if (page.blocks && !page.blocks->isEmpty())
        return page;
    QList<NoteBlock> blocks;
    if (page.textRTF || !page.text.isEmpty()) {
        NoteBlock block = NoteBlock::make(NoteBlockKind::text);
        block.textRTF = page.textRTF;
        block.text = page.text;
        blocks.append(block);
    }
    if (page.inkData) {
        NoteBlock block = NoteBlock::make(NoteBlockKind::ink);
        block.inkData = page.inkData;
        blocks.append(block);
    }
    if (blocks.isEmpty())
        blocks.append(NoteBlock::make(NoteBlockKind::text));
    page.blocks = blocks;
    return page;
}

void NotePage::plainText(NotePage& page)
{
    if (!page.blocks)
        return;
    QStringList texts;
    for (const NoteBlock& block : *page.blocks)
        if (block.kind == NoteBlockKind::text && !block.text.isEmpty())
            texts.append(block.text);
    page.text = texts.join(u"\n\n"_s);
}

bool NotePage::hasInk(const NotePage& page)
{
    const QList<NoteBlock> blocks = page.blocks ? *page.blocks : *resolvedBlocks(page).blocks;
    for (const NoteBlock& block : blocks)
        if (block.kind == NoteBlockKind::ink && block.inkData)
            return true;
    return false;
}

} // namespace wyvra
