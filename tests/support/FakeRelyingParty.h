#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace wyvra::testing {

// The backend's side of a WebAuthn ceremony, as a relying party checks it: challenges it handed
// out (each good once), the client data's type, challenge and origin, the authenticator data's
// relying-party hash and flags, the "none" attestation, and the ES256 signature (OpenSSL) with the
// public key stored at registration.
class FakeRelyingParty final {
public:
    struct Credential {
        QByteArray id;
        QString userId;
        QByteArray publicKey; // uncompressed P-256 point
        quint32 signCount = 0;
    };

    explicit FakeRelyingParty(QString rpId);

    const QString& rpId() const { return m_rpId; }
    QString origin() const { return QStringLiteral("https://") + m_rpId; }

    // A fresh challenge as base64url.
    QString newChallenge();

    // The new credential of a registration response for `userId`; the reason when it fails.
    std::optional<Credential> verifyRegistration(const QJsonObject& response, const QString& userId, QString* error = nullptr);
    // The credential that signed an assertion response; the reason when it fails. `allowedUser`
    // limits it to the credentials of one account (step-up).
    std::optional<Credential> verifyAssertion(const QJsonObject& response, const std::optional<QString>& allowedUser = std::nullopt,
                                              QString* error = nullptr);

    QList<Credential> credentials(const QString& userId) const;
    const QList<Credential>& allCredentials() const { return m_credentials; }
    void remove(const QByteArray& credentialID);
    // Takes back a credential registered before (a restarted backend reading its state).
    void restore(const Credential& credential);

private:
    // The client data's bytes when its type, challenge (consumed) and origin are right.
    std::optional<QByteArray> checkedClientData(const QJsonObject& response, const QString& type, QString* error);

    QString m_rpId;
    QSet<QString> m_challenges;
    QList<Credential> m_credentials;
};

} // namespace wyvra::testing
