#pragma once

#include "Wyvra/ui/GroupedList.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

// The rows only the settings' grouped lists show: link rows and switch rows. The lists, their
// sections and the pieces rows share are ui/GroupedList's.
namespace wyvra::settings {

// Every settings row leads with the same tile (30 points, the symbol in `tint` on the same at
// 15 %) and titles its row in the body size: "rowIcon" and "rowTitle" name them.
QWidget* rowIcon(const QString& symbol, std::function<QColor()> tint, QWidget* parent);
QFont rowTitleFont();

// The layout of the settings list's link rows: icon tile, title over a one-line subtitle, chevron.
class SettingsLinkRow final : public ui::RowButton {
    Q_OBJECT
public:
    SettingsLinkRow(const QString& symbol, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    QString title() const { return m_title; }
    void restyle();

private:
    QString m_title;
    ui::Tints m_tints;
};

// A switch row: the icon tile, a label column (title, or title over a subtitle) and the switch.
class SwitchRow final : public QWidget {
    Q_OBJECT
public:
    SwitchRow(const QString& symbol, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    ui::ToggleSwitch* toggle() const { return m_switch; }
    void restyle();

private:
    ui::ToggleSwitch* m_switch;
    ui::Tints m_tints;
};

} // namespace wyvra::settings
