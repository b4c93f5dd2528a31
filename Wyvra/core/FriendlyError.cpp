/*
 * Chooses the sentence a user sees for a failure. message() tests the error's dynamic type rule by
 * rule and takes the first match, with genericMessage() as the last resort and as the replacement
 * for an empty description. networkMessage() serves both URL errors and those carried as a
 * DomainError. serverMessage() is a separate route that starts from a response body instead of an
 * exception; it gives nothing rather than the generic sentence, so its caller needs a fallback.
 */
#include "Wyvra/core/FriendlyError.h"

#include "Wyvra/core/DomainError.h"
#include "Wyvra/core/PresentableMessage.h"
#include "Wyvra/core/UserFacingError.h"
#include "platform/json/DecodingError.h"
#include "platform/network/UrlError.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace wyvra::FriendlyError {

namespace {

using platform::UrlError;

QString ownSentenceOrGeneric(const std::optional<QString>& description)
{
    if (!description || description->isEmpty())
        return genericMessage();
    return *description;
}

std::optional<QString> candidateMessage(const nlohmann::json& object)
{
    const auto found = object.find("message");
    if (found == object.end())
        return std::nullopt;
    if (found->is_string())
        return QString::fromStdString(found->get_ref<const std::string&>());
    // The empty test also guards front() below, which is undefined on an empty array.
    if (!found->is_array() || found->empty())
        return std::nullopt;
    // Each element must be text although only the first is used: ["Too long", "Try again"] gives
    // "Too long", while ["Too long", 3] gives nothing.
    for (const auto& element : *found) {
        if (!element.is_string())
            return std::nullopt;
    }
    return QString::fromStdString(found->front().get_ref<const std::string&>());
}

} // namespace

QString message(const std::exception& error)
{
    if (const auto* userFacing = dynamic_cast<const UserFacingError*>(&error))
        return ownSentenceOrGeneric(userFacing->errorDescription());
    if (const auto* urlError = dynamic_cast<const UrlError*>(&error))
        return networkMessage(urlError->code());
    if (dynamic_cast<const json::DecodingError*>(&error))
        return QCoreApplication::translate("FriendlyError", "We couldn't read the response. Please try again.");
    // Here the domain decides. The URL domain has its code read as a UrlError code, and a
    // pass-through domain shows its own description. Any other domain leaves this block for the
    // generic sentence, so its description is not shown.
    if (const auto* domainError = dynamic_cast<const DomainError*>(&error)) {
        if (domainError->domain() == UrlError::domain)
            return networkMessage(domainError->code());
        if (isPassThroughDomain(domainError->domain()))
            return ownSentenceOrGeneric(domainError->localizedDescription());
    }
    return genericMessage();
}

QString message(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined behaviour, so null is ruled out first.
    if (!error)
        return genericMessage();
    try {
        // Rethrowing is the way to reach the object behind the pointer. Catching it by reference
        // keeps its dynamic type, which the casts in the other overload depend on.
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return message(caught);
    } catch (...) {
        return genericMessage();
    }
}

QString networkMessage(int code)
{
    switch (code) {
    case UrlError::NotConnectedToInternet:
    case UrlError::NetworkConnectionLost:
        return QCoreApplication::translate("FriendlyError", "No internet connection. Check your network and try again.");
    case UrlError::TimedOut:
        return QCoreApplication::translate("FriendlyError", "The request timed out. Please try again.");
    case UrlError::CannotFindHost:
    case UrlError::CannotConnectToHost:
    case UrlError::DnsLookupFailed:
        return QCoreApplication::translate("FriendlyError", "Can't reach the server right now. Please try again shortly.");
    case UrlError::Cancelled:
        return QCoreApplication::translate("FriendlyError", "The request was cancelled.");
    default:
        return QCoreApplication::translate("FriendlyError", "Network problem. Please check your connection and try again.");
    }
}

std::optional<QString> serverMessage(const QByteArray& body)
{
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // the next test rejects.
    const auto root = nlohmann::json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (root.is_discarded() || !root.is_object() || root.empty())
        return std::nullopt;
    const auto candidate = candidateMessage(root);
    if (!candidate)
        return std::nullopt;
    // Trimmed before it is judged, so the text that passes the check is exactly the text returned.
    const QString trimmed = candidate->trimmed();
    if (!CloudAIService::presentableServerMessage(trimmed))
        return std::nullopt;
    return trimmed;
}

QString genericMessage()
{
    // Translated in the locale of first use and kept for the process (a static is safe to race).
    static const QString generic = QCoreApplication::translate("FriendlyError", "Something went wrong. Please try again.");
    return generic;
}

QString saveFailureMessage(bool diskFull)
{
    if (!diskFull)
        return genericMessage();
    return QCoreApplication::translate("FriendlyError",
                                       "There isn't enough disk space to save your changes. Nothing was lost: free some "
                                       "space and try again.");
}

bool isPassThroughDomain(const QString& domain)
{
    return domain == u"ImageGen"_s;
}

} // namespace wyvra::FriendlyError
