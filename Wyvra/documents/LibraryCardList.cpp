/*
 * Shows a scrolling list of document cards and section headers, and turns clicks and keys on them
 * into signals to open, delete or show a menu. Each row is a flag and an index into one of two
 * lists kept by the model, and the delegate measures and paints straight from those lists.
 * Measuring and painting both go through previewLineCount, so a card's height and its preview
 * agree. New content replaces the old as a whole through setRows, which prunes the cached word
 * counts before it resets the model. While the list is visible, one timer repaints it to keep the
 * ages current and another turns the spinner on busy cards.
 */
#include "Wyvra/documents/LibraryCardList.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Counted.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <array>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The insets around every card, and the trash button's frame and padding.
constexpr int insetH = 16;
constexpr int insetV = 6;
// The frame is what trashRect places; a click is taken up to the padding beyond it on each side, a
// target of 34 + 2 * 6 = 46 pixels.
constexpr int trashFrame = 34;
constexpr int trashPadding = 6;

QString cardText(const char* text)
{
    return QCoreApplication::translate("LibraryCardList", text);
}

QColor faint(double opacity)
{
    return withOpacity(ui::SystemColors::current().label, opacity);
}

// The platform's quaternary label colour: a faint version of the label.
QColor quaternaryLabel()
{
    return faint(0.18);
}

// The first lines of `text` that fit `width`, at most `maximum`, the last one elided. A line
// break ends a line: the words after it start the next one (blank lines are passed over).
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maximum)
{
    QStringList lines;
    if (width <= 0)
        return lines;
    const QFontMetrics metrics(font);
    QString rest = text.left(2000);
    while (!rest.isEmpty() && lines.size() < maximum) {
        const qsizetype lineBreak = rest.indexOf(u'\n');
        const QString paragraph = lineBreak < 0 ? rest : rest.left(lineBreak);
        const QString after = lineBreak < 0 ? QString() : rest.mid(lineBreak + 1);
        if (paragraph.trimmed().isEmpty()) { // a blank line shows nothing worth a line of its own
            // Nothing is added to the result, so blank lines do not use up the maximum.
            rest = after;
            continue;
        }
        // Only the first line of the paragraph is laid out; what is left goes back into the
        // remaining text and is laid out afresh on the next pass.
        QTextLayout layout(paragraph, font);
        // A word longer than the line is broken too: a paragraph that does not fit one line
        // always goes on to a second, which is what a card's height counts on.
        QTextOption option(Qt::AlignLeading);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        layout.endLayout();
        // At least one character is consumed on each pass, so the loop ends even if the layout
        // puts none on the line.
        const int length = std::max(1, line.textLength());
        QString piece = paragraph.left(length);
        // What follows this line, with its break kept. For "one two\nthree" and a first line of 4
        // characters, the remainder is "two\nthree"; once a paragraph is used up, it is just the
        // text after the break.
        rest = length < paragraph.size() ? paragraph.mid(length) + (lineBreak < 0 ? QString() : u'\n' + after) : after;
        // Blank text below does not count as more to show, so trailing empty lines bring no
        // ellipsis.
        if (lines.size() == maximum - 1 && !rest.trimmed().isEmpty()) {
            // The last line shown: the rest of its own paragraph, cut with an ellipsis; a
            // paragraph that fits but has more text below it still shows that there is more.
            const QString ownRest = length < paragraph.size() ? paragraph.mid(length) : QString();
            const QString shown = piece.trimmed() + (ownRest.isEmpty() ? QString() : u' ' + ownRest.left(200).simplified());
            // elidedText returns its input unchanged when it fits. The comparison below catches
            // that case, adds the ellipsis by hand and elides again, since the added character may
            // itself overflow the width.
            piece = metrics.elidedText(shown, Qt::ElideRight, width);
            if (piece == shown)
                piece = metrics.elidedText(shown + u"…"_s, Qt::ElideRight, width);
        }
        lines << piece.trimmed();
    }
    return lines;
}

// Each line of content ends at a line break; a preview shows the lines as the text has them.
QString previewText(const QString& content)
{
    // Cut before the replacements: previewLineCount looks at the first 2,000 characters of the raw
    // content, and cutting after each "\r\n" had shrunk to one character would let the preview
    // reach text that the height never counted.
    QString text = content.left(2000);
    // The pair goes first, so that it becomes one break; replacing the lone '\r' first would turn
    // it into two.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// The advances of the characters of the first planes in one font, looked up once each: a card's
// height asks whether its paragraph fits one line, for every card of the list.
class PreviewAdvances {
public:
    double of(QChar c)
    {
        const char16_t code = c.unicode();
        // Characters from U+3000 up, the common Chinese ideographs among them, are measured on
        // every call instead of being kept, which bounds the table.
        if (code >= tableSize)
            return m_metrics.horizontalAdvance(c);
        float& known = m_table[code];
        if (known < 0)
            known = float(m_metrics.horizontalAdvance(c));
        return known;
    }
    // Holds the table of one font at a time: asking for another font destroys the previous one, so
    // a returned reference must not be kept across calls with different fonts. The static has no
    // lock, so its use has to stay on one thread.
    static PreviewAdvances& of(const QFont& font)
    {
        static std::optional<PreviewAdvances> cached;
        if (!cached || cached->m_key != font.key() || cached->m_font != font)
            cached.emplace(font);
        return *cached;
    }
    explicit PreviewAdvances(const QFont& font)
        : m_font(font)
        , m_key(font.key())
        , m_metrics(font)
    {
        // A negative advance marks a character not measured yet.
        m_table.fill(-1);
    }

private:
    // 0x3000 is 12,288 entries, or 48 KB of floats.
    static constexpr char16_t tableSize = 0x3000;
    QFont m_font;
    QString m_key;
    QFontMetricsF m_metrics;
    std::array<float, tableSize> m_table;
};

// Whether one paragraph fits a line of `width`, from its characters' advances, without laying it
// out: reads at most a line's worth of characters. Shaping (kerning, ligatures) only narrows
// Latin text; where it does not, the preview's line is cut with an ellipsis instead.
bool previewFitsOneLine(QStringView paragraph, const QFont& font, int width)
{
    while (!paragraph.isEmpty() && paragraph.back().isSpace())
        paragraph.chop(1); // spaces at the end of a line take no room
    PreviewAdvances& advances = PreviewAdvances::of(font);
    double used = 0;
    for (const QChar c : paragraph) {
        // A tab's width depends on the tab stops, not on an advance, so such a paragraph is taken
        // not to fit. Its card then gets room for two lines even if one turns out to be enough.
        if (c == u'\t')
            return false;
        used += advances.of(c);
        if (used > width)
            return false;
    }
    return true;
}

} // namespace

namespace {
// Goes up by one for each call of previewLines and is read through previewLayouts; nothing sets it
// back, so compare two readings instead of expecting an absolute value.
qsizetype laidOutPreviews = 0;
} // namespace

// Asks for the line count again instead of receiving it, so the caller must pass the font and
// width that sizeHint measured with, or the text will not match the height. Content of nothing but
// white space counts 0 lines, is raised to a maximum of 1 here, and still yields an empty list.
QStringList LibraryCardList::previewLines(const QString& content, const QFont& font, int width)
{
    ++laidOutPreviews;
    // As many lines as the card's height gave room for.
    return wrappedLines(previewText(content), font, width, std::max(previewLineCount(content, font, width), 1));
}

int LibraryCardList::previewLineCount(const QString& content, const QFont& font, int width)
{
    // Text after the first written paragraph always makes a second line, whatever the first one
    // wraps to; only a preview of one paragraph has to be laid out to tell. Reads the same 2,000
    // characters the preview does, with its line breaks, and stops at the second paragraph.
    if (width <= 0)
        return 0;
    const QStringView text = QStringView(content).left(2000);
    auto isBreak = [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    };
    // One pass finds the first written paragraph and whether a second exists. "Title\n\nbody" sets
    // the start at 0 and the end at 5, then returns 2 at the 'b'. "  Hi\n\n" has only one: its
    // start at 2 is moved back to 0 below, so the indent is measured too, and the end stays at 4.
    int paragraphs = 0;
    bool written = false; // the current paragraph has more than white space
    qsizetype start = 0, end = text.size(); // of the paragraph written
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isBreak(c)) {
            // Only the break that closes the paragraph sets its end; at later breaks the flag is
            // already false.
            if (written && paragraphs == 1)
                end = std::min(end, i);
            written = false;
            continue;
        }
        if (!written && !c.isSpace()) {
            written = true;
            if (++paragraphs == 2)
                return 2;
            start = i;
        }
    }
    if (paragraphs == 0)
        return 0;
    // The paragraph from the start of its line, as the preview lays it out.
    while (start > 0 && !isBreak(text[start - 1]))
        --start;
    return previewFitsOneLine(text.sliced(start, end - start), font, width) ? 1 : 2;
}

qsizetype LibraryCardList::previewLayouts()
{
    return laidOutPreviews;
}

class LibraryCardList::Model final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size())
            return {};
        // The delegate paints from the lists themselves, so this text serves assistive technology
        // and the view's type-to-find.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            const Row& row = rows[index.row()];
            return row.header ? headers[row.index] : DocumentEntry::untitledName(entries[row.index]);
        }
        return {};
    }
    // A header is enabled but not selectable, so the selection can rest on document rows only.
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (index.isValid() && index.row() < rows.size() && rows[index.row()].header)
            return Qt::ItemIsEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    // The three lists change together inside one reset, because each row's index is valid only for
    // the lists it was built with. Pointers obtained earlier from rowAt, entryAt or headerAt must
    // not be used afterwards.
    void reset(QList<DocumentEntry> nextEntries, QStringList nextHeaders, QList<Row> nextRows)
    {
        beginResetModel();
        entries = std::move(nextEntries);
        headers = std::move(nextHeaders);
        rows = std::move(nextRows);
        endResetModel();
    }
    // Accepts any number and answers null outside the list. An invalid QModelIndex has row -1,
    // which is why the event handlers can pass indexAt(...).row() on without a check.
    const Row* rowAt(int row) const { return row < 0 || row >= rows.size() ? nullptr : &rows[row]; }
    // Shared with the library's own list: read through const access only, or a read copies it whole.
    QList<DocumentEntry> entries;
    QStringList headers;
    QList<Row> rows;
};

class LibraryCardList::Delegate final : public QStyledItemDelegate {
public:
    Delegate(LibraryCardList* list)
        : QStyledItemDelegate(list)
        , m_list(list)
    {
    }

    static int headerHeight() { return QFontMetrics(ui::font(ui::TextStyle::footnote, QFont::DemiBold)).height() + 16; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Row* row = m_list->m_model->rowAt(index.row());
        // An option rectangle that is empty or narrower than the viewport would make the preview
        // seem to need more lines, so the viewport's width is the least used.
        const int width = std::max(option.rect.width(), m_list->viewport()->width());
        if (!row)
            return {};
        if (row->header)
            return {width, headerHeight()};
        // Result cards have one height with or without content: 12 of insets, 24 of padding and
        // the 36 badge make 72.
        if (m_list->m_look == Look::result)
            return {width, insetV * 2 + 12 * 2 + 36};
        // Without a preview a card is 12 of insets, 28 of padding and the 40 badge, so 80. A
        // preview adds a gap of 10 and its lines: two lines of 15 give 80 + 10 + 30 = 120.
        // paintDocumentCard uses the same figures, so change them in both places.
        int height = insetV * 2 + 14 * 2 + 40;
        const DocumentEntry& entry = m_list->m_model->entries.at(row->index);
        if (!entry.content.isEmpty()) {
            const Caption& caption = this->caption();
            // Asked for at the same width as the painting, or the lines drawn could outgrow the
            // card.
            const int lines = LibraryCardList::previewLineCount(entry.content, caption.font, previewWidth(width));
            height += 10 + std::max(lines, 1) * caption.lineSpacing;
        }
        return {width, height};
    }

    // The preview's font, made once: every card of the list is measured, not only those in sight.
    struct Caption {
        QFont font;
        int lineSpacing = 0;
    };
    const Caption& caption() const
    {
        // Filled on first use and emptied by fontsChanged, so the next measurement after a font
        // change makes it anew.
        if (!m_caption) {
            const QFont font = ui::font(ui::TextStyle::caption);
            m_caption = Caption{font, QFontMetrics(font).lineSpacing()};
        }
        return *m_caption;
    }
    void fontsChanged() { m_caption.reset(); }

    // Takes off the insets, the left padding, the badge with its gap (50), the right padding and
    // 26 more. The last two make 40, which is the trash button's frame plus its padding, so the
    // text ends where the button begins. A row of 400 leaves 400 - 32 - 14 - 50 - 14 - 26 = 264.
    static int previewWidth(int rowWidth) { return rowWidth - 2 * insetH - 14 - 50 - 14 - 26; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Row* row = m_list->m_model->rowAt(index.row());
        if (!row)
            return;
        // Every way out below this point must restore the painter; the header branch does so
        // itself before it returns.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const auto& colors = ui::SystemColors::current();
        if (row->header) {
            const QFont font = ui::font(ui::TextStyle::footnote, QFont::DemiBold);
            painter->setFont(font);
            painter->setPen(colors.secondaryLabel);
            painter->drawText(option.rect.adjusted(insetH + 4, 10, -insetH, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              m_list->m_model->headers.at(row->index).toUpper());
            painter->restore();
            return;
        }
        const QColor accent = BrandTheme::accent();
        const QRectF card = QRectF(option.rect).adjusted(insetH, insetV, -insetH, -insetV);
        const bool selected = option.state & QStyle::State_Selected;
        const double radius = m_list->m_look == Look::document ? 16 : 14;
        painter->setPen(Qt::NoPen);
        painter->setBrush(colors.secondaryGroupedBackground);
        painter->drawPath(ui::roundedRect(card, radius));
        // A stroke 2 wide is centred on its path, so the path is moved in by 1 to keep the whole
        // outline inside the card, and the radius shrinks by 1 to follow the corner.
        if (selected) {
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(withOpacity(accent, 0.7), 2));
            painter->drawPath(ui::roundedRect(card.adjusted(1, 1, -1, -1), radius - 1));
            painter->setPen(Qt::NoPen);
        }
        const DocumentEntry& entry = m_list->m_model->entries.at(row->index);
        if (m_list->m_look == Look::document)
            paintDocumentCard(*painter, card, entry, accent);
        else
            paintResultCard(*painter, card, entry, accent);

        // The trash button, vertically centred at the trailing edge.
        const QRectF trash = trashRect(card);
        paintSymbol(*painter, trash.adjusted(10, 10, -10, -10), u"trash", colors.secondaryLabel);
        // Drawn last, over the middle of the finished card, so the text does not cover it.
        if (m_list->isBusy(entry.id))
            ui::paintSpinner(*painter, QRectF(card.center() - QPointF(12, 12), QSizeF(24, 24)), colors.secondaryLabel,
                             m_list->m_spinPhase);
        painter->restore();
    }

    // Used both to paint the button and, through deleteButtonRect, to test clicks, so the two
    // cannot drift apart. A card whose right edge is at 384 and whose centre is at height 60 gives
    // a left edge of 344, a top of 43 and a size of 34 by 34.
    static QRectF trashRect(const QRectF& card)
    {
        return QRectF(card.right() - trashPadding - trashFrame, card.center().y() - trashFrame / 2.0, trashFrame, trashFrame);
    }

private:
    static void paintBadge(QPainter& painter, const QRectF& box, const QString& type, const QColor& accent, double symbol)
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent, 0.15));
        painter.drawPath(ui::roundedRect(box, 10));
        const QRectF glyph(box.center() - QPointF(symbol / 2, symbol / 2), QSizeF(symbol, symbol));
        paintSymbol(painter, glyph, DocumentEntry::typeIcon(type), accent);
    }

    void paintDocumentCard(QPainter& painter, const QRectF& card, const DocumentEntry& entry, const QColor& accent) const
    {
        const auto& colors = ui::SystemColors::current();
        const QRectF inner = card.adjusted(14, 14, -14, -14);
        paintBadge(painter, QRectF(inner.topLeft(), QSizeF(40, 40)), entry.type, accent, 18);
        const double textLeft = inner.left() + 50;
        // Stops at the trash button's frame less a gap of 10; on a very narrow card the width
        // below is held at 0 instead of going negative.
        const double textRight = inner.right() - 26 - 10;
        const double textWidth = std::max(textRight - textLeft, 0.0);

        // Title, then the line of type, words and age; the two centred on the badge.
        const QFont title = ui::font(ui::TextStyle::subheadline, QFont::Bold);
        const QFont small = ui::font(ui::TextStyle::caption2);
        const QFont smallBold = ui::font(ui::TextStyle::caption2, QFont::Bold);
        const QFontMetricsF titleMetrics(title), smallMetrics(small);
        const double pillHeight = smallMetrics.height() + 4;
        const double columnHeight = titleMetrics.height() + 3 + pillHeight;
        // With a title 17 high and a pill of 16, the column is 17 + 3 + 16 = 36 and starts 2 below
        // the badge's top. With large fonts the offset turns negative and the column reaches above
        // the badge, still centred on it.
        double y = inner.top() + (40 - columnHeight) / 2;
        painter.setFont(title);
        painter.setPen(colors.label);
        painter.drawText(QRectF(textLeft, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(entry.title, Qt::ElideRight, textWidth));
        y += titleMetrics.height() + 3;

        double x = textLeft;
        const QString typeName = DocumentEntry::typeDisplayName(entry.type);
        const QFontMetricsF boldMetrics(smallBold);
        // The extra 12 leaves 6 on each side of the centred name.
        const QRectF pill(x, y, boldMetrics.horizontalAdvance(typeName) + 12, pillHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent, 0.12));
        painter.drawPath(ui::roundedRect(pill, 4));
        painter.setFont(smallBold);
        painter.setPen(accent);
        painter.drawText(pill, Qt::AlignCenter, typeName);
        x = pill.right() + 5;
        const QString words = ui::counted(m_list->wordsOf(entry), cardText("%1 word"), cardText("%1 words"));
        const QString age = relativeDate(entry.updatedAt, platform::Clock::now());
        painter.setFont(small);
        for (const auto& [text, colour] : {std::pair{u"·"_s, quaternaryLabel()}, std::pair{words, colors.tertiaryLabel},
                                           std::pair{u"·"_s, quaternaryLabel()}, std::pair{age, colors.tertiaryLabel}}) {
            const double advance = smallMetrics.horizontalAdvance(text);
            // Stops instead of skipping: once a part does not fit, a shorter one after it must not
            // take its place. The age is last, so it is the first to go on a narrow card.
            if (x + advance > textRight)
                break;
            painter.setPen(colour);
            painter.drawText(QRectF(x, y, advance + 1, pillHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
            x += advance + 5;
        }

        if (entry.content.isEmpty())
            return;
        const QFont caption = ui::font(ui::TextStyle::caption);
        const double lineHeight = QFontMetricsF(caption).lineSpacing();
        // Adds the insets back to get the row's width, which is what previewWidth expects and
        // sizeHint passes: a card of 368 stands for a row of 400, and both arrive at 264.
        const int width = previewWidth(int(card.width()) + 2 * insetH);
        painter.setFont(caption);
        painter.setPen(colors.secondaryLabel);
        double lineY = inner.top() + 40 + 10;
        for (const QString& line : LibraryCardList::previewLines(entry.content, caption, width)) {
            painter.drawText(QRectF(inner.left() + 50, lineY, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
            lineY += lineHeight;
        }
    }

    void paintResultCard(QPainter& painter, const QRectF& card, const DocumentEntry& entry, const QColor& accent) const
    {
        const auto& colors = ui::SystemColors::current();
        const QRectF inner = card.adjusted(12, 12, -12, -12);
        paintBadge(painter, QRectF(inner.topLeft(), QSizeF(36, 36)), entry.type, accent, 17);
        const double textLeft = inner.left() + 46;
        const double textWidth = std::max(inner.right() - 26 - 10 - textLeft, 0.0);
        const QFont title = ui::font(ui::TextStyle::subheadline, QFont::Bold);
        const QFont caption = ui::font(ui::TextStyle::caption);
        const QFontMetricsF titleMetrics(title), captionMetrics(caption);
        const bool hasContent = !entry.content.isEmpty();
        // Without content the title alone is centred on the badge; with it, the title and the
        // caption line are centred together.
        const double columnHeight = titleMetrics.height() + (hasContent ? 2 + captionMetrics.height() : 0);
        double y = inner.top() + (36 - columnHeight) / 2;
        const QString shownTitle = entry.title.isEmpty() ? cardText("Untitled") : entry.title;
        painter.setFont(title);
        painter.setPen(colors.label);
        painter.drawText(QRectF(textLeft, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(shownTitle, Qt::ElideRight, textWidth));
        if (!hasContent)
            return;
        y += titleMetrics.height() + 2;
        painter.setFont(caption);
        painter.setPen(colors.secondaryLabel);
        // One line is shown, so 400 characters bound the cost of eliding long content. Line feeds
        // become spaces because drawText would otherwise start a second line at them.
        QString line = entry.content.left(400);
        line.replace(u'\n', u' ');
        painter.drawText(QRectF(textLeft, y, textWidth, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         captionMetrics.elidedText(line, Qt::ElideRight, textWidth));
    }

    // The list is also the delegate's parent and deletes it, so this pointer stays valid for the
    // delegate's life.
    LibraryCardList* m_list;
    mutable std::optional<Caption> m_caption;
};

LibraryCardList::LibraryCardList(Look look, QWidget* parent)
    : QListView(parent)
    , m_look(look)
    , m_model(new Model(this))
    , m_delegate(new Delegate(this))
{
    setObjectName(look == Look::document ? u"documentCards"_s : u"resultCards"_s);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    // Card heights depend on the width, so a resize must lay the rows out again. Batches of 200
    // let events be handled in between when the list is long.
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(u"QListView { background: transparent; }"_s);
    // A scroll area reports this point in viewport coordinates, so indexAt takes it as it is and
    // the viewport maps it to the screen. Headers and empty space have no entry and get no menu; a
    // card becomes the current one before its menu is asked for.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        const QModelIndex index = indexAt(point);
        const DocumentEntry* entry = entryAt(index.row());
        if (!entry)
            return;
        setCurrentIndex(index);
        Q_EMIT menuRequested(*entry, viewport()->mapToGlobal(point));
    });
    // Only a repaint is needed, as no height depends on the age. Between repaints a shown age can
    // lag by up to half a minute.
    m_ageTimer.setInterval(30'000);
    connect(&m_ageTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // About twelve steps of the spinner a second.
    m_spinTimer.setInterval(83);
    connect(&m_spinTimer, &QTimer::timeout, this, [this] {
        ++m_spinPhase;
        viewport()->update();
    });
    ui::followAppearance(this, [this] {
        m_delegate->fontsChanged();
        viewport()->update();
    });
}

void LibraryCardList::changeEvent(QEvent* event)
{
    // Cleared before the base class sees the event, so that any measuring it sets off already uses
    // the new font.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        m_delegate->fontsChanged();
    QListView::changeEvent(event);
}

void LibraryCardList::setItems(QList<Item> items)
{
    QList<DocumentEntry> entries;
    QStringList headers;
    QList<Row> rows;
    rows.reserve(items.size());
    entries.reserve(items.size());
    // Each row takes the size of its target list before the append, which is the index its item is
    // about to get. Header, A, B, header, C becomes header 0, entry 0, entry 1, header 1, entry 2.
    // The parameter is the function's own copy, so its items can be moved from.
    for (Item& item : items) {
        if (item.header) {
            rows.append({headers.size(), true});
            headers.append(std::move(*item.header));
        } else {
            rows.append({entries.size(), false});
            entries.append(std::move(item.entry));
        }
    }
    setRows(std::move(entries), std::move(headers), std::move(rows));
}

void LibraryCardList::setRows(QList<DocumentEntry> entries, QStringList headers, QList<Row> rows)
{
    // Counts of documents no longer listed go; the others stay for as long as their revision does.
    // Result cards count no words: their lists have nothing to prune.
    if (!m_wordCounts.isEmpty()) {
        QSet<QUuid> listed;
        listed.reserve(rows.size());
        for (const Row& row : std::as_const(rows))
            if (!row.header)
                listed.insert(entries.at(row.index).id);
        m_wordCounts.removeIf([&listed](const auto& count) { return !listed.contains(count.key()); });
    }
    // Comes after the pruning, because the lists are moved from here and no longer hold the
    // entries.
    m_model->reset(std::move(entries), std::move(headers), std::move(rows));
}

// Headers and rows outside the list count 0 words.
int LibraryCardList::wordCount(int row) const
{
    const DocumentEntry* entry = entryAt(row);
    return entry ? wordsOf(*entry) : 0;
}

int LibraryCardList::wordsOf(const DocumentEntry& entry) const
{
    // Painting asks for this on every repaint, so a count is kept per id and reused while both the
    // update time and the content's length match. Content that changed length under an unchanged
    // time is therefore counted again.
    if (const auto it = m_wordCounts.constFind(entry.id);
        it != m_wordCounts.cend() && it->updatedAt == entry.updatedAt && it->length == entry.content.size())
        return it->words;
    const int words = entry.wordCount();
    m_wordCounts.insert(entry.id, {entry.updatedAt, entry.content.size(), words});
    return words;
}

// Rebuilds the mixed order that setItems accepts, as copies that stay valid after the list
// changes.
QList<LibraryCardList::Item> LibraryCardList::items() const
{
    QList<Item> out;
    out.reserve(m_model->rows.size());
    for (const Row& row : std::as_const(m_model->rows)) {
        if (row.header)
            out.append({m_model->headers.at(row.index), {}});
        else
            out.append({std::nullopt, m_model->entries.at(row.index)});
    }
    return out;
}

int LibraryCardList::rowCount() const
{
    return int(m_model->rows.size());
}

// Null for a header or a row outside the list. The pointer leads into the model's own storage, so
// it holds only until the next setRows; copy the entry before running code that may reload.
const DocumentEntry* LibraryCardList::entryAt(int row) const
{
    const Row* at = m_model->rowAt(row);
    return at && !at->header ? &m_model->entries.at(at->index) : nullptr;
}

const QString* LibraryCardList::headerAt(int row) const
{
    const Row* at = m_model->rowAt(row);
    return at && at->header ? &m_model->headers.at(at->index) : nullptr;
}

void LibraryCardList::setBusy(const QUuid& id, bool busy)
{
    if (busy)
        m_busy.insert(id);
    else
        m_busy.remove(id);
    // The spinner timer runs only while something is busy and the list is visible. An entry marked
    // busy while the list is hidden gets its spinner going in showEvent.
    if (m_busy.isEmpty())
        m_spinTimer.stop();
    else if (isVisible())
        m_spinTimer.start();
    viewport()->update();
}

bool LibraryCardList::isBusy(const QUuid& id) const
{
    return m_busy.contains(id);
}

// In viewport coordinates with scrolling taken into account, so it can be compared directly with a
// mouse position. The insets must match those paint uses for the card.
QRect LibraryCardList::cardRect(int row) const
{
    return visualRect(m_model->index(row)).adjusted(insetH, insetV, -insetH, -insetV);
}

QRect LibraryCardList::deleteButtonRect(int row) const
{
    // Rounds outwards to whole pixels, since the centring can put the frame on a half pixel.
    return Delegate::trashRect(QRectF(cardRect(row))).toAlignedRect();
}

void LibraryCardList::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class goes first, so the view has finished its own handling before a receiver of
    // the signals below can replace the rows.
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    const DocumentEntry* entry = entryAt(index.row());
    // A row's area includes the gaps around its card, so a click there finds an entry but must not
    // open it.
    if (!entry || !cardRect(index.row()).contains(event->position().toPoint()))
        return;
    // Emitted from a copy: a receiver may reload the list, freeing the entry under it.
    const DocumentEntry chosen = *entry;
    // The whole padded frame of the trash button takes the press.
    if (deleteButtonRect(index.row()).adjusted(-trashPadding, -trashPadding, trashPadding, trashPadding).contains(event->position().toPoint()))
        Q_EMIT deleteRequested(chosen);
    else
        Q_EMIT opened(chosen);
}

void LibraryCardList::keyPressEvent(QKeyEvent* event)
{
    // With no current row, or with a header as the current one, there is no entry and the key goes
    // on to the view. Keys handled here return early so that the view does not act on them too.
    if (const DocumentEntry* entry = entryAt(currentIndex().row())) {
        const DocumentEntry chosen = *entry; // a receiver may reload the list
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
            Q_EMIT deleteRequested(chosen);
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            Q_EMIT opened(chosen);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void LibraryCardList::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    // hideEvent stops both timers, so a hidden list causes no repaints; showing it repaints the
    // ages anyway, and the spinner resumes only if something is still busy.
    m_ageTimer.start();
    if (!m_busy.isEmpty())
        m_spinTimer.start();
}

void LibraryCardList::hideEvent(QHideEvent* event)
{
    QListView::hideEvent(event);
    m_ageTimer.stop();
    m_spinTimer.stop();
}

// Picks the largest unit that has been completed and rounds down: 5,400 seconds is "1 hour ago",
// 10 days is "1 week ago" and 364 days is 364 / 30 = "12 months ago". Months are 30 days and years
// 365, without regard to the calendar.
QString LibraryCardList::relativeDate(const QDateTime& date, const QDateTime& now)
{
    const qint64 seconds = date.secsTo(now);
    // The singular has a text of its own with no %1 in it, so the number is put in only for the
    // plural.
    auto count = [](qint64 n, const char* one, const char* many) {
        return n == 1 ? cardText(one) : cardText(many).arg(n);
    };
    // A date later than now gives a negative difference and also reads "now", which covers clocks
    // that disagree slightly.
    if (seconds < 60)
        return seconds < 1 ? cardText("now") : count(seconds, "1 second ago", "%1 seconds ago");
    if (seconds < 3600)
        return count(seconds / 60, "1 minute ago", "%1 minutes ago");
    if (seconds < 86400)
        return count(seconds / 3600, "1 hour ago", "%1 hours ago");
    const qint64 days = seconds / 86400;
    if (days < 7)
        return count(days, "1 day ago", "%1 days ago");
    if (days < 30)
        return count(days / 7, "1 week ago", "%1 weeks ago");
    if (days < 365)
        return count(days / 30, "1 month ago", "%1 months ago");
    return count(days / 365, "1 year ago", "%1 years ago");
}

} // namespace wyvra
