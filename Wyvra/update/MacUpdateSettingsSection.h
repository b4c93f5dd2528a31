#pragma once

#include <QWidget>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace wyvra {

class MacUpdateService;
class UpdateSpinner;

// The rows of the settings' "Software Update" section: the installed version, the switch for
// installing on its own (the settings list lends its switch), the preflight note, one status row
// that follows the phase, and "Check for Updates". The settings list puts them in its section
// with headerText() and footerText().
class MacUpdateSettingsSection final : public QWidget {
    Q_OBJECT
public:
    MacUpdateSettingsSection(MacUpdateService& updater, QAbstractButton* toggle, QWidget* parent = nullptr);

    static QString headerText();
    static QString footerText();

    bool checking() const { return m_checking; }
    // Check for Updates: the check, then the offer, one after the other.
    void checkForUpdates();
    QString statusText() const;
    QString noteText() const;
    // No updater beside this program (or no release key): nothing can be installed.
    bool updaterMissing() const;

private:
    void refresh();
    void rebuildStatus();

    MacUpdateService& m_updater;
    QAbstractButton* m_toggle;
    QLabel* m_note;
    QWidget* m_noteRow;
    QWidget* m_status = nullptr;
    QVBoxLayout* m_column;
    QAbstractButton* m_check;
    UpdateSpinner* m_checkSpinner;
    bool m_checking = false;
};

} // namespace wyvra
