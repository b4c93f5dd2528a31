// Passkey sign-in end to end: the real services against the local backend as relying party and a
// software security key.

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/passkeys/PasskeyCeremony.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "platform/network/Hosts.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/Wyvra/passkeys/PasskeyTestFixture.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/SoftwareAuthenticator.h"

#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

// Adds a software key and a scripted prompt to the signed-out fixture. The prompt factory and the
// shared passkey service are process-wide, so both are put back on the way out, or the next test
// would inherit them.
class AuthServicePasskeyTest : public testing::AuthTestFixture {
protected:
    AuthServicePasskeyTest()
    {
        // The lambda holds its own reference to the log, so every prompt it makes reads and writes
        // the same object as the test. The member is already set at this point because member
        // initializers run before the constructor body.
        m_previousPrompt = PasskeyCeremony::installPrompt([log = prompt](bool) { return std::make_unique<testing::ScriptedPrompt>(log); });
        PasskeyService::resetSharedForTesting();
    }
    ~AuthServicePasskeyTest() override
    {
        PasskeyCeremony::installPrompt(m_previousPrompt);
        PasskeyService::resetSharedForTesting();
    }

    // Reads the stored setting afresh on each call, so a test sees the value left by the last
    // sign-in attempt.
    bool usedHere() { return standardDefaults().boolValue(QString::fromLatin1(PasskeyService::usedHereKey)); }

    testing::SoftwareAuthenticator::Installed key;
    // Change the log through the pointer, never by pointing it at a new one: the installed factory
    // would keep using the old log.
    std::shared_ptr<testing::ScriptedPrompt::Log> prompt = std::make_shared<testing::ScriptedPrompt::Log>();

private:
    SecurityKeyPromptFactory m_previousPrompt;
};

TEST_F(AuthServicePasskeyTest, APasskeyAddedAfterACodeSignInSignsTheSameAccountInAgain)
{
    testing::LocalBackend local;
    // Sends the services to this test's own relying party instead of the fixture's scripted
    // backend. It is declared after the backend, so it is destroyed first and the setting does not
    // outlive the address it names.
    testing::ScopedSetting host(platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded());
    ASSERT_TRUE(await(auth().verifyPhoneCode(u"5550100"_s, QString::fromLatin1(testing::LocalBackend::phoneCode), u"+1"_s)));
    // Copied before the sign-out, to prove later that the passkey leads back to the same account
    // and not to a new one.
    const QString account = auth().user()->id;

    PasskeyService& passkeys = PasskeyService::shared();
    // Capabilities are loaded before availability is asked for.
    await(passkeys.loadCapabilities(true));
    ASSERT_TRUE(passkeys.isAvailable());
    const auto added = await(passkeys.registerPasskey(std::nullopt));
    // The sentence is read only from a failed result, since a result that is not done may also be
    // a demand for a step-up.
    ASSERT_TRUE(added.isDone()) << (added.isFailed() ? added.sentence().toStdString() : "");
    EXPECT_TRUE(added.value().addedHere);
    const auto listed = await(passkeys.listPasskeys());
    ASSERT_TRUE(listed.isDone());
    EXPECT_EQ(listed.value().size(), 1);

    auth().signOut(AuthService::SignOutReason::user);
    ASSERT_FALSE(auth().isAuthenticated());
    EXPECT_TRUE(await(auth().signInWithPasskey()));
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(auth().user()->id, account);
    EXPECT_EQ(auth().errorMessage(), std::nullopt);
    EXPECT_TRUE(usedHere());

    // The backend's record says the passkey was just used.
    const auto again = await(passkeys.listPasskeys());
    ASSERT_TRUE(again.isDone());
    ASSERT_EQ(again.value().size(), 1);
    EXPECT_TRUE(again.value()[0].lastUsedAt.has_value());
}

TEST_F(AuthServicePasskeyTest, AGuardedChangeGoesThroughWithTheTokenOfACodeProof)
{
    testing::LocalBackend local;
    testing::ScopedSetting host(platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded());
    ASSERT_TRUE(await(auth().verifyPhoneCode(u"5550100"_s, QString::fromLatin1(testing::LocalBackend::phoneCode), u"+1"_s)));
    PasskeyService& passkeys = PasskeyService::shared();
    ASSERT_TRUE(await(passkeys.registerPasskey(std::nullopt)).isDone());
    const QString id = await(passkeys.listPasskeys()).value()[0].id;

    // Turned on only after the passkey is registered, so the setup above is not itself held up by
    // a demand.
    local.setStepUpRequired(true);
    // Without a token the rename comes back as a demand listing the accepted methods. A code is
    // then requested, a wrong one fails without spoiling the right one, and the token from the
    // right one lets the same rename through.
    const auto demanded = await(passkeys.rename(id, u"Desk key"_s, std::nullopt));
    ASSERT_TRUE(demanded.isStepUpRequired());
    EXPECT_TRUE(demanded.methods().contains(u"otp"_s));
    ASSERT_TRUE(await(passkeys.requestStepUpCode()).isDone());
    EXPECT_TRUE(await(passkeys.verifyStepUpCode(u"000000"_s)).isFailed());
    const auto token = await(passkeys.verifyStepUpCode(QString::fromLatin1(testing::LocalBackend::phoneCode)));
    ASSERT_TRUE(token.isDone());
    const auto renamed = await(passkeys.rename(id, u"Desk key"_s, token.value()));
    ASSERT_TRUE(renamed.isDone());
    EXPECT_EQ(renamed.value().name, u"Desk key"_s);

    // The passkey can prove the user too, and this has to come before the revoke, which removes
    // that very passkey.
    const auto proof = await(passkeys.stepUpWithPasskey());
    ASSERT_TRUE(proof.isDone()) << (proof.isFailed() ? proof.sentence().toStdString() : "");
    const auto removed = await(passkeys.revoke(id, proof.value()));
    ASSERT_TRUE(removed.isDone());
    EXPECT_TRUE(await(passkeys.listPasskeys()).value().isEmpty());
}

TEST_F(AuthServicePasskeyTest, SignInFailuresShowOneSentenceOrNothing)
{
    struct Case {
        const char* name;
        int optionsStatus;
        QByteArray options;
        bool cancel;
        int verifyStatus;
        QByteArray verify;
        std::optional<QString> message;
    };
    const QByteArray good = R"({"challenge":"AQIDBA","rpId":"wyvra.app"})";
    const QString generic = u"Something went wrong. Please try again."_s;
    // The two verify rows send the same body: with 503 its sentence is shown, with 500 the general
    // text replaces it. A cancel and a step-up demand fail without any message. Options naming
    // another site are refused although the backend answered 200.
    const Case cases[] = {
        {"options for another site", 200, R"({"challenge":"AQIDBA","rpId":"evil.example"})", false, 200, {}, generic},
        {"passkeys switched off", 400, R"({"code":"passkeys_disabled"})", false, 200, {}, u"Passkeys aren't available right now."_s},
        {"a step-up demand", 403, R"({"code":"step_up_required","methods":["otp"]})", false, 200, {}, std::nullopt},
        {"cancelled", 200, good, true, 200, {}, std::nullopt},
        {"verify unavailable", 200, good, false, 503, R"({"message":"Passkey sign-in is paused for a moment."})",
         u"Passkey sign-in is paused for a moment."_s},
        {"verify failed", 200, good, false, 500, R"({"message":"Passkey sign-in is paused for a moment."})", generic},
    };
    // A credential for the account, so the key can sign.
    key->setScript({});
    // All rows share one fixture, so routes, recorded requests and the prompt's log are reset for
    // each; a cancel left set would end the later rows too.
    for (const Case& c : cases) {
        backend.clearRoutes();
        backend.clearRequests();
        backend.on("POST", "/api/v1/auth/passkeys/login/options").reply(c.optionsStatus, c.options);
        backend.on("POST", "/api/v1/auth/passkeys/login/verify").reply(c.verifyStatus, c.verify);
        *prompt = {};
        prompt->cancelWhileWaiting = c.cancel;
        platform::CredentialRequest request{u"wyvra.app"_s, QByteArray(32, 'h'), "42", u"kim"_s, {}, std::nullopt};
        // Made on the key directly, without the service, and only in the first row; later rows
        // reuse it.
        if (key->credentials().isEmpty())
            key->makeCredential({}, request);
        EXPECT_FALSE(await(auth().signInWithPasskey())) << c.name;
        EXPECT_EQ(auth().errorMessage(), c.message) << c.name;
        EXPECT_FALSE(auth().isLoading()) << c.name;
        // Signing in has no session yet, so no token may be sent. For rows that stop early, the
        // last request is the one for options.
        EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization")) << c.name;
        EXPECT_FALSE(usedHere()) << c.name;
    }
    // Of the six rows only the two that reach verify use the key: 503 and 500.
    EXPECT_EQ(key->assertCount(), 2) << "only the good options reach the key, and a cancel ends before it";
}

TEST_F(AuthServicePasskeyTest, APasskeySignInWaitsForNoOtherSignInAndMakesNoOffer)
{
    // While another sign-in holds the claim, the passkey call returns false at once without a
    // request. The claim must be handed back before the sign-ins below.
    const auto claim = auth().beginSocialSignIn();
    ASSERT_TRUE(claim);
    EXPECT_FALSE(await(auth().signInWithPasskey()));
    EXPECT_EQ(backend.requestCount(), 0);
    auth().endSocialSignIn(*claim);

    testing::LocalBackend local;
    testing::ScopedSetting host(platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded());
    ASSERT_TRUE(await(auth().verifyPhoneCode(u"5550100"_s, QString::fromLatin1(testing::LocalBackend::phoneCode), u"+1"_s)));
    ASSERT_TRUE(await(PasskeyService::shared().registerPasskey(std::nullopt)).isDone());
    auth().signOut(AuthService::SignOutReason::user);
    // The code sign-in above may have recorded calls of its own, so the list is emptied to leave
    // only those of the passkey sign-in.
    seams.calls.clear();
    ASSERT_TRUE(await(auth().signInWithPasskey()));
    EXPECT_FALSE(seams.called(u"PasskeyService.prepareOfferAfterSignIn:"_s + auth().user()->id));
}

} // namespace
} // namespace wyvra
