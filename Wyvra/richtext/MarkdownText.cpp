#include "Wyvra/richtext/MarkdownText.h"

#include "Wyvra/richtext/CodeBlockView.h"
#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownMemo.h"
#include "Wyvra/richtext/MarkdownTableView.h"
#include "Wyvra/richtext/StyledTextView.h"
#include "Wyvra/ui/Opacity.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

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

QColor secondaryColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

// A bar or rule filled with one colour.
class FillView final : public QWidget {
public:
    FillView(QColor color, double radius, QWidget* parent)
        : QWidget(parent), m_color(std::move(color)), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawRoundedRect(rect(), m_radius, m_radius);
    }

private:
    QColor m_color;
    double m_radius;
};

QLabel* markerLabel(const QString& marker, const RichFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(marker, parent);
    QFont qfont = label->font();
    qfont.setPointSizeF(font.pointSize * 0.75);
    label->setFont(qfont);
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    label->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    return label;
}

} // namespace

MarkdownText::MarkdownText(QWidget* parent)
    : QWidget(parent)
    , m_font(bodyFont())
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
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
    const QString key = sizeKey(font.pointSize) + u'|' + QString::number(traitBits(font)) + u'|' + text;
    if (auto cached = styledTextMemo().lookup(key))
        return *cached;
    AttributedText styled = MP::inlineStyled(text, font);
    styledTextMemo().insert(styled, key);
    return styled;
}

void MarkdownText::setMarkdown(const QString& raw)
{
    if (raw == m_raw && !m_order.isEmpty())
        return;
    m_raw = raw;
    rebuild();
}

void MarkdownText::setTextFont(const RichFont& font)
{
    m_font = font;
    m_blocks.clear();
    rebuild();
}

void MarkdownText::setTextColor(const QColor& color)
{
    m_color = color;
    m_blocks.clear();
    rebuild();
}

QList<QWidget*> MarkdownText::blockViews() const
{
    QList<QWidget*> views;
    for (const QString& id : m_order)
        if (const auto it = m_blocks.constFind(id); it != m_blocks.constEnd() && it->view)
            views << it->view->layout()->itemAt(0)->widget();
    return views;
}

void MarkdownText::rebuild()
{
    const QList<MP::MDBlockItem> items = MP::cachedItems(m_raw);
    QHash<QString, Block> kept;
    m_order.clear();
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    for (const MP::MDBlockItem& item : items) {
        Block block;
        if (const auto it = m_blocks.constFind(item.id); it != m_blocks.constEnd() && it->kind == item.kind
                                                           && it->topGap == item.topGap && it->view) {
            block = *it; // an unchanged block keeps its view
        } else {
            block = {item.kind, item.topGap, nullptr};
            auto* holder = new QWidget(this);
            auto* holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(0, int(item.topGap), 0, 0);
            holderLayout->setSpacing(0);
            holderLayout->addWidget(makeView(item));
            block.view = holder;
        }
        m_layout->addWidget(block.view);
        kept.insert(item.id, block);
        m_order << item.id;
    }
    for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it)
        if (it->view && !kept.contains(it.key()))
            it->view->deleteLater();
    m_blocks = std::move(kept);
    m_layout->addStretch();
}

QWidget* MarkdownText::makeView(const MP::MDBlockItem& item)
{
    auto textView = [this](const QString& text, const RichFont& font) {
        auto* view = new StyledTextView(styledText(text, font));
        if (m_color.isValid())
            view->setTextColor(m_color);
        return view;
    };
    auto itemRow = [&](const QString& marker, const QColor& markerColor, int level, const QString& text) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(14 * level, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(markerLabel(marker, m_font, markerColor, row), 0, Qt::AlignTop);
        layout->addWidget(textView(text, m_font), 1);
        return row;
    };
    return std::visit(
        [&](const auto& block) -> QWidget* {
            using T = std::decay_t<decltype(block)>;
            if constexpr (std::is_same_v<T, MP::Heading>) {
                return textView(block.text, headingFont(m_font, block.level));
            } else if constexpr (std::is_same_v<T, MP::Paragraph>) {
                return textView(block.text, m_font);
            } else if constexpr (std::is_same_v<T, MP::Bullet>) {
                const QColor color = block.level == 0 ? m_color : secondaryColor(this);
                return itemRow(block.level == 0 ? u"\u2022"_s : u"\u25E6"_s, color, block.level, block.text);
            } else if constexpr (std::is_same_v<T, MP::Numbered>) {
                return itemRow(QString::number(block.number) + u'.', m_color, block.level, block.text);
            } else if constexpr (std::is_same_v<T, MP::Quote>) {
                auto* row = new QWidget;
                auto* layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->setSpacing(8);
                auto* bar = new FillView(withOpacity(secondaryColor(this), 0.45), 1.5, row);
                bar->setFixedWidth(3);
                layout->addWidget(bar);
                auto* text = new StyledTextView(styledText(block.text, MP::italicFont(m_font)), row);
                text->setTextColor(secondaryColor(this));
                layout->addWidget(text, 1);
                return row;
            } else if constexpr (std::is_same_v<T, MP::MDTable>) {
                return new MarkdownTableView(block);
            } else if constexpr (std::is_same_v<T, MP::CodeBlock>) {
                return new CodeBlockView(block.code, block.language);
            } else {
                auto* rule = new FillView(withOpacity(secondaryColor(this), 0.22), 0, nullptr);
                rule->setFixedHeight(1);
                return rule;
            }
        },
        item.kind);
}

} // namespace wyvra
