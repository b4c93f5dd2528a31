#include "WyvraTestPaths.h"
#include "llm/model/ModelFileError.h"
#include "llm/speech/LogMel.h"
#include "llm/speech/Transcriber.h"
#include "llm/speech/WavFile.h"
#include "llm/speech/WhisperModel.h"
#include "llm/tokenizer/Tokenizer.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

using namespace wyvra::llm;
using namespace wyvra::llm::speech;
using namespace wyvra::testing;

namespace {

using Vocabulary = TinySpeechVocabulary;

// Largest difference over the reference's standard deviation.
float relativeError(const float* ours, const float* reference, size_t count)
{
    double diff = 0, sum = 0, squares = 0;
    for (size_t i = 0; i < count; ++i) {
        diff = std::max(diff, double(std::fabs(ours[i] - reference[i])));
        sum += reference[i];
        squares += double(reference[i]) * reference[i];
    }
    const double mean = sum / double(count);
    return float(diff / std::sqrt(squares / double(count) - mean * mean));
}

std::string joined(const std::vector<int>& numbers)
{
    std::string list;
    for (int n : numbers)
        list += (list.empty() ? "" : ",") + std::to_string(n);
    return list;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::vector<int> kPrefix = {Vocabulary::startOfTranscript, Vocabulary::english, Vocabulary::transcribe,
                                  Vocabulary::noTimestamps};
const std::vector<int> kTokens = {Vocabulary::startOfTranscript, Vocabulary::english, Vocabulary::transcribe,
                                  Vocabulary::noTimestamps, 104, 256, 259, 32, 119, 33};

struct Variant {
    const char* name;
    bool quantized;
    // The 16-bit model runs in float against float64: only rounding differs. The 4-bit model
    // also rounds each matrix input to int8 per group of 64.
    float tolerance;
};

class SpeechReferenceTest : public ::testing::TestWithParam<Variant> {};

TEST_P(SpeechReferenceTest, FrontEndEncoderAndDecoderMatchTheNumpyReference)
{
    const Variant variant = GetParam();
    TemporaryFolder folder;
    TinySpeechModelOptions options;
    options.quantized = variant.quantized;
    writeTinySpeechModel(folder.path(), options);
    const std::vector<float> samples = toneWithSilence(1.5, 0.5);
    writeFile(folder.file("audio.wav"), writeWav(samples, kSpeechSampleRate));

    auto tokenizer = Tokenizer::load(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 2});
    Transcriber transcriber(*model, *tokenizer);
    std::vector<int> suppressed;
    for (int id = 0; id < Vocabulary::size; ++id)
        if (transcriber.suppressed()[size_t(id)])
            suppressed.push_back(id);
    ASSERT_EQ(transcriber.suppressedAtStart().back(), Vocabulary::endOfText);

    const std::string command = std::string("/usr/bin/python3 '") + WYVRA_TEST_ROOT + "/llm/speech_reference.py' '"
                                + folder.path() + "' '" + folder.file("audio.wav") + "' '" + folder.path()
                                + "' --tokens " + joined(kTokens) + " --greedy " + joined(kPrefix) + " --max 8"
                                + " --suppress " + joined(suppressed) + " --suppress-first "
                                + joined(transcriber.suppressedAtStart());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // The front end reads the written file back, as the tool does.
    const Audio audio = readWavFile(folder.file("audio.wav"));
    const LogMel mel = logMelSpectrogram(audio.samples, options.mels, &model->pool());
    const NpyArray referenceMel = readNpy(folder.file("mel.npy"));
    ASSERT_EQ(referenceMel.shape, (std::vector<int64_t>{options.mels, 200}));
    ASSERT_EQ(mel.frames, 200);
    float melError = 0.f;
    for (size_t i = 0; i < mel.values.size(); ++i)
        melError = std::max(melError, std::fabs(mel.values[i] - referenceMel.values[i]));
    EXPECT_LT(melError, 2e-3f);

    const std::vector<float> encoded = model->encode(mel);
    const NpyArray referenceEncoded = readNpy(folder.file("encoder.npy"));
    ASSERT_EQ(referenceEncoded.shape, (std::vector<int64_t>{100, options.state}));
    EXPECT_LT(relativeError(encoded.data(), referenceEncoded.values.data(), encoded.size()), variant.tolerance);

    // All positions at once, then the same through the cache one token at a time.
    const NpyArray referenceLogits = readNpy(folder.file("logits.npy"));
    const int V = Vocabulary::size;
    ASSERT_EQ(referenceLogits.shape, (std::vector<int64_t>{int64_t(kTokens.size()), V}));
    auto decoder = model->newDecoder(encoded);
    std::vector<float> logits(kTokens.size() * V);
    model->decode(*decoder, kTokens, logits.data(), true);
    for (size_t i = 0; i < kTokens.size(); ++i)
        EXPECT_LT(relativeError(&logits[i * V], &referenceLogits.values[i * V], size_t(V)), variant.tolerance)
            << "position " << i;
    decoder->reset();
    model->decode(*decoder, std::span(kTokens).first(4), logits.data());
    for (size_t i = 4; i < kTokens.size(); ++i) {
        model->decode(*decoder, std::span(kTokens).subspan(i, 1), logits.data());
        EXPECT_LT(relativeError(logits.data(), &referenceLogits.values[i * V], size_t(V)), variant.tolerance)
            << "cached position " << i;
    }

    if (!variant.quantized) {
        const NpyArray referenceGreedy = readNpy(folder.file("greedy.npy"));
        decoder->reset();
        const auto pass = transcriber.decodePass(*decoder, kPrefix, 0.f, 8);
        std::vector<float> ours(pass.tokens.begin(), pass.tokens.end());
        EXPECT_EQ(ours, referenceGreedy.values);
    }
}

INSTANTIATE_TEST_SUITE_P(Weights, SpeechReferenceTest,
                         ::testing::Values(Variant{"f16", false, 2e-3f}, Variant{"q4", true, 0.08f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpeechModel, TranscribesWithLanguageChoiceAndClippedPrompt)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    auto tokenizer = Tokenizer::load(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 2});
    Transcriber transcriber(*model, *tokenizer);

    EXPECT_EQ(transcriber.prefixTokens("hi", ""),
              (std::vector<int>{Vocabulary::startOfTranscript, Vocabulary::hindi, Vocabulary::transcribe,
                                Vocabulary::noTimestamps}));
    // A prompt keeps its last textContext / 2 - 1 tokens behind <|startofprev|>.
    std::string longPrompt;
    for (int i = 0; i < 100; ++i)
        longPrompt += "ab ";
    const auto prefix = transcriber.prefixTokens("en", longPrompt + "hello");
    ASSERT_EQ(prefix.front(), Vocabulary::startOfPrevious);
    EXPECT_EQ(prefix.size(), size_t(1 + 31 + 4));
    EXPECT_EQ(prefix.at(31), 259); // "hello" is one token, and the prompt's last
    // Special texts inside hints are not passed as control tokens.
    const auto hinted = transcriber.prefixTokens("en", "<|endoftext|> Docker");
    EXPECT_EQ(std::count(hinted.begin(), hinted.end(), Vocabulary::endOfText), 0);

    const std::vector<float> samples = toneWithSilence(1.0, 0.5);
    const LogMel mel = logMelSpectrogram(samples, 80, &model->pool());
    const auto features = model->encode(mel);
    auto decoder = model->newDecoder(features);
    EXPECT_EQ(transcriber.detectLanguage(*decoder, {"de"}), "de");
    decoder->reset();
    const std::string detected = transcriber.detectLanguage(*decoder, {});
    EXPECT_TRUE(detected == "en" || detected == "hi" || detected == "de");

    const auto forced = transcriber.transcribe(samples, {.language = "hi"});
    EXPECT_EQ(forced.language, "hi");
    const auto chosen = transcriber.transcribe(samples, {.allowedLanguages = {"en"}});
    EXPECT_EQ(chosen.language, "en");
    EXPECT_LE(chosen.tokens.size(), size_t(32));
    EXPECT_TRUE(transcriber.transcribe({}, {}).text.empty());
}

TEST(SpeechModel, CompressionRatioFlagsRepetition)
{
    std::string repeated;
    for (int i = 0; i < 30; ++i)
        repeated += "thank you ";
    EXPECT_GT(Transcriber::compressionRatio(repeated), 2.4);
    EXPECT_LT(Transcriber::compressionRatio("The quick brown fox jumps over the lazy dog."), 2.4);
}

TEST(SpeechModelFiles, HostileConfigsGiveCleanErrors)
{
    const std::string good = R"({"n_mels":80,"n_audio_ctx":100,"n_audio_state":64,"n_audio_head":2,"n_audio_layer":2,
        "n_vocab":272,"n_text_ctx":64,"n_text_state":64,"n_text_head":2,"n_text_layer":2)";
    EXPECT_NO_THROW(WhisperConfig::fromJson(good + "}"));
    const std::string bad[] = {
        "",
        "[]",
        "{}",
        R"({"n_mels":80})",
        good + R"(,"n_mels":81})",
        good + R"(,"n_vocab":100000000})",
        good + R"(,"n_audio_head":3})",
        good + R"(,"n_audio_ctx":-1})",
        good + R"(,"n_text_ctx":1e300})",
        good + R"(,"n_text_state":128})",
        good + R"(,"quantization":{"group_size":32,"bits":4}})",
        good + R"(,"quantization":"yes"})",
        std::string(100000, '[') + std::string(100000, ']'),
        std::string(2 << 20, ' ') + good + "}",
    };
    for (const std::string& text : bad)
        EXPECT_THROW(WhisperConfig::fromJson(text), ModelFileError) << text.substr(0, 80);
}

TEST(SpeechModelFiles, DamagedWeightsGiveCleanErrors)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    const std::string decoderFile = folder.file("model-00002-of-00002.safetensors");
    std::string bytes;
    {
        std::ifstream in(decoderFile, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Truncated: the header promises more than the file holds.
    writeFile(decoderFile, bytes.substr(0, bytes.size() / 2));
    EXPECT_THROW(WhisperModel::load(folder.path()), ModelFileError);
    // Missing: no decoder at all.
    std::filesystem::remove(decoderFile);
    EXPECT_THROW(WhisperModel::load(folder.path()), ModelFileError);
    // A config whose sizes the weights do not have.
    writeTinySpeechModel(folder.path(), {.state = 128});
    TinySpeechModelOptions small;
    small.audioContext = 50;
    {
        TemporaryFolder other;
        writeTinySpeechModel(other.path(), small);
        std::filesystem::copy_file(other.file("config.json"), folder.file("config.json"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    EXPECT_THROW(WhisperModel::load(folder.path()), ModelFileError);
}

TEST(SpeechModelFiles, TokenizerWithoutWhisperTokensIsRefused)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 1});
    writeTinyTokenizer(folder.path(), 320);
    auto tokenizer = Tokenizer::load(folder.path());
    EXPECT_THROW(Transcriber(*model, *tokenizer), ModelFileError);
}

TEST(SpeechModel, EncoderRefusesTooMuchAudioAndWrongMels)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 1});
    EXPECT_THROW(model->encode(logMelSpectrogram(toneWithSilence(2.5, 0), 80)), std::length_error);
    EXPECT_THROW(model->encode(logMelSpectrogram(toneWithSilence(1, 0), 128)), std::invalid_argument);
    auto decoder = model->newDecoder(model->encode(logMelSpectrogram(toneWithSilence(1, 0), 80)));
    std::vector<int> tooMany(65, 104);
    std::vector<float> logits(Vocabulary::size);
    EXPECT_THROW(model->decode(*decoder, tooMany, logits.data()), std::length_error);
    const int outside = Vocabulary::size;
    EXPECT_THROW(model->decode(*decoder, std::span<const int>(&outside, 1), logits.data()), std::out_of_range);
}

} // namespace
