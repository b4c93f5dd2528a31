/*
 * Checks the texts built for cloud AI errors, the token estimate for a context, and the name shown
 * for the selected provider. An error yields two texts: a sentence for the user, and a developer
 * text that names the case with its values. The provider name is read from stored settings that
 * belong to the current user, so those checks switch users and also write a stored value directly.
 */
#include "Wyvra/cloudai/AIContextBudget.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/ProviderNames.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/network/UrlError.h"
#include "tests/support/AppGroupFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::CloudAIProvider;

TEST(CloudAIErrorTest, EveryCaseHasItsSentence)
{
    struct Case {
        const char* name;
        CloudAIError error;
        QString description;
    };
    // The parse detail "bad URL" does not reach the user, while a validation message is appended
    // as given. Without a message the validation sentence ends after the colon and space, and an
    // empty server message yields an empty text, not a missing one.
    const std::vector<Case> cases = {
        {"no key", CloudAIError::noAPIKey(CloudAIProvider::gemini), u"No API key for Gemini (Google). Add it in Settings → Cloud AI."_s},
        {"http", CloudAIError::httpError(401, {}), u"Your API key is invalid or expired. Update it in Settings → Cloud AI."_s},
        {"parse", CloudAIError::parseError(u"bad URL"_s), u"Couldn't read the response from the AI provider."_s},
        {"network", CloudAIError::networkError(std::make_exception_ptr(platform::UrlError(platform::UrlError::TimedOut))),
         u"Network problem. Check your connection and try again."_s},
        {"validation", CloudAIError::validationFailed(u"wrong key"_s), u"Key validation failed: wrong key"_s},
        {"validation without message", CloudAIError::validationFailed({}), u"Key validation failed: "_s},
        {"server message", CloudAIError::serverMessage(u"Try later, please."_s), u"Try later, please."_s},
        {"empty server message", CloudAIError::serverMessage({}), u""_s},
        {"not configured", CloudAIError::notConfigured(), u"Cloud AI not configured. Add your API key in Settings → Cloud AI."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.errorDescription(), c.description);
    }
}

TEST(CloudAIErrorTest, DeveloperTextNamesTheCaseAndItsValues)
{
    // Quotes inside the body are escaped with a backslash, so the end of the quoted body stays
    // recognizable.
    EXPECT_EQ(CloudAIError::httpError(429, u"slow \"down\""_s).debugDescription(), u"httpError(status: 429, body: \"slow \\\"down\\\"\")"_s);
    EXPECT_EQ(CloudAIError::parseError(u"Gemini"_s).debugDescription(), u"parseError(\"Gemini\")"_s);
    EXPECT_EQ(CloudAIError::noAPIKey(CloudAIProvider::xai).debugDescription(), u"noAPIKey(xai)"_s);
    EXPECT_EQ(CloudAIError::notConfigured().debugDescription(), u"notConfigured"_s);
    // Only the start is compared, because the rest depends on how the wrapped exception is
    // described.
    EXPECT_TRUE(QString::fromUtf8(CloudAIError::networkError(std::make_exception_ptr(platform::UrlError(platform::UrlError::Cancelled))).what())
                    .startsWith(u"networkError("_s));
}

TEST(AIContextBudgetTest, EstimatesAQuarterOfTheCharactersRoundedUp)
{
    EXPECT_EQ(AIContextBudget::estimatedTokens({}), 0);
    EXPECT_EQ(AIContextBudget::estimatedTokens(u"abcd"_s), 1);
    // Five characters make 1.25, which rounds up to 2.
    EXPECT_EQ(AIContextBudget::estimatedTokens(u"abcde"_s), 2);
    // Each family emoji counts as one character, giving 4 / 4 = 1; counting UTF-16 units would
    // give 32 / 4 = 8.
    EXPECT_EQ(AIContextBudget::estimatedTokens(u"👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧"_s), 1); // four characters, 32 UTF-16 units
}

class SelectedProviderNameTest : public testing::AppGroupFixture {};

TEST_F(SelectedProviderNameTest, NamesOnlyAStoredRawValueOfTheCurrentUser)
{
    // With no stored choice there is no name, rather than a default provider.
    EXPECT_EQ(CloudAIService::selectedProviderName(), std::nullopt);
    WyvraDataService::setCurrentUserId(u"42"_s);
    WyvraDataService::setCloudAIProvider(CloudAIProvider::claude);
    EXPECT_EQ(CloudAIService::selectedProviderName(), u"Claude (Anthropic)"_s);

    // Writes past the setter to store a display name where a raw value belongs. It matches no
    // provider, so the result is empty instead of a guess.
    suite().setString(WyvraDataService::perUserKey(u"wyvra_cloud_ai_provider"_s), u"Groq"_s);
    EXPECT_EQ(CloudAIService::selectedProviderName(), std::nullopt);

    // The setting is kept per user, so the unusable value left for user 42 has no effect on user
    // 43.
    WyvraDataService::setCurrentUserId(u"43"_s);
    WyvraDataService::setCloudAIProvider(CloudAIProvider::groq);
    EXPECT_EQ(CloudAIService::selectedProviderName(), u"Groq"_s);
}

} // namespace
} // namespace wyvra
