// The one sentence the user sees when an account request fails.

#include "Wyvra/auth/AuthError.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/cloudai/CloudAIService.h"
#include "platform/network/UrlError.h"

#include <QCoreApplication>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace wyvra {

namespace {

QString somethingWentWrong()
{
    return QCoreApplication::translate("AuthService", "Something went wrong. Please try again.");
}

QString couldNotReachServer()
{
    return QCoreApplication::translate("AuthService", "Couldn't reach the server.");
}

QString fromJsonText(const nlohmann::json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

QString AuthError::description() const
{
    switch (m_kind) {
    case Kind::server:
        return m_text;
    case Kind::badURL:
        return somethingWentWrong();
    case Kind::network:
        return couldNotReachServer();
    }
    return somethingWentWrong();
}

std::optional<QString> AuthService::serverMessage(const QByteArray& body)
{
    const auto root = nlohmann::json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;

    if (const auto message = root.find("message"); message != root.end()) {
        if (message->is_string())
            return fromJsonText(*message);
        if (message->is_array() && std::all_of(message->begin(), message->end(), [](const auto& e) { return e.is_string(); })) {
            QStringList parts;
            for (const auto& element : *message)
                parts.append(fromJsonText(element));
            return parts.join(QStringLiteral(", "));
        }
    }
    if (const auto error = root.find("error"); error != root.end() && error->is_string())
        return fromJsonText(*error);
    return std::nullopt;
}

QString AuthService::networkErrorText(const std::exception_ptr& error)
{
    if (!error)
        return somethingWentWrong();
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& failure) {
        switch (failure.kind()) {
        case AuthError::Kind::badURL:
            return somethingWentWrong();
        case AuthError::Kind::network:
            return couldNotReachServer();
        case AuthError::Kind::server:
            return CloudAIService::presentableServerMessage(failure.text().trimmed()) ? failure.text()
                                                                                       : somethingWentWrong();
        }
    } catch (const platform::UrlError& failure) {
        switch (failure.code()) {
        case platform::UrlError::NotConnectedToInternet:
        case platform::UrlError::NetworkConnectionLost:
            return QCoreApplication::translate("AuthService", "No internet connection. Check your network and try again.");
        case platform::UrlError::TimedOut:
            return QCoreApplication::translate("AuthService", "The server took too long to respond. Please try again.");
        case platform::UrlError::CannotFindHost:
        case platform::UrlError::CannotConnectToHost:
        case platform::UrlError::DnsLookupFailed:
            return QCoreApplication::translate("AuthService", "Can't reach the server right now. Please try again shortly.");
        default:
            return QCoreApplication::translate("AuthService", "Network problem. Please check your connection and try again.");
        }
    } catch (...) {
    }
    return somethingWentWrong();
}

} // namespace wyvra
