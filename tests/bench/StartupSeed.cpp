// Leaves a signed-in user who finished the onboarding in the data root of WYVRA_DATA_ROOT and the
// session's keyring, the way a sign-in stores it, so that the start-up benchmark can start wyvra
// signed in. Never run it against your own keyring: scripts/benchmark-startup gives it a private one.
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/shell/OnboardingFlag.h"
#include "platform/folders/AppIdentity.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace wyvra;

namespace {

// An unsigned token that expires in a day: the program reads its expiry, the backend never sees it.
QString dayLongToken()
{
    const auto encode = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    const QJsonObject claims{{QStringLiteral("sub"), QStringLiteral("bench")},
                             {QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 86400}};
    return encode(R"({"alg":"HS256","typ":"JWT"})") + u'.'
        + encode(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + QStringLiteral(".bench");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("WYVRA_DATA_ROOT")) {
        std::fprintf(stderr, "wyvra-startup-seed: WYVRA_DATA_ROOT must name a private data root\n");
        return 2;
    }
    platform::AppIdentity::setBundleId(QString::fromLatin1(platform::AppIdentity::applicationId));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wyvra"));

    AuthUser user;
    user.id = QStringLiteral("bench-user");
    user.email = QStringLiteral("bench@example.com");
    user.displayName = QStringLiteral("Bench User");
    AuthService::shared().storeSession(dayLongToken(), user);
    OnboardingFlag::shared().set(true);
    return AuthService::shared().isAuthenticated() ? 0 : 1;
}
