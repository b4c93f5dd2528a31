#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace wyvra {

namespace ui {
class ContentButton;
}

// The invitation, after a sign-in with a code or a provider, to put a passkey on a security key
// so that the next sign-in needs no code. It shows while the passkey service offers it; "Not now"
// and "Done" withdraw the offer for good for that user on this device.
class PasskeyOfferCard final : public QWidget {
    Q_OBJECT
public:
    explicit PasskeyOfferCard(QWidget* parent = nullptr);

    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& message() const { return m_message; }
    bool added() const { return m_added; }
    QString title() const;
    QString subtitle() const;

    QCoro::Task<void> turnOn();
    void dismiss();
    // The host's say: whether the card may show where it stands (the first tab).
    void setAllowedHere(bool allowed);
    // Pictures show the card in a state of their own, offered or not.
    void setStateForPicture(bool working, std::optional<QString> message, bool added);

Q_SIGNALS:
    void stateChanged();

private:
    void refresh();

    bool m_isWorking = false;
    std::optional<QString> m_message;
    bool m_added = false;
    bool m_allowedHere = true;
    bool m_shownForPicture = false;

    QWidget* m_card = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    ui::ContentButton* m_turnOn = nullptr;
    ui::ContentButton* m_notNow = nullptr;
    ui::ContentButton* m_done = nullptr;
};

} // namespace wyvra
