#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

#include <utility>

class QLabel;

namespace wyvra::ui {

// The labels of a view, each with a font and a tone; restyle() gives them the label colours of
// the scheme in force (call it from the view's followAppearance).
class ToneLabels final {
public:
    enum class Tone { primary, secondary };

    QLabel* add(const QString& text, const QFont& font, Tone tone, QWidget* parent);
    void restyle() const;

private:
    QList<std::pair<QLabel*, Tone>> m_labels;
};

// A card on the secondary grouped background with continuous corners of radius 16; rows go in its
// vertical layout.
class GroupedCard : public QWidget {
public:
    GroupedCard(QMargins margins, int spacing, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The accent gradient of prominent buttons: the theme's accent at the leading edge to its deep
// accent at the trailing edge of `rect`.
QBrush accentGradient(const QRectF& rect);

} // namespace wyvra::ui
