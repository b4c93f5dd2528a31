#pragma once

#include "Wyvra/passkeys/PasskeyCeremony.h"
#include "Wyvra/ui/Tints.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace wyvra {

class BarButton;

// The sheet a security-key ceremony shows in place of a system passkey sheet: it asks for the
// key, then for its PIN when the key needs one, then for a touch. Cancel ends the ceremony.
class SecurityKeySheet final : public QWidget {
    Q_OBJECT
public:
    enum class Stage { waiting, pin, touch };

    explicit SecurityKeySheet(bool registering, QWidget* parent = nullptr);

    Stage stage() const { return m_stage; }
    void showWaiting();
    void showTouch();
    void askForPin(std::function<void(std::optional<QString>)> answer);
    // The user's actions.
    void cancel();
    void submitPin();

    std::function<void()> onCancel;

    // A ceremony's prompt: this sheet over the front window.
    static std::unique_ptr<SecurityKeyPrompt> prompt(bool registering);

protected:
    // Closed by Escape or by the window: the ceremony counts it as a cancel.
    void hideEvent(QHideEvent* event) override;

private:
    void restyle();
    void updateStage();

    bool m_registering = false;
    Stage m_stage = Stage::waiting;
    std::function<void(std::optional<QString>)> m_pinAnswer;
    ui::Tints m_labels;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QLineEdit* m_pinField = nullptr;
    BarButton* m_continueButton = nullptr;
    BarButton* m_cancelButton = nullptr;
};

} // namespace wyvra
