#pragma once

#include "Wyvra/auth/DeviceSessionsService.h"
#include "Wyvra/ui/Tints.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class QVBoxLayout;

namespace wyvra {

// The devices the account is signed in on, this one marked, each with its version and last
// activity; signing one device, or every other one, out.
class SignedInDevicesView final : public QWidget {
    Q_OBJECT
public:
    using Session = DeviceSessionsService::Session;

    explicit SignedInDevicesView(QWidget* parent = nullptr);

    const QList<Session>& sessions() const { return m_sessions; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    const std::optional<Session>& confirming() const { return m_confirming; }
    bool confirmOthers() const { return m_confirmOthers; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& notice() const { return m_notice; }

    QCoro::Task<void> load();
    QCoro::Task<void> signOutDevice(Session session);
    QCoro::Task<void> signOutOthers();
    // The confirmations, as the buttons open them.
    void askSignOut(const Session& session);
    void askSignOutOthers();

    static QString platformSymbol(const Session& session);
    static QString detailText(const Session& session, const QDateTime& now);
    static QString lastActiveText(const Session& session, const QDateTime& now);
    static QString loadFailureText(const std::exception_ptr& error);

    // Pictures and tests set the state themselves: nothing is asked on showing.
    void setAppearsQuietly(bool quiet) { m_appearsQuietly = quiet; }
    void setStateForPicture(QList<Session> sessions, bool loading, std::optional<QString> loadError, std::optional<QString> notice,
                            bool working);

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the page shows of the state: a change to anything else (a confirmation asked) leaves
    // the rows, and the focus among them, alone.
    struct Shown {
        QList<Session> sessions;
        bool loading = false;
        std::optional<QString> loadError;
        bool working = false;
        std::optional<QString> notice;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown shown() const;
    void rebuild();
    void changed();
    QWidget* row(const Session& session, QWidget* parent);

    QList<Session> m_sessions;
    bool m_isLoading = true;
    std::optional<QString> m_loadError;
    std::optional<Session> m_confirming;
    bool m_confirmOthers = false;
    bool m_isWorking = false;
    std::optional<QString> m_notice;
    bool m_appearsQuietly = false;
    bool m_appeared = false;

    std::optional<Shown> m_built;
    ui::Tints m_labels;
    QVBoxLayout* m_page = nullptr;
};

} // namespace wyvra
