// Page layout and drawing of exports: pages for the region, printable colours, the document's
// flowed pages, the notebook's pages on their paper, and a sketch's picture.
#include "Wyvra/documents/LibraryExport.h"

#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/ink/Drawing.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/SystemColors.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QGuiApplication>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::LibraryExport {

namespace {

// Space at both sides of a notebook page and above a block's text. With the line padding, text
// starts 12 + 5 = 17 from the left edge; on a page 612 wide it gets 612 - 24 - 10 = 578.
constexpr double notebookInset = 12;
constexpr double notebookLinePadding = 5;
// The text model's sizes are logical pixels; Qt's points are three quarters of one.
constexpr double modelUnitsPerPoint = 4.0 / 3.0;

// Taken from the light scheme whatever the app is showing, because exports are drawn on white.
QColor paperBlue()
{
    return ui::SystemColors::of(ui::Scheme::light).blue;
}

QColor paperGray()
{
    return QColor(142, 142, 147); // the light appearance's system grey
}

// A PDF writer at 72 dpi, so that one unit is one point, without margins.
struct PdfOutput {
    // The order of these members matters: the buffer points at the bytes and the writer at the
    // buffer, so destruction must run from the writer back.
    QByteArray bytes;
    QBuffer buffer{&bytes};
    std::unique_ptr<QPdfWriter> writer;

    PdfOutput(const QString& title, QSizeF page)
    {
        buffer.open(QIODevice::WriteOnly);
        writer = std::make_unique<QPdfWriter>(&buffer);
        writer->setResolution(72);
        writer->setTitle(title);
        writer->setCreator(u"Wyvra"_s);
        setPage(page);
        writer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    }
    void setPage(QSizeF page)
    {
        // ExactMatch keeps the given size instead of swapping in a standard one that is merely
        // close. The size applies to the page begun next, so set it before the painter begins or
        // before newPage.
        writer->setPageSize(QPageSize(page, QPageSize::Point, QString(), QPageSize::ExactMatch));
    }
    // End the painter first, since the writer it paints on is destroyed here. Call it once, as
    // there is no writer afterwards.
    QByteArray finish()
    {
        writer.reset(); // ends the file
        return bytes;
    }
};

// A text document laid out for `device` without margins of its own, in the editor's body font.
void prepare(QTextDocument& document, QPaintDevice* device)
{
    // The layout turns font sizes into lengths at this device's resolution, so measuring and
    // drawing agree only when their devices have the same one.
    document.documentLayout()->setPaintDevice(device);
    document.setDocumentMargin(0);
    document.setDefaultFont(RichTextController::baseQFont());
}

RichColor lightOnly(const QColor& color)
{
    return RichColor::fixed(color);
}

// Centres the number across the page and in the bottom margin: with a height of 792 and a margin
// of 72, its middle lies at 792 - 36 = 756.
void drawPageNumber(QPainter& painter, int number, QSizeF page, double margin)
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(9);
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(0.5, 0.5, 0.5));
    const QString text = QString::number(number);
    // Measured for the painter's device, as the screen's resolution would give another width and
    // put the number off centre.
    const QFontMetricsF metrics(font, painter.device());
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    const QPointF origin((page.width() - size.width()) * 0.5, page.height() - margin * 0.5 - size.height() * 0.5);
    painter.drawText(QRectF(origin, size), Qt::AlignLeft | Qt::AlignTop, text);
}

// A notebook text block's text: its rich text, else its plain text in the body font.
AttributedText blockText(const NoteBlock& block)
{
    // Missing rich text and rich text that can't be decoded both end in the plain text below.
    if (block.textRTF)
        if (auto rich = RtfCodec::fromBase64(*block.textRTF))
            return *rich;
    return AttributedText(block.text, {std::nullopt, RichColor::label(), std::nullopt, 0, 0, std::nullopt, std::nullopt});
}

// Lays the text out just as drawNotebookPage will. Change the width or the preparation in one and
// the reserved height no longer fits the drawn text.
double laidTextHeight(const AttributedText& text, double contentWidth, QPaintDevice* device)
{
    QTextDocument document;
    text.writeTo(document);
    prepare(document, device);
    // The floor of 1 keeps a very narrow page from producing a negative width; Qt takes -1 to mean
    // no wrapping.
    document.setTextWidth(std::max(contentWidth - 2 * notebookLinePadding, 1.0));
    return document.size().height();
}

// Judges without decoding: ink counts as soon as data is present, text when its plain form holds
// more than white space.
bool blockHasContent(const NoteBlock& block)
{
    if (block.kind == NoteBlockKind::ink)
        return block.inkData.has_value();
    return !block.text.trimmed().isEmpty();
}

std::shared_ptr<const Drawing> decodeDrawing(const QString& base64)
{
    auto drawing = Drawing::fromBase64(base64);
    // A drawing without strokes is treated like one that can't be decoded, so a non-null result
    // has something to draw.
    if (!drawing || drawing->strokeCount() == 0)
        return nullptr;
    return std::make_shared<const Drawing>(std::move(*drawing));
}

// The layout's measurements come from a 72 dpi device, as the PDF writer's are.
QPaintDevice* measuringDevice()
{
    // One image per thread, alive until the thread ends, so the returned pointer may be kept in a
    // layout.
    thread_local QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        // The image wants dots per metre: 72 / 0.0254 is about 2834.6, rounded to 2835.
        image.setDotsPerMeterX(int(std::lround(72 / 0.0254)));
        image.setDotsPerMeterY(int(std::lround(72 / 0.0254)));
        return image;
    }();
    return &device;
}

} // namespace

QSizeF pageSizeFor(const QString& regionCode)
{
    static const QStringList letterRegions{u"US"_s, u"CA"_s, u"MX"_s, u"BZ"_s, u"CL"_s, u"CO"_s, u"CR"_s,
                                           u"GT"_s, u"NI"_s, u"PA"_s, u"PH"_s, u"PR"_s, u"SV"_s, u"VE"_s};
    // Codes are matched exactly, in upper case; an empty or unlisted one gets A4.
    return letterRegions.contains(regionCode) ? letter : a4;
}

QSizeF pageSize()
{
    const QLocale::Territory territory = QLocale::system().territory();
    // A system locale without a territory passes an empty code and so ends at A4.
    return pageSizeFor(territory == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(territory));
}

// True for nearly neutral colours close to black or white. #222222 has no spread and a mean of
// 0.13, so it counts; #808080, with a mean of 0.50, doesn't, and yellow fails on its spread.
bool isExtremeGray(const QColor& color)
{
    if (!color.isValid())
        return false;
    const double r = color.redF(), g = color.greenF(), b = color.blueF();
    const double high = std::max({r, g, b}), low = std::min({r, g, b});
    const double mean = (r + g + b) / 3;
    return high - low < 0.08 && (mean < 0.2 || mean > 0.85);
}

// Adapts screen colours to white paper: very dark or very light greys become black, near-white
// highlights go, and links turn blue and underlined.
AttributedText printable(const AttributedText& text)
{
    AttributedText out = text;
    if (out.isEmpty())
        return out;
    const QColor black(0, 0, 0);
    // Every change is worked out from the text as it was, then applied in order.
    for (const AttributedText::Run& run : text.runs()) {
        const TextAttributes& a = run.attributes;
        QColor foreground = a.foreground ? a.foreground->light : black;
        if (!foreground.isValid() || isExtremeGray(foreground))
            foreground = black;
        // Two levels carry three outcomes: outer empty leaves the background alone, inner empty
        // removes it, and a value replaces it.
        std::optional<std::optional<RichColor>> background;
        if (a.background) {
            const QColor light = a.background->light;
            // The darkest channel decides: #F5F5F5, at 0.96, is dropped as invisible on paper,
            // while pale yellow #FFFFCC, with 0.80 in blue, stays.
            if (light.isValid() && std::min({light.redF(), light.greenF(), light.blueF()}) > 0.92)
                background = std::optional<RichColor>();
            else
                background = lightOnly(light);
        }
        const bool link = a.link.has_value();
        // Touches only colours and underline, so the run's font and paragraph style survive.
        out.modify(run.start, run.length, [&](TextAttributes& changed) {
            changed.foreground = lightOnly(foreground);
            if (background)
                changed.background = *background;
            // Follows the general foreground so that the link colour wins.
            if (link) {
                changed.foreground = lightOnly(paperBlue());
                changed.underline = 1;
            }
        });
    }
    return out;
}

QByteArray documentPDF(const QString& title, const AttributedText& body, QSizeF page)
{
    // A blank title leaves both the heading and the file's title empty.
    const QString heading = title.trimmed();
    PdfOutput output(heading, page);
    const QSizeF content(page.width() - 2 * documentMargin, page.height() - 2 * documentMargin);

    AttributedText text;
    if (!heading.isEmpty()) {
        TextAttributes titleLook;
        // The model counts in logical pixels, so 24 points become 24 × 4/3 = 32.
        titleLook.font = RichFont{QString(), 24 * modelUnitsPerPoint, 400, true, false, false};
        titleLook.foreground = lightOnly(Qt::black);
        ParagraphStyle spaced;
        spaced.paragraphSpacing = 14;
        titleLook.paragraph = spaced;
        text.append(heading + u'\n', titleLook);
    }
    text.append(printable(body));

    // The document breaks its lines over pages of the content area, never cutting a line. The text
    // goes in before there is a layout, so that it is laid out once, whole.
    QTextDocument document;
    text.writeTo(document);
    prepare(document, output.writer.get());
    // Turns the document into one tall strip in which page n starts at n times the content height;
    // the loop below cuts its pages from that strip.
    document.setPageSize(content);
    // Empty text still yields one page, and pages past maximumPages are not drawn.
    const int pages = std::clamp(document.pageCount(), 1, maximumPages);

    QPainter painter(output.writer.get());
    for (int index = 0; index < pages; ++index) {
        if (index > 0)
            output.writer->newPage();
        painter.save();
        // Moves the strip up until the wanted page meets the top margin. With a content height of
        // 648, index 1 shows the strip from 648 to 1296.
        painter.translate(documentMargin, documentMargin - index * content.height());
        // In strip coordinates, because the translation is already in force. It keeps the
        // neighbouring pages' lines out of the margins.
        const QRectF clip(0, index * content.height(), content.width(), content.height());
        painter.setClipRect(clip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        // Text without a colour of its own takes the palette's, which could be light under a dark
        // scheme.
        context.palette.setColor(QPalette::Text, Qt::black);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        // Drawn after restore, since the number is placed in page coordinates and lies outside the
        // clip.
        if (pages > 1)
            drawPageNumber(painter, index + 1, page, documentMargin);
    }
    painter.end();
    return output.finish();
}

// Works out converted text, drawings and heights without painting; drawNotebookPage later stacks
// the blocks by these heights.
Laid layPage(const NotePage& page, const DrawingCache& drawings, double contentWidth)
{
    Laid laid;
    laid.style = page.paperStyle;
    // Held by value, because the resolved page is a temporary.
    const QList<NoteBlock> blocks = page.blocks ? *page.blocks : *NotePage::resolvedBlocks(page).blocks;
    for (const NoteBlock& block : blocks) {
        LaidBlock out;
        if (block.kind == NoteBlockKind::ink) {
            out.drawing = drawings.value(block.id);
            // Leaves 28 below the lowest stroke, with a minimum of 140: a bottom at 200.3 gives
            // 229, one at 90 gives 140. An ink block without a cached drawing keeps 140 as blank
            // space.
            out.height = out.drawing ? std::max(std::ceil(out.drawing->bounds().bottom() + 28), 140.0) : 140;
        } else {
            const AttributedText text = printable(blockText(block));
            // The added 24 is 12 above the text, where drawing starts, and 12 below. Text 30.4
            // high gives 55 after rounding up; an empty block's 24 is raised to 44.
            const double raw = text.isEmpty() ? 24 : laidTextHeight(text, contentWidth, measuringDevice()) + 24;
            out.height = std::max(std::ceil(raw), 44.0);
            // Set even when empty, as the presence of text is what tells drawNotebookPage that
            // this isn't ink.
            out.text = text;
        }
        laid.contentHeight += out.height;
        laid.blocks.append(out);
    }
    return laid;
}

// Gathers the marks in one path and paints them with a single call. The loops stop short of the
// far edges, so no mark is placed on the border itself.
void drawPaper(QPainter& painter, PaperStyle style, const QRectF& page)
{
    const double width = page.width(), height = page.height();
    painter.save();
    painter.translate(page.topLeft());
    QPainterPath path;
    switch (style) {
    case PaperStyle::clean:
        break;
    case PaperStyle::lined: {
        // Rules lie at 44, 72, 100 and so on, 18 in from either side.
        for (double y = 44; y < height; y += 28) {
            path.moveTo(18, y);
            path.lineTo(width - 18, y);
        }
        QColor color = paperBlue();
        color.setAlphaF(0.16);
        painter.strokePath(path, QPen(color, 1));
        break;
    }
    case PaperStyle::dotted: {
        for (double y = 22; y < height; y += 22)
            for (double x = 22; x < width; x += 22)
                path.addEllipse(QRectF(x - 1, y - 1, 2, 2));
        QColor color = paperGray();
        color.setAlphaF(0.32);
        painter.fillPath(path, color);
        break;
    }
    case PaperStyle::grid: {
        for (double x = 22; x < width; x += 22) {
            path.moveTo(x, 0);
            path.lineTo(x, height);
        }
        for (double y = 22; y < height; y += 22) {
            path.moveTo(0, y);
            path.lineTo(width, y);
        }
        QColor color = paperGray();
        color.setAlphaF(0.14);
        painter.strokePath(path, QPen(color, 1));
        break;
    }
    }
    painter.restore();
}

namespace {

// A notebook laid out for export: the pages with content in order (or the first page when none
// has any), each drawing decoded once, on pages widened to the widest drawing.
struct LaidNotebook {
    // The least size of a page, after any widening for ink; pageSize below may raise the height
    // for a single page.
    QSizeF size;
    double contentWidth = 0;
    QList<Laid> pages;
    // Each page's size: taller content makes a taller page.
    QSizeF pageSize(const Laid& one) const { return {size.width(), std::max(std::ceil(one.contentHeight), size.height())}; }
};

// Sorts and filters the pages, decodes their ink, fixes the common width and only then lays them
// out, because the text's wrapping depends on that width.
LaidNotebook layNotebook(const QList<NotePage>& pages, QSizeF page)
{
    QList<NotePage> sorted = pages;
    // Stable, so pages with equal order keep the sequence they came in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const NotePage& a, const NotePage& b) { return a.order < b.order; });
    QList<NotePage> kept;
    for (const NotePage& each : sorted) {
        // Resolving first ensures that the kept pages carry a block list, which the loops below
        // dereference without a check.
        const NotePage resolved = NotePage::resolvedBlocks(each);
        if (std::any_of(resolved.blocks->cbegin(), resolved.blocks->cend(), blockHasContent))
            kept.append(resolved);
    }
    // Guarantees at least one page; notebookPDF relies on it, as its painter begins with the
    // first.
    if (kept.isEmpty())
        kept.append(NotePage::resolvedBlocks(sorted.isEmpty() ? NotePage::make(0, PaperStyle::clean) : sorted.first()));

    // Each drawing is decoded once; the widest decides the page width.
    DrawingCache drawings;
    double rightEdge = 0;
    for (const NotePage& each : kept)
        for (const NoteBlock& block : *each.blocks)
            if (block.kind == NoteBlockKind::ink && block.inkData)
                if (auto drawing = decodeDrawing(*block.inkData)) {
                    // Ink that fails to decode stays out of the cache, doesn't widen the page and
                    // ends up as blank space.
                    drawings.insert(block.id, drawing);
                    rightEdge = std::max(rightEdge, drawing->bounds().right());
                }
    LaidNotebook out;
    out.size = page;
    const double needed = rightEdge + 12;
    // Widens in proportion. Ink reaching 700 needs 712, so a 612 × 792 page becomes 712 × 922,
    // 921.4 rounded up.
    if (out.size.width() < needed)
        out.size = QSizeF(std::ceil(needed), std::ceil(std::ceil(needed) * page.height() / page.width()));
    out.contentWidth = out.size.width() - 2 * notebookInset;
    for (const NotePage& each : kept)
        out.pages.append(layPage(each, drawings, out.contentWidth));
    return out;
}

// One page on white paper at the painter's origin; `device` measures the text.
void drawNotebookPage(QPainter& painter, const Laid& one, QSizeF pageSize, double contentWidth, double inkScale,
                      QPaintDevice* device)
{
    const QRectF whole(QPointF(0, 0), pageSize);
    painter.fillRect(whole, Qt::white);
    drawPaper(painter, one.style, whole);
    // Advances by the heights from layPage, also for blocks that draw nothing, so later blocks
    // keep their places.
    double y = 0;
    for (const LaidBlock& block : one.blocks) {
        if (!block.text && block.drawing) {
            // Starts at the drawing's own origin, not at its bounds, so strokes keep their offset
            // from the block's corner.
            const QRectF region(0, 0, pageSize.width(), block.height);
            painter.drawImage(QRectF(0, y, pageSize.width(), block.height), block.drawing->image(region, inkScale));
        } else if (block.text && !block.text->isEmpty()) {
            QTextDocument document;
            block.text->writeTo(document);
            prepare(document, device);
            // Must equal the width in laidTextHeight, or lines would wrap differently from what
            // was measured.
            document.setTextWidth(std::max(contentWidth - 2 * notebookLinePadding, 1.0));
            painter.save();
            painter.translate(notebookInset + notebookLinePadding, y + notebookInset);
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, Qt::black);
            document.documentLayout()->draw(&painter, context);
            painter.restore();
        }
        y += block.height;
    }
}

} // namespace

QByteArray notebookPDF(const QString& title, const QList<NotePage>& pages, QSizeF page)
{
    const LaidNotebook laid = layNotebook(pages, page);
    PdfOutput output(title, laid.size);
    QPainter painter;
    for (qsizetype index = 0; index < laid.pages.size(); ++index) {
        const QSizeF pageSize = laid.pageSize(laid.pages[index]);
        output.setPage(pageSize);
        // The painter begins once, after the first page's size is set; later pages set their size
        // and then call newPage.
        if (index == 0)
            painter.begin(output.writer.get());
        else
            output.writer->newPage();
        drawNotebookPage(painter, laid.pages[index], pageSize, laid.contentWidth, 2, output.writer.get());
    }
    painter.end();
    return output.finish();
}

QImage notebookImage(const QList<NotePage>& pages, QSizeF page)
{
    const LaidNotebook laid = layNotebook(pages, page);
    double height = 0;
    // Adds a gap before each page but the first, so three pages have two gaps.
    for (const Laid& one : laid.pages)
        height += laid.pageSize(one).height() + (height > 0 ? notebookPageGap : 0);
    const double longer = std::max(laid.size.width(), height);
    if (longer <= 0)
        return {};
    // At most two pixels per unit, fewer when the longer side would pass the limit: were the limit
    // 8000, a stack 10000 high would get 0.8.
    const double scale = std::min(2.0, notebookImageLongerSide / longer);
    QImage image(int(std::ceil(laid.size.width() * scale)), int(std::ceil(height * scale)), QImage::Format_RGB32);
    // An allocation that fails gives a null image, which can't be painted on.
    if (image.isNull())
        return {};
    // From here on the painter works in page units and the image maps them to pixels.
    image.setDevicePixelRatio(scale);
    image.fill(QColor(0xE5, 0xE5, 0xEA)); // the gaps between pages
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    double y = 0;
    for (const Laid& one : laid.pages) {
        const QSizeF pageSize = laid.pageSize(one);
        painter.save();
        painter.translate(0, y);
        // Uses the 72 dpi device that layPage measured with; the image's own resolution could
        // change the text's height.
        drawNotebookPage(painter, one, pageSize, laid.contentWidth, scale, measuringDevice());
        painter.restore();
        y += pageSize.height() + notebookPageGap;
    }
    painter.end();
    return image;
}

// Gives a null image when there is nothing to draw, which drawingPDF passes on as no result.
QImage renderDrawing(const Drawing& drawing)
{
    if (drawing.strokeCount() == 0)
        return {};
    const QRectF rect = drawing.bounds().adjusted(-24, -24, 24, 24);
    if (rect.width() <= 0 || rect.height() <= 0)
        return {};
    // Aims at 4096 pixels on the longer side, within limits: 2048 units give a scale of 2, 500 are
    // held at 3, and 50000 are raised to 0.1, making 5000 pixels.
    const double scale = std::clamp(4096 / std::max(rect.width(), rect.height()), 0.1, 3.0);
    QImage image(int(std::ceil(rect.width() * scale)), int(std::ceil(rect.height() * scale)), QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The region may start anywhere, even at negative coordinates; it is moved to the image's
    // origin.
    painter.drawImage(QRectF(0, 0, rect.width(), rect.height()), drawing.image(rect, scale));
    painter.end();
    return image;
}

std::optional<QByteArray> drawingPDF(const Drawing& drawing, const QString& title)
{
    const QImage image = renderDrawing(drawing);
    if (image.isNull())
        return std::nullopt;
    // The size without the pixel ratio, so the page measures one point per drawing unit while the
    // picture keeps its finer pixels.
    const QSizeF size = image.deviceIndependentSize();
    PdfOutput output(title, size);
    QPainter painter(output.writer.get());
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
    painter.end();
    return output.finish();
}

} // namespace wyvra::LibraryExport
