#pragma once

#include "Wyvra/passkeys/PasskeyStepUpSheet.h"
#include "Wyvra/passkeys/PasskeyWire.h"
#include "Wyvra/ui/Tints.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace wyvra {

// The page on which the signed-in user manages the account's passkeys: the list with each key's
// last use, adding one on the security key, renaming and removing. A change the backend guards
// opens the step-up sheet and is repeated with its token.
class PasskeysView final : public QWidget {
    Q_OBJECT
public:
    // A change that may have to be repeated after step-up.
    struct Pending {
        enum class Kind { rename, remove, add };
        Kind kind = Kind::add;
        QString id;                  // rename
        QString name;                // rename
        PasskeyWire::Passkey passkey; // remove
    };
    struct StepUpRequest {
        QUuid id;
        Pending pending;
        QList<QString> methods;
    };

    explicit PasskeysView(QWidget* parent = nullptr);
    ~PasskeysView() override;

    // State, with the names of the screen.
    const QList<PasskeyWire::Passkey>& passkeys() const { return m_passkeys; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& notice() const { return m_notice; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    const std::optional<PasskeyWire::Passkey>& renaming() const { return m_renaming; }
    const QString& newName() const { return m_newName; }
    const std::optional<PasskeyWire::Passkey>& removing() const { return m_removing; }
    const std::optional<StepUpRequest>& stepUp() const { return m_stepUp; }
    PasskeyStepUpSheet* stepUpSheet() const { return m_stepUpSheet; }

    // What the page does when it comes on screen: capabilities, then the list.
    QCoro::Task<void> appear();
    QCoro::Task<void> load();
    QCoro::Task<void> perform(Pending pending, std::optional<QString> stepUpToken);

    // The user's gestures.
    void add();
    void beginRename(const PasskeyWire::Passkey& passkey);
    void setNewName(const QString& name);
    void saveRename();
    void cancelRename();
    void beginRemove(const PasskeyWire::Passkey& passkey);
    void confirmRemove();
    void cancelRemove();
    void dismissError();
    // The step-up sheet's answer.
    void finishStepUp(std::optional<QString> token);

    QString availabilityText() const;
    static QString platformSymbol(const QString& platform);
    static QString detailText(const PasskeyWire::Passkey& passkey, const QDateTime& now);

    // Do not ask the backend when shown (pictures and tests set the state themselves).
    void setAppearsQuietly(bool quiet) { m_appearsQuietly = quiet; }
    void setStateForPicture(QList<PasskeyWire::Passkey> passkeys, bool loading, std::optional<QString> loadError,
                            std::optional<QString> notice, bool working);

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the page shows of the state: a change to anything else leaves the rows (and the focus
    // among them) alone.
    struct Shown {
        QList<PasskeyWire::Passkey> passkeys;
        bool loading = false;
        std::optional<QString> loadError;
        bool working = false;
        std::optional<QString> notice;
        bool available = false;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown shown() const;
    // Builds the page again when what it shows changed.
    void refresh();
    void rebuild();
    void restyle();
    void changed();
    void presentDialogs();
    QWidget* row(const PasskeyWire::Passkey& passkey, QWidget* parent);
    void showRowMenu(const PasskeyWire::Passkey& passkey, const QPoint& at);

    QList<PasskeyWire::Passkey> m_passkeys;
    bool m_isLoading = true;
    std::optional<QString> m_loadError;
    bool m_isWorking = false;
    std::optional<QString> m_notice;
    std::optional<QString> m_errorText;
    std::optional<PasskeyWire::Passkey> m_renaming;
    QString m_newName;
    std::optional<PasskeyWire::Passkey> m_removing;
    std::optional<StepUpRequest> m_stepUp;
    // A change repeated with a token while the failed attempt still runs waits for it.
    std::optional<std::pair<Pending, QString>> m_waitingRetry;
    bool m_appearsQuietly = false;
    bool m_appeared = false;
    std::optional<QString> m_selectedId;

    std::optional<Shown> m_built;
    ui::Tints m_labels;
    QVBoxLayout* m_page = nullptr;
    QPointer<QWidget> m_renameDialog;
    QPointer<QWidget> m_removeDialog;
    QPointer<QWidget> m_errorDialog;
    QPointer<PasskeyStepUpSheet> m_stepUpSheet;
};

} // namespace wyvra
