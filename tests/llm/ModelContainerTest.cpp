/*
 * Checks text generation from two sides: whole runs through a ModelContainer on a tiny model
 * written to disk, and the Sampler alone on hand-made logits. The container tests share one model
 * folder but load a container each, and cover repeatability, the reasons a run stops, and how
 * callers on several threads queue for one model. The sampler tests work out the expected token or
 * its share of the draws from the logits, so they need no model.
 */
#include "llm/kernels/QuantizedMatmul.h"
#include "llm/runtime/ModelContainer.h"
#include "llm/runtime/Sampler.h"
#include "tests/support/ModelFiles.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

using namespace wyvra::llm;
using namespace wyvra::testing;

namespace {

// Writes the model once for the suite, as the tests only load from it. What a test sets on its
// container, such as an end token or a turn observer, stays with the container it loaded.
class ModelContainerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TemporaryFolder;
        writeTinyModel(s_folder->path(), {.modelType = "qwen2", .seed = 3});
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    std::unique_ptr<ModelContainer> load()
    {
        ModelConfiguration configuration;
        configuration.id = "test/tiny";
        return ModelContainer::load(s_folder->path(), configuration, {.threads = 2});
    }

    // Generates from a fixed prompt of four tokens and returns the tokens handed to the callback.
    // The callback always asks for more, so the run ends at an end token or at maxTokens.
    static std::vector<int> run(ModelContainer& container, const GenerateParameters& parameters,
                                GenerationInfo* info = nullptr)
    {
        std::vector<int> tokens;
        const std::vector<int> prompt = {10, 20, 30, 40};
        const GenerationInfo result = container.generate(prompt, parameters, [&](int token) {
            tokens.push_back(token);
            return true;
        });
        if (info)
            *info = result;
        return tokens;
    }

    // Temperature 0 takes the most likely token each time, so the output depends on the model and
    // the prompt and not on a seed.
    static GenerateParameters greedy(int maxTokens)
    {
        GenerateParameters parameters;
        parameters.temperature = 0.f;
        parameters.maxTokens = maxTokens;
        return parameters;
    }

    static TemporaryFolder* s_folder;
};

TemporaryFolder* ModelContainerTest::s_folder = nullptr;

TEST_F(ModelContainerTest, GreedyAndSeededGenerationRepeatExactly)
{
    auto container = load();
    GenerationInfo info;
    const auto first = run(*container, greedy(12), &info);
    EXPECT_EQ(run(*container, greedy(12)), first);
    EXPECT_EQ(info.promptTokens, 4);
    EXPECT_EQ(info.generatedTokens, int(first.size()));

    GenerateParameters sampled;
    // Dividing by 50 flattens the distribution: a lead of 10 between two logits shrinks to 0.2, a
    // ratio of about 1.2 in probability. Without that, two seeds could well draw the same tokens
    // and the last check would fail.
    sampled.temperature = 50.f; // the tiny model is sure of itself
    sampled.maxTokens = 12;
    sampled.seed = 99;
    const auto a = run(*container, sampled);
    // The second run on the same container must start the random sequence over from the seed, not
    // carry on where the first one stopped.
    EXPECT_EQ(run(*container, sampled), a);
    sampled.seed = 100;
    EXPECT_NE(run(*container, sampled), a);
}

TEST_F(ModelContainerTest, StopsAtEndTokensAndTheTokenLimit)
{
    auto container = load();
    EXPECT_EQ(container->endTokens(), (std::vector<int>{1, 2, 319})); // config.json's and the tokenizer's EOS
    // The unhindered run is the yardstick: greedy output under a tighter limit or an added end
    // token has to be a prefix of it. The third token is used below, hence the check on the size.
    const auto free = run(*container, greedy(8));
    ASSERT_GE(free.size(), 3u);

    GenerationInfo info;
    EXPECT_EQ(run(*container, greedy(2), &info), std::vector<int>(free.begin(), free.begin() + 2));
    EXPECT_EQ(info.stop, StopReason::MaxTokens);

    // The end token itself is not handed on.
    container->addEndToken(free[2]);
    // The expectation holds only if the third token is new. With 7, 9, 7 the added end token 7
    // would already stop the run at the first token, not after two.
    if (std::find(free.begin(), free.begin() + 2, free[2]) == free.begin() + 2) {
        EXPECT_EQ(run(*container, greedy(8), &info), std::vector<int>(free.begin(), free.begin() + 2));
        EXPECT_EQ(info.stop, StopReason::EndToken);
    }
}

TEST_F(ModelContainerTest, CancellationStopsBetweenTokens)
{
    auto container = load();
    std::atomic<bool> cancelled{false};
    std::vector<int> tokens;
    const std::vector<int> prompt = {10, 20, 30};
    GenerationInfo info = container->generate(prompt, greedy(50), [&](int token) {
        tokens.push_back(token);
        // The flag is raised inside the third callback, which still returns true, so it is the
        // flag and not the callback that keeps a fourth token from coming.
        if (tokens.size() == 3)
            cancelled = true;
        return true;
    }, &cancelled);
    EXPECT_EQ(tokens.size(), 3u);
    EXPECT_EQ(info.stop, StopReason::Cancelled);

    // Cancelled before it starts: nothing runs.
    tokens.clear();
    // The flag is still set from the run above.
    info = container->generate(prompt, greedy(50), [&](int token) {
        tokens.push_back(token);
        return true;
    }, &cancelled);
    EXPECT_TRUE(tokens.empty());
    EXPECT_EQ(info.stop, StopReason::Cancelled);

    // The callback can stop it too.
    info = container->generate(prompt, greedy(50), [&](int) { return false; });
    // The token the callback turned down has been generated, so it counts.
    EXPECT_EQ(info.generatedTokens, 1);
    EXPECT_EQ(info.stop, StopReason::Cancelled);
}

TEST_F(ModelContainerTest, ConcurrentGenerationsTakeTurns)
{
    auto container = load();
    std::mutex mutex;
    std::vector<char> order;
    // The two plain counters change only under the mutex and are read after both threads have
    // joined. The atomic ones are also read by the callback, which polls them without the lock.
    int running = 0;
    int mostRunning = 0;
    std::atomic<int> asked{0};
    std::atomic<int> started{0};
    container->setTurnObserver([&](ModelContainer::TurnEvent event) {
        std::lock_guard lock(mutex);
        switch (event) {
        case ModelContainer::TurnEvent::waiting:
            ++asked;
            break;
        case ModelContainer::TurnEvent::started:
            // The peak would reach 2 if a second generation started before the first had reported
            // its end.
            mostRunning = std::max(mostRunning, ++running);
            ++started;
            break;
        case ModelContainer::TurnEvent::ended:
            --running;
            break;
        }
    });
    std::atomic<bool> firstStarted{false};
    auto generation = [&](char name) {
        const std::vector<int> prompt = {10, 20};
        container->generate(prompt, greedy(6), [&](int) {
            // The exchange lets only the first token of a wait; it also releases the main thread,
            // which starts b once a is known to hold the turn. That fixes the order the checks
            // below rely on.
            if (name == 'a' && !firstStarted.exchange(true)) {
                // Holds its first token until the second caller has asked for the model and has
                // had time to start, which it may only do once this one is done (bounded waits).
                for (int i = 0; i < 5000 && asked < 2; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (int i = 0; i < 100 && started < 2; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Taken after the waits, as the observer needs the same mutex to count the events they
            // wait for.
            std::lock_guard lock(mutex);
            order.push_back(name);
            return true;
        });
    };
    std::thread a(generation, 'a');
    while (!firstStarted)
        std::this_thread::yield();
    std::thread b(generation, 'b');
    a.join();
    b.join();
    EXPECT_EQ(mostRunning, 1);
    EXPECT_EQ(started, 2);
    // Every token of the first generation comes before any of the second.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // Both run greedily from the same prompt to the same limit, so they give equally many tokens.
    EXPECT_EQ(std::count(order.begin(), order.end(), 'a'), std::count(order.begin(), order.end(), 'b'));
    // An empty list would pass the two checks above.
    EXPECT_FALSE(order.empty());
}

// One thread holds the turn inside its token callback while the main thread queues behind it and
// is cancelled there. The main thread has to return while the first is still held.
TEST_F(ModelContainerTest, ACancelledCallerLeavesTheQueueWithoutWaiting)
{
    auto container = load();
    std::atomic<bool> firstStarted{false}, secondReturned{false};
    bool secondReturnedFirst = false;
    std::thread first([&] {
        const std::vector<int> prompt = {10, 20};
        container->generate(prompt, greedy(3), [&](int) {
            firstStarted = true;
            // Hold the turn until the cancelled caller is back (bounded, so a fault fails rather than hangs).
            for (int i = 0; i < 1000 && !secondReturned; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Stays false if the bounded wait ran out, which is how a caller that could not leave
            // the queue shows up.
            if (secondReturned)
                secondReturnedFirst = true;
            return true;
        });
    });
    while (!firstStarted)
        std::this_thread::yield();
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        // Gives the main thread time to get into the queue, so that the cancellation meets it
        // waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancelled = true;
    });
    const std::vector<int> prompt = {10, 20};
    std::vector<int> tokens;
    const GenerationInfo info = container->generate(prompt, greedy(3), [&](int token) {
        tokens.push_back(token);
        return true;
    }, &cancelled);
    // Has to be set before the join below, since the first thread holds its callback until it sees
    // this.
    secondReturned = true;
    canceller.join();
    first.join();
    EXPECT_EQ(info.stop, StopReason::Cancelled);
    EXPECT_TRUE(tokens.empty());
    EXPECT_TRUE(secondReturnedFirst) << "the cancelled caller waited for the running generation";

    // The queue still serves the callers after it.
    EXPECT_EQ(run(*container, greedy(2)).size(), 2u);
}

// Penalised logits are halved if positive and doubled if negative. A repeated leader drops from 3
// to 1.5 and loses to 2; with tokens 0 and 1 repeated, -1 and -1.5 become -2 and -3, so -1.9 wins.
// Halving the negative ones would have left token 0 in front at -0.5.
TEST(Sampler, RepetitionPenaltyLooksOnlyAtTheWindow)
{
    struct Case {
        const char* what;
        std::vector<int> prompt;
        std::vector<float> logits;
        int expected;
    };
    // Token 0 leads by a little; the penalty (2.0) over the last 3 tokens decides.
    const std::vector<Case> cases = {
        {"no repeats", {5, 6, 7}, {3.f, 2.f, -1.f}, 0},
        {"leader repeated", {5, 0, 7}, {3.f, 2.f, -1.f}, 1},
        {"leader outside the window", {0, 5, 6, 7}, {3.f, 2.f, -1.f}, 0},
        {"negative logits grow more negative", {0, 1}, {-1.f, -1.5f, -1.9f}, 2},
    };
    GenerateParameters parameters;
    parameters.temperature = 0.f;
    parameters.repetitionPenalty = 2.f;
    // The prompt 0, 5, 6, 7 is one longer than this, so its leading 0 falls out of the window and
    // token 0 keeps its 3.
    parameters.repetitionContextSize = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sampler sampler(parameters);
        sampler.start(c.prompt);
        auto logits = c.logits;
        EXPECT_EQ(sampler.next(logits), c.expected);
    }
}

// The greedy pick is the token std::max_element names: the first of equal logits, whether they lie
// in one block of the search, in two, or in the part after the last whole one.
TEST(Sampler, GreedyPickIsTheFirstLargestLogit)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        int size;
        std::vector<std::pair<int, float>> set; // over logits that are (i % 97) / 100 - 1
    };
    const std::vector<Case> cases = {
        {"one logit", 1, {}},
        {"a part vector", 15, {}},
        {"largest in the part after the whole blocks", 2050, {{2049, 5.f}}},
        {"ties in one block", 3000, {{700, 5.f}, {701, 5.f}}},
        {"ties in two blocks", 3000, {{1030, 5.f}, {1029, 5.f}, {2100, 5.f}}},
        {"ties in the first and the last block", 262144, {{0, 5.f}, {262143, 5.f}}},
        {"all negative", 4096, {{3000, -0.001f}}},
        {"a NaN elsewhere is passed over", 4096, {{5, NAN}, {9, 3.f}}},
        {"a NaN first is taken", 4096, {{0, NAN}, {9, 3.f}}},
        {"infinities", 4096, {{100, inf}, {200, inf}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> logits(size_t(c.size));
        // The background runs from -1 to -0.04, so both 5 and -0.001 stand above it.
        for (int i = 0; i < c.size; ++i)
            logits[size_t(i)] = float(i % 97) / 100.f - 1.f;
        for (const auto& [at, value] : c.set)
            logits[size_t(at)] = value;
        // Comparisons with NaN are false, so std::max_element keeps a NaN it starts from and
        // passes over a later one; the search has to agree in both cases.
        EXPECT_EQ(mostLikelyToken(logits), int(std::max_element(logits.begin(), logits.end()) - logits.begin()));
    }
    // With nothing above minus infinity the answer is still the first token, and a single finite
    // logit, however low, must beat the rest.
    std::vector<float> low(5000, -inf);
    EXPECT_EQ(mostLikelyToken(low), 0);
    low[4321] = -1e30f;
    EXPECT_EQ(mostLikelyToken(low), 4321);
}

// Drawn at a temperature, tokens come as often as the softmax of their logits over the temperature
// says, on every path; the likely ones lie in full vectors and in a part one at the end, and in a
// large vocabulary on both sides of the blocks the draw passes by their sums and in the part after.
TEST(Sampler, TemperatureDrawsFollowTheSoftmaxOnEveryPath)
{
    const struct {
        int vocab;
        int likely[3];
    } cases[] = {{37, {3, 20, 36}}, {5000, {1023, 1024, 4999}}, {5000, {0, 3071, 4096}}};
    // At 0.5: weights 1, e^-1 and e^-2.
    const double total = 1 + std::exp(-1.) + std::exp(-2.);
    // About 0.665, 0.245 and 0.090.
    const double shares[3] = {1 / total, std::exp(-1.) / total, std::exp(-2.) / total};
    GenerateParameters parameters;
    parameters.temperature = 0.5f;
    parameters.seed = 9;
    const Isa saved = activeIsa();
    for (const auto& c : cases) {
        for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512}) {
            if (!isaAvailable(isa))
                continue;
            SCOPED_TRACE(std::string(isaName(isa)) + ", vocabulary " + std::to_string(c.vocab));
            // The other tokens end up 64 below the leader after the division by 0.5, a weight of
            // about 1e-28 each, so even thousands of them should not be drawn once.
            std::vector<float> logits(size_t(c.vocab), -30.f);
            std::vector<std::pair<int, double>> expected;
            for (int i = 0; i < 3; ++i) {
                logits[size_t(c.likely[i])] = 2.f - 0.5f * float(i);
                expected.emplace_back(c.likely[i], shares[i]);
            }
            setActiveIsa(isa);
            Sampler sampler(parameters);
            sampler.start({});
            const int draws = 4000;
            std::vector<int> counts(logits.size(), 0);
            for (int i = 0; i < draws; ++i) {
                auto copy = logits;
                ++counts[size_t(sampler.next(copy))];
            }
            int likely = 0;
            for (const auto& [token, share] : expected) {
                likely += counts[size_t(token)];
                // Allows four standard deviations of a binomial count: for the likeliest token
                // about 2661 draws, give or take 119.
                EXPECT_NEAR(counts[size_t(token)], share * draws, 4 * std::sqrt(draws * share * (1 - share))) << token;
            }
            EXPECT_EQ(likely, draws);
        }
    }
    setActiveIsa(saved);
}

// Tokens are taken from the likeliest down until their sum reaches topP: 0.5 falls short of 0.7,
// and 0.5 + 0.3 passes it.
TEST(Sampler, TopPDrawsOnlyFromTheNucleus)
{
    GenerateParameters parameters;
    // At temperature 1 the softmax of these logarithms gives the probabilities back, as they sum
    // to 1.
    parameters.temperature = 1.f;
    parameters.topP = 0.7f;
    parameters.seed = 5;
    Sampler sampler(parameters);
    sampler.start({});
    // Probabilities 0.5, 0.3, 0.15, 0.05: the nucleus of 0.7 is the first two.
    const std::vector<float> logits = {std::log(0.5f), std::log(0.3f), std::log(0.15f), std::log(0.05f)};
    std::vector<int> counts(4, 0);
    for (int i = 0; i < 2000; ++i) {
        auto copy = logits;
        ++counts[sampler.next(copy)];
    }
    // Without the cut these two would get about 400 of the 2000 draws.
    EXPECT_EQ(counts[2] + counts[3], 0);
    EXPECT_GT(counts[0], counts[1]);
    // Within the nucleus the shares become 0.625 and 0.375, so about 750 draws are expected here
    // and 500 leaves ample room for chance.
    EXPECT_GT(counts[1], 500);
}

} // namespace
