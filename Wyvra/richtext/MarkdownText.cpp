#include "Wyvra/richtext/MarkdownText.h"

#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownMemo.h"
#include "Wyvra/ui/ColorScheme.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace MP = MarkdownParsing;

namespace {

MarkdownMemo<AttributedText>& styledTextMemo()
{
    static MarkdownMemo<AttributedText> memo(400);
    return memo;
}

// The shortest form that reads back as the same number, always with a fraction: 17 is "17.0".
QString sizeKey(double size)
{
    QString text = QString::number(size, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

quint32 traitBits(const RichFont& font)
{
    return (font.italic ? 1u : 0u) | (font.bold ? 2u : 0u) | (font.monospace ? 1u << 10 : 0u);
}

// The width a free-standing answer asks for before its container offers one.
constexpr int preferredWidth = 480;
constexpr int copiedMilliseconds = 1200;
// Laid out beyond what is in sight, and at each step after the first frame (pixels).
constexpr qreal sightMargin = 600;
constexpr qreal stepHeight = 3000;
// Texts shorter than this are laid out whole at once: it costs a few milliseconds, and their
// height is exact from the first ask.
constexpr qsizetype stepwiseLength = 32 * 1024;
// Texts this long are surely taller than a viewport at any width, and a layout of them costs a
// frame or more.
constexpr qsizetype guessedLength = 8192;

} // namespace

MarkdownText::MarkdownText(QWidget* parent)
    : QWidget(parent)
    , m_font(bodyFont())
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    // The text is laid out from the top at the width alone: a height that settles below what is
    // in sight repaints nothing in sight.
    setAttribute(Qt::WA_StaticContents);
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(copiedMilliseconds);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_layout.setCopiedCard(std::nullopt);
        update();
    });
    // What is out of sight is laid out a step at a time after the first frame, so the height
    // settles to the exact one without a long text stalling the frame it is first shown in.
    m_layoutStep.setSingleShot(true);
    m_layoutStep.setInterval(0);
    connect(&m_layoutStep, &QTimer::timeout, this, [this] {
        if (m_laidWidth > 0 && !m_layout.isLaidOut())
            layOutThrough(m_layout.laidOutBottom() + stepHeight);
    });
    restyle();
}

RichFont MarkdownText::bodyFont()
{
    return RichFont{}; // the system family at the body size
}

RichFont MarkdownText::headingFont(const RichFont& base, int level)
{
    const double scale = level == 1 ? 1.36 : level == 2 ? 1.18 : 1.06;
    RichFont font;
    font.pointSize = std::round(base.pointSize * scale);
    return MP::boldFont(font);
}

AttributedText MarkdownText::styledText(const QString& text, const RichFont& font)
{
    // Without a marker the text is styled as it stands: no key to build, nothing to remember (a
    // table's many short cells would only churn the memo).
    const bool anyMarker = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u'`' || c == u']' || c == u'*' || c == u'_' || c == u'~' || c == QChar(0x2060);
    });
    if (!anyMarker)
        return AttributedText(text, TextAttributes{.font = font});
    const QString key = sizeKey(font.pointSize) + u'|' + QString::number(traitBits(font)) + u'|' + text;
    if (auto cached = styledTextMemo().lookup(key))
        return *cached;
    AttributedText styled = MP::inlineStyled(text, font);
    styledTextMemo().insert(styled, key);
    return styled;
}

void MarkdownText::setMarkdown(const QString& raw)
{
    if (raw == m_raw)
        return;
    m_raw = raw;
    m_selection.reset();
    m_anchor.reset();
    restyle();
}

void MarkdownText::setTextFont(const RichFont& font)
{
    m_font = font;
    restyle();
}

void MarkdownText::setTextColor(const QColor& color)
{
    m_color = color;
    restyle();
}

void MarkdownText::restyle()
{
    MarkdownLayout::Style style;
    style.font = m_font;
    style.text = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    style.secondary = palette().color(QPalette::PlaceholderText);
    style.dark = ui::ColorScheme::shared().isDark();
    m_layout.setMarkdown(m_raw, style);
    m_heights.clear();
    m_laidWidth = 0;
    m_estimated = false;
    m_guessed = false;
    updateGeometry();
    update();
}

int MarkdownText::heightForWidth(int width) const
{
    width = std::max(width, 1);
    // A layout costs a pass over the whole text, and Qt asks for a few widths while it settles;
    // each width is laid out once per text.
    if (const auto it = m_heights.constFind(width); it != m_heights.constEnd())
        return *it;
    if (!isVisible() && m_laidWidth == 0) {
        // Not shown yet: containers ask at widths they are about to leave. An estimate holds until
        // the view is shown, which asks them again.
        return estimatedHeight(width);
    }
    if (m_laidWidth == 0 && m_raw.size() >= guessedLength && !m_guessed) {
        // A scroll area asks at its full width, finds the text taller than its viewport, shows its
        // bar and asks again at the narrower width: a long text would be laid out twice. Until the
        // turn's layout has settled it gets a guess; the paint or the next ask lays it out once,
        // where it was put.
        if (!std::exchange(m_guessing, true)) {
            auto* self = const_cast<MarkdownText*>(this);
            QMetaObject::invokeMethod(self, [self] {
                self->m_guessing = false;
                self->m_guessed = true;
                self->updateGeometry();
            }, Qt::QueuedConnection);
        }
        return estimatedHeight(width);
    }
    const int height = layOutAt(width, firstSight());
    if (std::exchange(m_estimated, false)) {
        // A container took the guess as this view's hint: let it ask again, after this layout pass.
        QMetaObject::invokeMethod(const_cast<MarkdownText*>(this), &QWidget::updateGeometry, Qt::QueuedConnection);
    }
    return height;
}

int MarkdownText::estimatedHeight(int width) const
{
    m_estimated = true;
    const QFontMetrics metrics(font());
    // Each line of the text wrapped at the width, at the font's average advance.
    const qsizetype perLine = std::max<qsizetype>(1, std::max(width, 1) / std::max(metrics.averageCharWidth(), 1));
    qsizetype lines = 0;
    for (qsizetype start = 0; start <= m_raw.size();) {
        qsizetype end = m_raw.indexOf(u'\n', start);
        if (end < 0)
            end = m_raw.size();
        lines += std::max<qsizetype>(1, (end - start + perLine - 1) / perLine);
        start = end + 1;
    }
    return int(std::min<qsizetype>(lines * metrics.lineSpacing(), QWIDGETSIZE_MAX));
}

QSize MarkdownText::sizeHint() const
{
    // The height at the width last laid out: asking at another width would lay the text out again,
    // and before the first layout containers ask for the hint at a width they do not keep.
    return {preferredWidth, m_laidWidth > 0 ? heightForWidth(m_laidWidth) : estimatedHeight(preferredWidth)};
}

QSize MarkdownText::minimumSizeHint() const
{
    return {0, 0};
}

qreal MarkdownText::firstSight() const
{
    if (m_raw.size() < stepwiseLength)
        return std::numeric_limits<qreal>::infinity();
    const QScreen* shown = screen();
    return (shown ? shown->geometry().height() : 1080) + sightMargin;
}

int MarkdownText::layOutAt(int width, qreal bottom) const
{
    const int height = int(std::ceil(m_layout.layOutThrough(width, bottom)));
    m_laidWidth = width;
    // Until every block is laid out the height is partly a guess: it is kept only once exact.
    if (m_layout.isLaidOut()) {
        m_heights.insert(width, height);
    } else {
        m_heights.remove(width);
        auto* self = const_cast<MarkdownText*>(this);
        if (!self->m_layoutStep.isActive())
            self->m_layoutStep.start();
    }
    return height;
}

void MarkdownText::layOutThrough(qreal bottom) const
{
    // Painting and hit tests need the layout at the widget's width down to the place; the height
    // cache may answer for a width the layout has since left.
    const int width = std::max(this->width(), 1);
    const int before = this->height();
    if (layOutAt(width, bottom) != before) {
        // The guess below the laid-out blocks changed: only what lies below them moves.
        QMetaObject::invokeMethod(const_cast<MarkdownText*>(this), &QWidget::updateGeometry, Qt::QueuedConnection);
    }
}

void MarkdownText::paintEvent(QPaintEvent* event)
{
    layOutThrough(std::max(event->rect().bottom() + sightMargin, firstSight()));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_layout.paint(painter, QPointF(0, 0), event->rect(), m_selection);
}

void MarkdownText::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (std::exchange(m_estimated, false))
        updateGeometry();
}

void MarkdownText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        update();
}

void MarkdownText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

void MarkdownText::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    layOutThrough(std::max(event->position().y() + sightMargin, firstSight()));
    const QPointF point = event->position();
    if (auto code = m_layout.copyButtonAt(point)) {
        QGuiApplication::clipboard()->setText(*code);
        m_layout.setCopiedCard(std::move(code));
        m_copiedTimer.start();
        update();
        return;
    }
    m_pressedLink = m_layout.linkAt(point);
    m_anchor = m_layout.positionAt(point);
    m_selection.reset();
    update();
}

void MarkdownText::mouseMoveEvent(QMouseEvent* event)
{
    layOutThrough(std::max(event->position().y() + sightMargin, firstSight()));
    const QPointF point = event->position();
    if (!(event->buttons() & Qt::LeftButton) || !m_anchor) {
        const bool pointing = m_layout.linkAt(point) || m_layout.copyButtonAt(point);
        setCursor(pointing ? Qt::PointingHandCursor : Qt::IBeamCursor);
        return;
    }
    const MarkdownLayout::Position end = m_layout.positionAt(point);
    m_pressedLink.reset(); // a drag selects rather than follows the link it began on
    if (end == *m_anchor)
        m_selection.reset();
    else
        m_selection = *m_anchor < end ? MarkdownLayout::Selection{*m_anchor, end}
                                      : MarkdownLayout::Selection{end, *m_anchor};
    update();
}

void MarkdownText::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_anchor.reset();
    if (m_pressedLink && m_layout.linkAt(event->position()) == m_pressedLink) {
        const QString url = *std::exchange(m_pressedLink, std::nullopt);
        Q_EMIT linkActivated(url);
        QDesktopServices::openUrl(QUrl(url));
    }
    m_pressedLink.reset();
}

void MarkdownText::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString MarkdownText::selectedText() const
{
    if (!m_selection)
        return {};
    // The whole answer copies as its copy button copies it, numbers of numbered items and all.
    const MarkdownLayout::Selection whole = m_layout.all();
    if (m_selection->from == whole.from && m_selection->to == whole.to)
        return MP::plainText(m_raw);
    return m_layout.selectedText(*m_selection);
}

void MarkdownText::selectAll()
{
    m_selection = m_layout.all();
    update();
}

void MarkdownText::copySelection() const
{
    if (const QString text = selectedText(); !text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

} // namespace wyvra
