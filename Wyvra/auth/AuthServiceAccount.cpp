// Deleting the account and fetching its data export.

#include "Wyvra/auth/AuthRequests.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/documents/DocumentDatabase.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

struct AccountRequest {
    QString path;
    QByteArray method;
    std::chrono::seconds timeout;
    bool longRunning = false;
    const char* fallbackText = nullptr; // for 5xx and 4xx without a usable message
};

// The request, or nothing when there is no session or no address (nothing is sent then).
std::optional<platform::UrlRequest> prepare(const AccountRequest& call)
{
    const std::optional<QString> token = AuthRequests::sessionToken();
    if (!token)
        return std::nullopt;
    QUrl address = AuthRequests::url(call.path);
    if (!address.isValid())
        return std::nullopt;
    return AuthRequests::authorised(std::move(address), call.method, *token, call.timeout);
}

// The body of an answer below 400; throws AuthError for a refusal and the transport's error.
QCoro::Task<QByteArray> send(platform::UrlRequest request, AccountRequest call)
{
    platform::UrlDataResult result = co_await BackendClient::send(std::move(request), call.longRunning);
    const int status = result.response.statusCode;
    if (status < 400)
        co_return std::move(result.body);
    const QString fallback = QCoreApplication::translate("AuthService", call.fallbackText);
    if (status >= 500)
        throw AuthError::server(fallback);
    throw AuthError::server(AuthService::serverMessage(result.body).value_or(fallback));
}

} // namespace

QCoro::Task<bool> AuthService::deleteAccount()
{
    const AccountRequest call{u"me"_s, "DELETE", std::chrono::seconds(20), false,
                              QT_TRANSLATE_NOOP("AuthService", "Couldn't delete your account. Please try again.")};
    std::optional<platform::UrlRequest> request = prepare(call);
    if (!request)
        co_return false;

    QPointer<AuthService> self(this);
    auto deletion = [this, request = std::move(*request), call]() -> QCoro::Task<EmptyResponse> {
        co_await send(request, call);
        // The account is gone: its library goes with it, whatever a sign-out keeps.
        DocumentDatabase::shared().deleteCurrentUserDatabase();
        // Signed out before the request counts as finished, so the caller sees it at once.
        signOut(SignOutReason::user);
        co_return EmptyResponse{};
    };
    auto deleting = tracked(std::move(deletion));
    const auto deleted = co_await std::move(deleting);
    co_return self && deleted;
}

QCoro::Task<std::optional<QByteArray>> AuthService::exportAccountData()
{
    const AccountRequest call{u"me/export"_s, "GET", std::chrono::seconds(30), true,
                              QT_TRANSLATE_NOOP("AuthService", "Couldn't export your data. Please try again.")};
    std::optional<platform::UrlRequest> request = prepare(call);
    if (!request)
        co_return std::nullopt;

    auto download = [request = std::move(*request), call] { return send(request, call); };
    auto exporting = tracked(std::move(download));
    co_return co_await std::move(exporting);
}

} // namespace wyvra
