#pragma once

#include <QWidget>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace wyvra {

class BarButton;
class MacUpdateService;

// The sheet in which the user follows and steers an update: what is new, the download and its
// check, the instructions, a failure's reason, and the buttons of the phase. It keeps no state:
// each change of the service's phase draws it again.
class MacUpdateSheet final : public QWidget {
    Q_OBJECT
public:
    explicit MacUpdateSheet(MacUpdateService& updater, QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    // The footer's buttons, left to right, and the one Return presses.
    QStringList buttonTitles() const;
    QString defaultButton() const;
    void press(const QString& title);

private:
    void rebuild();
    void addButton(const QString& title, bool isDefault);
    void act(const QString& title);

    MacUpdateService& m_updater;
    QLabel* m_title;
    QLabel* m_subtitle;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentColumn = nullptr;
    QHBoxLayout* m_footer;
    QList<QWidget*> m_footerWidgets;
    QStringList m_buttons;
    QString m_default;
};

} // namespace wyvra
