#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownText.h"
#include "Wyvra/richtext/TableGrid.h"

#include <QGuiApplication>
#include <QTextLayout>

#include <algorithm>
#include <memory>

namespace wyvra {

// A table cell's text laid out on its own, as Qt lays out text (its emoji as their glyphs), at a
// column width: what a grid's cell must look like, and its lines' height.
struct CellAlone {
    std::unique_ptr<QTextLayout> layout;
    qreal height = 0;

    CellAlone(const QString& markdown, bool header, const TableGrid::Style& style, qreal columnWidth,
              Qt::Alignment alignment = Qt::AlignLeading)
    {
        QFont base = QGuiApplication::font();
        base.setPointSizeF(style.font.pointSize * 0.75);
        const AttributedText text = MarkdownText::styledText(markdown, header ? MarkdownParsing::boldFont(style.font) : style.font);
        layout = std::make_unique<QTextLayout>(text.text(), base);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setAlignment(alignment);
        layout->setTextOption(option);
        QList<QTextLayout::FormatRange> formats;
        for (const AttributedText::Run& run : text.runs())
            formats.append({run.start, run.length, AttributedText::charFormat(run.attributes, style.dark)});
        layout->setFormats(formats);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(std::max<qreal>(1, columnWidth - 2 * style.paddingH));
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout->endLayout();
    }
};

} // namespace wyvra
