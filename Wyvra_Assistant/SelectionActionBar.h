#pragma once

#include "Wyvra_Assistant/FloatingPanels.h"
#include "Wyvra_Assistant/OnDemandAction.h"

#include <QList>
#include <QPointer>
#include <QSize>

#include <memory>
#include <optional>

class QMenu;
class QPushButton;

namespace wyvra::assistant {

// Where the bar of `size` goes for a selection's bounds: its top 6 below the selection's bottom and
// its left edge on the selection's, or 6 above the selection when it would leave the bottom of the
// visible area; kept 6 inside the area, the right and the top edge winning when it does not fit.
QPoint selectionBarOrigin(QRect anchor, QSize size, QRect visibleArea);

// The floating strip of "Response", "Research", "Fix", "Rephrase", "Tone ▾" and "More ▾" under a
// selection. It never takes the keyboard focus, so the selection in the other program stays.
class SelectionActionBar final : public FloatingPanel, public SelectionBar {
public:
    static inline const QStringList tones{QStringLiteral("Formal"), QStringLiteral("Friendly"), QStringLiteral("Professional"),
                                          QStringLiteral("Casual"), QStringLiteral("Confident")};

    SelectionActionBar();
    // Owned by a shared pointer that hides it and deletes it later, never from inside one of its
    // own click handlers.
    static std::shared_ptr<SelectionActionBar> make();

    void show(QRect anchor) override;
    void close() override { QWidget::hide(); }
    bool isVisible() const override { return QWidget::isVisible(); }
    bool holdsMenu() const override;

    void fire(const OnDemandAction& action);
    void toneTapped(QPushButton* sender);
    void moreTapped(QPushButton* sender);
    // The menus as the buttons pop them up (built anew on every click).
    QMenu* buildToneMenu();
    QMenu* buildMoreMenu();

    const QList<QPushButton*>& buttons() const { return m_buttons; }

private:
    void popUp(QMenu* menu, QPushButton* sender);

    QList<QPushButton*> m_buttons;
    QPointer<QMenu> m_openMenu;
};

} // namespace wyvra::assistant
