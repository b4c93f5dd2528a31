#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

class QLabel;

namespace wyvra::ui {

// Widgets whose text colour is read from a function each time the appearance changes (label
// colours, the accent of the theme, red and green). restyle() goes in the view's followAppearance.
class Tints final {
public:
    using Colour = std::function<QColor()>;
    template <typename W>
    W* add(W* widget, Colour colour)
    {
        m_entries.append({QPointer<QWidget>(widget), std::move(colour)});
        return widget;
    }
    QLabel* label(const QString& text, const QFont& font, Colour colour, QWidget* parent = nullptr);
    void restyle() const;

    static Colour primary();
    static Colour secondary();
    static Colour tertiary();
    static Colour accent();
    static Colour red();
    static Colour green();
    static Colour orange();

private:
    QList<std::pair<QPointer<QWidget>, Colour>> m_entries;
};

} // namespace wyvra::ui
