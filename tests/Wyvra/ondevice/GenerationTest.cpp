/*
 * Checks text generation with a tiny model that is downloaded from a fake hub and really run. The
 * expected text comes from running the same messages straight on the model container, and the
 * service's result, chunks and published output are compared with it. This needs temperature 0,
 * where the same prompt gives the same text. Further tests cover runs that wait for each other,
 * the size cap, cancelling, the table of profiles and the memory needed before a run may start.
 */
#include "tests/Wyvra/ondevice/OnDeviceFixture.h"
#include "tests/support/ManualClock.h"

#include "llm/runtime/ModelContainer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

using End = LLMService::GenerationResult::End;
using Kind = GenerationProfile::Kind;

// A tiny model downloaded from the fake hub and loaded, as a user's would be.
class Generation : public OnDeviceFixture {
protected:
    Generation()
    {
        // The memory size decides which model the service picks, so it has to match the model
        // served on the next line, and both must be in place before the service is made.
        memory->physical = qint64(2.5 * GiB);
        serveTinyModel(ModelChoice::qwen25);
        service = makeService();
        await(service->downloadAndLoad());
    }

    static QList<LLMService::Message> ask(const QString& text) { return {{u"user"_s, text}}; }
    // The named profile with a shorter answer, which keeps the tests quick.
    static GenerationProfile shortProfile(Kind kind)
    {
        auto profile = GenerationProfile::named(kind);
        profile.maxTokens = 32;
        return profile;
    }

    // The pieces the runtime writes for the messages, run straight on the container.
    QStringList referencePieces(const QList<LLMService::Message>& messages, const GenerationProfile& profile)
    {
        std::vector<llm::ChatMessage> prompt;
        for (const auto& message : messages)
            prompt.push_back({message.role.toStdString(), message.text.toStdString()});
        // This is the service's own container, so both sides run the same weights. Only the
        // runtime's parameters apply here; the profile's size cap and stop rules belong to the
        // service and do not shorten the reference.
        auto container = service->modelContainer();
        QStringList pieces;
        container->generateText(container->prepare(prompt), profile.parameters(), [&](std::string_view piece) {
            // Copied at once, as the view is only borrowed for the call. Returning true lets the
            // runtime go on to its own end.
            pieces << QString::fromUtf8(piece.data(), qsizetype(piece.size()));
            return true;
        });
        return pieces;
    }

    std::unique_ptr<LLMService> service;
};

TEST_F(Generation, ADownloadedModelAnswersWithTheRuntimesText)
{
    ASSERT_EQ(service->status(), u"Model Ready"_s);
    const auto profile = shortProfile(Kind::intentMath); // temperature 0: one answer
    const QStringList reference = referencePieces(ask(u"hello"_s), profile);
    // With several pieces the comparison below also covers where the chunks are split, not just
    // the joined text.
    ASSERT_GE(reference.size(), 3);

    QStringList chunks;
    const auto result = await(service->generate(ask(u"hello"_s), profile, {}, [&](const QString& chunk) { chunks << chunk; }));
    EXPECT_EQ(result.end, End::finished);
    EXPECT_EQ(result.text, reference.join(QString()));
    EXPECT_EQ(chunks, reference);
}

TEST_F(Generation, RunsOnOneModelTakeTurnsAndKeepTheirOwnText)
{
    // Runs that differ in question and length, so that each one's text is its own.
    const QStringList questions{u"hello"_s, u"hello world"_s, u"well"_s};
    const int lengths[] = {40, 8, 24};
    QList<GenerationProfile> profiles;
    QStringList expected;
    for (qsizetype i = 0; i < questions.size(); ++i) {
        profiles << shortProfile(Kind::intentMath);
        profiles.last().maxTokens = lengths[i];
        expected << referencePieces(ask(questions[i]), profiles.last()).join(QString());
    }
    // If the texts were equal, a mix-up between the runs would go unnoticed.
    ASSERT_NE(expected[0], expected[1]);

    // Each run's time on the model, as the runtime reports it; the first holds the model a moment
    // after it starts, so that a run let in beside it would be seen starting.
    std::mutex mutex;
    int running = 0;
    int mostRunning = 0;
    int started = 0;
    std::atomic<int> asked{0};
    // Events can come from several threads, hence the mutex around the counters; the count of
    // waiting runs is atomic because the loop below reads it without the lock.
    service->modelContainer()->setTurnObserver([&](llm::ModelContainer::TurnEvent event) {
        if (event == llm::ModelContainer::TurnEvent::waiting) {
            ++asked;
            return;
        }
        bool first = false;
        {
            std::lock_guard lock(mutex);
            if (event == llm::ModelContainer::TurnEvent::started) {
                mostRunning = std::max(mostRunning, ++running);
                first = ++started == 1;
            } else {
                --running;
            }
        }
        // Waits until two waiting events have been seen, at most 100 × 2 ms = 200 ms. It sleeps
        // after the lock is released, since otherwise another run could not report its start.
        for (int i = 0; first && i < 100 && asked < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });

    // All runs are started before the first is awaited; awaiting them one by one would never let
    // two ask for the model together.
    std::vector<QCoro::Task<LLMService::GenerationResult>> runs;
    // Sized in advance, because the callbacks keep a reference to the list and write to their own
    // index.
    QList<QStringList> chunks(questions.size());
    for (qsizetype i = 0; i < questions.size(); ++i)
        runs.push_back(service->generate(ask(questions[i]), profiles[i], {}, [&chunks, i](const QString& chunk) { chunks[i] << chunk; }));
    for (qsizetype i = 0; i < questions.size(); ++i) {
        SCOPED_TRACE(questions[i].toStdString());
        const auto result = await(std::move(runs[std::size_t(i)]));
        EXPECT_EQ(result.end, End::finished);
        EXPECT_EQ(result.text, expected[i]);
        EXPECT_EQ(chunks[i].join(QString()), expected[i]);
    }
    // The observer refers to locals of this test and is taken off before they go out of scope.
    service->modelContainer()->setTurnObserver({});
    EXPECT_EQ(started, int(questions.size()));
    EXPECT_EQ(mostRunning, 1);
}

TEST_F(Generation, TheRunningTextReachesOutputAtMostEveryTenthOfASecondWithNoFinalCopy)
{
    ScopedManualClock clock; // frozen: only the first piece is ever copied
    const auto profile = shortProfile(Kind::intentMath);
    const QStringList reference = referencePieces(ask(u"hello"_s), profile);
    const auto result = await(service->generate(ask(u"hello"_s), profile));
    EXPECT_EQ(result.text, reference.join(QString()));
    // The result holds the whole text while the output still shows the first piece, so callers
    // must take the final text from the result.
    EXPECT_EQ(service->output(), reference.first());

    // Keyboard profiles never publish.
    clock->advance(1);
    // The second that has passed rules out the spacing as the reason: it is the profile that keeps
    // the output unchanged.
    await(service->generate(ask(u"hello"_s), shortProfile(Kind::keyboardCorrection)));
    EXPECT_EQ(service->output(), reference.first());
}

TEST_F(Generation, TheCapEndsTheRun)
{
    auto profile = shortProfile(Kind::intentMath);
    const QStringList reference = referencePieces(ask(u"hello"_s), profile);
    ASSERT_GE(reference.size(), 3);
    // The cap counts UTF-8 bytes, which can be more than the characters in the string.
    const qsizetype firstTwo = (reference[0] + reference[1]).toUtf8().size();

    // Tested before the append: a chunk that finds the cap reached is dropped.
    profile.collectionCapBytes = firstTwo;
    // Two pieces fill the cap exactly, so the third is dropped and the run counts as stopped, not
    // finished.
    auto result = await(service->generate(ask(u"hello"_s), profile));
    EXPECT_EQ(result.end, End::stopped);
    EXPECT_EQ(result.text, reference[0] + reference[1]);
    // One byte more: after two pieces the cap is not yet reached, so the third is added whole,
    // even if it goes past the cap.
    profile.collectionCapBytes = firstTwo + 1;
    EXPECT_EQ(await(service->generate(ask(u"hello"_s), profile)).text, reference[0] + reference[1] + reference[2]);

    // The chat tests it after: the chunk that reaches the cap is kept and delivered.
    auto chat = shortProfile(Kind::chatReply);
    const QStringList chatReference = referencePieces(ask(u"hello"_s), chat);
    ASSERT_GE(chatReference.size(), 2);
    chat.collectionCapBytes = 1;
    QStringList chunks;
    // At the profile's own 0.6 two runs could differ; with 0 the reference and the result can be
    // compared.
    chat.temperature = 0;
    const QStringList greedyChat = referencePieces(ask(u"hello"_s), chat);
    result = await(service->generate(ask(u"hello"_s), chat, {}, [&](const QString& chunk) { chunks << chunk; }));
    EXPECT_EQ(result.end, End::stopped);
    // Any first piece reaches a cap of 1 byte, and the chat still keeps it and hands it on before
    // stopping.
    EXPECT_EQ(result.text, greedyChat.first());
    EXPECT_EQ(chunks, QStringList{greedyChat.first()});
}

TEST_F(Generation, ACancelledChatEndsWithoutText)
{
    // Cancelled before the start, so the end is reported as cancelled, which is distinct from a
    // run stopped by the cap.
    platform::UrlCancelToken cancel;
    cancel.cancel();
    const auto result = await(service->generate(ask(u"hello"_s), shortProfile(Kind::chatReply), cancel));
    EXPECT_EQ(result.end, End::cancelled);
    EXPECT_TRUE(result.text.isEmpty());
}

TEST_F(Generation, WithoutAModelNothingRuns)
{
    service->setSelectedModel(ModelChoice::gemma3_1B); // drops the loaded one
    // A missing model is reported through the result's end; the call does not throw.
    const auto result = await(service->generate(ask(u"hello"_s), GenerationProfile::named(Kind::intentWriting)));
    EXPECT_EQ(result.end, End::failed);
    EXPECT_TRUE(result.text.isEmpty());
}

TEST(GenerationProfiles, ParametersAndStopRules)
{
    struct Row {
        Kind kind;
        int maxTokens;
        float temperature;
        std::optional<float> penalty;
        int window;
        bool publishes;
    };
    const Row rows[] = {
        {Kind::keyboardRephrase, 256, 0.7f, {}, 20, false},  {Kind::keyboardCorrection, 256, 0.1f, {}, 20, false},
        {Kind::keyboardNextWords, 16, 0.4f, {}, 20, false},  {Kind::intentWriting, 768, 0.7f, {}, 20, true},
        {Kind::intentQuestion, 768, 0.4f, {}, 20, true},     {Kind::intentMath, 768, 0.0f, {}, 20, true},
        {Kind::intentCorrection, 768, 0.1f, {}, 20, true},   {Kind::chatReply, 768, 0.6f, 1.1f, 64, true},
    };
    for (const Row& row : rows) {
        const auto profile = GenerationProfile::named(row.kind);
        const auto parameters = profile.parameters();
        EXPECT_EQ(parameters.maxTokens, row.maxTokens);
        EXPECT_FLOAT_EQ(parameters.temperature, row.temperature);
        // An empty optional means that no penalty is set at all; the chat alone sets one, with a
        // longer window of 64.
        EXPECT_EQ(parameters.repetitionPenalty, row.penalty);
        EXPECT_EQ(parameters.repetitionContextSize, row.window);
        EXPECT_EQ(parameters.maxKVSize, 2048);
        EXPECT_EQ(parameters.prefillStepSize, 512);
        EXPECT_EQ(parameters.topP, 1.0f);
        EXPECT_EQ(profile.publishesOutput, row.publishes);
    }
    const auto nextWords = GenerationProfile::named(Kind::keyboardNextWords);
    // The rule for next words counts commas: the second one ends the run, even with no words
    // between them. Three commas do not stop the writing profile.
    EXPECT_FALSE(nextWords.stopsAfter(u"the, cat"_s));
    EXPECT_TRUE(nextWords.stopsAfter(u"the, cat,"_s));
    EXPECT_TRUE(nextWords.stopsAfter(u",,"_s));
    EXPECT_FALSE(GenerationProfile::named(Kind::intentWriting).stopsAfter(u"a, b, c, d"_s));
}

// Derived from the plain fixture, as the check needs memory figures but no downloaded model.
class RoomToGenerate : public OnDeviceFixture {};

TEST_F(RoomToGenerate, NeedsTheModelsHeadroomAndAtLeast350MiB)
{
    constexpr qint64 MiB = 1 << 20;
    struct Row {
        double gib;       // chooses the model
        qint64 available; // bytes
        bool room;
    };
    // 0 available means the figure is unknown, and that does not block a run. The smallest model
    // falls back on the floor of 350 MiB. For 3.4 GiB the headroom is 0.36 GiB = 368.64 MiB, so
    // 368 is too little; the added byte makes up for the fraction lost in the conversion. For 5.4
    // GiB the limit lies between 450 and 451 MiB.
    const Row rows[] = {
        {2.4, 0, true},                   {64, 0, true},
        {2.4, 349 * MiB, false},          {2.4, 350 * MiB, true},
        {3.4, 368 * MiB, false},          {3.4, qint64(368.64 * MiB) + 1, true},
        {5.4, 450 * MiB, false},          {5.4, 451 * MiB, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.available);
        memory->physical = qint64(std::ceil(row.gib * GiB));
        memory->available = row.available;
        // A new service for each row, made after both figures are set, so that the model follows
        // the row's memory size.
        EXPECT_EQ(makeService()->hasRoomToGenerate(), row.room);
    }
}

} // namespace
} // namespace wyvra::testing
