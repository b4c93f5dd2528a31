// The one sentence the user sees when an account request fails.

#include "Wyvra/auth/AuthError.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/cloudai/CloudErrorTexts.h"
#include "Wyvra/core/FriendlyError.h"
#include "platform/network/UrlError.h"

#include <QCoreApplication>
#include <QStringList>


namespace wyvra {

namespace {

// Shared by AuthError::description and networkErrorText, so both word this failure alike. A free
// function has no tr() of its own, hence the explicit context.
QString couldNotReachServer()
{
    return QCoreApplication::translate("AuthService", "Couldn't reach the server.");
}

// The member `key` of the object when it is a list made of texts only.
std::optional<QStringList> textList(const json::Value& object, const char* key)
{
    // A root that is no object, such as the discarded value of a failed parse, has no members and
    // ends here with nothing.
    const auto list = object.is_object() ? object.find(key) : object.end();
    if (list == object.end() || !list->is_array())
        return std::nullopt;
    QStringList texts;
    for (const auto& element : *list) {
        // One element of another type rejects the whole list: ["too short", 3] gives nothing
        // rather than half a message.
        if (!element.is_string())
            return std::nullopt;
        texts.append(QString::fromStdString(element.get_ref<const std::string&>()));
    }
    return texts;
}

} // namespace

// Returns a server's text unchecked; networkErrorText is where it is tested before being shown.
QString AuthError::description() const
{
    switch (m_kind) {
    case Kind::server:
        return m_text;
    case Kind::badURL:
        return FriendlyError::genericMessage();
    case Kind::network:
        return couldNotReachServer();
    }
    return FriendlyError::genericMessage();
}

// Parsing with exceptions off turns a body that is not JSON into a discarded value instead of
// throwing. "message" is preferred to "error", as a text or as a list: {"message": ["too short",
// "no digit"], "error": "Bad Request"} gives "too short, no digit".
std::optional<QString> AuthService::serverMessage(const QByteArray& body)
{
    const auto root = json::Value::parse(body.cbegin(), body.cend(), nullptr, false);
    if (auto message = json::textMember(root, "message"))
        return message;
    if (auto messages = textList(root, "message"))
        return messages->join(QStringLiteral(", "));
    return json::textMember(root, "error");
}

// Rethrows the stored exception to sort it by type, since an exception_ptr cannot be inspected
// directly.
QString AuthService::networkErrorText(const std::exception_ptr& error)
{
    if (!error)
        return FriendlyError::genericMessage();
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& failure) {
        switch (failure.kind()) {
        case AuthError::Kind::badURL:
            return FriendlyError::genericMessage();
        case AuthError::Kind::network:
            return couldNotReachServer();
        case AuthError::Kind::server:
            // The test sees the trimmed text, but what is shown is the text as it came.
            return CloudAIService::presentableServerMessage(failure.text().trimmed()) ? failure.text()
                                                                                       : FriendlyError::genericMessage();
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
    // Exceptions of other types, such as a decoding error, are swallowed by the empty handler and
    // end here with the general sentence.
    return FriendlyError::genericMessage();
}

} // namespace wyvra
