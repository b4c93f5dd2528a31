/*
 * Pins the fixed table of cloud AI providers: order, raw values, names, icons and built-in models.
 * It also checks how a model list stored from the backend overrides the built-in one. models()
 * takes the backend's list for a provider if that is not empty and the built-in list otherwise,
 * and defaultModel() is the first entry of whichever list applies. The raw value ties it together,
 * as it is used in JSON and as the key in the backend's list.
 */
#include "Wyvra/appgroup/BackendModels.h"
#include "Wyvra/appgroup/CloudAIProvider.h"

#include "platform/json/Json.h"
#include "tests/support/AppGroupFixture.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::CloudAIProvider;

struct ProviderCase {
    CloudAIProvider provider;
    QString raw;
    QString displayName;
    QString iconName;
    QStringList models;
};

// The rows stand in the order of allCloudAIProviders, which the test compares by index. In each
// row the first model is also the expected default, so the order of the models matters too.
const std::vector<ProviderCase> providerCases = {
    {CloudAIProvider::groq, u"groq"_s, u"Groq"_s, u"bolt.fill"_s,
     {u"llama-3.3-70b-versatile"_s, u"llama-3.1-8b-instant"_s, u"openai/gpt-oss-120b"_s, u"openai/gpt-oss-20b"_s}},
    {CloudAIProvider::gemini, u"gemini"_s, u"Gemini (Google)"_s, u"sparkles"_s,
     {u"gemini-3.1-pro-preview"_s, u"gemini-3.1-flash-lite-preview"_s, u"gemini-2.5-pro"_s, u"gemini-2.5-flash"_s,
      u"gemini-2.5-flash-lite"_s}},
    {CloudAIProvider::openai, u"openai"_s, u"ChatGPT (OpenAI)"_s, u"brain"_s,
     {u"gpt-5.5"_s, u"gpt-5.4-pro"_s, u"gpt-5.4-mini"_s, u"gpt-5.4-nano"_s, u"gpt-4.1"_s, u"gpt-4.1-mini"_s}},
    {CloudAIProvider::claude, u"claude"_s, u"Claude (Anthropic)"_s, u"waveform"_s,
     {u"claude-opus-4-7"_s, u"claude-sonnet-4-6"_s, u"claude-haiku-4-5-20251001"_s}},
    {CloudAIProvider::xai, u"xai"_s, u"Grok (xAI)"_s, u"x.circle.fill"_s,
     {u"grok-4"_s, u"grok-4-fast-reasoning"_s, u"grok-4-fast-non-reasoning"_s, u"grok-code-fast-1"_s}},
};

class CloudAIProviderTest : public testing::AppGroupFixture {};

TEST_F(CloudAIProviderTest, EachProviderHasItsNamesIconAndBuiltInModels)
{
    // Has to stop the test on a mismatch, since the loop uses the table's indexes on the other
    // list as well.
    ASSERT_EQ(WyvraDataService::allCloudAIProviders.size(), providerCases.size());
    for (std::size_t i = 0; i < providerCases.size(); ++i) {
        const ProviderCase& c = providerCases[i];
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(WyvraDataService::allCloudAIProviders[i], c.provider) << "listed in this order";
        EXPECT_EQ(WyvraDataService::rawValue(c.provider), c.raw);
        EXPECT_EQ(WyvraDataService::cloudAIProviderFromRawValue(c.raw), c.provider);
        EXPECT_EQ(WyvraDataService::displayName(c.provider), c.displayName);
        EXPECT_EQ(WyvraDataService::iconName(c.provider), c.iconName);
        EXPECT_EQ(WyvraDataService::builtInModels(c.provider), c.models);
        EXPECT_EQ(WyvraDataService::models(c.provider), c.models) << "no backend list stored";
        EXPECT_EQ(WyvraDataService::defaultModel(c.provider), c.models.constFirst());
    }
}

TEST_F(CloudAIProviderTest, OnlyAnExactRawValueNamesAProvider)
{
    // Case and spaces are neither folded nor trimmed, and names that are merely similar give
    // nothing.
    for (const QString& text : {u"OpenAI"_s, u"Groq"_s, u" xai"_s, u"grok"_s, u""_s, u"anthropic"_s}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(WyvraDataService::cloudAIProviderFromRawValue(text), std::nullopt);
    }
}

TEST_F(CloudAIProviderTest, TravelsInJsonAsItsRawValue)
{
    const QList<CloudAIProvider> list = {CloudAIProvider::claude, CloudAIProvider::xai};
    EXPECT_EQ(json::encode(list), R"(["claude","xai"])");
    EXPECT_EQ(json::decode<QList<CloudAIProvider>>(R"(["gemini","groq"])").toOptional(),
              (QList<CloudAIProvider>{CloudAIProvider::gemini, CloudAIProvider::groq}));
    // A text that is no raw value fails the decoding instead of turning into some default
    // provider.
    EXPECT_FALSE(json::decode<CloudAIProvider>(R"("Gemini")"));
}

TEST_F(CloudAIProviderTest, ProvidersCanBeKeptInASet)
{
    QSet<CloudAIProvider> set(WyvraDataService::allCloudAIProviders.cbegin(), WyvraDataService::allCloudAIProviders.cend());
    // Already in the set, so the size stays at 5; this needs equal providers to have equal hashes.
    set.insert(CloudAIProvider::openai);
    EXPECT_EQ(set.size(), 5);
}

TEST_F(CloudAIProviderTest, ANonEmptyBackendListWinsAndMovesTheDefault)
{
    // An empty list, a list that replaces the built-in one, and a key whose case is wrong. The
    // last matches no provider and has no effect.
    WyvraDataService::setBackendModels({
        {u"groq"_s, {}},
        {u"claude"_s, {u"claude-next"_s}},
        {u"Openai"_s, {u"wrong-case"_s}},
    });

    EXPECT_EQ(WyvraDataService::models(CloudAIProvider::groq), WyvraDataService::builtInModels(CloudAIProvider::groq))
        << "an empty backend entry falls back to the built-in list";
    EXPECT_EQ(WyvraDataService::defaultModel(CloudAIProvider::groq), u"llama-3.3-70b-versatile"_s);
    EXPECT_EQ(WyvraDataService::models(CloudAIProvider::claude), QStringList{u"claude-next"_s});
    // The default moves along because it is the first entry of the list in force, not a value of
    // its own.
    EXPECT_EQ(WyvraDataService::defaultModel(CloudAIProvider::claude), u"claude-next"_s);
    EXPECT_EQ(WyvraDataService::models(CloudAIProvider::openai), WyvraDataService::builtInModels(CloudAIProvider::openai));
}

TEST_F(CloudAIProviderTest, AnUnreadableBackendListOrNoSuiteGivesTheBuiltInList)
{
    // The JSON breaks off after the key, and such data counts as no backend list at all.
    suite().setData(u"wyvra_backend_models"_s, "{\"claude\":");
    EXPECT_EQ(WyvraDataService::defaultModel(CloudAIProvider::claude), u"claude-opus-4-7"_s);

    // Written while the suite is still there, so the built-in default below is due to the missing
    // suite and not to the broken data from before.
    WyvraDataService::setBackendModels({{u"claude"_s, {u"claude-next"_s}}});
    withoutSuite();
    EXPECT_EQ(WyvraDataService::defaultModel(CloudAIProvider::claude), u"claude-opus-4-7"_s);
}

} // namespace
} // namespace wyvra
