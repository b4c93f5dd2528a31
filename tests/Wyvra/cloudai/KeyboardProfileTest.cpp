/*
 * Runs the exchange of profile data between the device's stored values and a scripted backend. A
 * fetch mirrors its answer into the current user's values, may send the device's bio up when the
 * backend has none, and is held back by a time window when asked for as a refresh. Fetches run on
 * their own, so a test waits first for the number of requests and then for a stored value that
 * shows the answer was applied. Request counts run on through a whole test, and time moves only
 * when the manual clock is advanced.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/ProfileValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIServiceKeyboardProfile.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/ManualClock.h"

#include <QJsonObject>

#include <functional>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace ds = wyvra::WyvraDataService;
namespace ai = wyvra::CloudAIService;

namespace wyvra {
namespace {

// Profile state is reset before and after each test, so that one test's fetches cannot hold back
// another's refresh. Tests start as user 42 with a token.
class KeyboardProfileTest : public testing::BackendTestFixture {
protected:
    KeyboardProfileTest()
    {
        ai::resetKeyboardProfileForTesting();
        ds::setCurrentUserId(u"42"_s);
        signIn(u"token-1"_s);
    }
    ~KeyboardProfileTest() override { ai::resetKeyboardProfileForTesting(); }

    // Fetches once; `applied` tells when the client has taken the answer in (the fetch runs on
    // its own, so the test waits for the state it expects).
    void fetchAnswering(int status, const QByteArray& profile, qsizetype expectedRequests,
                        const std::function<bool()>& applied)
    {
        // The route answers once, so later calls in the same test can queue other answers. The
        // expected count is the running total, not the number for this call. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        backend.on("GET", "/api/v1/keyboard/profile").reply(status, profile).times(1);
        ai::fetchKeyboardProfile();
        ASSERT_TRUE(backend.waitForRequests(expectedRequests));
        ASSERT_TRUE(testing::waitUntil(applied));
    }

    qsizetype fetches() const { return backend.requests("GET", u"/api/v1/keyboard/profile").size(); }
    qsizetype uploads() const { return backend.requests("PUT", u"/api/v1/user/profile-details").size(); }

    // Members are built before the constructor's body runs, so the reset and the sign-in already
    // see the manual clock.
    testing::ScopedManualClock clock;
};

TEST_F(KeyboardProfileTest, TheAnswerIsMirroredIntoTheUsersKeys)
{
    // The wait looks at the value list alone; the checks after it rely on the rest of the answer
    // being stored by then. The unknown "extra" key must not spoil the decoding.
    fetchAnswering(200, R"({"shareInformation":true,"ragContext":"I teach maths.","bio":"","writingTone":"formal",
        "values":[{"kind":"email","value":"ada@example.com","label":"Email","source":"account"}],"extra":1})",
                   1, [] { return ds::profileValues().size() == 1 && ds::profileValues().first().value == u"ada@example.com"_s; });

    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-1");
    EXPECT_TRUE(ds::shareInformation());
    EXPECT_EQ(ds::keyboardContext(), u"I teach maths."_s);
    EXPECT_EQ(ds::aiWritingTone(), u"formal"_s) << "the device had none";
    EXPECT_EQ(ds::profileBio(), u""_s);
    ASSERT_EQ(ds::profileValues().size(), 1);
    EXPECT_EQ(ds::profileValues().first().value, u"ada@example.com"_s);
    EXPECT_EQ(uploads(), 0) << "the device had nothing the backend lacks";
}

TEST_F(KeyboardProfileTest, AContextThatIsNullIsClearedAndAMissingOneKept)
{
    ds::setKeyboardContext(u"kept"_s);
    fetchAnswering(200, R"({"shareInformation":"yes","bio":"","writingTone":"taken"})", 1,
                   [] { return ds::aiWritingTone() == u"taken"_s; });
    EXPECT_EQ(ds::keyboardContext(), u"kept"_s);
    EXPECT_FALSE(ds::shareInformation()) << "not a boolean";

    // An explicit null removes the stored context, whereas the answer before had no such key and
    // left "kept" in place.
    fetchAnswering(200, R"({"ragContext":null})", 2, [] { return !ds::keyboardContext(); });
}

TEST_F(KeyboardProfileTest, TheDevicesBioGoesUpTrimmedWhenTheBackendHasNoneAndIsFetchedAgain)
{
    // Three requests are expected in order: a fetch that finds a blank bio, the upload, and a
    // second fetch that returns "poet". That last answer matches the device, which ends the
    // exchange.
    ds::setProfileBio(u"  poet  "_s);
    backend.on("GET", "/api/v1/keyboard/profile").reply(200, R"({"bio":"   "})").times(1);
    backend.on("GET", "/api/v1/keyboard/profile").reply(200, R"({"bio":"poet"})").times(1);
    backend.on("PUT", "/api/v1/user/profile-details").reply(201, "{}");
    ai::fetchKeyboardProfile();
    ASSERT_TRUE(backend.waitForRequests(3));
    deliverPosted();

    const auto puts = backend.requests("PUT", u"/api/v1/user/profile-details");
    ASSERT_EQ(puts.size(), 1);
    // The body holds the bio alone: the spaces around "poet" are gone, and the writing tone, which
    // the device lacks, is not mentioned.
    EXPECT_EQ(puts.first().json().object(), (QJsonObject{{u"bio"_s, u"poet"_s}}));
    EXPECT_EQ(puts.first().header("Authorization"), "Bearer token-1");
    EXPECT_EQ(puts.first().header("Content-Type"), "application/json");
    EXPECT_EQ(fetches(), 2) << "one more fetch after the upload, and no second upload";
}

TEST_F(KeyboardProfileTest, WithoutABioKeyTheWritingToneIsNotExchanged)
{
    ds::setProfileBio(u"poet"_s);
    // Without a bio key the answer says nothing about whether the backend has one, so "poet" is
    // not sent and "warm" is not taken over. The context is handled separately and serves as the
    // sign that the answer was applied.
    fetchAnswering(200, R"({"writingTone":"warm","ragContext":"first"})", 1,
                   [] { return ds::keyboardContext() == u"first"_s; });
    EXPECT_FALSE(ds::aiWritingTone());
    EXPECT_EQ(uploads(), 0);

    // Now both sides have a bio and a tone, and they differ. Neither is overwritten and nothing is
    // uploaded.
    ds::setAIWritingTone(u"dry"_s);
    fetchAnswering(200, R"({"bio":"painter","writingTone":"warm","ragContext":"second"})", 2,
                   [] { return ds::keyboardContext() == u"second"_s; });
    EXPECT_EQ(ds::profileBio(), u"poet"_s) << "each side keeps its own";
    EXPECT_EQ(ds::aiWritingTone(), u"dry"_s);
    EXPECT_EQ(uploads(), 0);
}

TEST_F(KeyboardProfileTest, AFailedFetchChangesNothing)
{
    ds::setKeyboardContext(u"kept"_s);
    // There is no change to wait for, hence the condition that is true at once. If this body were
    // applied despite the 401, it would replace "kept" and turn sharing on; the next one is valid
    // JSON but not an object.
    fetchAnswering(401, R"({"ragContext":"","shareInformation":true})", 1, [] { return true; });
    fetchAnswering(200, "[1,2]", 2, [] { return true; });
    // A last answer that is applied shows that the two before it were taken in and dropped.
    fetchAnswering(200, R"({"bio":"","writingTone":"marker"})", 3, [] { return ds::aiWritingTone() == u"marker"_s; });
    EXPECT_EQ(ds::keyboardContext(), u"kept"_s);
    EXPECT_FALSE(ds::shareInformation());
}

TEST_F(KeyboardProfileTest, ARefreshWaitsOutItsWindowPerUser)
{
    backend.on("GET", "/api/v1/keyboard/profile").reply(200, "{}");
    auto refresh = [this] {
        testing::await(ai::refreshKeyboardProfileIfStale());
        deliverPosted();
    };
    refresh();
    ASSERT_TRUE(backend.waitForRequests(1));
    // 30 s after the first fetch the profile still counts as fresh, so this refresh sends nothing.
    clock->advance(30);
    refresh();
    clock->advance(40); // 70 s after the first
    refresh();
    ASSERT_TRUE(backend.waitForRequests(2));

    ds::setKeyboardContext(u"context"_s); // the window grows to 300 s
    // 70 s after the second fetch would be enough for the shorter window, but not for 300 s. The
    // third request therefore comes from user 7, who has no fetch to wait out.
    clock->advance(70);
    refresh();
    ds::setCurrentUserId(u"7"_s);
    refresh();
    ASSERT_TRUE(backend.waitForRequests(3));
    ds::setCurrentUserId(std::nullopt);
    refresh();
    deliverPosted();
    EXPECT_EQ(fetches(), 3);
}

TEST_F(KeyboardProfileTest, NothingIsSentWithoutASignedInUserOrWithoutAToken)
{
    ds::setCurrentUserId(std::nullopt);
    ai::fetchKeyboardProfile();
    testing::await(ai::refreshKeyboardProfileIfStale());

    ds::setCurrentUserId(u"42"_s);
    WyvraDataService::setAuthToken(std::nullopt);
    ds::setProfileBio(u"poet"_s);
    // The backend's bio is empty and the device has one, which would otherwise lead to an upload;
    // the missing token is what prevents it.
    ai::applyProfileDetails(u""_s, u""_s, true); // no token: no upload

    // A missing token does not stop a fetch: it goes out without an Authorization header. The
    // total of one proves that the calls above sent nothing.
    fetchAnswering(200, "{}", 1, [] { return true; }); // the only request
    EXPECT_EQ(backend.requestCount(), 1);
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
}

} // namespace
} // namespace wyvra
