#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/core/UsageApi.h"
#include "Wyvra/settings/CloudAISection.h"
#include "tests/Wyvra/cloudai/CloudAITestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QAbstractButton>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace data = WyvraDataService;
using Provider = data::CloudAIProvider;

class CloudAISettings : public testing::CloudAITestFixture {
protected:
    // A section on screen whose provider fetch has been applied.
    std::unique_ptr<CloudAISection> shown()
    {
        auto section = std::make_unique<CloudAISection>();
        bool applied = false;
        QObject::connect(section.get(), &CloudAISection::providersApplied, [&applied] { applied = true; });
        section->show();
        EXPECT_TRUE(testing::waitUntil([&] { return applied; }));
        return section;
    }

    bool finishValidating(CloudAISection& section)
    {
        return testing::waitUntil([&] { return !section.isValidating(); });
    }
};

TEST(CloudAIKeyMask, ShowsTheStartAndAtMostTheLastFourCharacters)
{
    const QList<std::pair<QString, QString>> cases{
        {u"abcde"_s, u"abcde••••••••"_s},
        {u"sk-12345678x"_s, u"sk-12345••••••••"_s},                           // 12 characters
        {u"sk-123456789"_s + u"0"_s, u"sk-12345••••7890"_s},                  // 13
        {u"gsk_"_s + QString(32, u'a') + u"WXYZ"_s, u"gsk_aaaa••••WXYZ"_s},      // 40
        {u"ключ-😀😀-12345"_s, u"ключ-😀😀-••••2345"_s},                      // characters, not units
    };
    for (const auto& [key, masked] : cases)
        EXPECT_EQ(CloudAISection::maskedKey(key), masked) << key.toStdString();
}

TEST_F(CloudAISettings, StartsOffOnGroqWithTheFirstModelWhenNothingIsStored)
{
    auto section = shown();
    EXPECT_FALSE(section->ownKeyEnabled());
    EXPECT_EQ(section->selectedProvider(), Provider::groq);
    EXPECT_EQ(section->selectedModel(), data::models(Provider::groq).first());
    EXPECT_EQ(data::cloudModel(Provider::groq), data::models(Provider::groq).first());
    EXPECT_EQ(section->footerText(),
              u"Optional. Off by default — calls use Wyvra's pool. Turn on to route through your own provider key."_s);
    EXPECT_FALSE(section->findChild<QWidget*>(u"keyField"_s)->isVisibleTo(section.get()));
}

TEST_F(CloudAISettings, TheSwitchStoresItselfAndTheProviderAndTheKeysSurviveItsTurningOff)
{
    data::setCloudAIProvider(Provider::gemini);
    data::setAPIKey(u"AIza-stored-key-1234"_s, Provider::gemini);
    auto section = shown();
    section->findChild<QAbstractButton*>(u"ownKeySwitch"_s)->click();
    EXPECT_TRUE(data::cloudAIEnabled());
    EXPECT_TRUE(data::prefersOwnKey()) << "the switch is the own-key route's switch";
    EXPECT_EQ(data::cloudAIProvider(), Provider::gemini);
    EXPECT_TRUE(section->showsStoredKey());
    EXPECT_EQ(section->findChild<QLabel*>(u"maskedKey"_s)->text(), u"AIza-sto••••1234"_s);

    section->setOwnKeyEnabled(false);
    EXPECT_FALSE(data::cloudAIEnabled());
    EXPECT_FALSE(data::cloudAIProvider());
    EXPECT_EQ(data::apiKey(Provider::gemini), u"AIza-stored-key-1234"_s);
    section->setOwnKeyEnabled(true);
    EXPECT_EQ(data::cloudAIProvider(), Provider::gemini);
}

struct ProviderListCase {
    const char* name;
    QByteArray answer;  // the pool's answer; empty: the call fails
    Provider expected;
};

class ProviderFixUps : public CloudAISettings, public ::testing::WithParamInterface<ProviderListCase> {};

TEST_P(ProviderFixUps, ThePoolsProvidersOnlySteerTheSelection)
{
    const auto& c = GetParam();
    if (c.answer.isEmpty())
        backend.on("GET", BackendClient::proxyProvidersPath).reply(500, "{}");
    else
        backend.on("GET", BackendClient::proxyProvidersPath).reply(200, c.answer);
    data::setCloudAIProvider(Provider::groq);
    data::setCloudModel(u"custom"_s, Provider::openai);
    auto section = shown();
    EXPECT_EQ(section->selectedProvider(), c.expected);
    EXPECT_EQ(data::cloudAIProvider(), c.expected);
    if (c.expected == Provider::openai) {
        EXPECT_EQ(data::cloudModel(Provider::openai), data::models(Provider::openai).first());
    }
}

INSTANTIATE_TEST_SUITE_P(
    CloudAISettings, ProviderFixUps,
    ::testing::Values(ProviderListCase{"openaiAndClaude", R"({"providers":["openai","claude"]})", Provider::openai},
                      ProviderListCase{"includesGroq", R"({"providers":["claude","groq"]})", Provider::groq},
                      ProviderListCase{"nothingMatches", R"({"providers":["OpenAI","mistral"]})", Provider::groq},
                      ProviderListCase{"empty", R"({"providers":[]})", Provider::groq},
                      ProviderListCase{"unavailable", "", Provider::groq}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudAISettings, ModelsAreRememberedPerProvider)
{
    auto section = shown();
    section->setOwnKeyEnabled(true);
    section->setSelectedProvider(Provider::openai);
    const QString second = data::models(Provider::openai).value(1);
    ASSERT_FALSE(second.isEmpty());
    section->setSelectedModel(second);
    section->setSelectedProvider(Provider::claude);
    EXPECT_EQ(section->selectedModel(), data::models(Provider::claude).first());
    section->setSelectedProvider(Provider::openai);
    EXPECT_EQ(section->selectedModel(), second);

    // A stored model the list no longer offers falls back to the first, which is stored.
    data::setCloudModel(u"retired-model"_s, Provider::claude);
    section->setSelectedProvider(Provider::claude);
    EXPECT_EQ(section->selectedModel(), data::models(Provider::claude).first());
    EXPECT_EQ(data::cloudModel(Provider::claude), data::models(Provider::claude).first());
}

TEST_F(CloudAISettings, AKeyThatPassesItsTestIsStoredTrimmedAndTurnsTheSwitchOn)
{
    provider.on("POST", "/openai/v1/chat/completions").reply(200, R"({"choices":[{"message":{"content":"ok"}}]})");
    auto section = shown();
    section->setOwnKeyEnabled(true);
    section->setOwnKeyEnabled(false); // off again while nothing is stored
    section->setKeyText(u"  gsk_pasted-with-a-line-end-1234\n"_s);
    section->validateAndSave();
    EXPECT_TRUE(section->isValidating());
    ASSERT_TRUE(finishValidating(*section));

    EXPECT_EQ(provider.lastRequest().header("Authorization"), "Bearer gsk_pasted-with-a-line-end-1234");
    EXPECT_EQ(data::apiKey(Provider::groq), u"gsk_pasted-with-a-line-end-1234"_s);
    EXPECT_EQ(data::cloudAIProvider(), Provider::groq);
    EXPECT_TRUE(data::cloudAIEnabled());
    EXPECT_TRUE(section->ownKeyEnabled());
    EXPECT_EQ(section->validationSuccess(), true);
    EXPECT_TRUE(section->validationMessage()->startsWith(u"Key valid · "_s));
    EXPECT_TRUE(section->validationMessage()->endsWith(u" ms"_s));
    // A moment later the block shows the stored key.
    ASSERT_TRUE(testing::waitUntil([&] { return section->showsStoredKey(); }, std::chrono::seconds(5)));
    EXPECT_EQ(section->findChild<QLabel*>(u"maskedKey"_s)->text(), u"gsk_past••••1234"_s);
}

struct FailedTestCase {
    const char* name;
    QString key;
    int status;
    bool expectRequest;
};

class FailedKeyTests : public CloudAISettings, public ::testing::WithParamInterface<FailedTestCase> {};

TEST_P(FailedKeyTests, AFailedTestStoresNothingAndKeepsTheTextUntilItIsEdited)
{
    const auto& c = GetParam();
    provider.on("POST", "/openai/v1/chat/completions").reply(c.status, R"({"error":{"message":"Invalid API Key"}})");
    data::setAPIKey(u"gsk_previous-key-5678"_s, Provider::groq);
    auto section = shown();
    section->setOwnKeyEnabled(true);
    section->replaceKey();
    section->setKeyText(c.key);
    section->validateAndSave();
    ASSERT_TRUE(finishValidating(*section));

    EXPECT_EQ(provider.requestCount(), c.expectRequest ? 1 : 0);
    EXPECT_EQ(section->validationSuccess(), false);
    ASSERT_TRUE(section->validationMessage());
    EXPECT_FALSE(section->validationMessage()->isEmpty());
    if (!c.expectRequest) {
        EXPECT_EQ(section->validationMessage(), u"Enter a key first."_s);
    }
    EXPECT_EQ(data::apiKey(Provider::groq), u"gsk_previous-key-5678"_s);
    EXPECT_EQ(section->keyText(), c.key);
    EXPECT_FALSE(section->showsStoredKey());

    section->setKeyText(c.key + u"x"_s);
    EXPECT_FALSE(section->validationMessage());
}

INSTANTIATE_TEST_SUITE_P(CloudAISettings, FailedKeyTests,
                         ::testing::Values(FailedTestCase{"refusedByTheProvider", u"gsk_wrong"_s, 401, true},
                                           FailedTestCase{"onlySpaces", u"   "_s, 200, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudAISettings, AKeyTheKeychainRefusesIsReportedAndChangesNothing)
{
    provider.on("POST", "/openai/v1/chat/completions").reply(200, R"({"choices":[{"message":{"content":"ok"}}]})");
    keychain->answer({testing::FakeKeychain::Operation::store, platform::KeychainStatus::interactionNotAllowed});
    data::setCloudAIProvider(Provider::gemini);
    auto section = shown();
    section->setSelectedProvider(Provider::groq);
    data::setCloudAIProvider(Provider::gemini); // as another program left it
    section->setKeyText(u"gsk_good-key"_s);
    section->validateAndSave();
    ASSERT_TRUE(finishValidating(*section));

    EXPECT_EQ(section->validationSuccess(), false);
    EXPECT_EQ(section->validationMessage(), CloudAISection::keyNotSavedText());
    EXPECT_FALSE(data::apiKey(Provider::groq));
    EXPECT_FALSE(data::cloudAIEnabled());
    EXPECT_FALSE(section->ownKeyEnabled());
    EXPECT_EQ(data::cloudAIProvider(), Provider::gemini);
}

TEST_F(CloudAISettings, ChangingTheProviderClearsTheFailureAndShowsThatProvidersStoredKey)
{
    provider.on("POST", "/openai/v1/chat/completions").reply(401, "{}");
    data::setAPIKey(u"sk-openai-stored-key-9999"_s, Provider::openai);
    auto section = shown();
    section->setOwnKeyEnabled(true);
    section->setKeyText(u"gsk_wrong"_s);
    section->validateAndSave();
    ASSERT_TRUE(finishValidating(*section));
    ASSERT_TRUE(section->validationMessage());
    section->setSelectedProvider(Provider::openai);
    EXPECT_FALSE(section->validationMessage());
    EXPECT_FALSE(section->isEditingKey());
    EXPECT_TRUE(section->showsStoredKey());
    EXPECT_EQ(section->footerText(),
              u"One key per provider — switching models above doesn't require re-authenticating."_s);
    section->replaceKey();
    EXPECT_EQ(section->keyText(), u"sk-openai-stored-key-9999"_s) << "the field holds the stored key";
    EXPECT_TRUE(section->footerText().contains(u"straight to the provider"_s));
}

} // namespace
} // namespace wyvra
