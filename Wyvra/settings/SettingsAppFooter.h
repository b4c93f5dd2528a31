#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace wyvra {

// The last entry of the settings list: the logo over the installed version. Not interactive.
class SettingsAppFooter final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsAppFooter(QWidget* parent = nullptr);

    // "Version " and the program's version, "1.0" when it has none; the version as it stands.
    static QString versionText();

private:
    QLabel* m_version;
};

} // namespace wyvra
