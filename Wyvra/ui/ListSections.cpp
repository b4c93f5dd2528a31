/*
 * Builds the parts of a grouped list page. scrollingPage() makes the scroll area and hands out the
 * layout of its content, addSection() appends a card and its footnote to that layout, and
 * rowButton() makes a row for the caller to put into a card.
 */
#include "Wyvra/ui/ListSections.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/ToneLabels.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace wyvra::ui {

GroupedCard* addSection(QVBoxLayout* page, const std::optional<QString>& footer, ToneLabels& labels, QWidget* parent)
{
    auto* card = new GroupedCard(QMargins(16, 6, 16, 6), 0, parent);
    page->addWidget(card);
    // Tests only that a footer was given; an empty string still adds a label and its margins.
    if (footer) {
        QLabel* label = labels.add(*footer, font(TextStyle::footnote), ToneLabels::Tone::secondary, parent);
        label->setWordWrap(true);
        // The side margins equal the card's own, so the footnote lines up with the rows.
        label->setContentsMargins(16, 6, 16, 0);
        page->addWidget(label);
    }
    page->addSpacing(18);
    return card;
}

ContentButton* rowButton(const QString& title, const QString& symbol, bool destructive, QWidget* parent)
{
    auto* button = new ContentButton(parent);
    button->setText(title);
    button->setSymbol(symbol);
    button->setCursor(Qt::PointingHandCursor);
    // A function and not a finished look, so the colours and the font are read anew whenever it is
    // called.
    button->setLook([destructive] {
        ContentButton::Look look;
        look.foreground = destructive ? SystemColors::current().red : BrandTheme::accent();
        look.font = font(TextStyle::body);
        look.alignment = Qt::AlignLeft | Qt::AlignVCenter;
        look.paddingV = 12;
        look.spacing = 10;
        look.glyphSize = 17;
        look.glyphFrame = 24;
        look.expanding = true;
        return look;
    });
    return button;
}

QWidget* scrollingPage(QWidget* parent, QVBoxLayout*& page)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    page = new QVBoxLayout(content);
    page->setContentsMargins(20, 16, 20, 24);
    // With no spacing of its own, the layout leaves the gaps to addSection(), which adds 18 after
    // each section.
    page->setSpacing(0);
    // The scroll area takes ownership of the content here; until then it has no parent.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace wyvra::ui
