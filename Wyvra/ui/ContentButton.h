#pragma once

#include <QAbstractButton>
#include <QBasicTimer>
#include <QBrush>
#include <QColor>
#include <QFont>

#include <functional>
#include <optional>

namespace wyvra::ui {

// A button that draws its whole look itself: a rounded background (colour or gradient, with an
// optional outline and shadow), then a row of an optional leading glyph (a symbol, or any drawing)
// and the title. The look is asked for each time the button is drawn, so theme and colour-scheme
// changes show on the next paint. The whole padded rectangle takes presses.
class ContentButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        std::function<QBrush(const QRectF&)> fill; // none: no background
        QColor stroke;                              // invalid: no outline
        qreal strokeWidth = 1;
        qreal radius = 0;
        QColor foreground;
        QFont font;
        Qt::Alignment alignment = Qt::AlignCenter; // AlignLeft: glyph and title at the leading edge
        qreal paddingH = 0;
        qreal paddingV = 0;
        qreal spacing = 8;
        qreal glyphSize = 16;   // the glyph's drawn size
        qreal glyphFrame = 0;   // the glyph's frame width, when wider than its size
        QColor glyphColor;      // invalid: the foreground
        std::optional<qreal> fixedHeight;
        std::optional<qreal> maxWidth;
        bool expanding = false; // takes the full width it is given
        bool wraps = false;     // a title wider than maxWidth wraps onto more lines instead of being cut
        QColor shadow;          // invalid: no shadow
        qreal shadowRadius = 0;
        QPointF shadowOffset;
    };
    using Glyph = std::function<void(QPainter&, const QRectF&)>;

    explicit ContentButton(QWidget* parent = nullptr);

    void setLook(std::function<Look()> look);
    void setSymbol(const QString& symbol); // a symbol of the icon table
    void setGlyph(Glyph glyph);           // any drawing in the glyph's box
    // While busy the glyph is replaced by a spinner in the foreground colour.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // The whole button drawn at this opacity (the views' dimmed-but-visible states).
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followSpinner();
    Look look() const;
    // The room the shadow needs around the shape.
    QMarginsF shadowMargins(const Look& look) const;

    std::function<Look()> m_look;
    QString m_symbol;
    Glyph m_glyph;
    bool m_busy = false;
    int m_spinnerPhase = 0;
    QBasicTimer m_spinnerTimer;
    bool m_onScreen = false;
    qreal m_opacity = 1;
};

} // namespace wyvra::ui
