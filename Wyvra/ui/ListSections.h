#pragma once

#include <QString>

#include <optional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace wyvra::ui {

class ContentButton;
class GroupedCard;
class ToneLabels;

// The pieces of an inset grouped list (the pages under the account): sections as cards on the
// grouped background with a footnote below, and rows that are buttons.

// A card appended to `page`, with `footer` below it in the footnote style; the card's layout
// takes the rows.
GroupedCard* addSection(QVBoxLayout* page, const std::optional<QString>& footer, ToneLabels& labels, QWidget* parent);
// A row button: leading symbol and title, in the accent (or red when destructive); busy shows a
// spinner in place of the symbol.
ContentButton* rowButton(const QString& title, const QString& symbol, bool destructive, QWidget* parent);
// A page that scrolls: `page` receives the sections.
QWidget* scrollingPage(QWidget* parent, QVBoxLayout*& page);

} // namespace wyvra::ui
