#pragma once

#include "Wyvra/richtext/RichTextController.h"

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>

#include <optional>

class QHBoxLayout;
class QLineEdit;

namespace wyvra {

// One button of the formatting bar: a symbol in a 34 × 30 rounded box, drawn as active (white on
// the accent), enabled (accent on a faint accent) or not enabled (secondary on a faint secondary).
class ToolbarIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    ToolbarIconButton(const QString& symbol, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return m_symbol; }
    void setActive(bool active);
    bool isActive() const { return m_active; }
    QSize sizeHint() const override { return {34, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_active = false;
};

// A colour well: the colour last chosen in it; a press opens the colour dialog with opacity.
class ColorWell final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ColorWell(QColor color, QWidget* parent = nullptr);
    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {30, 30}; }

Q_SIGNALS:
    void colorChosen(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openDialog();
    QColor m_color;
};

// The formatting bar beside a rich text editor: text styles, traits, colours, sizes, alignment,
// lists, indents, links, undo and redo, and clearing. Every control calls the controller; the
// states follow what the controller publishes. It draws no background of its own.
class RichTextToolbar final : public QScrollArea {
    Q_OBJECT
public:
    explicit RichTextToolbar(RichTextController* controller, QWidget* parent = nullptr);

    const QColor& textColor() const { return m_textColor; }
    const QColor& highlightColor() const { return m_highlightColor; }
    bool showLinkPrompt() const { return m_showLinkPrompt; }
    const QString& linkURLString() const { return m_linkURLString; }

    // The controls' actions, for the buttons and for tests.
    void chooseTextColor(const QColor& color);
    void chooseHighlightColor(const QColor& color);
    void runUndoCommand(bool redo);
    void openLinkPrompt();
    void setLinkURLString(const QString& text);
    void addLink();
    void cancelLinkPrompt();
    // The link field's text as a URL: as typed when it has a scheme, else behind "https://".
    static std::optional<QUrl> normalizedLinkURL(const QString& text);

    // The buttons of the row in order, the box button only while the caret is on a checklist line.
    QList<QWidget*> controls() const;
    // The round buttons at the ends that show, when the row is wider than the bar, that it goes on
    // that way; a press scrolls by most of the bar's width.
    QAbstractButton* scrollBackButton() const { return m_scrollBack; }
    QAbstractButton* scrollOnButton() const { return m_scrollOn; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeScrollButtons();
    void refresh();
    void restyle();
    ToolbarIconButton* addButton(const QString& name, const QString& title, const QString& symbol,
                                 std::function<void()> action);
    void addSeparator();
    void closeLinkPrompt();

    QPointer<RichTextController> m_controller;
    QColor m_textColor;
    QColor m_highlightColor = Qt::transparent;
    bool m_showLinkPrompt = false;
    QString m_linkURLString;

    QWidget* m_row;
    QHBoxLayout* m_layout;
    ToolbarIconButton* m_bold = nullptr;
    ToolbarIconButton* m_italic = nullptr;
    ToolbarIconButton* m_underline = nullptr;
    ToolbarIconButton* m_strike = nullptr;
    ToolbarIconButton* m_checklistBox = nullptr;
    ToolbarIconButton* m_undo = nullptr;
    ToolbarIconButton* m_redo = nullptr;
    ColorWell* m_textWell = nullptr;
    ColorWell* m_highlightWell = nullptr;
    QAbstractButton* m_scrollBack = nullptr;
    QAbstractButton* m_scrollOn = nullptr;
    QPointer<QWidget> m_linkPrompt;
    QPointer<QLineEdit> m_linkField;
};

} // namespace wyvra
