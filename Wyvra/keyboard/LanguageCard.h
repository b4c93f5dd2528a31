#pragma once

#include "Wyvra/ui/Tints.h"

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace wyvra {

// The home screen's invitation to pick keyboard languages. It has no logic of its own: its two
// buttons call the host's actions, which mark the card done.
class LanguageCard final : public QWidget {
    Q_OBJECT
public:
    LanguageCard(std::function<void()> onOpen, std::function<void()> onDismiss, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    ui::Tints m_tints;
};

// The "App language" row: the language the program's screens use. There is no settings page of
// the desktop for one program's language, so the tap records its event and offers the program's
// own choice: the system's language or one the program is translated into.
class AppLanguageRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit AppLanguageRow(QWidget* parent = nullptr);

    // The languages the program's screens are translated into.
    static QStringList localisations();
    // The name of the language the screens use, in that language, capitalised.
    static QString currentLanguageName();
    // Keeps `code` (nothing: follow the system) as the program's language and mirrors it for
    // the keyboard.
    static void chooseLanguage(const std::optional<QString>& code);

    // The tap: the event, then the choice.
    void open();

    QSize sizeHint() const override;

Q_SIGNALS:
    void languageChosen();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ui::Tints m_tints;
    QLabel* m_name;
};

} // namespace wyvra
