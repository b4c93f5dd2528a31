/*
 * Paints one text through a QTextDocument and tells the surrounding layout how tall it is at a
 * given width. rebuild() carries the text, alignment and font into the document; it runs at
 * construction and again when the alignment, the font or the light or dark look changes. The
 * document holds one width at a time, and measuring and painting share it, so each sets the width
 * it needs first. Links are looked up in that same layout.
 */
#include "Wyvra/richtext/StyledTextView.h"

#include "Wyvra/richtext/MarkdownInline.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

namespace wyvra {

namespace {

bool isDark(const QWidget* widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// A document lays itself out again on every width it is given, even the one it has.
void fitToWidth(QTextDocument& document, qreal width)
{
    if (document.textWidth() != width)
        document.setTextWidth(width);
}

} // namespace

bool openAllowedLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!MarkdownParsing::isAllowedLink(url))
        return false;
    return QDesktopServices::openUrl(url);
}

StyledTextView::StyledTextView(const AttributedText& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without tracking, move events come only while a button is held, and the cursor would not
    // change over a link.
    setMouseTracking(true);
    m_document.setDocumentMargin(0);
    rebuild();
}

void StyledTextView::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    rebuild();
}

void StyledTextView::setTextColor(const QColor& color)
{
    m_color = color;
    // The colour enters through the palette in paintEvent(), so a repaint is enough and the layout
    // stays as it is.
    update();
}

void StyledTextView::rebuild()
{
    // The cached heights belong to the previous text layout; kept, they would be handed out by
    // heightForWidth() for the new one.
    m_heights.clear();
    m_builtDark = isDark(this);
    m_text.writeTo(m_document, m_builtDark);
    // Each of these lays the whole text out again, even when it changes nothing.
    if (m_document.defaultFont() != font())
        m_document.setDefaultFont(font());
    QTextOption option = m_document.defaultTextOption();
    if (option.alignment() != m_alignment || option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
        option.setAlignment(m_alignment);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_document.setDefaultTextOption(option);
    }
    QTextCursor cursor(&m_document);
    cursor.beginEditBlock();
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        // A block that carries UserProperty keeps the alignment it came with; the others take the
        // view's. The edit block around the loop joins these changes into one.
        if (!format.hasProperty(QTextFormat::UserProperty)) {
            format.setAlignment(m_alignment);
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
    }
    cursor.endEditBlock();
    fitToWidth(m_document, width() > 0 ? width() : 400);
    updateGeometry();
    update();
}

int StyledTextView::heightForWidth(int width) const
{
    if (const auto known = m_heights.constFind(width); known != m_heights.constEnd())
        return *known;
    // Measuring leaves the document at the width asked for. A layout that tries 200 on a widget
    // 300 wide leaves it at 200, which is why paintEvent() fits it again.
    fitToWidth(m_document, width);
    const int height = int(std::ceil(m_document.size().height()));
    m_heights.insert(width, height);
    return height;
}

QSize StyledTextView::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    // Asks for no more width than the text can use, but for the height at the present width: text
    // with an ideal width of 123.4 in a widget 300 wide gives 124 and the height at 300.
    return {std::min(int(std::ceil(m_document.idealWidth())), w), heightForWidth(w)};
}

QSize StyledTextView::minimumSizeHint() const
{
    return {0, heightForWidth(width() > 0 ? width() : 400)};
}

QString StyledTextView::linkAt(const QPoint& point) const
{
    return m_document.documentLayout()->anchorAt(point);
}

void StyledTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    fitToWidth(m_document, width());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    if (m_color.isValid())
        context.palette.setColor(QPalette::Text, m_color);
    m_document.documentLayout()->draw(&painter, context);
}

void StyledTextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitToWidth(m_document, width());
    updateGeometry();
}

void StyledTextView::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(linkAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void StyledTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        if (const QString link = linkAt(event->position().toPoint()); !link.isEmpty())
            openAllowedLink(link);
}

void StyledTextView::changeEvent(QEvent* event)
{
    // The base class goes first, then the comparisons with m_builtDark and the document's font
    // keep events that change neither from causing a rebuild.
    QWidget::changeEvent(event);
    // Only a change between light and dark changes the text's own colours; a new font is the
    // document's default.
    if ((event->type() == QEvent::PaletteChange && isDark(this) != m_builtDark)
        || (event->type() == QEvent::FontChange && m_document.defaultFont() != font()))
        rebuild();
}

} // namespace wyvra
