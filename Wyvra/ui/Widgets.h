#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLayout;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace wyvra::ui {

// A widget that is only a drawing: backgrounds, glows, marks, cards behind a layout.
class Canvas : public QWidget {
    Q_OBJECT
public:
    using Paint = std::function<void(QPainter&, const QRectF&)>;
    explicit Canvas(Paint paint, QWidget* parent = nullptr);
    void setPaint(Paint paint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Paint m_paint;
};

// A one-line text field inside a rounded frame with a leading symbol; the frame's look follows
// whether the field has the keyboard focus.
class SymbolField : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor background;
        QColor stroke;
        qreal strokeWidth = 1;
        qreal radius = 12;
        QColor symbolColor;
        qreal symbolSize = 15;
        qreal symbolFrame = 20;
        qreal padding = 14;
        qreal spacing = 10;
        QFont font;
        QColor text;
        QColor placeholder;
    };

    SymbolField(const QString& symbol, QWidget* parent = nullptr);
    void setLook(std::function<Look(bool focused)> look);
    QLineEdit* edit() const { return m_edit; }
    // Re-reads the look (theme or colour scheme changed).
    void restyle();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Look look() const;

    QString m_symbol;
    QLineEdit* m_edit;
    std::function<Look(bool)> m_look;
};

// A one-line label whose text shrinks, down to `minimumScale` of its font, to fit its width (then
// it is cut with an ellipsis), as a large figure in a narrow tile does.
class FittingLabel : public QLabel {
    Q_OBJECT
public:
    explicit FittingLabel(const QString& text, qreal minimumScale, QWidget* parent = nullptr);
    // The scale the text is drawn at now, between the minimum and 1.
    qreal fittedScale() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_minimumScale;
};

// A one-line label whose digits all take the width of the widest, so that a counting figure does
// not shift as it changes, whatever the font's own digits are (Qt here cannot ask a font for its
// tabular figures).
class EqualDigitsLabel : public QLabel {
    Q_OBJECT
public:
    explicit EqualDigitsLabel(QWidget* parent = nullptr);
    // The width the text takes with equal digits.
    static qreal textWidth(const QString& text, const QFont& font);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Adds `widget` to a vertical layout centred, as wide as the layout allows up to `maxWidth`.
// Wrapped labels inside keep their height: an item aligned by the layout itself is measured at
// the layout's width but laid out narrower, which cuts the lines that wrap further.
void addCentred(QBoxLayout* column, QWidget* widget, int maxWidth);

// A resizable scroll area whose page holds wrapped lines: the page is never made shorter than its
// lines need at the viewport's width, so what does not fit scrolls (with a scroll bar) instead of
// being cut off at the bottom.
void keepWholeHeight(QScrollArea* scroll);

// Sets the colour a label (or any widget) draws its text in, alpha included.
void setTextColor(QWidget* widget, const QColor& color);
// A label with a font, a colour and wrapping; rich text off unless asked.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// Empties a layout that is being rebuilt: its widgets are hidden at once (so nothing old is drawn
// under the new rows) and deleted later (one of them may be sending the signal that rebuilds).
void clearLayout(QLayout* layout);

// Turns on a field's clear button, named "Clear" for screen readers (Qt gives it no name).
void enableClearButton(QLineEdit* field);

} // namespace wyvra::ui
