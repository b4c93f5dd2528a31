#pragma once

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/json/Json.h"
#include "platform/time/Clock.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/RecordingSeams.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace wyvra::testing {

// A fresh AuthService over a fresh app group, a fake backend and recording stand-ins for the
// services it calls. The service is made on first use of auth(), so a test can store a session
// first, as an earlier run of the application would have.
class AuthTestFixture : public BackendTestFixture {
protected:
    // The backend's account of the signed-in user: the session check, the deletion.
    static constexpr auto mePath = "/api/v1/auth/me";

    AuthTestFixture()
    {
        AuthService::resetSharedForTesting();
        AuthService::setRejectionRepeatDelayForTesting(0.02);
    }

    ~AuthTestFixture() override
    {
        AuthService::resetSharedForTesting();
        AuthService::setRejectionRepeatDelayForTesting(1.5);
    }

    AuthService& auth() { return AuthService::shared(); }

    // An unsigned token whose payload is `claims`; `tag` makes tokens with equal claims differ.
    static QString makeToken(QJsonObject claims = {}, const QString& tag = QStringLiteral("sig"))
    {
        const auto encode = [](const QByteArray& bytes) {
            return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        return encode(R"({"alg":"HS256","typ":"JWT"})") + u'.' + encode(QJsonDocument(claims).toJson(QJsonDocument::Compact))
             + u'.' + encode(tag.toUtf8());
    }

    // A token that expires `seconds` from the manual or system clock's now.
    static QString tokenExpiringIn(double seconds, const QString& tag = QStringLiteral("sig"))
    {
        const double now = platform::Clock::now().toMSecsSinceEpoch() / 1000.0;
        return makeToken(QJsonObject{{QStringLiteral("exp"), now + seconds}}, tag);
    }

    static AuthUser account(const QString& id = QStringLiteral("42"))
    {
        AuthUser user;
        user.id = id;
        user.email = QStringLiteral("kim@example.com");
        user.displayName = QStringLiteral("Kim Lee");
        user.provider = QStringLiteral("phone");
        return user;
    }

    static QByteArray sessionBody(const QString& token, const AuthUser& user)
    {
        return "{\"token\":\"" + token.toUtf8() + "\",\"expiresIn\":3600,\"user\":" + json::encode(user) + "}";
    }

    // What an earlier run left: token in the shared keychain, account record and expiry.
    void storeEarlierSession(const QString& token, const AuthUser& user, std::optional<double> expiry = std::nullopt)
    {
        WyvraDataService::setAuthToken(token);
        standardDefaults().setData(QString::fromLatin1(AuthService::userKey), json::encode(user));
        if (expiry)
            standardDefaults().setDouble(QString::fromLatin1(AuthService::tokenExpKey), *expiry);
        restart(); // the token cache of the earlier run is gone
    }

    // Signs in through the service itself, as a finished sign-in does.
    void signInAs(const AuthUser& user, const QString& token)
    {
        auth().storeSession(token, user);
        seams.calls.clear();
        seams.events.clear();
    }

    RecordingSeams seams;
};

} // namespace wyvra::testing
