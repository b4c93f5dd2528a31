#include "WyvraTestPaths.h"
#include "llm/model/ModelFileError.h"
#include "llm/model/Transformer.h"
#include "llm/runtime/KVCache.h"
#include "tests/support/ModelFiles.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

using namespace wyvra::llm;
using namespace wyvra::testing;

namespace {

// Logits of a position agree when the largest difference is within this share of the reference
// logits' standard deviation. The runtime rounds each matrix input to int8 per group of 64, which
// moves the tiny models' logits by a few percent of that; a wrong rope, norm, mask or layout moves
// them by far more.
constexpr float kTolerance = 0.08f;

const std::vector<int> kTokens = {5, 17, 300, 42, 42, 7, 99, 250, 3, 128, 64, 11, 200, 31};

float relativeError(const float* ours, const float* reference, int vocab)
{
    double diff = 0, sum = 0, squares = 0;
    for (int i = 0; i < vocab; ++i) {
        diff = std::max(diff, double(std::fabs(ours[i] - reference[i])));
        sum += reference[i];
        squares += double(reference[i]) * reference[i];
    }
    const double mean = sum / vocab;
    return float(diff / std::sqrt(squares / vocab - mean * mean));
}

std::string joined(const std::vector<int>& numbers)
{
    std::string list;
    for (int n : numbers)
        list += (list.empty() ? "" : ",") + std::to_string(n);
    return list;
}

// The reference's logits of every position, the tokens run in calls of `calls` tokens each (default:
// one call) through a cache of `cacheLimit` tokens (0: unlimited).
NpyArray referenceLogits(const std::string& folder, const std::vector<int>& tokens, const std::string& out,
                         const std::vector<int>& calls = {}, int cacheLimit = 0)
{
    std::string command = std::string("/usr/bin/python3 '") + WYVRA_LLM_REFERENCE + "' '" + folder + "' "
                          + joined(tokens) + " '" + out + "'";
    if (!calls.empty())
        command += " --calls " + joined(calls);
    if (cacheLimit > 0)
        command += " --cache " + std::to_string(cacheLimit);
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the NumPy reference failed: " + command);
    return readNpy(out);
}

std::vector<int> randomTokens(int count, int vocab, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<int> tokens(count);
    for (int& t : tokens)
        t = int(random() % uint32_t(vocab));
    return tokens;
}

struct Family {
    const char* name;
    const char* modelType;
    HalfType dtype;
    bool tied;
};

class TransformerReferenceTest : public ::testing::TestWithParam<Family> {};

TEST_P(TransformerReferenceTest, LogitsMatchTheNumpyReferenceAtEveryStep)
{
    const Family family = GetParam();
    TemporaryFolder folder;
    TinyModelOptions options;
    options.modelType = family.modelType;
    options.dtype = family.dtype;
    options.tiedEmbeddings = family.tied;
    writeTinyModel(folder.path(), options);
    const NpyArray reference = referenceLogits(folder.path(), kTokens, folder.file("reference.npy"));
    const int vocab = options.vocab;
    ASSERT_EQ(reference.shape, (std::vector<int64_t>{int64_t(kTokens.size()), vocab}));

    auto model = Transformer::load(folder.path(), {.threads = 2});
    ASSERT_EQ(model->vocabSize(), vocab);
    std::vector<float> logits(vocab);

    // A prefill of the first six tokens, then one token at a time through the cache.
    auto cache = model->newCache();
    const size_t prefill = 6;
    model->forward(*cache, std::span(kTokens).first(prefill), logits.data());
    EXPECT_LT(relativeError(logits.data(), &reference.values[(prefill - 1) * vocab], vocab), kTolerance);
    float worst = 0.f;
    for (size_t i = prefill; i < kTokens.size(); ++i) {
        model->forward(*cache, std::span(kTokens).subspan(i, 1), logits.data());
        const float error = relativeError(logits.data(), &reference.values[i * vocab], vocab);
        EXPECT_LT(error, kTolerance) << "position " << i;
        worst = std::max(worst, error);
    }

    RecordProperty("worst_error", std::to_string(worst));

    // The whole sequence in one step gives the same last logits.
    auto fresh = model->newCache();
    model->forward(*fresh, kTokens, logits.data());
    EXPECT_LT(relativeError(logits.data(), &reference.values[(kTokens.size() - 1) * vocab], vocab), kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Families, TransformerReferenceTest,
                         ::testing::Values(Family{"llama", "llama", HalfType::BF16, false},
                                           Family{"qwen2", "qwen2", HalfType::BF16, true},
                                           Family{"phi3", "phi3", HalfType::F16, true},
                                           Family{"gemma3", "gemma3_text", HalfType::BF16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Long-rope models rotate with their long factors once a sequence runs past the original context:
// a prompt longer than it uses them at every position, even when it is pre-filled in parts, and
// tokens generated past it use them from then on, while the keys cached before keep the short
// factors they were rotated with.
TEST(Transformer, LongRopeFactorsFollowTheEndOfTheSequence)
{
    TemporaryFolder folder;
    TinyModelOptions options;
    options.modelType = "phi3";
    options.dtype = HalfType::F16;
    options.originalContext = 16;
    writeTinyModel(folder.path(), options);
    auto model = Transformer::load(folder.path(), {.threads = 2});
    const int vocab = options.vocab;
    std::vector<float> logits(vocab);
    const std::vector<int> tokens = randomTokens(24, vocab, 5);

    // The whole prompt of 24 in one go, and in parts of 8, 8 and 8 that say where it ends.
    const NpyArray prompt = referenceLogits(folder.path(), tokens, folder.file("prompt.npy"));
    for (int part : {24, 8}) {
        SCOPED_TRACE(::testing::Message() << "prompt in parts of " << part);
        auto cache = model->newCache();
        for (int begin = 0; begin < 24; begin += part)
            model->forward(*cache, std::span(tokens).subspan(begin, part), logits.data(), 24);
        EXPECT_LT(relativeError(logits.data(), &prompt.values[23 * vocab], vocab), kTolerance);
    }

    // A prompt of 12, then one token at a time past the original context.
    std::vector<int> calls = {12};
    calls.resize(13, 1);
    const NpyArray generated = referenceLogits(folder.path(), tokens, folder.file("generated.npy"), calls);
    auto cache = model->newCache();
    model->forward(*cache, std::span(tokens).first(12), logits.data());
    for (int i = 12; i < 24; ++i) {
        model->forward(*cache, std::span(tokens).subspan(i, 1), logits.data());
        EXPECT_LT(relativeError(logits.data(), &generated.values[i * vocab], vocab), kTolerance) << "position " << i;
    }
    // The two ways lie more than twice the tolerance apart: the test tells the factors apart.
    EXPECT_GT(relativeError(&generated.values[23 * vocab], &prompt.values[23 * vocab], vocab), 2 * kTolerance);
}

// Past its limit the cache keeps the first tokens and the newest ones: logits at every step, single
// tokens and steps that cross the limit or are longer than it, against the reference's rotating
// cache of the same size.
TEST(Transformer, CacheLimitMatchesTheRotatingCache)
{
    const int limit = 16;
    const std::vector<int> calls = {10, 9, 1, 1, 1, 12, 1, 1, 20, 1, 1, 5, 1};
    int total = 0;
    for (int c : calls)
        total += c;
    for (const char* family : {"llama", "gemma3_text"}) {
        SCOPED_TRACE(family);
        TemporaryFolder folder;
        TinyModelOptions options;
        options.modelType = family;
        writeTinyModel(folder.path(), options);
        const int vocab = options.vocab;
        const std::vector<int> tokens = randomTokens(total, vocab, 9);
        const NpyArray reference = referenceLogits(folder.path(), tokens, folder.file("reference.npy"), calls, limit);
        const NpyArray unlimited = referenceLogits(folder.path(), tokens, folder.file("unlimited.npy"), calls);

        auto model = Transformer::load(folder.path(), {.threads = 3});
        auto cache = model->newCache(limit);
        std::vector<float> logits(vocab);
        int begin = 0;
        for (int count : calls) {
            model->forward(*cache, std::span(tokens).subspan(begin, count), logits.data());
            begin += count;
            const int last = begin - 1;
            EXPECT_LT(relativeError(logits.data(), &reference.values[last * vocab], vocab), kTolerance)
                << "position " << last;
        }
        // Without the limit the last logits lie more than twice the tolerance from these: the test
        // sees what was evicted.
        EXPECT_GT(relativeError(&unlimited.values[(total - 1) * vocab], &reference.values[(total - 1) * vocab], vocab),
                  2 * kTolerance);
    }
}

TEST(Transformer, RefusesWhatItCannotRun)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown family",
         [](const std::string& f) { std::ofstream(f + "/config.json") << R"({"model_type": "mamba"})"; },
         "unsupported model type \"mamba\""},
        {"eight-bit weights",
         [](const std::string& f) {
             std::ofstream(f + "/config.json")
                 << R"({"model_type": "llama", "hidden_size": 128, "intermediate_size": 192, "num_hidden_layers": 1,
                       "num_attention_heads": 4, "vocab_size": 320, "quantization": {"bits": 8, "group_size": 64}})";
         },
         "unsupported quantisation: 8 bits"},
        {"not quantised",
         [](const std::string& f) {
             std::ofstream(f + "/config.json")
                 << R"({"model_type": "qwen2", "hidden_size": 128, "intermediate_size": 192, "num_hidden_layers": 1,
                       "num_attention_heads": 4, "vocab_size": 320})";
         },
         "not quantised"},
        {"missing weights",
         [](const std::string& f) { std::filesystem::remove(f + "/model-00002-of-00002.safetensors"); },
         "lack the tensor model.norm.weight"},
        {"truncated file",
         [](const std::string& f) {
             std::filesystem::resize_file(f + "/model-00001-of-00002.safetensors", 100);
         },
         "not a valid safetensors file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        writeTinyModel(folder.path(), {.modelType = "llama"});
        c.spoil(folder.path());
        try {
            Transformer::load(folder.path(), {.threads = 1});
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << "message: " << error.what();
        }
    }
}

// Writes one half-precision value over the value at `index` of a tensor of the model's files.
void overwriteHalf(const std::string& folder, const std::string& tensor, int64_t index, uint16_t value)
{
    for (const char* name : {"model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors"}) {
        std::fstream file(folder + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
        uint64_t headerSize = 0;
        file.read(reinterpret_cast<char*>(&headerSize), 8);
        std::string header(headerSize, ' ');
        file.read(header.data(), std::streamsize(headerSize));
        const nlohmann::json entries = nlohmann::json::parse(header);
        if (!entries.contains(tensor))
            continue;
        const int64_t at = 8 + int64_t(headerSize) + entries[tensor]["data_offsets"][0].get<int64_t>() + 2 * index;
        file.seekp(at);
        file.write(reinterpret_cast<const char*>(&value), 2);
        ASSERT_TRUE(file.good());
        return;
    }
    FAIL() << "no tensor " << tensor;
}

// A NaN or an infinity in a norm, a scale or a bias would turn every logit into NaN or into
// confident garbage: the load refuses the model and says why.
TEST(Transformer, RefusesWeightsThatAreNotFiniteNumbers)
{
    const struct {
        const char* tensor;
        int64_t index;
        HalfType type;
        uint16_t value;
    } cases[] = {
        {"model.layers.0.input_layernorm.weight", 5, HalfType::BF16, 0x7fc0}, // NaN
        {"model.norm.weight", 127, HalfType::F16, 0xfc00},                   // minus infinity
        {"model.layers.1.mlp.down_proj.scales", 3, HalfType::BF16, 0x7f80},  // infinity
        {"model.layers.0.self_attn.q_proj.biases", 0, HalfType::F16, 0x7e01}, // NaN
        {"model.embed_tokens.scales", 600, HalfType::BF16, 0xffc1},           // NaN
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tensor);
        TemporaryFolder folder;
        writeTinyModel(folder.path(), {.modelType = "llama", .dtype = c.type});
        overwriteHalf(folder.path(), c.tensor, c.index, c.value);
        try {
            Transformer::load(folder.path(), {.threads = 1});
            ADD_FAILURE() << "loaded";
        } catch (const ModelFileError& error) {
            EXPECT_NE(std::string(error.what()).find(std::string(c.tensor) + " holds a value that is not a finite number"),
                      std::string::npos)
                << error.what();
        }
    }
    // Scales that are numbers but make weights no 16-bit float holds overflow the products into NaN.
    {
        TemporaryFolder folder;
        writeTinyModel(folder.path(), {.modelType = "llama", .dtype = HalfType::BF16});
        overwriteHalf(folder.path(), "model.layers.1.mlp.down_proj.scales", 3, 0x7f00);
        try {
            Transformer::load(folder.path(), {.threads = 1});
            ADD_FAILURE() << "loaded";
        } catch (const ModelFileError& error) {
            EXPECT_NE(std::string(error.what()).find("down_proj holds weights beyond the range of 16-bit floats"),
                      std::string::npos)
                << error.what();
        }
    }
    // The largest finite halves load.
    TemporaryFolder folder;
    writeTinyModel(folder.path(), {.modelType = "llama"});
    overwriteHalf(folder.path(), "model.norm.weight", 0, 0x7f7f);
    EXPECT_NO_THROW(Transformer::load(folder.path(), {.threads = 1}));
}

TEST(Transformer, RejectsTokensOutsideTheVocabulary)
{
    TemporaryFolder folder;
    writeTinyModel(folder.path(), {.modelType = "qwen2"});
    auto model = Transformer::load(folder.path(), {.threads = 1});
    auto cache = model->newCache();
    std::vector<float> logits(model->vocabSize());
    const std::vector<int> bad = {1, 320};
    EXPECT_THROW(model->forward(*cache, bad, logits.data()), std::invalid_argument);
    EXPECT_EQ(cache->position(), 0);
}

TEST(Transformer, ADecodingStepsMatricesAreCutSoThatNoThreadHoldsTheOthersUp)
{
    // gemma's shapes at one token in blocks of four rows: its attention, output and feed-forward
    // matrices, and a large vocabulary's head.
    struct Shape {
        int64_t blocks;
        int cols;
    };
    for (const Shape shape : {Shape{384, 1152}, Shape{288, 1024}, Shape{1728, 1152}, Shape{288, 6912}, Shape{65536, 1152},
                              Shape{7, 1152}, Shape{100, 64}}) {
        for (const int threads : {1, 2, 3, 4, 8}) {
            SCOPED_TRACE(::testing::Message() << shape.blocks << " blocks of " << shape.cols << " columns, " << threads << " threads");
            const int64_t grain = projectionGrain(shape.blocks, shape.cols, 1, 4, threads);
            ASSERT_GE(grain, 1);
            // Claimed in turns, the thread with the most chunks holds the others up: it takes
            // at most a ninth more than an even share.
            const int64_t chunks = (shape.blocks + grain - 1) / grain;
            if (chunks >= threads) {
                const double even = double(shape.blocks) / threads;
                const double most = double(std::min(shape.blocks, (chunks + threads - 1) / threads * grain));
                EXPECT_GE(even / most, 0.9) << chunks << " chunks of " << grain;
            }
            // Where there are many, chunks keep about 2^18 products (at least two thirds of that,
            // less one block's rounding): fewer claims on the pool's shared word.
            const int64_t blockProducts = int64_t(shape.cols) * 4, target = int64_t(1) << 18;
            if (shape.blocks * blockProducts >= 4 * threads * target) {
                EXPECT_GE(3 * (grain + 1) * blockProducts, 2 * target) << grain << " blocks a chunk";
            }
        }
    }
}

// The threads' chunks of a step's matrices end wherever the thread count puts them: inside and
// across the queries, keys and values, in the gate and up halves, in a head of an odd number of
// rows over an odd number of input groups. Each output row is still one kernel's sum in one
// order, so the logits are the same bits on any number of threads.
TEST(Transformer, DecodingGivesTheSameLogitsOnAnyNumberOfThreads)
{
    for (const char* modelType : {"gemma3_text", "phi3"}) {
        SCOPED_TRACE(modelType);
        TemporaryFolder folder;
        TinyModelOptions options;
        options.modelType = modelType;
        options.randomCodes = true;
        options.hidden = 768;
        options.intermediate = 1344;
        options.heads = 6;
        options.kvHeads = 1;
        options.headDim = 128;
        options.vocab = 4099;
        writeTinyModel(folder.path(), options);
        const std::vector<int> tokens = randomTokens(10, options.vocab, 5);
        auto logitsOn = [&](int threads) {
            auto model = Transformer::load(folder.path(), {.threads = threads});
            auto cache = model->newCache();
            std::vector<float> logits(size_t(model->vocabSize()));
            std::vector<float> all;
            model->forward(*cache, std::span(tokens).first(3), logits.data());
            all.insert(all.end(), logits.begin(), logits.end());
            for (size_t i = 3; i < tokens.size(); ++i) {
                model->forward(*cache, std::span(tokens).subspan(i, 1), logits.data());
                all.insert(all.end(), logits.begin(), logits.end());
            }
            return all;
        };
        const std::vector<float> one = logitsOn(1);
        for (const int threads : {2, 3, 4, 7}) {
            const std::vector<float> many = logitsOn(threads);
            ASSERT_EQ(many.size(), one.size());
            EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(float)), 0) << threads << " threads";
        }
    }
}

// Deeper and wider models than the tiny ones, with the benchmark's kind of weights (random codes
// under one scale and bias), where rounding the matrix inputs to int8 adds up over the layers:
// the logits of a prompt's last position and of each decoding step stay within 0.15 of their
// standard deviation from the float reference of the same 4-bit weights. Rounded against
// uncentred codes they lay 0.14 to 0.7 from it. Gemma's kind (a norm after every block) carries
// the rounding furthest: with one input scale per group of 64 it lay 0.18 from it at eight layers,
// with one for each half of a group it stays within the bound.
class TransformerAccuracyTest : public ::testing::TestWithParam<Family> {};

TEST_P(TransformerAccuracyTest, LastLogitsStayNearTheFloatReference)
{
    const Family family = GetParam();
    TemporaryFolder folder;
    TinyModelOptions options;
    options.modelType = family.modelType;
    options.dtype = family.dtype;
    options.tiedEmbeddings = family.tied;
    options.randomCodes = true;
    options.hidden = 512;
    options.intermediate = 1536;
    options.layers = 8;
    options.heads = 4;
    options.kvHeads = 2;
    options.headDim = 128;
    options.vocab = 8192;
    writeTinyModel(folder.path(), options);
    const std::vector<int> tokens = randomTokens(12, options.vocab, 3);
    const NpyArray reference = referenceLogits(folder.path(), tokens, folder.file("reference.npy"));
    const int vocab = options.vocab;

    auto model = Transformer::load(folder.path(), {.threads = 2});
    std::vector<float> logits(vocab);
    auto cache = model->newCache();
    const size_t prefill = tokens.size() / 2;
    model->forward(*cache, std::span(tokens).first(prefill), logits.data());
    float worst = relativeError(logits.data(), &reference.values[(prefill - 1) * vocab], vocab);
    for (size_t i = prefill; i < tokens.size(); ++i) {
        model->forward(*cache, std::span(tokens).subspan(i, 1), logits.data());
        worst = std::max(worst, relativeError(logits.data(), &reference.values[i * vocab], vocab));
    }
    RecordProperty("worst_error", std::to_string(worst));
    EXPECT_LT(worst, 0.15f);
}

INSTANTIATE_TEST_SUITE_P(Families, TransformerAccuracyTest,
                         ::testing::Values(Family{"llama", "llama", HalfType::BF16, false},
                                           Family{"qwen2", "qwen2", HalfType::BF16, true},
                                           Family{"phi3", "phi3", HalfType::F16, true},
                                           Family{"gemma3", "gemma3_text", HalfType::BF16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
