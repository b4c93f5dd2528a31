/*
 * Checks the CLIP tokenizer and text encoder on a tiny model with random weights that each test
 * writes for itself. The reference test runs a Python script over the model's folder, reads back
 * the token ids and hidden states it leaves there, then loads the same folder and compares prompt
 * by prompt. Our own ids, not the reference's, go into the encoder, so a tokenizer fault shows up
 * in both comparisons. The other tests pin down exact ids for known words, and check that damaged
 * files end in ModelFileError and unusable tokens in std::out_of_range.
 */
#include "WyvraTestPaths.h"
#include "llm/diffusion/ClipTextEncoder.h"
#include "llm/diffusion/ClipTokenizer.h"
#include "llm/model/ModelFileError.h"
#include "llm/runtime/ThreadPool.h"
#include "tests/llm/diffusion/TinyDiffusionModel.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace wyvra::llm;
using namespace wyvra::llm::diffusion;
using namespace wyvra::testing;

namespace {

// Wraps text in single quotes for the shell, where nothing but another single quote is special.
// Such a quote closes the string, adds an escaped quote and opens the string again, so world's
// becomes 'world'\''s'. Empty text gives '', which still counts as an argument; without it the
// empty prompt would vanish and later prompts would move up a row.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The files are complete when the constructor returns and nothing is loaded yet, so a test can
// replace one of them before it calls load.
struct TinyClip {
    TemporaryFolder folder;
    explicit TinyClip(const TinyDiffusionOptions& options = {})
    {
        // The writers open their files with std::ofstream, which does not create folders.
        std::filesystem::create_directories(folder.file("tokenizer"));
        std::filesystem::create_directories(folder.file("text_encoder"));
        writeTinyClipTokenizer(folder.file("tokenizer"));
        writeTinyClipTextEncoder(folder.file("text_encoder"), options);
    }
};

// A prompt's index here is also its row in the reference's arrays, since the prompts go on the
// command line in this order. They cover mixed case, tabs and repeated spaces, an apostrophe, no
// text at all, digits and letters outside ASCII.
const std::vector<std::string> kPrompts = {
    "Hello cat and the hello!",
    "  A\tHELLO   world's cats, on THE mat  ",
    "",
    "42 cats at 7:30 -- café naïve",
    // Longer than the tiny encoder's 16 positions: cut to fit, the end token kept.
    "hello hello hello hello hello hello hello hello hello hello hello hello hello hello hello hello hello",
};

} // namespace

// The parameter is the activation's name as it is written to the encoder's config.json.
class ClipReferenceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ClipReferenceTest, TokenizerAndTextEncoderMatchTheNumpyReference)
{
    TinyDiffusionOptions options;
    // Changes the config alone: the weights are drawn from the same seed for both activations.
    options.textActivation = GetParam();
    TinyClip model(options);
    // The model's folder is passed twice, as it is both what the reference reads and where its
    // arrays are picked up below.
    std::string command = std::string("/usr/bin/python3 ") + quoted(std::string(WYVRA_TEST_ROOT) + "/llm/diffusion_reference.py")
                          + " clip " + quoted(model.folder.path()) + " " + quoted(model.folder.path());
    for (const std::string& prompt : kPrompts)
        command += " " + quoted(prompt);
    // A failed script leaves no arrays to read, so the test stops here and prints the command to
    // run by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const NpyArray ids = readNpy(model.folder.file("ids.npy"));
    const NpyArray states = readNpy(model.folder.file("states.npy"));
    const int P = options.textPositions, D = options.textWidth;
    ASSERT_EQ(ids.shape, (std::vector<int64_t>{int64_t(kPrompts.size()), P}));
    ASSERT_EQ(states.shape, (std::vector<int64_t>{int64_t(kPrompts.size()), P, D}));

    auto tokenizer = ClipTokenizer::load(model.folder.file("tokenizer"));
    ThreadPool pool(2);
    auto encoder = ClipTextEncoder::load(model.folder.file("text_encoder"), pool);
    ASSERT_EQ(encoder->config().positions, P);
    for (size_t p = 0; p < kPrompts.size(); ++p) {
        const std::vector<int> ours = tokenizer->encode(kPrompts[p], P);
        // Row p of the ids. With 16 positions, prompt 2 takes values 32 to 47. The array holds
        // floats, which represent ids this small exactly.
        const std::vector<int> reference(ids.values.begin() + int64_t(p) * P, ids.values.begin() + int64_t(p + 1) * P);
        EXPECT_EQ(ours, reference) << kPrompts[p];
        const std::vector<float> encoded = encoder->encode(ours);
        // relativeError reads as many reference values as it is told we have, so the size must be
        // settled first.
        ASSERT_EQ(encoded.size(), size_t(P) * D);
        EXPECT_LT(relativeError(encoded.data(), &states.values[p * P * D], encoded.size()), 2e-3f) << kPrompts[p];
    }
}

INSTANTIATE_TEST_SUITE_P(Activation, ClipReferenceTest, ::testing::Values("quick_gelu", "gelu"));

// encode puts the start token first and fills up with the end token. When the text is too long,
// words are dropped to keep the end token: three places for "hello cat hello" leave room for one
// word.
TEST(ClipTokenizer, MergesWordsAndPadsWithTheEndToken)
{
    TinyClip model;
    auto tokenizer = ClipTokenizer::load(model.folder.file("tokenizer"));
    const int start = tokenizer->startId(), end = tokenizer->endId();
    // "hello</w>" and "cat</w>" are whole tokens; "hellos" is not one and ends in "s</w>".
    const std::vector<int> ids = tokenizer->tokens("HELLO cat");
    // Two ids show that both words merged completely; comparing the first with "hello" then shows
    // that case is folded.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(tokenizer->tokens("hello"), std::vector<int>{ids[0]});
    // The tiny vocabulary numbers the plain bytes 0 to 255 and the same bytes ending a word 256 to
    // 511, so a final s is 256 + 115 = 371.
    EXPECT_EQ(tokenizer->tokens("hellos").back(), 256 + 's');
    const std::vector<int> padded = tokenizer->encode("hello cat", 6);
    EXPECT_EQ(padded, (std::vector<int>{start, ids[0], ids[1], end, end, end}));
    EXPECT_EQ(tokenizer->encode("hello cat hello", 3), (std::vector<int>{start, ids[0], end}));
}

TEST(ClipModelFiles, HostileFilesFailCleanly)
{
    struct Case {
        const char* name;
        // Path inside the model's folder of the file that content replaces.
        const char* file;
        std::string content;
    };
    // The tiny vocabulary has 526 entries, so 527 asks for one row more than the embedding holds.
    // A width of 33 cannot be split between 2 heads.
    const std::vector<Case> cases = {
        {"vocabulary not JSON", "tokenizer/vocab.json", "{\"a\": "},
        {"vocabulary nested deeply", "tokenizer/vocab.json", std::string(100, '[') + std::string(100, ']')},
        {"vocabulary without its end token", "tokenizer/vocab.json", "{\"<|startoftext|>\": 0, \"a\": 1}"},
        {"id out of range", "tokenizer/vocab.json", "{\"<|startoftext|>\": 0, \"<|endoftext|>\": -4}"},
        {"merge of three symbols", "tokenizer/merges.txt", "#version: 0.2\na b c\n"},
        {"width not a number of heads", "text_encoder/config.json",
         R"({"vocab_size": 526, "hidden_size": 33, "intermediate_size": 64, "num_attention_heads": 2,
             "num_hidden_layers": 2, "max_position_embeddings": 16})"},
        {"layers past the file", "text_encoder/config.json",
         R"({"vocab_size": 526, "hidden_size": 32, "intermediate_size": 64, "num_attention_heads": 2,
             "num_hidden_layers": 3, "max_position_embeddings": 16})"},
        {"wider vocabulary than the embedding", "text_encoder/config.json",
         R"({"vocab_size": 527, "hidden_size": 32, "intermediate_size": 64, "num_attention_heads": 2,
             "num_hidden_layers": 2, "max_position_embeddings": 16})"},
        {"unknown activation", "text_encoder/config.json",
         R"({"vocab_size": 526, "hidden_size": 32, "intermediate_size": 64, "num_attention_heads": 2,
             "num_hidden_layers": 2, "max_position_embeddings": 16, "hidden_act": "relu"})"},
        {"huge count", "text_encoder/config.json",
         R"({"vocab_size": 1e300, "hidden_size": 32, "intermediate_size": 64, "num_attention_heads": 2,
             "num_hidden_layers": 2, "max_position_embeddings": 16})"},
        {"weights cut short", "text_encoder/model.safetensors", "\x10\0\0\0\0\0\0\0{}"},
    };
    for (const Case& c : cases) {
        TinyClip model;
        // The temporary stream closes at the end of this statement, so the new content is on disk
        // before load reads it. A fresh model for each case keeps one damaged file from hiding
        // another.
        std::ofstream(model.folder.file(c.file), std::ios::binary | std::ios::trunc) << c.content;
        ThreadPool pool(1);
        EXPECT_THROW(
            {
                auto tokenizer = ClipTokenizer::load(model.folder.file("tokenizer"));
                auto encoder = ClipTextEncoder::load(model.folder.file("text_encoder"), pool);
            },
            ModelFileError)
            << c.name;
    }

    // Tokens the encoder does not have.
    TinyClip model;
    ThreadPool pool(1);
    auto encoder = ClipTextEncoder::load(model.folder.file("text_encoder"), pool);
    // Valid ids run from 0 to 525, so 526 is the first one past the embedding. The next line
    // passes 17 tokens to an encoder of 16 positions.
    EXPECT_THROW(encoder->encode(std::vector<int>{0, 526}), std::out_of_range);
    EXPECT_THROW(encoder->encode(std::vector<int>(17, 1)), std::out_of_range);
    EXPECT_THROW(encoder->encode(std::vector<int>{}), std::out_of_range);
}
