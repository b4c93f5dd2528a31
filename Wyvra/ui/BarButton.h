#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace wyvra {

// The small text button of toolbars, sheets and banners ("Done", "Cancel", "Retry"): the title
// padded 10 by 8, and the whole padded rectangle takes presses. It keeps the inherited font and
// draws in the tint colour (the theme's accent); a destructive role draws in red, a cancel role
// also answers Escape. Screens style it further themselves.
class BarButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Role { cancel, destructive };

    static constexpr int paddingH = 10;
    static constexpr int paddingV = 8;

    BarButton(const QString& title, std::optional<Role> role, std::function<void()> action, QWidget* parent = nullptr);
    BarButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr)
        : BarButton(title, std::nullopt, std::move(action), parent)
    {
    }

    std::optional<Role> role() const { return m_role; }
    // Replaces the tint (for example the secondary colour of a "Cancel").
    void setTextColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Role> m_role;
    QColor m_textColor;
};

} // namespace wyvra
