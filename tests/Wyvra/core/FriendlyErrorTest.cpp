/*
 * Checks how errors and server answers are turned into text a person can read. One table passes
 * exception pointers to FriendlyError::message, which gives a full sentence for each row, a null
 * pointer included. The other passes raw response bodies to FriendlyError::serverMessage, which
 * gives either a sentence or nothing. Both tests walk their table in a single loop and name the
 * failing row through SCOPED_TRACE.
 */
#include "Wyvra/core/FriendlyError.h"

#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/core/DomainError.h"
#include "Wyvra/core/UserFacingError.h"
#include "platform/json/DecodingError.h"
#include "platform/network/UrlError.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using platform::UrlError;

// The fallback sentence, expected whenever an error has no text of its own or is of a kind the
// mapping does not know.
const QString generic = u"Something went wrong. Please try again."_s;
const QString noInternet = u"No internet connection. Check your network and try again."_s;
const QString timedOut = u"The request timed out. Please try again."_s;
const QString cannotReach = u"Can't reach the server right now. Please try again shortly."_s;
const QString cancelled = u"The request was cancelled."_s;
const QString networkProblem = u"Network problem. Please check your connection and try again."_s;
const QString unreadable = u"We couldn't read the response. Please try again."_s;

// Lets a row choose what errorDescription gives: a text, an empty text or nothing. The last two
// must both end in the generic sentence.
class ExportError final : public UserFacingError {
public:
    explicit ExportError(std::optional<QString> description) : m_description(std::move(description)) {}
    std::optional<QString> errorDescription() const override { return m_description; }

private:
    std::optional<QString> m_description;
};

TEST(FriendlyErrorTest, EveryErrorBecomesOneSentence)
{
    // Pairs with code -1001 in the table, which must read the same as UrlError::TimedOut: a
    // DomainError with this domain goes through the same mapping.
    const QString urlDomain(UrlError::domain);
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString message;
    };
    // A domain decides whether an error's own text is shown. ImageGen text passes through
    // unchanged, while the SQLite row expects the generic sentence although it carries both a text
    // and a negative code, so neither "disk I/O error" nor -1009 may be used. The int and the null
    // pointer check that message copes with things that are not a std::exception.
    const std::vector<Case> cases = {
        {"own sentence", std::make_exception_ptr(ExportError(u"WhatsApp is not installed."_s)), u"WhatsApp is not installed."_s},
        {"no own sentence", std::make_exception_ptr(ExportError(std::nullopt)), generic},
        {"empty own sentence", std::make_exception_ptr(ExportError(u""_s)), generic},
        {"cloud AI sentence", std::make_exception_ptr(CloudAIError::serverMessage(u"Your OpenAI key was rejected."_s)), u"Your OpenAI key was rejected."_s},
        {"cloud AI without sentence", std::make_exception_ptr(CloudAIError::serverMessage(u""_s)), generic},
        {"not connected", std::make_exception_ptr(UrlError(UrlError::NotConnectedToInternet)), noInternet},
        {"connection lost", std::make_exception_ptr(UrlError(UrlError::NetworkConnectionLost)), noInternet},
        {"timed out", std::make_exception_ptr(UrlError(UrlError::TimedOut)), timedOut},
        {"cannot find host", std::make_exception_ptr(UrlError(UrlError::CannotFindHost)), cannotReach},
        {"cannot connect", std::make_exception_ptr(UrlError(UrlError::CannotConnectToHost)), cannotReach},
        {"dns failed", std::make_exception_ptr(UrlError(UrlError::DnsLookupFailed)), cannotReach},
        {"cancelled", std::make_exception_ptr(UrlError(UrlError::Cancelled)), cancelled},
        {"tls failed", std::make_exception_ptr(UrlError(UrlError::SecureConnectionFailed)), networkProblem},
        {"bad server response", std::make_exception_ptr(UrlError(UrlError::BadServerResponse)), networkProblem},
        {"url domain and code", std::make_exception_ptr(DomainError(urlDomain, -1001)), timedOut},
        {"decoding", std::make_exception_ptr(json::DecodingError(u"usage: expected a number"_s)), unreadable},
        {"image generation", std::make_exception_ptr(DomainError(u"ImageGen"_s, 3, u"The model is still downloading."_s)),
         u"The model is still downloading."_s},
        {"image generation without text", std::make_exception_ptr(DomainError(u"ImageGen"_s, 3)), generic},
        {"other domain", std::make_exception_ptr(DomainError(u"SQLite"_s, -1009, u"disk I/O error"_s)), generic},
        {"other exception", std::make_exception_ptr(std::runtime_error("boom")), generic},
        {"not an exception", std::make_exception_ptr(42), generic},
        {"nothing", std::exception_ptr(), generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FriendlyError::message(c.error), c.message);
    }
}

TEST(FriendlyErrorTest, ServerMessageIsShownOnlyWhenItReadsAsASentence)
{
    struct Case {
        QByteArray body;
        std::optional<QString> message;
    };
    // Only a top-level "message" counts, and surrounding blanks are cut off. In a list the first
    // element alone decides: with "rate_limited" first, the good sentence behind it is not looked
    // for. Identifiers, braces, markup, numbers and bodies that are not a JSON object give
    // nothing.
    const std::vector<Case> cases = {
        {R"({"message":"  Your plan does not include this model.\n"})", u"Your plan does not include this model."_s},
        {R"({"message":["Too many requests, slow down!","Second."]})", u"Too many requests, slow down!"_s},
        {R"({"message":["rate_limited","Too many requests, slow down!"]})", std::nullopt},
        {R"({"message":[1,"Too many requests, slow down!"]})", std::nullopt},
        {R"({"message":[]})", std::nullopt},
        {R"({"message":"rate_limit_exceeded"})", std::nullopt},
        {R"({"message":"Field {title} is required."})", std::nullopt},
        {R"({"message":"Use <b>another</b> title."})", std::nullopt},
        {R"({"message":42})", std::nullopt},
        {R"({"error":"Your plan does not include this model."})", std::nullopt},
        {R"(["Your plan does not include this model."])", std::nullopt},
        {"{}", std::nullopt},
        {"Your plan does not include this model.", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The body itself serves as the row's name, so the empty body shows up as an empty trace.
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(FriendlyError::serverMessage(c.body), c.message);
    }
}

} // namespace
} // namespace wyvra
