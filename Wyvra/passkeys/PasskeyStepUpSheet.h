#pragma once

#include "Wyvra/ui/Tints.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace wyvra {

class PasskeyService;
namespace ui {
class ContentButton;
}

// Asks the user to prove who they are before a guarded passkey change, by the methods the backend
// named, and hands the step-up token (or nothing, when the user cancels) to its presenter. It never
// changes passkeys itself.
class PasskeyStepUpSheet final : public QWidget {
    Q_OBJECT
public:
    using Finish = std::function<void(std::optional<QString> token)>;

    PasskeyStepUpSheet(QList<QString> methods, Finish onFinish, QWidget* parent = nullptr);
    ~PasskeyStepUpSheet() override;

    // State, with the names of the screen.
    const QList<QString>& methods() const { return m_methods; }
    bool codeSent() const { return m_codeSent; }
    const QString& code() const { return m_code; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    bool closed() const { return m_closed; }

    // The user's actions.
    void usePasskey();
    void confirmWithGoogle();
    void sendCode();
    void setCode(const QString& typed);
    void confirmCode();
    void cancel();

    // What the code field keeps of a text: its digits (of any script, as ASCII digits), at most 8.
    static QString cleanedCode(const QString& typed);

    void setStateForPicture(bool codeSent, const QString& code, std::optional<QString> error);

Q_SIGNALS:
    void stateChanged();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    template <typename Task, typename Apply>
    void run(Task task, Apply apply);
    void deliver(const std::optional<QString>& token, const std::optional<QString>& failure);
    void rebuild();
    void restyle();

    QList<QString> m_methods;
    Finish m_onFinish;
    bool m_codeSent = false;
    QString m_code;
    bool m_isWorking = false;
    std::optional<QString> m_errorText;
    bool m_closed = false;

    ui::Tints m_frameLabels;
    ui::Tints m_labels;
    QVBoxLayout* m_sections = nullptr;
    QWidget* m_content = nullptr;
    QLineEdit* m_codeField = nullptr;
    QWidget* m_cancelButton = nullptr;
};

} // namespace wyvra
