#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/Tints.h"

#include <functional>
#include <optional>
#include <utility>

class QStackedLayout;

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// Grouped lists for sheets and pages of every area: pages of sections on the grouped background,
// each section a header, a card of rows with separators between them, and a footer; the inset
// lists of the account pages (cards of rows with a footnote below); the pieces rows share
// (switches, spinners, pressable rows, icon tiles), the "nothing here" view and a sheet's top bar.
namespace wyvra::ui {

class ContentButton;

// The on/off switch of a settings row: a pill in the theme's accent when on, grey when off.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {42, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An indeterminate spinner in the secondary colour (or a colour given); it turns only while shown.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size, QWidget* parent = nullptr);
    void setColour(std::function<QColor()> colour) { m_colour = std::move(colour); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    std::function<QColor()> m_colour;
    int m_phase = 0;
    int m_timer = 0;
};

// One section of a grouped list: an optional header above a card of rows and an optional footer
// below it. Hidden rows take no room and get no separator.
class GroupedSection : public QWidget {
    Q_OBJECT
public:
    explicit GroupedSection(const QString& header = {}, QWidget* parent = nullptr);

    // The row goes into the card (the section takes it), padded 16 at the sides unless `bare`.
    QWidget* addRow(QWidget* row, bool bare = false);
    void setFooter(const QString& text);
    QLabel* footer() const { return m_footer; }
    QLabel* header() const { return m_header; }
    // A plain section draws no card: its rows stand on the list's background.
    void setPlain(bool plain);

    void restyle();

private:
    class Card;
    QLabel* m_header = nullptr;
    Card* m_card = nullptr;
    QLabel* m_footer = nullptr;
};

// A page of sections that scrolls, on the grouped background. Sections are centred, at most
// maxWidth wide.
class GroupedPage : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int maxWidth = 720;

    explicit GroupedPage(QWidget* parent = nullptr);

    GroupedSection* addSection(const QString& header = {});
    void addSection(GroupedSection* section);
    QWidget* content() const { return m_content; }
    // Call from the view's followAppearance.
    void restyleList();

private:
    QWidget* m_content;
    QVBoxLayout* m_column;
    QList<QPointer<GroupedSection>> m_sections;
};

// A row that acts when pressed (a link or a button): it hosts a horizontal layout, highlights
// while hovered or pressed and takes the keyboard focus.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return m_row; }
    // A chevron at the trailing edge, as links show.
    void addChevron();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QHBoxLayout* m_row;
    bool m_hovered = false;
};

// A rounded tile of the accent at low opacity with a symbol in the accent on it.
QWidget* iconTile(const QString& symbol, int size, qreal radius, qreal symbolSize, qreal opacity, bool circle,
                  std::function<QColor()> tint, QWidget* parent = nullptr);

// A capsule badge in a row ("This device"): `text` in the caption 2 font, demibold, in `colour` on
// the same colour at `fillOpacity`, padded `paddingH` at the sides.
QLabel* capsuleLabel(const QString& text, const QColor& colour, qreal fillOpacity, int paddingH, QWidget* parent);

// A card on the secondary grouped background with continuous corners of radius 16; rows go in its
// vertical layout.
class GroupedCard : public QWidget {
public:
    GroupedCard(QMargins margins, int spacing, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The inset lists of the account pages, laid out in a column of their own: sections are cards
// with a footnote below, and rows are buttons.

// A page that scrolls: `page` receives the sections. It draws no background of its own.
QWidget* scrollingPage(QWidget* parent, QVBoxLayout*& page, const QString& name);
// A card appended to `page`, with `footer` below it in the footnote style; the card's layout
// takes the rows.
GroupedCard* addSection(QVBoxLayout* page, const std::optional<QString>& footer, Tints& labels, QWidget* parent);
// A row button: leading symbol and title, in the accent (or red when destructive); busy shows a
// spinner in place of the symbol.
ContentButton* rowButton(const QString& title, const QString& symbol, bool destructive, QWidget* parent);
// What a list shows while it loads for the first time: a spinner across the page ("loadingRow").
void addLoadingRow(QVBoxLayout* page, QWidget* parent);
// What a list shows when it could not load: the error ("loadError") in a card over "Try again"
// ("tryAgainButton"), which the caller connects.
ContentButton* addLoadFailure(QVBoxLayout* page, const QString& error, Tints& labels, QWidget* parent);

// What a list shows when it has nothing: a large symbol, a title and a description, centred.
class ContentUnavailable final : public QWidget {
    Q_OBJECT
public:
    ContentUnavailable(const QString& symbol, const QString& title, const QString& description, QWidget* parent = nullptr);
    void restyle();

private:
    Tints m_tints;
};

// A sheet's top bar: the title centred inline, one bar button at the trailing end (or the leading
// one), and room for its like at the other so the title stays centred.
class SheetBar final : public QWidget {
    Q_OBJECT
public:
    enum class Edge { leading, trailing };
    SheetBar(const QString& title, BarButton* button, QWidget* parent = nullptr, Edge edge = Edge::trailing);
    QLabel* title() const { return m_title; }

private:
    QLabel* m_title;
};

// Lays `sheet` out as a sheet's page on the grouped background: the bar with `title` and
// `trailing` over a stack of its contents, which it returns for the sheet to fill.
QStackedLayout* sheetPage(QWidget* sheet, const QString& title, BarButton* trailing);

} // namespace wyvra::ui
