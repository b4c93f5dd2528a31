/*
 * Drives the passkey service against a scripted backend, a software security key, a prompt that
 * logs its stages and a clock moved by hand, and checks both what it reports and what it sends.
 * Outcomes are flattened into one line of text so that tables can compare them. Plain requests
 * come first: capabilities, list, revoke, rename and the offer after sign-in. The ceremony tests
 * follow a registration from its options request over the key to the verify request, or an
 * assertion at the key, and the last tests cover step-up proofs. The service is shared, so state
 * kept from one call affects the next.
 */
#include "Wyvra/passkeys/PasskeyService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "tests/Wyvra/passkeys/PasskeyTestFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

// What an outcome shows, in one comparable line.
template <typename T>
QString shown(const PasskeyOutcome<T>& outcome)
{
    // Cancelled is what is left after the other three. Methods keep their order, so
    // ["passkey","otp"] becomes "stepUp:passkey,otp". A done outcome doesn't show its value, so
    // tests that care about it check value() separately.
    if (outcome.isDone())
        return u"done"_s;
    if (outcome.isStepUpRequired())
        return u"stepUp:"_s + outcome.methods().join(u',');
    if (outcome.isFailed())
        return u"failed:"_s + outcome.sentence();
    return u"cancelled"_s;
}

// Carries the "failed:" prefix already, so it compares directly with what shown() returns.
const QString generic = u"failed:Something went wrong. Please try again."_s;

class PasskeyServiceTest : public testing::PasskeyTestFixture {
protected:
    // Signed in from the start: the listing test expects "Bearer session", and the test of the
    // signed-out state has to clear the token itself.
    PasskeyServiceTest() { signIn(u"session"_s); }
};

// Both switches must be on: "enabled" and the entry for this platform, which is "mac" in these
// tests. A missing entry or a missing "platforms" counts as off. The one good answer comes first,
// so the next row also shows that a newer answer replaces an older one.
TEST_F(PasskeyServiceTest, AvailabilityNeedsCapabilitiesThatEnableThisPlatform)
{
    struct Case {
        const char* body;
        bool available;
    };
    const Case cases[] = {
        {R"({"enabled":true,"platforms":{"mac":true}})", true},
        {R"({"enabled":true,"platforms":{"mac":false}})", false},
        {R"({"enabled":true,"platforms":{"ios":true}})", false},
        {R"({"enabled":false,"platforms":{"mac":true}})", false},
        {R"({"enabled":true,"platforms":{}})", false},
        {R"({"enabled":true})", false},
    };
    for (const Case& c : cases) {
        // Only this row's answer may be left on the backend, and the load below is forced with
        // true; with false the first row's answer would stay fresh and the later ones would not be
        // fetched.
        backend.clearRoutes();
        answerCapabilities(c.body);
        await(service().loadCapabilities(true));
        EXPECT_EQ(service().isAvailable(), c.available) << c.body;
    }
}

// Taking the first fetch as 0, the clock reads 299, which is fresh, then -301, then 601, which is
// past 300 seconds and brings the second request. reset() brings the third although no time has
// passed since the second.
TEST_F(PasskeyServiceTest, CapabilitiesAreTrustedForFiveMinutesUntilReset)
{
    answerCapabilities(R"({"enabled":true,"platforms":{"mac":true}})");
    const auto asked = [&] { return backend.requests("GET", "/api/v1/auth/passkeys/capabilities").size(); };
    await(service().loadCapabilities(false));
    EXPECT_EQ(asked(), 1);
    // Capabilities are asked for without the token, even though the fixture is signed in.
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
    clock->advance(299);
    await(service().loadCapabilities(false));
    EXPECT_EQ(asked(), 1);
    clock->advance(-600); // the clock went back: still fresh
    await(service().loadCapabilities(false));
    EXPECT_EQ(asked(), 1);
    clock->advance(902);
    await(service().loadCapabilities(false));
    EXPECT_EQ(asked(), 2);
    service().reset();
    await(service().loadCapabilities(false));
    EXPECT_EQ(asked(), 3);
    EXPECT_TRUE(service().isAvailable()) << "reset keeps the capabilities";
}

// A 404 is an answer and starts the five minutes like a good one, only without capabilities to
// show. A dropped connection is no answer, so nothing is remembered and the next load tries again.
TEST_F(PasskeyServiceTest, AServerWithoutPasskeysIsAskedAgainOnlyAfterFiveMinutesButAFailedConnectionAtOnce)
{
    answerCapabilities("{}", 404);
    await(service().loadCapabilities(false));
    await(service().loadCapabilities(false));
    EXPECT_EQ(backend.requestCount(), 1);
    EXPECT_FALSE(service().capabilities());

    backend.clearRoutes();
    backend.clearRequests();
    // Needed because the 404 above still counts as fresh: without it neither load below would send
    // anything.
    service().reset();
    backend.on("GET", "/api/v1/auth/passkeys/capabilities").dropConnection();
    await(service().loadCapabilities(false));
    // Measured rather than taken as one, so the test holds even if a single load tries a dropped
    // request more than once.
    const qsizetype first = backend.requestCount();
    await(service().loadCapabilities(false));
    EXPECT_GT(backend.requestCount(), first);
}

// step_up_required asks for a step-up only with 403; with 401 the same code is an ordinary failure
// that shows its message, or the generic sentence if it has none. A message sent with 502 isn't
// shown, while the one sent with 400 is shown as it came, outer spaces included. passkey_busy gets
// a sentence of its own, but a 409 whose message is just "conflict" gets the generic one, as does
// a body that isn't JSON.
TEST_F(PasskeyServiceTest, FailedRequestsBecomeOneSentenceOrAStepUp)
{
    struct Case {
        int status;
        const char* body;
        QString shown;
    };
    const Case cases[] = {
        {403, R"({"code":"step_up_required","methods":["passkey","otp"]})", u"stepUp:passkey,otp"_s},
        {401, R"({"code":"step_up_required","methods":["passkey"],"message":"Please confirm it's you."})", u"failed:Please confirm it's you."_s},
        {401, R"({"code":"step_up_required","methods":["passkey"]})", generic},
        {409, R"({"code":"passkey_busy"})", u"failed:Too many sign-ins are in progress. Please try again in a minute."_s},
        {502, R"({"message":"The passkey service is down for maintenance."})", generic},
        {400, R"({"message":"  That name is already taken.  "})", u"failed:  That name is already taken.  "_s},
        {409, R"({"message":"conflict"})", generic},
        {400, "not json", generic},
    };
    for (const Case& c : cases) {
        backend.clearRoutes();
        backend.on("POST", QRegularExpression(u"/rename$"_s)).reply(c.status, c.body);
        EXPECT_EQ(shown(await(service().rename(u"p1"_s, u"Key"_s, std::nullopt))), c.shown) << c.status << c.body;
    }
}

// The refusal arrives on an ordinary request, yet it also ends availability, without waiting for
// the capabilities to expire.
TEST_F(PasskeyServiceTest, PasskeysSwitchedOffAtTheBackendEndAvailabilityAtOnce)
{
    makeAvailable();
    backend.on("GET", "/api/v1/auth/passkeys/list").reply(400, R"({"code":"passkeys_disabled"})");
    EXPECT_EQ(shown(await(service().listPasskeys())), u"failed:Passkeys aren't available right now."_s);
    EXPECT_FALSE(service().isAvailable());
    // The single request counted below is the one from setting up; this load falls within the five
    // minutes and doesn't ask again, so it can't switch passkeys back on.
    await(service().loadCapabilities(false));
    EXPECT_EQ(backend.requests("GET", "/api/v1/auth/passkeys/capabilities").size(), 1) << "the fetch time stands";
}

TEST_F(PasskeyServiceTest, WithoutAConnectionTheSentenceSaysSo)
{
    // A dropped connection brings no reply to take a message from, so the sentence is the client's
    // own.
    backend.on("GET", "/api/v1/auth/passkeys/list").dropConnection();
    EXPECT_EQ(shown(await(service().listPasskeys())), u"failed:No internet connection. Check your network and try again."_s);
}

TEST_F(PasskeyServiceTest, ListCountsThePasskeysInTheServersOrder)
{
    backend.on("GET", "/api/v1/auth/passkeys/list").reply(200, R"({"passkeys":[{"id":"b"},{"id":"a","name":"Desk key"}]})");
    const auto outcome = await(service().listPasskeys());
    ASSERT_TRUE(outcome.isDone());
    EXPECT_EQ(outcome.value().size(), 2);
    // The ids come back as sent, "b" before "a", and not sorted. The entry without a name is
    // accepted.
    EXPECT_EQ(outcome.value()[0].id, u"b"_s);
    EXPECT_EQ(service().knownCount(), 2);
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer session");

    backend.clearRoutes();
    // One entry without an id fails the whole reply, and the count stays at the 2 of the last good
    // list.
    backend.on("GET", "/api/v1/auth/passkeys/list").reply(200, R"({"passkeys":[{"name":"no id"}]})");
    EXPECT_EQ(shown(await(service().listPasskeys())), generic);
    EXPECT_EQ(service().knownCount(), 2);
}

// A passkey the server no longer has counts as revoked: 404 and 410 with passkey_not_found are
// done with 0 devices, as the wanted state is already reached. A reply without signedOutDevices,
// or one that isn't an object, also gives 0 rather than a failure.
TEST_F(PasskeyServiceTest, RevokeCountsTheDevicesSignedOut)
{
    struct Case {
        int status;
        const char* body;
        int devices;
    };
    const Case cases[] = {
        {200, R"({"signedOutDevices":2})", 2},
        {200, "{}", 0},
        {200, "[]", 0},
        {404, R"({"code":"passkey_not_found"})", 0},
        {410, R"({"code":"passkey_not_found"})", 0},
    };
    for (const Case& c : cases) {
        backend.clearRoutes();
        backend.on("POST", "/api/v1/auth/passkeys/p1/revoke").reply(c.status, c.body);
        const auto outcome = await(service().revoke(u"p1"_s, u"token"_s));
        ASSERT_TRUE(outcome.isDone()) << c.body;
        EXPECT_EQ(outcome.value(), c.devices) << c.body;
    }
    // The last row's request is enough, as the rows all send the same arguments. clearRoutes()
    // leaves the recorded requests alone; clearRequests() is what drops them.
    const QJsonObject body = backend.lastRequest().json().object();
    EXPECT_EQ(body.value(u"stepUpToken"_s).toString(), u"token"_s);
    EXPECT_EQ(body.value(u"deviceName"_s).toString(), u"Test Laptop"_s);
}

// The body is compared as a whole, so a deviceName, which revoke() does send, or a stepUpToken for
// the absent argument would fail here. The empty name is passed on instead of being refused.
TEST_F(PasskeyServiceTest, RenameSendsTheNameAsTypedWithoutDeviceFields)
{
    backend.on("POST", "/api/v1/auth/passkeys/p1/rename").reply(200, R"({"passkey":{"id":"p1","name":""}})");
    const auto outcome = await(service().rename(u"p1"_s, u""_s, std::nullopt));
    ASSERT_TRUE(outcome.isDone());
    EXPECT_EQ(backend.lastRequest().body, R"({"name":""})");
    EXPECT_EQ(backend.lastRequest().header("Content-Type"), "application/json");
}

// The id has to stay one path segment, so "/" and "?" may not end it or start a query. The
// encoding goes further than that: "_" becomes %5F, and ".." becomes %2E%2E instead of standing in
// the path as a bare parent segment. Letters such as "ü" and the hyphen are left as they are.
TEST_F(PasskeyServiceTest, IdsArePercentEncodedAndOnesThatCannotBeNeverReachAPath)
{
    EXPECT_EQ(PasskeyService::encodedPathID(u"a_b/c"_s), u"a%5Fb%2Fc"_s);
    EXPECT_EQ(PasskeyService::encodedPathID(u"Schlüssel-1"_s), u"Schlüssel-1"_s);
    EXPECT_EQ(PasskeyService::encodedPathID(u"a b?"_s), u"a%20b%3F"_s);
    EXPECT_EQ(PasskeyService::encodedPathID(u".."_s), u"%2E%2E"_s);

    // Answers whatever gets out with 200 and "{}", which revoke() would report as done. The
    // generic failure below therefore comes from the id check and not from the backend.
    backend.on("*", QRegularExpression(u".*"_s)).reply(200, "{}");
    // Half of a surrogate pair has no UTF-8 form, so it can't be percent-encoded. An empty id
    // would leave a path without its id segment.
    const QString loneSurrogate = u"a"_s + QChar(0xD800);
    for (const QString& id : {QString(), loneSurrogate}) {
        EXPECT_EQ(shown(await(service().revoke(id, std::nullopt))), generic);
        EXPECT_EQ(shown(await(service().rename(id, u"x"_s, std::nullopt))), generic);
    }
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(PasskeyServiceTest, AuthorisedRequestsWhileSignedOutSendNothing)
{
    // Undoes the sign-in made by the fixture. The request is turned down before it is sent, so the
    // reply waiting on the route is not used.
    WyvraDataService::setAuthToken(QString());
    backend.on("*", QRegularExpression(u".*"_s)).reply(200, "{}");
    EXPECT_EQ(shown(await(service().listPasskeys())), generic);
    EXPECT_EQ(backend.requestCount(), 0);
}

// An offer needs an account that has not declined before and a list that was fetched and found
// empty. A list that failed to load isn't taken as empty, as account 9 shows.
TEST_F(PasskeyServiceTest, TheOfferStandsOnlyForAnAccountWithoutPasskeysThatDidNotDecline)
{
    makeAvailable();
    backend.on("GET", "/api/v1/auth/passkeys/list").reply(200, R"({"passkeys":[]})");
    await(service().prepareOfferAfterSignIn(u"42"_s));
    EXPECT_TRUE(service().offerAfterSignIn());

    service().dismissOffer(u"42"_s);
    EXPECT_FALSE(service().offerAfterSignIn());
    // The refusal is stored under a key that ends in the account id, so it holds for that account
    // alone.
    EXPECT_TRUE(standardDefaults().boolValue(u"wyvra_passkey_offer_dismissed_42"_s));
    // Drops the recorded requests but not the routes: the check for 0 then covers only the second
    // call for account 42, and the call for account 7 still gets its answers.
    backend.clearRequests();
    await(service().prepareOfferAfterSignIn(u"42"_s));
    EXPECT_FALSE(service().offerAfterSignIn());
    EXPECT_EQ(backend.requestCount(), 0);

    await(service().prepareOfferAfterSignIn(u"7"_s));
    EXPECT_TRUE(service().offerAfterSignIn()) << "another account on this device";

    backend.clearRoutes();
    answerCapabilities(R"({"enabled":true,"platforms":{"mac":true}})");
    backend.on("GET", "/api/v1/auth/passkeys/list").reply(200, R"({"passkeys":[{"id":"p"}]})");
    // The offer made to account 7 is still standing at this point, so the check below also shows
    // that a new call withdraws an old offer.
    await(service().prepareOfferAfterSignIn(u"8"_s));
    EXPECT_FALSE(service().offerAfterSignIn());

    backend.clearRoutes();
    answerCapabilities(R"({"enabled":true,"platforms":{"mac":true}})");
    backend.on("GET", "/api/v1/auth/passkeys/list").reply(500, "{}");
    await(service().prepareOfferAfterSignIn(u"9"_s));
    EXPECT_FALSE(service().offerAfterSignIn());

    // Without an account id no refusal is written, not even under a key with an empty ending.
    service().dismissOffer(std::nullopt);
    EXPECT_FALSE(standardDefaults().boolValue(u"wyvra_passkey_offer_dismissed_"_s));
}

// --- Ceremonies against a scripted backend and the software key

class PasskeyCeremonyTest : public PasskeyServiceTest {
protected:
    // excluded is pasted into the JSON as it stands, so it has to be the text of a JSON array.
    // Both replies are set up here, but a ceremony that ends at the key doesn't get as far as the
    // second one.
    void answerRegistrationOptions(const QByteArray& excluded = "[]")
    {
        backend.on("POST", "/api/v1/auth/passkeys/register/options")
            .reply(200, R"({"challenge":"AQIDBA","rp":{"id":"wyvra.app"},"user":{"id":"NDI","name":"kim@example.com"},"excludeCredentials":)"
                            + excluded + "}");
        backend.on("POST", "/api/v1/auth/passkeys/register/verify").reply(200, R"({"passkey":{"id":"new","name":"Security key"}})");
    }
    // Reads the stored flag directly, so a test sees what was written and not what the service
    // remembers.
    bool usedHere() { return standardDefaults().boolValue(QString::fromLatin1(PasskeyService::usedHereKey)); }
};

TEST_F(PasskeyCeremonyTest, RegistrationSendsTheKeysCredentialAndRemembersThisDevice)
{
    answerRegistrationOptions();
    const auto outcome = await(service().registerPasskey(u"step-token"_s));
    // Compared as text rather than with isDone(), so a failure prints its sentence. It also guards
    // the value() call that follows, which needs a done outcome.
    ASSERT_EQ(shown(outcome), u"done"_s);
    EXPECT_EQ(outcome.value().id, u"new"_s);
    EXPECT_TRUE(usedHere());
    // There is no "pin" stage here, unlike in the test with a key that can't verify its user by
    // itself.
    EXPECT_EQ(prompt->stages, (QStringList{u"waiting"_s, u"touch"_s}));
    EXPECT_TRUE(prompt->closed);

    const auto options = backend.requests("POST", "/api/v1/auth/passkeys/register/options");
    const auto verify = backend.requests("POST", "/api/v1/auth/passkeys/register/verify");
    ASSERT_EQ(options.size(), 1);
    ASSERT_EQ(verify.size(), 1);
    EXPECT_EQ(options[0].json().object().value(u"stepUpToken"_s).toString(), u"step-token"_s);
    const QJsonObject body = verify[0].json().object();
    // The step-up token goes with the options request alone; verify must not repeat it.
    EXPECT_FALSE(body.contains(u"stepUpToken"_s));
    const QJsonObject response = body.value(u"response"_s).toObject();
    EXPECT_EQ(response.value(u"authenticatorAttachment"_s).toString(), u"cross-platform"_s);
    EXPECT_EQ(response.value(u"response"_s).toObject().value(u"transports"_s).toArray(), QJsonArray{u"usb"_s});

    const auto stored = key->credentials();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].rpId, u"wyvra.app"_s);
    // The options give the user id as "NDI", which is base64url for "42"; the key must hold the
    // decoded bytes.
    EXPECT_EQ(stored[0].userID, QByteArray("42"));
    EXPECT_EQ(response.value(u"id"_s).toString(), PasskeyWire::base64URLEncode(stored[0].credentialID));
    const QJsonObject clientData = QJsonDocument::fromJson(
        QByteArray::fromBase64(response.value(u"response"_s).toObject().value(u"clientDataJSON"_s).toString().toLatin1(),
                               QByteArray::Base64UrlEncoding)).object();
    EXPECT_EQ(clientData.value(u"type"_s).toString(), u"webauthn.create"_s);
    EXPECT_EQ(clientData.value(u"challenge"_s).toString(), u"AQIDBA"_s);
    EXPECT_EQ(clientData.value(u"origin"_s).toString(), u"https://wyvra.app"_s);
}

// Each row bends the key's script or the prompt's log, runs one ceremony and compares the line it
// ends in. In every row the prompt has to be closed afterwards, however the ceremony ended, or the
// sheet would stay open.
TEST_F(PasskeyCeremonyTest, CeremonyFailuresBecomeOutcomes)
{
    using Status = platform::AuthenticatorStatus;
    struct Case {
        const char* name;
        std::function<void(testing::SoftwareAuthenticator::Script&, testing::ScriptedPrompt::Log&)> script;
        bool registering;
        QString shown;
        // Whether the failure also ends passkeys until the next launch. Only a key that can't be
        // opened while signing does that; the same failure while registering does not.
        bool unavailable;
    };
    const QString pinWrong = u"failed:That PIN isn't right. Try again with your security key's PIN."_s;
    // Closing the sheet, refusing on the key, running out of time and withholding the PIN all come
    // out as cancelled, without a sentence. A wrong PIN, a key without one and a key with no
    // matching passkey each tell the user what to do next. openFails gives two different
    // sentences, depending on whether the user was registering or signing.
    const Case cases[] = {
        {"cancelled on the sheet", [](auto&, auto& log) { log.cancelWhileWaiting = true; }, true, u"cancelled"_s, false},
        {"refused on the key", [](auto& s, auto&) { s.nextFailure = Status::cancelled; }, false, u"cancelled"_s, false},
        {"no touch in time", [](auto& s, auto&) { s.nextFailure = Status::timedOut; }, false, u"cancelled"_s, false},
        {"PIN not given", [](auto& s, auto& log) { s.builtInVerification = false; s.pinSet = true; log.pin.reset(); }, false, u"cancelled"_s, false},
        {"wrong PIN", [](auto& s, auto& log) { s.builtInVerification = false; s.pinSet = true; log.pin = u"0000"_s; }, false, pinWrong, false},
        {"key without a PIN", [](auto& s, auto&) { s.builtInVerification = false; s.pinSet = false; }, false,
         u"failed:Your security key needs a PIN or a fingerprint before it can hold a passkey. Set one up with your key's own tool, then try again."_s, false},
        {"no Wyvra passkey", [](auto& s, auto&) { s.nextFailure = Status::noCredentials; }, false,
         u"failed:This security key holds no Wyvra passkey. Try another key, or sign in another way."_s, false},
        {"excluded", [](auto& s, auto&) { s.nextFailure = Status::excluded; }, true,
         u"failed:This security key already has your Wyvra passkey. Sign in with it on any computer."_s, false},
        {"unopenable while registering", [](auto& s, auto&) { s.openFails = true; }, true,
         u"failed:Couldn't create a passkey on your security key. Check that it's plugged in and has a PIN set, then try again."_s, false},
        {"unopenable while signing", [](auto& s, auto&) { s.openFails = true; }, false,
         u"failed:Couldn't use a passkey right now. Please sign in another way."_s, true},
        {"anything else", [](auto& s, auto&) { s.nextFailure = Status::failed; }, false, generic, false},
        {"no key plugged in",
         [this](auto& s, auto&) {
             s.present = false;
             // Without a key the ceremony waits until keyWaitSeconds have passed on the test
             // clock. The 50 ms let that wait begin first; one jump past the limit then ends it,
             // so the test doesn't sit through the real time.
             QTimer::singleShot(50, [this] { clock->advance(PasskeyCeremony::keyWaitSeconds + 1); });
         },
         false, u"failed:No security key was found. Plug in your security key and try again."_s, false},
    };
    answerRegistrationOptions();
    for (const Case& c : cases) {
        // Drops what the previous row left in the shared service. Without it
        // unavailableThisLaunch() would still be true in the rows after "unopenable while
        // signing", which expect false.
        PasskeyService::resetSharedForTesting();
        testing::SoftwareAuthenticator::Script script;
        *prompt = {};
        // The prompt starts with the PIN the key expects, and the row may then change or remove
        // it. Rows alter the log's PIN and not the script's, so the script left from the row
        // before still holds the right one.
        prompt->pin = key->script().pin;
        c.script(script, *prompt);
        key->setScript(script);
        // A registration asks the backend first and so needs the options route; performAssertion()
        // is handed its challenge and needs no route here.
        const QString outcome = c.registering ? shown(await(service().registerPasskey(std::nullopt)))
                                              : shown(await(service().performAssertion("challenge", {})));
        EXPECT_EQ(outcome, c.shown) << c.name;
        EXPECT_EQ(service().unavailableThisLaunch(), c.unavailable) << c.name;
        EXPECT_TRUE(prompt->closed) << c.name;
    }
    // None of these failures may mark this device as one where a passkey was used.
    EXPECT_FALSE(usedHere());
}

// A key without verification of its own but with a PIN gets one more stage, placed between waiting
// for the key and the touch. The PIN typed at the prompt has to reach the key unchanged, which
// lastPin() shows.
TEST_F(PasskeyCeremonyTest, AKeyWithAPinIsAskedForItBeforeTheTouch)
{
    answerRegistrationOptions();
    testing::SoftwareAuthenticator::Script script;
    script.builtInVerification = false;
    script.pinSet = true;
    key->setScript(script);
    prompt->pin = script.pin;
    EXPECT_EQ(shown(await(service().registerPasskey(std::nullopt))), u"done"_s);
    EXPECT_EQ(prompt->stages, (QStringList{u"waiting"_s, u"pin"_s, u"touch"_s}));
    EXPECT_EQ(key->lastPin(), script.pin);
}

TEST_F(PasskeyCeremonyTest, CancelEndsACeremonyThatWaitsForATouch)
{
    answerRegistrationOptions();
    testing::SoftwareAuthenticator::Script script;
    script.waitForCancel = true;
    key->setScript(script);
    // Not awaited yet: the key holds back its answer until it is cancelled, so awaiting here would
    // block the test before it could cancel. waitUntil() lets the ceremony get as far as the touch
    // first.
    auto registering = service().registerPasskey(std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return key->isWaiting(); }));
    // The sheet's Cancel.
    ASSERT_TRUE(prompt->cancel);
    prompt->cancel();
    EXPECT_EQ(shown(await(std::move(registering))), u"cancelled"_s);
    // No credential was made, so there is nothing to send for verification.
    EXPECT_TRUE(backend.requests("POST", "/api/v1/auth/passkeys/register/verify").isEmpty());
}

TEST_F(PasskeyCeremonyTest, OptionsThatCannotStartACeremonyStartNone)
{
    // The rp id here differs from the "wyvra.app" of the working options, so the registration is
    // refused before a key is made or the prompt appears; makeCount() and the empty stages show
    // how early that happens.
    backend.on("POST", "/api/v1/auth/passkeys/register/options")
        .reply(200, R"({"challenge":"AQID","rp":{"id":"evil.example"},"user":{"id":"NDI","name":"k"}})");
    EXPECT_EQ(shown(await(service().registerPasskey(std::nullopt))), generic);
    EXPECT_EQ(key->makeCount(), 0);
    EXPECT_TRUE(prompt->stages.isEmpty());
}

TEST_F(PasskeyCeremonyTest, AStepUpDemandForARegistrationComesBackAsSuch)
{
    // The demand comes through registerPasskey() as a step-up and not as a failure, so the caller
    // can get a proof and call again with the token as the argument, as the first registration
    // test does.
    backend.on("POST", "/api/v1/auth/passkeys/register/options").reply(403, R"({"code":"step_up_required","methods":["otp"]})");
    EXPECT_EQ(shown(await(service().registerPasskey(std::nullopt))), u"stepUp:otp"_s);
}

// --- Step-up proofs

TEST_F(PasskeyServiceTest, StepUpProofsGiveTheServersToken)
{
    // There is nothing to tell the server beyond the request itself, yet it goes out as an empty
    // JSON object with its content type and not as an empty body.
    backend.on("POST", "/api/v1/auth/passkeys/step-up/otp/request").reply(200, "{}");
    EXPECT_EQ(shown(await(service().requestStepUpCode())), u"done"_s);
    EXPECT_EQ(backend.lastRequest().body, "{}");
    EXPECT_EQ(backend.lastRequest().header("Content-Type"), "application/json");

    backend.on("POST", "/api/v1/auth/passkeys/step-up/otp/verify").reply(200, R"({"stepUpToken":"t1"})");
    // The code is sent as typed, inner space included; the client doesn't tidy it.
    const auto code = await(service().verifyStepUpCode(u"12 34"_s));
    ASSERT_TRUE(code.isDone());
    EXPECT_EQ(code.value(), u"t1"_s);
    EXPECT_EQ(backend.lastRequest().json().object().value(u"code"_s).toString(), u"12 34"_s);

    // A token of the wrong type is a failure and is not turned into the text "42". The request did
    // go out, so its body can still be checked; the identity token in it comes from the answer
    // that the fixture gives for google.
    backend.on("POST", "/api/v1/auth/passkeys/step-up/provider").reply(200, R"({"stepUpToken":42})");
    EXPECT_EQ(shown(await(service().stepUpWithProvider(u"google"_s))), generic);
    const QJsonObject body = backend.lastRequest().json().object();
    EXPECT_EQ(body.value(u"identityToken"_s).toString(), u"google-token"_s);
    EXPECT_EQ(body.value(u"provider"_s).toString(), u"google"_s);
}

// "apple" ends as cancelled without a request. For "google" the kind of the token answer decides:
// cancelled stays silent, failed gets a sentence. The count at the end covers all three calls.
TEST_F(PasskeyServiceTest, ProviderProofsThatSendNothing)
{
    EXPECT_EQ(shown(await(service().stepUpWithProvider(u"apple"_s))), u"cancelled"_s);
    googleAnswer = {PasskeyService::GoogleToken::Kind::cancelled, {}};
    EXPECT_EQ(shown(await(service().stepUpWithProvider(u"google"_s))), u"cancelled"_s);
    googleAnswer = {PasskeyService::GoogleToken::Kind::failed, {}};
    EXPECT_EQ(shown(await(service().stepUpWithProvider(u"google"_s))),
              u"failed:Couldn't confirm with Google. Please try again, or choose another option."_s);
    EXPECT_EQ(backend.requestCount(), 0);
}

// The options arrive, and the proof then fails at the key. This is remembered for the launch:
// neither a forced fetch of the capabilities nor reset() makes passkeys available again, although
// the first normally brings a fresh answer.
TEST_F(PasskeyServiceTest, APasskeyProofOnAKeyThatCannotBeOpenedEndsPasskeysForThisLaunch)
{
    makeAvailable();
    backend.on("POST", "/api/v1/auth/passkeys/step-up/options").reply(200, R"({"challenge":"AQID"})");
    testing::SoftwareAuthenticator::Script script;
    script.openFails = true;
    key->setScript(script);
    EXPECT_EQ(shown(await(service().stepUpWithPasskey())), u"failed:Couldn't use a passkey right now. Please sign in another way."_s);
    EXPECT_FALSE(service().isAvailable());
    await(service().loadCapabilities(true));
    service().reset();
    EXPECT_FALSE(service().isAvailable());
}

} // namespace
} // namespace wyvra
