/*
 * Runs account deletion and data export against a scripted backend and checks what the user is
 * left with: the result, the error message, the loading flag and whether the session survives. A
 * test signs in first, sets the route's answer, awaits the call and then reads the state. Only an
 * accepted deletion ends the session; refusals and a lost connection keep it and leave one
 * sentence to show.
 */
#include "tests/Wyvra/auth/AuthTestFixture.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

constexpr auto exportPath = "/api/v1/auth/me/export";

class AuthAccount : public testing::AuthTestFixture {
protected:
    // The token given here is the one expected back as "Bearer session". The logout route gives a
    // sign-out request something to reach.
    void signedIn()
    {
        signInAs(account(), u"session"_s);
        backend.on("POST", "/api/v1/auth/logout").reply(200, "{}");
    }
};

TEST_F(AuthAccount, SignedOutNothingIsSentAndTheEarlierMessageStays)
{
    auth().setErrorMessage(u"Earlier message."_s);
    EXPECT_FALSE(await(auth().deleteAccount()));
    EXPECT_FALSE(await(auth().exportAccountData()));
    EXPECT_EQ(backend.requestCount(), 0);
    EXPECT_EQ(auth().errorMessage(), u"Earlier message."_s);
}

TEST_F(AuthAccount, ADeletionTheBackendAcceptsSignsTheUserOut)
{
    signedIn();
    backend.on("DELETE", mePath).reply(204);

    EXPECT_TRUE(await(auth().deleteAccount()));

    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(auth().isLoading());
    EXPECT_FALSE(auth().errorMessage());
    EXPECT_TRUE(seams.called(u"DocumentDatabase.deleteCurrentUserDatabase"_s)); // the account is gone
    const auto sent = backend.requests("DELETE", QString::fromLatin1(mePath));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer session");
}

TEST_F(AuthAccount, RefusedRequestsShowOneSentenceAndKeepTheUserSignedIn)
{
    struct Case {
        const char* method;
        const char* path;
        int status;
        QByteArray body;
        QString shown;
    };
    const QString deleteText = u"Couldn't delete your account. Please try again."_s;
    const QString exportText = u"Couldn't export your data. Please try again."_s;
    const QByteArray sentence = R"({"message":"We could not find that account anymore."})";
    // The same readable sentence is shown for 404 but replaced by the action's own text for 503
    // and 500. A body without a message, or one that is not JSON, also gives the action's text. A
    // message that is not a sentence, such as "conflict", gives the general one.
    const Case cases[] = {
        {"DELETE", mePath, 404, sentence, u"We could not find that account anymore."_s},
        {"DELETE", mePath, 503, sentence, deleteText},
        {"DELETE", mePath, 400, R"({"code":"x"})", deleteText},
        {"DELETE", mePath, 409, R"({"message":"conflict"})", u"Something went wrong. Please try again."_s},
        {"GET", exportPath, 422, "not json", exportText},
        {"GET", exportPath, 500, sentence, exportText},
    };
    signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        // Several rows share a method and path, so the previous row's answer has to go before the
        // next is set.
        backend.clearRoutes();
        backend.on(c.method, c.path).reply(c.status, c.body);
        // Compared as views because comparing two char pointers with == would compare addresses,
        // not text.
        if (QByteArrayView(c.method) == QByteArrayView("DELETE"))
            EXPECT_FALSE(await(auth().deleteAccount()));
        else
            EXPECT_FALSE(await(auth().exportAccountData()));
        EXPECT_EQ(auth().errorMessage(), c.shown);
        EXPECT_FALSE(auth().isLoading());
        EXPECT_TRUE(auth().isAuthenticated());
    }
}

TEST_F(AuthAccount, TheExportComesBackAsSent)
{
    signedIn();
    const QByteArray exported = R"({"user":{"id":"42"},"notes":[1,2,3]})";
    // The first route answers once only, so the second export falls through to the empty answer.
    backend.on("GET", exportPath).reply(200, exported).times(1);
    backend.on("GET", exportPath).reply(200, {});
    auth().setErrorMessage(u"Earlier."_s);

    EXPECT_EQ(await(auth().exportAccountData()), exported);
    EXPECT_FALSE(auth().errorMessage());
    EXPECT_FALSE(auth().isLoading());
    EXPECT_TRUE(auth().isAuthenticated());

    EXPECT_EQ(await(auth().exportAccountData()), QByteArray()); // empty, not nothing
}

TEST_F(AuthAccount, ALostConnectionIsTriedOnceMoreThenReported)
{
    signedIn();
    backend.on("DELETE", mePath).dropConnection();
    EXPECT_FALSE(await(auth().deleteAccount()));
    // Two requests are the first attempt and its single retry; the error is reported only after
    // both are dropped.
    EXPECT_EQ(backend.requests("DELETE", QString::fromLatin1(mePath)).size(), 2);
    EXPECT_EQ(auth().errorMessage(), u"No internet connection. Check your network and try again."_s);
    EXPECT_TRUE(auth().isAuthenticated());
}

} // namespace
} // namespace wyvra
