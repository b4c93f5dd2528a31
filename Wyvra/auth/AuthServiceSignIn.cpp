// Phone code sign-in and the one POST that every sign-in request goes through.

#include "Wyvra/auth/AuthRequests.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/DeviceSessionsService.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/FriendlyError.h"
#include "platform/json/DecodingError.h"
#include "platform/json/Json.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The backend names the device fields it does not know in its refusal ("property platform should
// not exist"): a backend older than those fields gets the request again without them.
bool refusesDeviceFields(const AuthError& error, const json::Value& body)
{
    // Relies on postAuthBody passing the backend's text through for a 4xx status; a generic text
    // would not match here.
    if (error.kind() != AuthError::Kind::server || !error.text().contains(u"should not exist"_s))
        return false;
    const auto& keys = DeviceSessionsService::deviceFieldKeys();
    const bool named = std::any_of(keys.cbegin(), keys.cend(), [&](const QString& name) { return error.text().contains(name); });
    // Without a device field in the body, the second request would equal the first, so the error
    // is passed on instead.
    const bool sent = std::any_of(keys.cbegin(), keys.cend(), [&](const QString& name) { return body.contains(name.toStdString()); });
    return named && sent;
}

// Works on its own copy of the body. Erasing a key that is not there has no effect.
json::Value withoutDeviceFields(json::Value body)
{
    for (const QString& name : DeviceSessionsService::deviceFieldKeys())
        body.erase(name.toStdString());
    return body;
}

} // namespace

// Joins dial code and typed number into one international number. With dial code "91" and number
// "098765 43210", the prefix becomes "+91", the digits "09876543210", one leading zero is dropped
// and the result is "+919876543210". Empty input or zeros alone give just the prefix.
QString AuthService::fullPhoneNumber(const QString& dialCode, const QString& number)
{
    const QString prefix = dialCode.startsWith(u'+') ? dialCode : u"+"_s + dialCode;
    const QString trimmed = number.trimmed();

    QString digits;
    // Walks whole code points, so a digit outside the basic plane is not split into two
    // surrogates.
    for (const char32_t codePoint : trimmed.toUcs4()) {
        if (QChar::isNumber(codePoint))
            digits += QString::fromUcs4(&codePoint, 1);
    }
    // A number typed with its own plus sign overrides the chosen dial code: "+44 7700 900123"
    // becomes "+447700900123". Its zeros are kept, and a plus without digits gives the prefix.
    if (trimmed.startsWith(u'+'))
        return digits.isEmpty() ? prefix : u"+"_s + digits;

    qsizetype zeros = 0;
    while (zeros < digits.size() && digits.at(zeros) == u'0')
        ++zeros;
    return prefix + digits.mid(zeros);
}

// Sends the body and returns the raw answer for a status below 400. Each other status becomes an
// AuthError whose text may reach the user, so the branches below decide between the backend's
// words and a fixed one.
QCoro::Task<QByteArray> AuthService::postAuthBody(QString path, json::Value body)
{
    QUrl address = AuthRequests::url(path);
    if (!address.isValid())
        throw AuthError::badURL();
    const std::optional<QByteArray> bytes = json::compactObject(body);
    if (!bytes)
        throw std::invalid_argument("sign-in request body cannot be written as JSON");

    platform::UrlRequest request(std::move(address));
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.timeout = std::chrono::seconds(20);
    request.body = *bytes;

    // Transport errors go to the caller as they are.
    platform::UrlDataResult result = co_await BackendClient::send(std::move(request));
    const int status = result.response.statusCode;
    const auto messageOr = [&](QString fallback) { return serverMessage(result.body).value_or(std::move(fallback)); };

    if (status == 429)
        throw AuthError::server(messageOr(tr("Too many requests. Try again shortly.")));
    // A sign-in request carries no session, so its refusal says nothing about the account that is
    // signed in now: nobody is signed out here.
    if (status == 403)
        throw AuthError::server(messageOr(tr("Account deactivated.")));
    if (status < 400)
        co_return std::move(result.body);
    // Server errors normally get the generic text. A 503 from these paths keeps the backend's
    // message: "phone/request-otp" shows it, "phone/verify-otp" does not. Statuses from 400 to 499
    // show it on every path.
    const bool keepsServiceMessage = status == 503 && (path == u"phone/request-otp"_s || path.startsWith(u"passkeys/"_s));
    if (status < 500 || keepsServiceMessage)
        throw AuthError::server(messageOr(FriendlyError::genericMessage()));
    throw AuthError::server(FriendlyError::genericMessage());
}

template <>
QCoro::Task<EmptyResponse> AuthService::postAuth<EmptyResponse>(QString path, json::Value body)
{
    // The backend accepted the request; what it wrote back does not matter.
    co_await postAuthBody(std::move(path), std::move(body));
    co_return EmptyResponse{};
}

template <>
QCoro::Task<AuthResponse> AuthService::postAuth<AuthResponse>(QString path, json::Value body)
{
    const QByteArray answer = co_await postAuthBody(std::move(path), std::move(body));
    auto decoded = json::decode<AuthResponse>(answer);
    if (!decoded)
        throw json::DecodingError(decoded.error());
    co_return std::move(decoded).value();
}

// Tries the full body first and, if the backend refuses the device fields, once more without them.
// Transport errors, decoding errors and other refusals leave on the first attempt; an error from
// the second goes to the caller.
template <typename T>
QCoro::Task<T> AuthService::postAuthWithFallback(QString path, json::Value body)
{
    // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and
    // the repeat runs after it.
    bool repeat = false;
    try {
        // Path and body are passed as copies, because the second attempt may still need them.
        co_return co_await postAuth<T>(path, body);
    } catch (const AuthError& error) {
        if (!refusesDeviceFields(error, body))
            throw;
        repeat = true;
    }
    Q_ASSERT(repeat);
    co_return co_await postAuth<T>(std::move(path), withoutDeviceFields(std::move(body)));
}

// The template's body is visible only in this source file, so other files can link against just
// these two result types. A new one needs its own line here and a matching postAuth
// specialisation.
template QCoro::Task<EmptyResponse> AuthService::postAuthWithFallback<EmptyResponse>(QString, json::Value);
template QCoro::Task<AuthResponse> AuthService::postAuthWithFallback<AuthResponse>(QString, json::Value);

QCoro::Task<bool> AuthService::requestPhoneCode(QString phoneNumber, QString dialCode, QString channel)
{
    // The dial code goes out as the caller gave it, even where fullPhoneNumber adds a plus sign
    // for the number.
    json::Value body = {{"phone", fullPhoneNumber(dialCode, phoneNumber)}, {"countryCode", dialCode}, {"channel", channel}};
    // The lambda is not a coroutine itself: it hands a copy of the body to the task, which then
    // does not depend on the lambda's captures for it.
    auto request = [this, body = std::move(body)] { return postAuthWithFallback<EmptyResponse>(u"phone/request-otp"_s, body); };
    auto sending = tracked(std::move(request)); // named: see tracked()
    const auto sent = co_await std::move(sending);
    co_return sent.has_value();
}

QCoro::Task<bool> AuthService::verifyPhoneCode(QString phoneNumber, QString code, QString dialCode)
{
    json::Value body = {{"phone", fullPhoneNumber(dialCode, phoneNumber)},
                        {"code", code},
                        {"deviceId", WyvraDataService::deviceId()},
                        {"countryCode", dialCode}};
    // Fields added here must also appear in deviceFieldKeys, or the fallback cannot recognise and
    // remove them.
    body.update(DeviceSessionsService::deviceFields());
    QPointer<AuthService> self(this);
    auto request = [this, body = std::move(body)] { return postAuthWithFallback<AuthResponse>(u"phone/verify-otp"_s, body); };
    auto verifying = tracked(std::move(request));
    const auto answer = co_await std::move(verifying);
    // finishSignIn changes the service, so it must still exist after the wait. A failed request
    // and a destroyed service both give false.
    if (!self || !answer)
        co_return false;
    finishSignIn(*answer, true);
    co_return true;
}

} // namespace wyvra
