#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace wyvra {

class MacUpdateService;
class ShellIconButton;
class SidebarUpdateControl;

// The main window's layout: a sidebar column of adjustable width on the leading side, the detail
// filling the rest, and in the column's header row a button that hides and shows the column and
// the update control. While the column is hidden the two controls float in the window's top
// corners. Knows nothing of what the sidebar and the detail show. Nothing here is stored: every
// new shell starts shown at the default width.
class MacFlushShell final : public QWidget {
    Q_OBJECT
public:
    struct WidthLimits {
        double minimum = 0;
        double maximum = 0;
    };

    static constexpr int headerHeight = 40;
    static constexpr int headerLeadingPadding = 10;
    static constexpr int headerTrailingPadding = 10;
    static constexpr int resizeHandleWidth = 12;
    static constexpr double dragMinimumDistance = 2;
    static constexpr int toggleAnimationMilliseconds = 200;

    // The column's limits in a shell `shellWidth` wide: at least 15 % and 200, at most 40 % (never
    // below the minimum).
    static WidthLimits widthLimits(double shellWidth);
    // The column's width: the chosen width (0: 15 %) kept within the limits. The chosen width is
    // never rewritten by the clamp.
    static double shownWidth(double shellWidth, double chosenWidth);

    // Takes both views.
    MacFlushShell(QWidget* sidebar, QWidget* detail, QWidget* parent = nullptr);

    bool isSidebarHidden() const { return m_hidden; }
    // As the hide/show button does, animated.
    void toggleSidebar();
    // The width the user chose by dragging; 0 when none was chosen.
    double chosenWidth() const { return m_width; }
    double shownWidth() const { return shownWidth(QWidget::width(), m_width); }
    // While the resize handle is dragged: where the column's edge would land.
    std::optional<double> dragGuideX() const { return m_dragGuideX; }
    bool resizeHover() const { return m_resizeHover; }
    bool isAnimating() const;

    MacUpdateService& updater() const { return m_updater; }
    QWidget* column() const { return m_column; }
    QWidget* resizeHandle() const { return m_handle; }
    QWidget* dragGuide() const { return m_guide; }
    QWidget* detail() const { return m_detail; }
    ShellIconButton* toggleButton() const { return m_toggle; }
    SidebarUpdateControl* updateControl() const { return m_updateControl; }

    // --- The resize handle's drag, in the handle's own x (window coordinates work the same)
    void beginResizeDrag(QPointF at);
    void moveResizeDrag(QPointF at);
    void endResizeDrag();
    void setResizeHover(bool hovered);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    void updateToggleTooltip();

    QWidget* m_detail;
    MacUpdateService& m_updater;
    bool m_hidden = false;
    double m_width = 0;
    std::optional<double> m_dragGuideX;
    bool m_resizeHover = false;

    // The drag in progress: where it began, with the width and limits of that layout.
    struct Drag {
        QPointF start;
        double startWidth = 0;
        WidthLimits limits;
        bool moved = false;
    };
    std::optional<Drag> m_drag;

    // 1 shown … 0 hidden; moves over the toggle animation.
    double m_reveal = 1;
    QPointer<QVariantAnimation> m_animation;

    QWidget* m_column;
    QWidget* m_handle;
    QWidget* m_guide;
    ShellIconButton* m_toggle;
    SidebarUpdateControl* m_updateControl;
};

} // namespace wyvra
