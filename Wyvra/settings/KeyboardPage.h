#pragma once

#include "Wyvra/ui/GroupedList.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QString>

#include <functional>

namespace wyvra {

// The five colours of a theme's miniature keyboard: the keyboard's backdrop, the letter keys and
// space bar, the shift, delete, "123" and return keys, every glyph on a key, and the accent (the
// AI key, and on the selected card its ring, shadow, name and check mark).
struct ThemePreviewPalette {
    QColor background;
    QColor keyFill;
    QColor specialKeyFill;
    QColor keyText;
    QColor accent;
    friend bool operator==(const ThemePreviewPalette&, const ThemePreviewPalette&) = default;
};

// One theme as a card: a miniature keyboard in the theme's colours over its name.
class ThemeCard final : public QAbstractButton {
    Q_OBJECT
public:
    ThemeCard(QString themeID, QString name, bool isSelected, std::function<void()> onTap, QWidget* parent = nullptr);

    const QString& themeID() const { return m_themeID; }
    const QString& name() const { return m_name; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);

    // The palette of an id, compared exactly; any other id gets the neutral light keyboard.
    static ThemePreviewPalette previewPalette(const QString& themeID);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_themeID;
    QString m_name;
    bool m_isSelected = false;
    std::function<void()> m_onTap;
};

// "Theme": the fourteen themes as a row of cards. A tap makes the theme the current one for the
// keyboard and for every program of the app group, and recolours Wyvra at once.
class KeyboardPage final : public ui::GroupedPage {
    Q_OBJECT
public:
    explicit KeyboardPage(QWidget* parent = nullptr);

    const QString& selectedTheme() const { return m_selectedTheme; }
    const QList<ThemeCard*>& cards() const { return m_cards; }
    void select(const QString& themeID);

private:
    QString m_selectedTheme;
    QList<ThemeCard*> m_cards;
};

} // namespace wyvra
