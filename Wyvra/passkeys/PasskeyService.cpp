/*
 * Speaks to the backend's passkey endpoints and joins them with the ceremonies on the key.
 * Requests go through call, which turns an exception into a ready outcome; the methods above it
 * decode the body or hand that outcome on in their own value type. Registration and the passkey
 * step-up keep a fixed order: fetch options, run the ceremony, send its result for checking.
 * Cached capabilities, the offer and a flag for this launch are shared state, announced through
 * changed. The service may be destroyed during an await, so code that uses it afterwards first
 * tests a QPointer or the empty answer.
 */
#include "Wyvra/passkeys/PasskeyService.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/KeychainService.h"
#include "Wyvra/core/PresentableMessage.h"
#include "Wyvra/passkeys/PasskeyCeremony.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/JsonValue.h"
#include "platform/log/Log.h"
#include "platform/network/Urls.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

PasskeyService::Accounts& accountsSlot()
{
    static PasskeyService::Accounts accounts;
    return accounts;
}

// Null means that the real service is used. The pointer is not owned: nothing here deletes an
// installed service, so it must live until it is replaced.
PasskeyService*& installedService()
{
    static PasskeyService* service = nullptr;
    return service;
}

PasskeyService& realService()
{
    static PasskeyService service;
    return service;
}

QString serviceText(const char* text) { return QCoreApplication::translate("PasskeyService", text); }

// The answers the service reads.
struct Page {
    QList<PasskeyWire::Passkey> passkeys;
    static constexpr auto jsonFields = std::tuple{json::field("passkeys", &Page::passkeys)};
};
struct One {
    PasskeyWire::Passkey passkey;
    static constexpr auto jsonFields = std::tuple{json::field("passkey", &One::passkey)};
};
struct Done {
    std::optional<qint64> signedOutDevices;
    static constexpr auto jsonFields = std::tuple{json::field("signedOutDevices", &Done::signedOutDevices)};
};
struct Proof {
    QString stepUpToken;
    static constexpr auto jsonFields = std::tuple{json::field("stepUpToken", &Proof::stepUpToken)};
};

// The shared data's token wins, the keychain's is the fallback, and an empty token counts as
// missing in both. With an empty one in the first and "abc" in the second the result is "abc";
// with two empty ones there is no token.
std::optional<QString> sessionToken()
{
    std::optional<QString> token = WyvraDataService::authToken();
    if (!token || token->isEmpty())
        token = KeychainService::authToken();
    if (token && token->isEmpty())
        return std::nullopt;
    return token;
}

// Whether the request failed with the backend's error code `code`.
bool isServerCode(const std::exception_ptr& failure, const QString& code)
{
    // Null when the call succeeded or the service went away; rethrowing a null pointer is
    // undefined behaviour.
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const PasskeyAPIFailure& error) {
        return error.kind == PasskeyAPIFailure::Kind::server && error.server.code == code;
    } catch (...) {
    }
    return false;
}

} // namespace

const char* PasskeyAPIFailure::what() const noexcept
{
    switch (kind) {
    case Kind::server:
        return "passkey request: server error";
    case Kind::offline:
        return "passkey request: offline";
    case Kind::badRequest:
        break;
    }
    return "passkey request: bad request";
}

void PasskeyService::setAccounts(Accounts accounts) { accountsSlot() = std::move(accounts); }
const PasskeyService::Accounts& PasskeyService::accounts() { return accountsSlot(); }

PasskeyService& PasskeyService::shared()
{
    PasskeyService* installed = installedService();
    return installed ? *installed : realService();
}

// Null puts the real service back. Callers that already hold a reference or a signal connection
// from shared() stay with the former instance.
PasskeyService* PasskeyService::install(PasskeyService* service)
{
    return std::exchange(installedService(), service);
}

void PasskeyService::resetSharedForTesting()
{
    // Works on the real service even while another one is installed. Unlike reset, it also clears
    // the capabilities and the flag for this launch.
    PasskeyService& service = realService();
    service.m_capabilities.reset();
    service.m_capabilitiesFetchedAt.reset();
    service.m_unavailableThisLaunch = false;
    service.m_knownCount = 0;
    service.m_offerAfterSignIn = false;
    Q_EMIT service.changed();
}

PasskeyService::PasskeyService() = default;

QString PasskeyService::genericSentence()
{
    static const QString sentence = serviceText("Something went wrong. Please try again.");
    return sentence;
}

QString PasskeyService::offlineSentence() { return serviceText("No internet connection. Check your network and try again."); }
QString PasskeyService::unavailableSentence() { return serviceText("Passkeys aren't available right now."); }

json::Value PasskeyService::deviceFields()
{
    const Accounts& hooks = accounts();
    return hooks.deviceFields ? hooks.deviceFields() : json::Value::object();
}

void PasskeyService::setCapabilities(std::optional<PasskeyWire::Capabilities> capabilities)
{
    m_capabilities = std::move(capabilities);
    Q_EMIT changed();
}

void PasskeyService::setOfferAfterSignIn(bool offer)
{
    // Silent when nothing changes, unlike setCapabilities, so withdrawing an offer that is not
    // there triggers no refresh.
    if (m_offerAfterSignIn == offer)
        return;
    m_offerAfterSignIn = offer;
    Q_EMIT changed();
}

// --- Availability, capabilities, the offer

bool PasskeyService::isAvailable() const
{
    // Several gates in a row: no ceremony has ruled passkeys out for this launch, capabilities are
    // known and enabled, and the platform's entry is true. A missing entry counts as off.
    if (m_unavailableThisLaunch || !m_capabilities)
        return false;
    if (!m_capabilities->enabled || m_capabilities->platforms.isEmpty())
        return false;
    return m_capabilities->platforms.value(u"mac"_s, false);
}

QCoro::Task<void> PasskeyService::loadCapabilities(bool force)
{
    if (!force && m_capabilitiesFetchedAt) {
        // A clock that went back counts as fresh too.
        const qint64 age = m_capabilitiesFetchedAt->msecsTo(platform::Clock::now());
        // The age is in milliseconds, hence the factor. The time is also stored when the backend
        // has no passkeys, so that answer is kept just as long.
        if (age < capabilitiesLifetimeSeconds * 1000)
            co_return;
    }
    // Sent without a session token, so no signed-in user is needed to build it.
    auto answering = call(u"capabilities"_s, "GET", std::nullopt, false);
    const Answer answer = co_await std::move(answering);
    if (answer.body) {
        json::DecodeResult<PasskeyWire::Capabilities> decoded = json::decode<PasskeyWire::Capabilities>(*answer.body);
        // Set whether or not the body decoded: one that cannot be read counts as no capabilities
        // for the whole lifetime instead of being asked for again at each call.
        m_capabilitiesFetchedAt = platform::Clock::now();
        setCapabilities(decoded ? std::optional(std::move(decoded).value()) : std::nullopt);
        co_return;
    }
    // Any other failure: the next call asks again.
    if (answer.ending.isCancelled() || !answer.failure)
        co_return;
    // A real failure, with the service still alive. call has already run failureOutcomeOf on it,
    // so a passkeys_disabled answer has cleared the capabilities by now; a 404 is what remains to
    // be handled here.
    try {
        std::rethrow_exception(answer.failure);
    } catch (const PasskeyAPIFailure& failure) {
        if (failure.kind == PasskeyAPIFailure::Kind::server && failure.server.status == 404) {
            m_capabilitiesFetchedAt = platform::Clock::now();
            setCapabilities(std::nullopt);
        }
    } catch (...) {
    }
}

// Makes the offer when three things hold: this user has not dismissed it before, passkeys are
// available here, and the backend lists none for the account. A failure on the way leaves it
// withdrawn.
QCoro::Task<void> PasskeyService::prepareOfferAfterSignIn(QString userId)
{
    setOfferAfterSignIn(false);
    if (platform::Defaults::standard()->boolValue(QString::fromLatin1(offerDismissedKeyPrefix) + userId))
        co_return;
    QPointer<PasskeyService> self(this);
    auto loadingCapabilities = loadCapabilities(false);
    co_await std::move(loadingCapabilities);
    if (!self || !isAvailable())
        co_return;
    auto listing = listPasskeys();
    const PasskeyOutcome<QList<PasskeyWire::Passkey>> outcome = co_await std::move(listing);
    if (self && outcome.isDone() && outcome.value().isEmpty())
        setOfferAfterSignIn(true);
}

void PasskeyService::dismissOffer(std::optional<QString> userId)
{
    setOfferAfterSignIn(false);
    // Stored per user id, so another user on this device can still get the offer. Without an id
    // the dismissal lasts until the next offer.
    if (userId)
        platform::Defaults::standard()->setBool(QString::fromLatin1(offerDismissedKeyPrefix) + *userId, true);
}

void PasskeyService::reset()
{
    // Assigned directly, not through setOfferAfterSignIn, so listeners get one signal after all
    // three fields are set. The capabilities stay usable, but clearing their time makes the next
    // loadCapabilities ask again.
    m_offerAfterSignIn = false;
    m_knownCount = 0;
    m_capabilitiesFetchedAt.reset();
    Q_EMIT changed();
}

// --- Requests

QCoro::Task<QByteArray> PasskeyService::makeRequest(QString path, QByteArray method, std::optional<json::Value> body, bool authorised)
{
    QUrl url = platform::appendingPath(WyvraDataService::backendBaseURL(), u"/api/v1/auth/passkeys/"_s + path);
    if (!url.isValid())
        throw PasskeyAPIFailure(PasskeyAPIFailure::Kind::badRequest);
    platform::UrlRequest request(std::move(url));
    request.method = method;
    request.timeout = std::chrono::seconds(20);
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    // A missing token fails as badRequest before anything is sent, and ends as the generic
    // sentence.
    if (authorised) {
        const std::optional<QString> token = sessionToken();
        if (!token)
            throw PasskeyAPIFailure(PasskeyAPIFailure::Kind::badRequest);
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    }
    if (body) {
        const std::optional<QByteArray> bytes = json::compactObject(*body);
        if (!bytes)
            throw std::invalid_argument("passkey request body cannot be written as JSON");
        request.setHeader("Content-Type", "application/json");
        request.body = *bytes;
    }

    platform::UrlDataResult result;
    bool answered = false;
    // An exception from send is reported as offline, whatever its cause. A response that did
    // arrive is judged by its status below.
    try {
        auto sending = BackendClient::send(std::move(request));
        result = co_await std::move(sending);
        answered = true;
    } catch (...) {
    }
    if (!answered)
        throw PasskeyAPIFailure(PasskeyAPIFailure::Kind::offline);
    if (result.response.isSuccess())
        co_return std::move(result.body);
    throw PasskeyAPIFailure(PasskeyAPIFailure::Kind::server, PasskeyWire::ServerError::fromResponse(result.response.statusCode, result.body));
}

// Keeps a request's exception inside. The answer has a body on success, or a failure with its
// ending; neither body nor failure means the service was destroyed meanwhile. Callers therefore
// test the body first and return before touching a member.
QCoro::Task<PasskeyService::Answer> PasskeyService::call(QString path, QByteArray method, std::optional<json::Value> body, bool authorised)
{
    QPointer<PasskeyService> self(this);
    Answer answer;
    try {
        auto request = makeRequest(std::move(path), std::move(method), std::move(body), authorised);
        answer.body = co_await std::move(request);
    } catch (...) {
        answer.failure = std::current_exception();
    }
    // A service that went away meanwhile reports nothing: its caller must not touch it either.
    if (!self) {
        answer.body.reset();
        answer.failure = nullptr;
        co_return answer;
    }
    // Comes after the check on self because failureOutcomeOf can change the capabilities and emit
    // changed.
    if (answer.failure)
        answer.ending = failureOutcomeOf(answer.failure);
    co_return answer;
}

// Specific codes are tested before the status range, so their sentences win: a 503 with
// passkey_busy says that too many sign-ins are in progress, a 503 with an unknown code gives the
// generic sentence. The server's own message is considered only below 500.
PasskeyOutcome<Nothing> PasskeyService::failureOutcomeOf(const std::exception_ptr& error)
{
    using Outcome = PasskeyOutcome<Nothing>;
    try {
        std::rethrow_exception(error);
    } catch (const PasskeyAPIFailure& failure) {
        if (failure.kind == PasskeyAPIFailure::Kind::offline)
            return Outcome::failed(offlineSentence());
        if (failure.kind == PasskeyAPIFailure::Kind::server) {
            const PasskeyWire::ServerError& server = failure.server;
            if (server.status == 403 && server.code == u"step_up_required"_s)
                return Outcome::stepUpRequired(server.methods);
            if (server.code == u"passkeys_disabled"_s) {
                // Makes isAvailable false at once. The fetch time is untouched, so an unforced
                // loadCapabilities leaves it that way while that time is still fresh.
                setCapabilities(std::nullopt);
                return Outcome::failed(unavailableSentence());
            }
            if (server.code == u"passkey_busy"_s)
                return Outcome::failed(serviceText("Too many sign-ins are in progress. Please try again in a minute."));
            if (server.status >= 500)
                return Outcome::failed(genericSentence());
            if (server.message && CloudAIService::presentableServerMessage(server.message->trimmed()))
                return Outcome::failed(*server.message);
        }
    } catch (...) {
    }
    return Outcome::failed(genericSentence());
}

// Makes an id fit as one path segment: letters, digits, marks and the hyphen stay, the rest is
// percent-encoded byte by byte from its UTF-8 form. "a/b_c" becomes "a%2Fb%5Fc", so a slash cannot
// split the path. Empty ids and broken surrogate pairs give nothing.
std::optional<QString> PasskeyService::encodedPathID(const QString& id)
{
    if (id.isEmpty())
        return std::nullopt;
    QString encoded;
    for (qsizetype i = 0; i < id.size(); ++i) {
        char32_t codePoint = id.at(i).unicode();
        // Characters above U+FFFF take two UTF-16 units and must be joined before they are
        // classified. U+1F600 arrives as D83D DE00 and leaves as %F0%9F%98%80; a half on its own
        // has no UTF-8 form.
        if (QChar::isHighSurrogate(codePoint)) {
            if (i + 1 >= id.size() || !id.at(i + 1).isLowSurrogate())
                return std::nullopt;
            codePoint = QChar::surrogateToUcs4(id.at(i), id.at(i + 1));
            ++i;
        } else if (QChar::isLowSurrogate(codePoint)) {
            return std::nullopt;
        }
        const QString character = QString::fromUcs4(&codePoint, 1);
        // Letters beyond ASCII pass unencoded too; the test is Unicode's, not that of URLs.
        if (QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint) || codePoint == U'-') {
            encoded += character;
            continue;
        }
        // The cast keeps bytes above 0x7F from becoming negative numbers, and the padding makes
        // 0x0A into %0A instead of %A.
        for (const char byte : character.toUtf8())
            encoded += u'%' + QString::number(quint8(byte), 16).toUpper().rightJustified(2, u'0');
    }
    return encoded;
}

QCoro::Task<PasskeyOutcome<QList<PasskeyWire::Passkey>>> PasskeyService::listPasskeys()
{
    using Outcome = PasskeyOutcome<QList<PasskeyWire::Passkey>>;
    auto answering = call(u"list"_s, "GET", std::nullopt);
    const Answer answer = co_await std::move(answering);
    if (!answer.body)
        co_return answer.ending.as<QList<PasskeyWire::Passkey>>();
    json::DecodeResult<Page> page = json::decode<Page>(*answer.body);
    if (!page)
        co_return Outcome::failed(genericSentence());
    m_knownCount = int(page->passkeys.size());
    Q_EMIT changed();
    co_return Outcome::done(std::move(page->passkeys));
}

QCoro::Task<PasskeyOutcome<PasskeyWire::Passkey>> PasskeyService::rename(QString id, QString name, std::optional<QString> stepUpToken)
{
    using Outcome = PasskeyOutcome<PasskeyWire::Passkey>;
    const std::optional<QString> segment = encodedPathID(id);
    if (!segment)
        co_return failureOutcome<PasskeyWire::Passkey>(std::make_exception_ptr(PasskeyAPIFailure(PasskeyAPIFailure::Kind::badRequest)));
    std::optional<json::Value> body = json::Value{{"name", name}};
    // Without a token the backend may answer step_up_required; the caller can then get one from a
    // step-up method and call again with it.
    if (stepUpToken)
        (*body)["stepUpToken"] = *stepUpToken;
    auto answering = call(*segment + u"/rename"_s, "POST", std::move(body));
    const Answer answer = co_await std::move(answering);
    if (!answer.body)
        co_return answer.ending.as<PasskeyWire::Passkey>();
    json::DecodeResult<One> one = json::decode<One>(*answer.body);
    if (!one)
        co_return Outcome::failed(genericSentence());
    co_return Outcome::done(std::move(one->passkey));
}

QCoro::Task<PasskeyOutcome<int>> PasskeyService::revoke(QString id, std::optional<QString> stepUpToken)
{
    using Outcome = PasskeyOutcome<int>;
    const std::optional<QString> segment = encodedPathID(id);
    if (!segment)
        co_return failureOutcome<int>(std::make_exception_ptr(PasskeyAPIFailure(PasskeyAPIFailure::Kind::badRequest)));
    std::optional<json::Value> body = deviceFields();
    if (stepUpToken)
        (*body)["stepUpToken"] = *stepUpToken;
    auto answering = call(*segment + u"/revoke"_s, "POST", std::move(body));
    const Answer answer = co_await std::move(answering);
    if (!answer.body) {
        // The backend no longer knows the passkey: what the user asked for.
        if (isServerCode(answer.failure, u"passkey_not_found"_s))
            co_return Outcome::done(0);
        co_return answer.ending.as<int>();
    }
    const json::DecodeResult<Done> done = json::decode<Done>(*answer.body);
    // The passkey is already revoked once a success answer is in, so an unreadable body or a
    // missing count gives 0 and not a failure.
    co_return Outcome::done(done ? int(done->signedOutDevices.value_or(0)) : 0);
}

// --- Ceremonies

QString PasskeyService::deviceUnlockName() { return serviceText("your security key"); }

// The code is looked at before the sentence: a cancel shows nothing, while the errors that errorOf
// gives code 0 pass the three code tests and end at their sentence. With neither a known code nor
// a sentence the generic text remains.
PasskeyOutcome<Nothing> PasskeyService::ceremonyOutcomeOf(const CeremonyError& error, bool registering)
{
    using Outcome = PasskeyOutcome<Nothing>;
    if (error.code == CeremonyError::cancelledCode)
        return Outcome::cancelled();
    if (error.code == CeremonyError::excludedCode)
        return Outcome::failed(serviceText("This security key already has your Wyvra passkey. Sign in with it on any computer."));
    if (error.code == CeremonyError::failedCode) {
        log::error(log::passkeys(), u"passkey ceremony failed (%1): %2"_s.arg(error.code).arg(error.description));
        if (registering)
            return Outcome::failed(serviceText("Couldn't create a passkey on your security key. Check that it's plugged in and has a PIN set, then try again."));
        // A key that could not be used for signing turns isAvailable false; reset leaves this flag
        // set, and resetSharedForTesting clears it. A failed registration does not touch it.
        m_unavailableThisLaunch = true;
        Q_EMIT changed();
        return Outcome::failed(serviceText("Couldn't use a passkey right now. Please sign in another way."));
    }
    if (error.sentence)
        return Outcome::failed(*error.sentence);
    log::error(log::passkeys(), u"passkey ceremony error (%1)"_s.arg(error.code));
    return Outcome::failed(genericSentence());
}

// The order is fixed: the backend's options supply the challenge for the key, and the backend
// checks the result before the passkey counts. A step-up token belongs to the first request, not
// to the second.
QCoro::Task<PasskeyOutcome<PasskeyWire::Passkey>> PasskeyService::registerPasskey(std::optional<QString> stepUpToken)
{
    using Outcome = PasskeyOutcome<PasskeyWire::Passkey>;
    QPointer<PasskeyService> self(this);
    json::Value optionsBody = deviceFields();
    if (stepUpToken)
        optionsBody["stepUpToken"] = *stepUpToken;
    auto asking = call(u"register/options"_s, "POST", std::move(optionsBody));
    const Answer options = co_await std::move(asking);
    // Also taken when the service was destroyed during the request, so no ceremony starts in that
    // case.
    if (!options.body)
        co_return options.ending.as<PasskeyWire::Passkey>();
    std::optional<PasskeyWire::Registration> registration;
    try {
        // Unusable options are reported here, before a prompt appears.
        registration = PasskeyWire::validatedRegistrationOptions(*options.body);
    } catch (...) {
        co_return failureOutcome<PasskeyWire::Passkey>(std::current_exception());
    }

    auto making = PasskeyCeremony::makeCredential(registration->challenge, registration->userID, registration->userName,
                                                  registration->excluded);
    const PasskeyCeremony::Result<PasskeyCeremony::Registration> made = co_await std::move(making);
    // The ceremony can take minutes and runs without this object, so the service may be gone by
    // now; the calls below would use it.
    if (!self)
        co_return Outcome::cancelled();
    if (const auto* error = std::get_if<CeremonyError>(&made))
        co_return ceremonyOutcome<PasskeyWire::Passkey>(*error, true);
    const auto& credential = std::get<PasskeyCeremony::Registration>(made);
    if (credential.credentialID.isEmpty() || credential.attestationObject.isEmpty())
        co_return Outcome::failed(genericSentence());

    json::Value verifyBody = deviceFields();
    verifyBody["response"] = PasskeyWire::registrationJSON(credential.credentialID, credential.clientDataJSON,
                                                           credential.attestationObject, credential.transport);
    auto verifying = call(u"register/verify"_s, "POST", std::move(verifyBody));
    const Answer verified = co_await std::move(verifying);
    if (!verified.body)
        co_return verified.ending.as<PasskeyWire::Passkey>();
    json::DecodeResult<One> one = json::decode<One>(*verified.body);
    if (!one)
        co_return Outcome::failed(genericSentence());
    platform::Defaults::standard()->setBool(QString::fromLatin1(usedHereKey), true);
    co_return Outcome::done(std::move(one->passkey));
}

// Runs the signing ceremony and packs its result as the JSON for the backend, without sending it;
// the caller does that.
QCoro::Task<PasskeyOutcome<json::Value>> PasskeyService::performAssertion(QByteArray challenge, QList<QByteArray> allowed)
{
    using Outcome = PasskeyOutcome<json::Value>;
    QPointer<PasskeyService> self(this);
    auto signing = PasskeyCeremony::getAssertion(std::move(challenge), std::move(allowed));
    const PasskeyCeremony::Result<PasskeyCeremony::Assertion> made = co_await std::move(signing);
    if (!self)
        co_return Outcome::cancelled();
    if (const auto* error = std::get_if<CeremonyError>(&made))
        co_return ceremonyOutcome<json::Value>(*error, false);
    const auto& assertion = std::get<PasskeyCeremony::Assertion>(made);
    if (assertion.authenticatorData.isEmpty() || assertion.signature.isEmpty())
        co_return Outcome::failed(genericSentence());
    // A key may return no user handle; it is then passed on as absent rather than as empty bytes.
    std::optional<QByteArray> userHandle;
    if (!assertion.userHandle.isEmpty())
        userHandle = assertion.userHandle;
    co_return Outcome::done(PasskeyWire::assertionJSON(assertion.credentialID, assertion.clientDataJSON, assertion.authenticatorData,
                                                       assertion.signature, userHandle));
}

// --- Step-up

QCoro::Task<PasskeyOutcome<QString>> PasskeyService::postStepUp(QString path, json::Value body)
{
    using Outcome = PasskeyOutcome<QString>;
    // Last stage shared by the step-up methods: each posts its own proof and gets the same kind of
    // token back, which rename, revoke and registerPasskey accept.
    auto answering = call(std::move(path), "POST", std::move(body));
    const Answer answer = co_await std::move(answering);
    if (!answer.body)
        co_return answer.ending.as<QString>();
    json::DecodeResult<Proof> proof = json::decode<Proof>(*answer.body);
    if (!proof)
        co_return Outcome::failed(genericSentence());
    co_return Outcome::done(std::move(proof->stepUpToken));
}

QCoro::Task<PasskeyOutcome<QString>> PasskeyService::stepUpWithPasskey()
{
    using Outcome = PasskeyOutcome<QString>;
    QPointer<PasskeyService> self(this);
    auto answering = call(u"step-up/options"_s, "POST", deviceFields());
    const Answer options = co_await std::move(answering);
    if (!options.body)
        co_return options.ending.as<QString>();
    std::optional<PasskeyWire::Challenge> challenge;
    try {
        challenge = PasskeyWire::validatedAuthenticationOptions(*options.body);
    } catch (...) {
        co_return failureOutcome<QString>(std::current_exception());
    }

    auto asserting = performAssertion(challenge->challenge, challenge->allowed);
    PasskeyOutcome<json::Value> assertion = co_await std::move(asserting);
    if (!self)
        co_return Outcome::cancelled();
    // A cancel, a failure or a demand passes through here in the new value type; as would turn a
    // done outcome into a cancel, so that case must go on below.
    if (!assertion.isDone())
        co_return assertion.as<QString>();
    json::Value body = deviceFields();
    body["response"] = std::move(assertion.value());
    QString verifyPath = u"step-up/verify"_s;
    auto verifying = postStepUp(std::move(verifyPath), std::move(body));
    co_return co_await std::move(verifying);
}

QCoro::Task<PasskeyOutcome<Nothing>> PasskeyService::requestStepUpCode()
{
    auto answering = call(u"step-up/otp/request"_s, "POST", json::Value::object());
    const Answer answer = co_await std::move(answering);
    if (!answer.body)
        co_return answer.ending;
    // The answer's content is not read: a success status is enough, and the code itself goes
    // through verifyStepUpCode.
    co_return PasskeyOutcome<Nothing>::done(Nothing{});
}

QCoro::Task<PasskeyOutcome<QString>> PasskeyService::verifyStepUpCode(QString code)
{
    json::Value body = deviceFields();
    body["code"] = code;
    QString path = u"step-up/otp/verify"_s;
    auto verifying = postStepUp(std::move(path), std::move(body));
    co_return co_await std::move(verifying);
}

QCoro::Task<PasskeyOutcome<QString>> PasskeyService::stepUpWithProvider(QString provider)
{
    using Outcome = PasskeyOutcome<QString>;
    // Another provider name ends silently, as if the user had cancelled.
    if (provider != u"google"_s)
        co_return Outcome::cancelled();
    const Accounts& hooks = accounts();
    if (!hooks.googleIdentityToken)
        co_return Outcome::failed(serviceText("Couldn't confirm with Google. Please try again, or choose another option."));
    QPointer<PasskeyService> self(this);
    auto asking = hooks.googleIdentityToken();
    const GoogleToken token = co_await std::move(asking);
    if (!self)
        co_return Outcome::cancelled();
    // A cancel at the provider shows nothing, while a failure gets a sentence.
    if (token.kind == GoogleToken::Kind::cancelled)
        co_return Outcome::cancelled();
    if (token.kind == GoogleToken::Kind::failed)
        co_return Outcome::failed(serviceText("Couldn't confirm with Google. Please try again, or choose another option."));
    json::Value body = deviceFields();
    body["provider"] = provider;
    body["identityToken"] = token.token;
    QString path = u"step-up/provider"_s;
    auto verifying = postStepUp(std::move(path), std::move(body));
    co_return co_await std::move(verifying);
}

} // namespace wyvra
