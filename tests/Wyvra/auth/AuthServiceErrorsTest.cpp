/*
 * Pins down the wording a user sees when authentication fails, using two static functions and no
 * backend. One pulls a text out of a failed answer's body, or nothing if there is none to use. The
 * other turns any exception into one sentence, passing a server's text on only when it reads like
 * one.
 */
#include "Wyvra/auth/AuthService.h"
#include "platform/json/DecodingError.h"
#include "platform/network/UrlError.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(AuthErrorTexts, ServerMessagesFromAFailedAnswer)
{
    struct Case {
        QByteArray body;
        std::optional<QString> message;
    };
    // "message" comes first, and a list of strings is joined with a comma and a space. A "message"
    // of the wrong type falls back to "error", and without that there is no text. One number in
    // the list rejects the whole list, so "text" is not shown alone.
    const Case cases[] = {
        {R"({"message":"That code has expired."})", u"That code has expired."_s},
        {R"({"message":["First problem.","Second problem."]})", u"First problem., Second problem."_s},
        {R"({"error":"Not allowed here."})", u"Not allowed here."_s},
        {R"({"message":42,"error":"Fallback text."})", u"Fallback text."_s},
        {R"({"message":42})", std::nullopt},
        {R"({"message":["text",3]})", std::nullopt},
        {R"(["Not an object."])", std::nullopt},
        {"<html>Bad gateway</html>", std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AuthService::serverMessage(c.body), c.message) << c.body.constData();
}

TEST(AuthErrorTexts, OneSentenceForEveryError)
{
    const QString generic = u"Something went wrong. Please try again."_s;
    const QString noInternet = u"No internet connection. Check your network and try again."_s;
    const QString unreachable = u"Can't reach the server right now. Please try again shortly."_s;
    const QString networkProblem = u"Network problem. Please check your connection and try again."_s;
    struct Case {
        const char* name;
        // Holding exceptions as pointers lets one table mix unrelated types without throwing any
        // of them.
        std::exception_ptr error;
        QString text;
    };
    using platform::UrlError;
    // A server text passes unchanged if it is a sentence, with its outer spaces kept. An error
    // code or markup gives the general text, even though the markup row contains a full stop.
    // Connection errors are grouped by what the user can do: no host, refused and DNS share one
    // sentence. A null pointer is valid input and gives the general text.
    const Case cases[] = {
        {"bad URL", std::make_exception_ptr(AuthError::badURL()), generic},
        {"network", std::make_exception_ptr(AuthError::network()), u"Couldn't reach the server."_s},
        {"error code", std::make_exception_ptr(AuthError::server(u"invalid_phone_number"_s)), generic},
        {"sentence", std::make_exception_ptr(AuthError::server(u"Wrong code ok."_s)), u"Wrong code ok."_s},
        {"padded sentence", std::make_exception_ptr(AuthError::server(u"  Wrong code ok.  "_s)), u"  Wrong code ok.  "_s},
        {"markup", std::make_exception_ptr(AuthError::server(u"<p>Bad gateway.</p>"_s)), generic},
        {"not connected", std::make_exception_ptr(UrlError(UrlError::NotConnectedToInternet)), noInternet},
        {"connection lost", std::make_exception_ptr(UrlError(UrlError::NetworkConnectionLost)), noInternet},
        {"timed out", std::make_exception_ptr(UrlError(UrlError::TimedOut)),
         u"The server took too long to respond. Please try again."_s},
        {"no host", std::make_exception_ptr(UrlError(UrlError::CannotFindHost)), unreachable},
        {"refused", std::make_exception_ptr(UrlError(UrlError::CannotConnectToHost)), unreachable},
        {"dns", std::make_exception_ptr(UrlError(UrlError::DnsLookupFailed)), unreachable},
        {"tls", std::make_exception_ptr(UrlError(UrlError::SecureConnectionFailed)), networkProblem},
        {"decoding", std::make_exception_ptr(json::DecodingError(u"token: missing"_s)), generic},
        {"other", std::make_exception_ptr(std::runtime_error("x")), generic},
        {"nothing", nullptr, generic},
    };
    // The name is printed because an exception pointer shows nothing useful in a failed check.
    for (const Case& c : cases)
        EXPECT_EQ(AuthService::networkErrorText(c.error), c.text) << c.name;
}

} // namespace
} // namespace wyvra
