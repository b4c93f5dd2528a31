/*
 * Tests phone sign-in from AuthService's public calls down to the requests a fake backend records:
 * asking for a code, then trading that code for a session. A test scripts the answers for one or
 * both POST paths, awaits the call through the fixture's helpers, and checks the returned bool,
 * the error text, the session state and what was sent. Routes stay in force until cleared, so the
 * loops over answers clear them before each row. Side effects in other services are read from the
 * seams' call log and event list, which also lets a test check their order.
 */
#include "platform/folders/Folders.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

constexpr auto requestPath = "/api/v1/auth/phone/request-otp";
constexpr auto verifyPath = "/api/v1/auth/phone/verify-otp";

class AuthPhone : public testing::AuthTestFixture {
protected:
    // The number is typed with a space and without a country code, so a test that reads the body
    // also sees it being joined to "+91" as "+919876543210".
    bool requestCode() { return await(auth().requestPhoneCode(u"98765 43210"_s, u"+91"_s, u"whatsapp"_s)); }
    bool verify() { return await(auth().verifyPhoneCode(u"98765 43210"_s, u"123456"_s, u"+91"_s)); }
    std::optional<QString> message() { return auth().errorMessage(); }

    // Returns the folder that holds the per-account library files, creating it first. Calling it
    // when the folder exists is harmless, as mkpath then succeeds too.
    QString documentsFolder()
    {
        const QString folder = platform::Folders::applicationSupport().value() + u"/Wyvra"_s;
        QDir().mkpath(folder);
        return folder;
    }
    // Creates an empty file. The ASSERT needs a void function and, on failure, leaves only this
    // helper; the test that called it goes on.
    void touch(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
};

TEST_F(AuthPhone, FullPhoneNumbers)
{
    struct Case {
        const char* dialCode;
        QString number;
        QString full;
    };
    // A number starting with "+" after trimming brings its own country code, so +44 wins over +91.
    // Otherwise separators and leading zeros go: "(030) 123-45" becomes 03012345, then 3012345,
    // then "+493012345". A number without digits leaves just the dial code, which may come with or
    // without its plus.
    const Case cases[] = {
        {"91", u"98765 43210"_s, u"+919876543210"_s},
        {"+91", u"0012345"_s, u"+9112345"_s},
        {"+91", u"  +44 20 7946 0958 "_s, u"+442079460958"_s},
        {"+91", u"+"_s, u"+91"_s},
        {"+91", u""_s, u"+91"_s},
        {"+49", u"(030) 123-45"_s, u"+493012345"_s},
        {"+91", u"\u0669\u0668 76"_s, u"+91\u0669\u066876"_s}, // Arabic-Indic digits are numeric too
    };
    for (const Case& c : cases)
        EXPECT_EQ(AuthService::fullPhoneNumber(QString::fromLatin1(c.dialCode), c.number), c.full) << c.number.toStdString();
}

TEST_F(AuthPhone, ACodeRequestSendsTheNumberWithoutASessionAndTakesAnyAnswerOfSuccess)
{
    WyvraDataService::setAuthToken(u"someone-elses"_s); // a sign-in request never carries it
    struct Answer {
        int status;
        QByteArray body;
    };
    // Success rests on the status alone: an empty body, plain text and JSON must all pass, so the
    // code may not insist on decoding an answer.
    const Answer answers[] = {{200, {}}, {200, "ok"}, {200, "{}"}, {201, "{}"}, {201, {}}, {204, {}}};
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.status);
        SCOPED_TRACE(answer.body.toStdString());
        backend.clearRoutes();
        backend.clearRequests();
        backend.on("POST", requestPath).reply(answer.status, answer.body);
        // An old error is planted so that the check for no message proves a successful request
        // clears it; without it the check would pass by default.
        auth().setErrorMessage(u"earlier"_s);

        EXPECT_TRUE(requestCode());
        EXPECT_FALSE(message());
        EXPECT_FALSE(auth().isLoading());
        const auto sent = backend.lastRequest();
        EXPECT_FALSE(sent.hasHeader("Authorization"));
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        EXPECT_EQ(sent.json().object(), (QJsonObject{{u"phone"_s, u"+919876543210"_s}, {u"countryCode"_s, u"+91"_s},
                                                     {u"channel"_s, u"whatsapp"_s}}));
    }
}

TEST_F(AuthPhone, StatusTexts)
{
    struct Case {
        const char* path;
        int status;
        QByteArray body;
        QString shown;
    };
    const QString generic = u"Something went wrong. Please try again."_s;
    const QString sentence = u"Our code service is resting. Try later."_s;
    const QByteArray sentenceBody = R"({"message":"Our code service is resting. Try later."})";
    // The two paths differ on server errors: the same 503 sentence is shown for a code request but
    // replaced by the generic text for a verification. For a 400, a message that reads as a
    // sentence is shown, while a bare word such as "invalid_code" is not. An empty 429 or 403 has
    // its own fixed text.
    const Case cases[] = {
        {requestPath, 429, {}, u"Too many requests. Try again shortly."_s},
        {requestPath, 429, R"({"message":"Slow down, friend. Wait a minute."})", u"Slow down, friend. Wait a minute."_s},
        {requestPath, 503, sentenceBody, sentence},
        {verifyPath, 503, sentenceBody, generic},
        {verifyPath, 500, sentenceBody, generic},
        {verifyPath, 400, R"({"message":"That code is not right. Try again."})", u"That code is not right. Try again."_s},
        {verifyPath, 400, R"({"message":"invalid_code"})", generic},
        {verifyPath, 422, "<html>", generic},
        {verifyPath, 403, {}, u"Account deactivated."_s},
        {verifyPath, 200, R"({"token":"t"})", generic}, // a session that does not decode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
        backend.clearRoutes();
        backend.on("POST", c.path).reply(c.status, c.body);
        // The views compare the characters. Comparing the two const char pointers directly would
        // ask whether the addresses match, which equal literals do not promise.
        const bool ok = QByteArrayView(c.path) == QByteArrayView(requestPath) ? requestCode() : verify();
        EXPECT_FALSE(ok);
        EXPECT_EQ(message(), c.shown);
        EXPECT_FALSE(auth().isLoading());
        EXPECT_FALSE(auth().isAuthenticated());
    }
}

TEST_F(AuthPhone, ALostConnectionIsReportedAndTheCodeIsNotSentTwice)
{
    // The route drops each attempt, so a hidden retry would show up as a second recorded request.
    // The count therefore matters as much as the error text.
    backend.on("POST", verifyPath).dropConnection();
    EXPECT_FALSE(verify());
    EXPECT_EQ(message(), u"No internet connection. Check your network and try again."_s);
    EXPECT_EQ(backend.requests("POST", QString::fromLatin1(verifyPath)).size(), 1);
}

TEST_F(AuthPhone, ARefusedSignInRequestLeavesTheSignedInAccountAlone)
{
    // A 403 here answers the new sign-in attempt and says nothing about the session already in
    // place. The empty seam log shows that no sign-in or sign-out side effect ran.
    signInAs(account(), u"current"_s);
    backend.on("POST", verifyPath).reply(403, R"({"message":"This account was closed by its owner."})");

    EXPECT_FALSE(verify());

    EXPECT_EQ(message(), u"This account was closed by its owner."_s);
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(WyvraDataService::authToken(), u"current"_s);
    EXPECT_TRUE(seams.calls.isEmpty()) << seams.calls.join(u", "_s).toStdString();
}

TEST_F(AuthPhone, AVerificationSignsInAndKeepsOtherAccountsLibrariesWhileTheyAreTheOnlyCopy)
{
    const QString folder = documentsFolder();
    // Two libraries are planted: u42 belongs to the account that signs in, u7 to another one.
    // Neither file may be removed by the sign-in.
    touch(folder + u"/wyvra_u7.sqlite"_s);
    touch(folder + u"/wyvra_u42.sqlite"_s);
    const QString token = tokenExpiringIn(3600);
    backend.on("POST", verifyPath).reply(200, sessionBody(token, account()));

    EXPECT_TRUE(verify());

    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(auth().user(), account());
    EXPECT_EQ(WyvraDataService::authToken(), token);
    EXPECT_TRUE(QFile::exists(folder + u"/wyvra_u7.sqlite"_s)); // the server holds no copy of it
    EXPECT_TRUE(QFile::exists(folder + u"/wyvra_u42.sqlite"_s));
    EXPECT_FALSE(message());
    EXPECT_FALSE(auth().isLoading());

    const QJsonObject sent = backend.lastRequest().json().object();
    EXPECT_EQ(sent.value(u"phone"_s), u"+919876543210"_s);
    EXPECT_EQ(sent.value(u"code"_s), u"123456"_s);
    EXPECT_EQ(sent.value(u"deviceId"_s), WyvraDataService::deviceId());
    EXPECT_EQ(sent.value(u"countryCode"_s), u"+91"_s);
    EXPECT_EQ(sent.value(u"platform"_s), u"mac"_s);
    EXPECT_TRUE(sent.contains(u"deviceName"_s));
    EXPECT_TRUE(sent.contains(u"appVersion"_s));

    // The size is asserted first because the lines below index the list, and reading element 0 of
    // an empty list is out of range.
    ASSERT_EQ(seams.events.size(), 1);
    EXPECT_EQ(seams.events[0].type, u"auth_signin"_s);
    EXPECT_EQ(seams.events[0].subtype, u"phone"_s);
    // The whole map is compared, so an added or dropped metadata key fails the test as well as a
    // changed value.
    EXPECT_EQ(seams.events[0].metadata, (QVariantMap{{u"userId"_s, u"42"_s}, {u"first_session"_s, true}}));
    EXPECT_TRUE(seams.called(u"NotesService.fetchRemote"_s));
    EXPECT_TRUE(seams.called(u"PasskeyService.prepareOfferAfterSignIn:42"_s));
    // The library has to be switched to the new account before the sign-in event is tracked.
    EXPECT_LT(seams.indexOf(u"DocumentDatabase.switchToCurrentUser"_s), seams.indexOf(u"ActivityTracker.track:auth_signin"_s));
}

TEST_F(AuthPhone, AVerificationWhileSignedInIsNoFirstSession)
{
    signInAs(account(), u"current"_s);
    const QString folder = documentsFolder();
    touch(folder + u"/wyvra_u7.sqlite"_s);
    // The answer is for account 7 while 42 is still signed in. That makes first_session false, and
    // the single event shows the change of account is not also logged as a sign-out.
    backend.on("POST", verifyPath).reply(200, sessionBody(u"next"_s, account(u"7"_s)));

    EXPECT_TRUE(verify());

    EXPECT_EQ(auth().user()->id, u"7"_s);
    EXPECT_TRUE(QFile::exists(folder + u"/wyvra_u7.sqlite"_s));
    ASSERT_EQ(seams.events.size(), 1);
    EXPECT_EQ(seams.events[0].metadata.value(u"first_session"_s), false);
}

TEST_F(AuthPhone, ABackendThatRefusesTheDeviceFieldsGetsTheRequestOnceMoreWithoutThem)
{
    // The first route serves one request and then gives way to the second. The refusal's message
    // is a JSON array here, so the fallback must recognise a list of messages as well as the plain
    // string used in the next test.
    backend.on("POST", verifyPath).reply(400, R"({"message":["property platform should not exist"]})").times(1);
    backend.on("POST", verifyPath).reply(200, sessionBody(u"t"_s, account()));

    EXPECT_TRUE(verify());

    const auto sent = backend.requests("POST", QString::fromLatin1(verifyPath));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[0].json().object().contains(u"platform"_s));
    const QJsonObject second = sent[1].json().object();
    // The retry drops all three device fields together, although the refusal named only platform.
    EXPECT_FALSE(second.contains(u"deviceName"_s) || second.contains(u"platform"_s) || second.contains(u"appVersion"_s));
    EXPECT_EQ(second.value(u"code"_s), u"123456"_s);
}

TEST_F(AuthPhone, TheDeviceFieldFallbackRunsOnlyOnceAndOnlyWhenItCanHelp)
{
    const QByteArray refusal = R"({"message":"Property deviceName should not exist. Update the app."})";
    // This route has no limit, so the retry is refused as well. Two requests mean the original
    // plus one fallback, after which the refusal's own sentence is shown.
    backend.on("POST", verifyPath).reply(400, refusal);
    EXPECT_FALSE(verify());
    EXPECT_EQ(backend.requests("POST", QString::fromLatin1(verifyPath)).size(), 2);
    EXPECT_EQ(message(), u"Property deviceName should not exist. Update the app."_s);

    // A code request carries no device field: nothing to drop, nothing repeated.
    backend.on("POST", requestPath).reply(400, refusal);
    EXPECT_FALSE(requestCode());
    EXPECT_EQ(backend.requests("POST", QString::fromLatin1(requestPath)).size(), 1);
}

} // namespace
} // namespace wyvra
