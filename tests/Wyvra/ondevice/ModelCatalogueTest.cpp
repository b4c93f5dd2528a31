/*
 * Pins the fixed facts about each model, then the service state derived from them. The catalogue
 * tests need no fixture, since they call static functions and compare them with tables. The
 * ServiceState tests build a service over settable memory and in-memory defaults, because the
 * choice of model is made at creation from both. Memory and defaults are shared with the service,
 * so a test sets them before makeService() when creation must see them, and afterwards when a
 * later call should.
 */
#include "tests/Wyvra/ondevice/OnDeviceFixture.h"
#include "tests/support/ManualClock.h"

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

using Choice = ModelChoice;

TEST(ModelCatalogue, EachModelCarriesItsNamesRepositoryAndDerivedSizes)
{
    struct Row {
        Choice choice;
        const char* raw;
        const char* name;
        const char* repository;
        double gb, expectedMB, minimumGB, requiredFree, headroomMB;
    };
    // The last columns follow from the download size, except the minimum memory, which is set per
    // model. For 0.7 GB: 0.7 × 1024 = 716.8 MB expected, 20% of that = 143.36 MB headroom, and 0.7
    // × 1024³ × 1.3 = 977105059.84 bytes required free.
    const Row rows[] = {
        {Choice::gemma3_1B, "gemma3_1b", "Lightning Engine", "mlx-community/gemma-3-1b-it-qat-4bit", 0.7, 716.8, 2.4, 977105059.84, 143.36},
        {Choice::qwen25, "qwen25_1_5b", "Multilingual Engine", "mlx-community/Qwen2.5-1.5B-Instruct-4bit", 0.9, 921.6, 2.4, 1256277934.08, 184.32},
        {Choice::llama32_3B, "llama32_3b", "Pro Engine", "mlx-community/Llama-3.2-3B-Instruct-4bit", 1.8, 1843.2, 3.4, 2512555868.16, 368.64},
        {Choice::phi4Mini, "phi4_mini", "Advanced Engine", "mlx-community/Phi-4-mini-instruct-4bit", 2.2, 2252.8, 5.4, 3070901616.64, 450.56},
    };
    // Stops here on a mismatch, because the loop indexes allChoices by row number. A new model
    // therefore needs a row, in the same position as in allChoices.
    ASSERT_EQ(std::size(rows), ModelCatalogue::allChoices.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(ModelCatalogue::allChoices[i], row.choice);
        EXPECT_EQ(ModelCatalogue::rawValue(row.choice), QLatin1StringView(row.raw));
        EXPECT_EQ(ModelCatalogue::fromRawValue(QLatin1StringView(row.raw)), row.choice);
        EXPECT_EQ(LLMService::modelDisplayName(row.choice), QString::fromUtf8(row.name));
        EXPECT_EQ(ModelCatalogue::repository(row.choice), QLatin1StringView(row.repository));
        EXPECT_DOUBLE_EQ(ModelCatalogue::downloadSizeGB(row.choice), row.gb);
        EXPECT_NEAR(ModelCatalogue::expectedDownloadMB(row.choice), row.expectedMB, 1e-9);
        EXPECT_DOUBLE_EQ(ModelCatalogue::minimumMemoryGB(row.choice), row.minimumGB);
        // The expected values are products of decimals that binary doubles cannot hold exactly, so
        // a small tolerance is allowed.
        EXPECT_NEAR(ModelCatalogue::requiredFreeBytes(row.choice), row.requiredFree, 1e-3);
        EXPECT_NEAR(ModelCatalogue::generationHeadroomMB(row.choice), row.headroomMB, 1e-9);
        EXPECT_EQ(LLMService::modelConfiguration(row.choice).id, row.repository);
        EXPECT_EQ(LLMService::modelConfiguration(row.choice).revision, "main");
    }
    // Raw values match exactly: wrong case, a trailing space, an enumerator's name and the empty
    // string all give no model.
    for (const char* other : {"", "Gemma3_1b", "qwen25", "phi4mini "})
        EXPECT_EQ(ModelCatalogue::fromRawValue(QLatin1StringView(other)), std::nullopt) << other;
}

TEST(ModelCatalogue, ConfigurationsGiveEachModelItsExtraEndToken)
{
    using Tokens = std::vector<std::string>;
    EXPECT_EQ(LLMService::modelConfiguration(Choice::gemma3_1B).extraEOSTokens, Tokens{"<end_of_turn>"});
    EXPECT_EQ(LLMService::modelConfiguration(Choice::qwen25).extraEOSTokens, Tokens{});
    EXPECT_EQ(LLMService::modelConfiguration(Choice::llama32_3B).extraEOSTokens, Tokens{"<|eot_id|>"});
    EXPECT_EQ(LLMService::modelConfiguration(Choice::phi4Mini).extraEOSTokens, Tokens{"<|end|>"});
    EXPECT_EQ(LLMService::modelConfiguration(Choice::phi4Mini).defaultPrompt, "hello");
}

// Adds nothing to the fixture; the separate type only gives these tests their own suite name.
class ServiceState : public OnDeviceFixture {};

TEST_F(ServiceState, RecommendationAndGatesFollowPhysicalMemory)
{
    struct Row {
        double gib;
        Choice recommended;
        bool fitsLlama, fitsPhi, fitsGemma;
    };
    // The steps lie at 2.4, 3.4 and 5.4 GiB, and a value equal to a step counts as enough. Below
    // 2.4 the smallest model is still recommended although it does not fit, so a recommendation
    // alone does not prove that the model can run.
    const Row rows[] = {
        {2.39, Choice::gemma3_1B, false, false, false}, {2.4, Choice::qwen25, false, false, true},
        {3.39, Choice::qwen25, false, false, true},     {3.4, Choice::llama32_3B, true, false, true},
        {4.0, Choice::llama32_3B, true, false, true},   {5.4, Choice::phi4Mini, true, true, true},
        {64, Choice::phi4Mini, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gib);
        // Rounding up keeps the exact steps on the right side: 2.4 GiB is 2576980377.6 bytes, and
        // cutting it to 2576980377 would fall just short of the minimum.
        memory->physical = qint64(std::ceil(row.gib * GiB));
        auto service = makeService();
        EXPECT_EQ(service->recommendedModel(), row.recommended);
        EXPECT_EQ(service->deviceMemoryFits(Choice::llama32_3B), row.fitsLlama);
        EXPECT_EQ(service->deviceMemoryFits(Choice::phi4Mini), row.fitsPhi);
        EXPECT_EQ(service->deviceMemoryFits(Choice::gemma3_1B), row.fitsGemma);
    }
}

TEST_F(ServiceState, CreationTakesTheStoredChoiceWhenItFitsAndForgetsAnEarlierRun)
{
    struct Row {
        const char* stored; // nullptr: nothing stored
        double gib;
        Choice chosen;
    };
    // A stored model is dropped when it needs more than the device has: phi4_mini wants 5.4 GiB,
    // so at 4 GiB the recommendation, Llama, takes its place. An unknown raw value or none at all
    // also leads to the recommendation.
    const Row rows[] = {
        {"qwen25_1_5b", 16, Choice::qwen25},   {"phi4_mini", 4, Choice::llama32_3B},
        {"not-a-model", 16, Choice::phi4Mini}, {nullptr, 3, Choice::qwen25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "(none)");
        // New defaults for each row, set before makeService() copies the pointer, so that no key
        // carries over from the row before.
        defaults = std::make_shared<platform::MemoryDefaults>();
        if (row.stored)
            defaults->setString(QString::fromLatin1(LLMService::modelChoiceKey), QString::fromLatin1(row.stored));
        // These three values imitate a run that was cut short; creation must clear them and keep
        // only the stored choice.
        defaults->setDate(QString::fromLatin1(LLMService::startDateKey), QDateTime::currentDateTimeUtc());
        defaults->setDouble(QString::fromLatin1(LLMService::progressKey), 0.4);
        defaults->setBool(u"wyvra_dl_in_progress"_s, true);
        memory->physical = qint64(row.gib * GiB);

        auto service = makeService();
        EXPECT_EQ(service->selectedModel(), row.chosen);
        EXPECT_EQ(service->status(), u"Idle"_s);
        EXPECT_EQ(defaults->keys(), row.stored ? QStringList{QString::fromLatin1(LLMService::modelChoiceKey)} : QStringList{});
        // The choice made at creation is not written back.
        EXPECT_EQ(defaults->string(QString::fromLatin1(LLMService::modelChoiceKey)),
                  row.stored ? std::optional(QString::fromLatin1(row.stored)) : std::nullopt);
    }
}

TEST_F(ServiceState, RemainingAndElapsedTexts)
{
    // Time stands still, so the elapsed seconds below are exact.
    ScopedManualClock clock;
    auto service = makeService();
    EXPECT_EQ(service->remainingTimeText(), std::nullopt);
    EXPECT_EQ(service->elapsedText(), std::nullopt);

    // Written after the service was made: the text is worked out from the stored date at each
    // call. 65 seconds gives one minute and five seconds.
    defaults->setDate(QString::fromLatin1(LLMService::startDateKey), clock->currentTime().addSecs(-65));
    EXPECT_EQ(service->elapsedText(), u"1m 5s"_s);
    defaults->setDate(QString::fromLatin1(LLMService::startDateKey), clock->currentTime().addSecs(-45));
    EXPECT_EQ(service->elapsedText(), u"45s"_s);
    // A start date in the future gives zero, not a negative time.
    defaults->setDate(QString::fromLatin1(LLMService::startDateKey), clock->currentTime().addSecs(30));
    EXPECT_EQ(service->elapsedText(), u"0s"_s);
}

TEST_F(ServiceState, LocalizedStatusLooksUpOnlyKnownTexts)
{
    EXPECT_EQ(LLMService::localizedStatus(u"Model Ready"_s), u"Model Ready"_s);
    // This text has a model's name built into it, so it has no entry of its own to look up and
    // must come back unchanged.
    const QString composed = u"Not enough free memory to load Pro Engine right now. Close other apps and try again."_s;
    EXPECT_EQ(LLMService::localizedStatus(composed), composed);
}

TEST_F(ServiceState, ChoosingTheChosenModelAgainKeepsItLoaded)
{
    // The fixture's 16 GiB and empty defaults lead to this choice, so its repository is the one
    // that has to be served.
    serveTinyModel(Choice::phi4Mini);
    auto service = makeService();
    ASSERT_EQ(service->selectedModel(), Choice::phi4Mini);
    await(service->downloadAndLoad());
    ASSERT_TRUE(service->isModelLoaded());
    // Attached only after loading, so that it counts just the signals of the repeated choice.
    QSignalSpy changes(service.get(), &LLMService::changed);

    service->setSelectedModel(Choice::phi4Mini);
    EXPECT_TRUE(service->isModelLoaded());
    EXPECT_EQ(service->status(), u"Model Ready"_s);
    EXPECT_EQ(changes.count(), 0);

    service->setSelectedModel(Choice::qwen25);
    EXPECT_FALSE(service->isModelLoaded());
    EXPECT_EQ(service->status(), u"Engine changed — click install to download"_s);
    EXPECT_EQ(defaults->string(QString::fromLatin1(LLMService::modelChoiceKey)), u"qwen25_1_5b"_s);
}

} // namespace
} // namespace wyvra::testing
