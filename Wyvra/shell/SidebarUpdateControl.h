#pragma once

#include "Wyvra/update/MacUpdateService.h"

#include <QWidget>

namespace wyvra {

class ShellIconButton;
namespace ui {
class ContentButton;
}

// Where the self-update stands, in the sidebar's header row (or the window's top-trailing corner
// while the sidebar is hidden), and the next step: an icon button that checks for an update and
// downloads it, a pill that installs, a spinner while work runs, a capsule while installing.
// Follows the service's phase; changes nothing but the service's showUpdateSheet and the calls
// below.
class SidebarUpdateControl final : public QWidget {
    Q_OBJECT
public:
    enum class Look { iconButton, updatePill, installingCapsule, spinnerButton };

    explicit SidebarUpdateControl(MacUpdateService& updater, QWidget* parent = nullptr);

    Look look() const { return m_look; }
    // The widget of the current look: it carries the tooltip and takes the click.
    QWidget* current() const;
    ShellIconButton* iconButton() const { return m_iconButton; }
    ui::ContentButton* pill() const { return m_pill; }
    // The pointer is over the icon button.
    bool updateHover() const;

    QSize sizeHint() const override;

    // Checks at once and, when an update turned out to be there, offers it (installs it or raises
    // the sheet). Runs to its end whatever happens to the control.
    static void startUserCheck(MacUpdateService& updater);

Q_SIGNALS:
    // Another look (and so another size) is up.
    void lookChanged();

private:
    void followPhase();
    void clicked();
    MacUpdateService::Phase::Kind shownKind() const;

    MacUpdateService& m_updater;
    Look m_look = Look::iconButton;
    ShellIconButton* m_iconButton;
    ui::ContentButton* m_pill;
    ui::ContentButton* m_capsule;
    ui::ContentButton* m_spinner;
};

} // namespace wyvra
