/*
 * Exercises the speech path from samples to text on a tiny model written into a temporary folder:
 * logMelSpectrogram, WhisperModel::encode, a decoder made from the encoder's output, and
 * Transcriber on top. One parameterized test compares each stage with a numpy script. Others
 * compare the code with itself: streamed against whole, picked rows against all rows, a reused
 * decoder against a new one. A decoder keeps a cache of the tokens it has seen, so a test that
 * starts another sequence on it calls reset or setAudio first. The remaining tests damage configs,
 * weights or tokenizers and expect a typed exception.
 */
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
#include <atomic>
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
    // Variance is the mean of the squares less the square of the mean, summed in double to limit
    // rounding. For a reference of 1 and 3 against 1 and 3.5, the largest difference is 0.5, the
    // variance 5 − 4 = 1 and the result 0.5. The reference must vary and count must be above zero,
    // or the division has a zero under it.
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

// Replaces the whole file. The unnamed stream closes at the end of the statement, so a caller can
// read the file back or hand it to the script at once.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::vector<int> kPrefix = {Vocabulary::startOfTranscript, Vocabulary::english, Vocabulary::transcribe,
                                  Vocabulary::noTimestamps};
// The prefix above and six more tokens, which gives cached decoding positions 4 to 9 to check one
// by one.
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
    // 1.5 s of tone and 0.5 s of silence make 2 s, exactly the tiny model's window, which yields
    // 200 mel frames and 100 encoder positions.
    const std::vector<float> samples = toneWithSilence(1.5, 0.5);
    writeFile(folder.file("audio.wav"), writeWav(samples, kSpeechSampleRate));

    auto tokenizer = Tokenizer::load(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 2});
    Transcriber transcriber(*model, *tokenizer);
    // The script gets the Transcriber's own suppression lists, so a difference in the greedy
    // tokens comes from the decoding and not from the lists.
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
    // With the last argument true, decode writes a row of V logits for each of the ten tokens;
    // without it, as below, the last token's row alone.
    model->decode(*decoder, kTokens, logits.data(), true);
    for (size_t i = 0; i < kTokens.size(); ++i)
        EXPECT_LT(relativeError(&logits[i * V], &referenceLogits.values[i * V], size_t(V)), variant.tolerance)
            << "position " << i;
    // The reset empties the cache but keeps the audio, so the same decoder can go through the
    // tokens again. The first four go in together with their logits unchecked; each later token is
    // then fed alone and must match the reference's row for its position.
    decoder->reset();
    model->decode(*decoder, std::span(kTokens).first(4), logits.data());
    for (size_t i = 4; i < kTokens.size(); ++i) {
        model->decode(*decoder, std::span(kTokens).subspan(i, 1), logits.data());
        EXPECT_LT(relativeError(logits.data(), &referenceLogits.values[i * V], size_t(V)), variant.tolerance)
            << "cached position " << i;
    }

    // Greedy choice turns on which logit is largest, and the 4-bit tolerance of 0.08 is wide
    // enough to swap close ones, so exact tokens are asked of the 16-bit model alone.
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
    // With a text context of 64 the prompt keeps 64 / 2 − 1 = 31 tokens. The marker before them
    // and four control tokens after make 36, and the prompt's last token stands at index 31.
    EXPECT_EQ(prefix.size(), size_t(1 + 31 + 4));
    EXPECT_EQ(prefix.at(31), 259); // "hello" is one token, and the prompt's last
    // Special texts inside hints are not passed as control tokens.
    const auto hinted = transcriber.prefixTokens("en", "<|endoftext|> Docker");
    EXPECT_EQ(std::count(hinted.begin(), hinted.end(), Vocabulary::endOfText), 0);

    const std::vector<float> samples = toneWithSilence(1.0, 0.5);
    const LogMel mel = logMelSpectrogram(samples, 80, &model->pool());
    const auto features = model->encode(mel);
    auto decoder = model->newDecoder(features);
    // With one language allowed the answer is fixed, whatever the audio scores.
    EXPECT_EQ(transcriber.detectLanguage(*decoder, {"de"}), "de");
    // Detection runs on this decoder, so its cache is emptied before the second call.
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

std::vector<float> joinedAudio(std::initializer_list<std::vector<float>> pieces)
{
    std::vector<float> all;
    for (const auto& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// Joins as a long transcript joins its windows: one space between texts and nothing for an empty
// one, so "a", "" and "b" give "a b".
std::string joinedText(std::initializer_list<std::string> texts)
{
    std::string all;
    for (const auto& text : texts)
        if (!text.empty())
            all += (all.empty() ? "" : " ") + text;
    return all;
}

// Audio longer than the encoder's window (2 s for the tiny model) is heard window after window,
// each with the text before it as its prompt; read in odd pieces it gives the same text.
TEST(SpeechModel, LongAudioIsHeardWindowAfterWindow)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    auto tokenizer = Tokenizer::load(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 2});
    Transcriber transcriber(*model, *tokenizer);
    ASSERT_EQ(transcriber.windowSamples(), size_t(32000));
    ASSERT_FALSE(transcriber.hasTimestamps()); // each window is heard whole

    // Two pieces of 2 s and one of 1 s. Joined, they are cut into windows at 32000 and 64000
    // samples, exactly where the pieces meet, so each window can be compared with its piece
    // transcribed alone.
    const auto first = toneWithSilence(1.5, 0.5, 440.0, 3);
    const auto second = toneWithSilence(1.2, 0.8, 880.0, 5);
    const auto third = toneWithSilence(0.7, 0.3, 300.0, 9);
    // Greedy passes only: a window decoded hot would not be the next one's prompt.
    const Transcriber::Options options{.language = "en", .fallbacks = false};
    const auto a = transcriber.transcribe(first, options);
    // The prompts are built by hand the way the long run builds its own: the second window gets
    // the first's text, the third gets both.
    const auto b = transcriber.transcribe(second, {.language = "en", .prompt = a.text, .fallbacks = false});
    const auto c = transcriber.transcribe(third, {.language = "en", .prompt = joinedText({a.text, b.text}), .fallbacks = false});
    // An empty first text would leave the second window without a prompt, and the test could pass
    // without showing that text is carried over.
    ASSERT_FALSE(a.text.empty());
    ASSERT_FALSE(c.text.empty());

    const auto all = joinedAudio({first, second, third});
    const auto whole = transcriber.transcribe(all, options);
    EXPECT_EQ(whole.text, joinedText({a.text, b.text, c.text}));
    EXPECT_EQ(whole.tokens.size(), a.tokens.size() + b.tokens.size() + c.tokens.size());

    size_t position = 0;
    std::vector<std::string> windows;
    const auto streamed = transcriber.transcribeStream(
        [&](float* out, size_t count) {
            // Hands out at most 777 samples a call, and 0 once the audio is used up, which ends
            // the stream. 41 such pieces make 31857 samples and 42 make 32634, so whole pieces
            // cannot fill a 32000-sample window exactly.
            const size_t n = std::min({count, size_t(777), all.size() - position});
            std::copy_n(all.data() + position, n, out);
            position += n;
            return n;
        },
        options, [&](const Transcriber::Result& window) { windows.push_back(window.text); });
    EXPECT_EQ(streamed.text, whole.text);
    EXPECT_EQ(windows, (std::vector<std::string>{a.text, b.text, c.text}));
}

// With timestamp tokens, a window followed by more audio is written as segments between timestamps
// by Whisper's rules, and the next window starts where its last complete segment ended.
TEST(SpeechModel, AWindowEndsAtItsLastCompleteSegment)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path(), {.timestamps = true});
    auto tokenizer = Tokenizer::load(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 2});
    Transcriber transcriber(*model, *tokenizer);
    ASSERT_TRUE(transcriber.hasTimestamps());
    const int begin = transcriber.specials().timestampBegin;
    // Timestamps take the ids from directly after noTimestamps, so token >= begin is enough below
    // to tell a timestamp from text.
    ASSERT_EQ(begin, Vocabulary::noTimestamps + 1);
    EXPECT_EQ(transcriber.prefixTokens("en", "", true).back(), Vocabulary::transcribe);

    // Several tones and seeds are tried, since a window may or may not contain a complete segment
    // to cut at, and the checks below allow for both.
    for (uint32_t seed : {3u, 5u, 11u, 17u}) {
        const auto samples = toneWithSilence(1.6, 0.8, 300.0 + 100.0 * seed, seed);
        const Transcriber::Options options{.language = "en", .fallbacks = false};
        // The rules, on the whole pass.
        const LogMel mel = logMelSpectrogram(std::vector<float>(samples.begin(), samples.begin() + 32000), 80,
                                             &model->pool());
        auto decoder = model->newDecoder(model->encode(mel));
        // The limit of 0 does not ask for zero tokens, as the next check shows. The last argument
        // turns on the timestamp rules and has to agree with the one given to prefixTokens.
        const auto pass = transcriber.decodePass(*decoder, transcriber.prefixTokens("en", "", true), 0.f, 0, 0, true);
        ASSERT_FALSE(pass.tokens.empty()) << seed;
        EXPECT_GE(pass.tokens.front(), begin) << seed; // a timestamp first, of at most 1 s
        // Timestamps step by 0.02 s, which is 320 samples at 16 kHz, so 50 steps are 1 s.
        EXPECT_LE(pass.tokens.front(), begin + 50) << seed;
        int last = begin;
        for (size_t i = 0; i < pass.tokens.size(); ++i) {
            const int token = pass.tokens[i];
            EXPECT_NE(token, Vocabulary::noTimestamps);
            if (token < begin)
                continue;
            // Equal is allowed: one segment may end and the next start at the same time.
            EXPECT_GE(token, last) << seed << " at " << i; // never back
            last = token;
            if (i >= 2) {
                // Timestamps come singly or in pairs, an end followed by a start; a third in a row
                // would break the pairing.
                EXPECT_FALSE(pass.tokens[i - 1] >= begin && pass.tokens[i - 2] >= begin) << seed << " at " << i;
            }
        }

        const auto window = transcriber.transcribeWindow(samples, true, options);
        ASSERT_LE(window.advance, size_t(32000));
        // A window that advanced by nothing would be heard again without end.
        ASSERT_GT(window.advance, size_t(0));
        const auto& kept = window.result.tokens;
        if (window.advance < 32000) {
            // Kept up to a pair of timestamps; the second of them is where the next window starts.
            ASSERT_GE(kept.size(), size_t(2)) << seed;
            EXPECT_GE(kept[kept.size() - 1], begin);
            EXPECT_GE(kept[kept.size() - 2], begin);
            // Steps since the window's start times 320 samples: a last token of begin + 70
            // advances 70 × 320 = 22400 samples, or 1.4 s.
            EXPECT_EQ(window.advance, size_t(kept.back() - begin) * 320) << seed;
        }
        EXPECT_EQ(window.result.text, transcriber.textOf(kept));
        // The last window (nothing after it) is written without timestamps.
        const auto lastWindow = transcriber.transcribeWindow(samples, false, options);
        for (int token : lastWindow.result.tokens)
            EXPECT_LT(token, begin);
        // With no audio to follow, the window counts as heard to its end.
        EXPECT_EQ(lastWindow.advance, size_t(32000));
    }
}

// Whisper's standard suppression: symbols that stand for sounds, music and markup are never written.
TEST(SpeechModel, NonSpeechSymbolsAreNeverWritten)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    auto tokenizer = Tokenizer::load(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 1});
    Transcriber transcriber(*model, *tokenizer);
    const struct {
        const char* text;
        bool suppressed;
    } cases[] = {{"\"", true}, {"#", true}, {"(", true}, {"[", true}, {"*", true}, {"~", true}, {"♪", true},
                 {"a", false}, {"e", false}, {".", false}, {",", false}, {"?", false}, {"-", false}, {"'", false}};
    for (const auto& c : cases) {
        const auto ids = tokenizer->encode(c.text);
        ASSERT_FALSE(ids.empty()) << c.text;
        EXPECT_EQ(bool(transcriber.suppressed()[size_t(ids.front())]), c.suppressed) << c.text;
    }
    // The blank and the end are not the first thing written.
    const auto& atStart = transcriber.suppressedAtStart();
    // suppressedAtStart is a list of ids, unlike suppressed, which holds a flag for each id; hence
    // the search.
    EXPECT_NE(std::find(atStart.begin(), atStart.end(), tokenizer->encode(" ").front()), atStart.end());
    EXPECT_NE(std::find(atStart.begin(), atStart.end(), Vocabulary::endOfText), atStart.end());
}

// A pass pays the output projection for the start of the transcript (the chance of no speech) and
// the last position of its prefix only, not for every prompt token, and reads from them what logits
// of the whole prefix give: exactly with 16-bit weights, within the int8 rounding with 4-bit ones.
TEST(SpeechModel, APassProjectsOnlyThePrefixPositionsItReads)
{
    const std::vector<float> samples = toneWithSilence(1.5, 0.5);
    for (const bool quantized : {false, true}) {
        TemporaryFolder folder;
        writeTinySpeechModel(folder.path(), {.quantized = quantized, .timestamps = true});
        auto tokenizer = Tokenizer::load(folder.path());
        auto model = WhisperModel::load(folder.path(), {.threads = 2});
        Transcriber transcriber(*model, *tokenizer);
        const std::vector<float> features = model->encode(logMelSpectrogram(samples, 80, &model->pool()));
        // A prompt moves the start of the transcript away from index 0, and the flag changes the
        // last prefix token, so both picked positions are tried in several places.
        const struct {
            const char* prompt;
            bool timestamps;
        } cases[] = {{"", true}, {"", false}, {"the cat sat on the mat and then it went to sleep", false},
                     {"a b", true}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(quantized ? "q4, " : "f16, ") + "prompt \"" + c.prompt + "\"");
            const std::vector<int> prefix = transcriber.prefixTokens("en", c.prompt, c.timestamps);
            const int n = int(prefix.size()), V = model->config().vocabSize;
            const int sot = int(std::find(prefix.begin(), prefix.end(), Vocabulary::startOfTranscript) - prefix.begin());
            auto decoder = model->newDecoder(features);
            std::vector<float> all(size_t(n) * size_t(V));
            model->decode(*decoder, prefix, all.data(), true);

            decoder->reset();
            // Rows come back in the order of this list: V logits for the start of the transcript,
            // then V for the last token.
            const std::vector<int> positions = {sot, n - 1};
            std::vector<float> picked(2 * size_t(V));
            model->decode(*decoder, prefix, picked.data(), positions);
            const std::vector<float> pickedStart(picked.begin(), picked.begin() + V), pickedLast(picked.begin() + V, picked.end());
            const std::vector<float> allStart(all.begin() + sot * V, all.begin() + (sot + 1) * V), allLast(all.end() - V, all.end());
            if (!quantized) {
                EXPECT_EQ(pickedStart, allStart);
                EXPECT_EQ(pickedLast, allLast);
            } else {
                // With 4-bit weights the two ways may round differently, so the values are held to
                // 1e-5 of the spread. The top token must still be the same, since that is what a
                // greedy pass picks.
                EXPECT_LT(relativeError(pickedStart.data(), allStart.data(), size_t(V)), 1e-5f);
                EXPECT_LT(relativeError(pickedLast.data(), allLast.data(), size_t(V)), 1e-5f);
                EXPECT_EQ(std::max_element(pickedLast.begin(), pickedLast.end()) - pickedLast.begin(),
                          std::max_element(allLast.begin(), allLast.end()) - allLast.begin());
            }

            std::vector<float> first(all.begin() + sot * V, all.begin() + (sot + 1) * V);
            // Softmax with the largest logit taken out first, so exp gets no positive argument and
            // cannot overflow. For logits 2 and 1 the sum is 1 + 0.368 = 1.368, its log 0.313, and
            // the second's probability exp(1 − 2.313) = 0.269. The mix of float and double
            // matters, as the 16-bit case compares the result for exact equality.
            const float top = *std::max_element(first.begin(), first.end());
            double sum = 0;
            for (float v : first)
                sum += std::exp(double(v) - top);
            const double noSpeech = std::exp(double(first[Vocabulary::noSpeech] - (top + float(std::log(sum)))));
            decoder->reset();
            // The counter is static and has already counted the two decodes above, so the
            // difference across this one pass is what gets measured.
            const uint64_t rowsBefore = WhisperModel::logitRows();
            const auto pass = transcriber.decodePass(*decoder, prefix, 0.f, 6, 0, c.timestamps);
            if (!quantized)
                EXPECT_EQ(pass.noSpeechProbability, noSpeech);
            else
                EXPECT_NEAR(pass.noSpeechProbability, noSpeech, 1e-4 * noSpeech);
            // The two positions, then a row for each token written, but for the last at the limit.
            const size_t written = pass.tokens.size();
            // Each written token is fed back to get the next row, except the sixth, after which
            // the pass stops. Three tokens and then the end of text cost 2 + 3 = 5 rows; six
            // tokens at the limit cost 2 + 6 − 1 = 7.
            EXPECT_EQ(WhisperModel::logitRows() - rowsBefore, 2 + written - (written == 6 ? 1 : 0));
        }
        // Two tokens have positions 0 and 1, so 2 is outside. The output may be null here because
        // the position is refused before a row is written.
        EXPECT_THROW(model->decode(*model->newDecoder(features), std::vector<int>{1, 2}, nullptr, std::vector<int>{2}),
                     std::out_of_range);
    }
}

// A decoder kept from window to window and given other audio decodes exactly as a new one: nothing
// of the longer audio or the text before stays in its buffers.
TEST(SpeechModel, ADecoderGivenOtherAudioDecodesAsANewOne)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 2});
    const auto encoded = [&](double seconds) {
        return model->encode(logMelSpectrogram(toneWithSilence(seconds, 0.2), 80, &model->pool()));
    };
    const std::vector<float> longer = encoded(1.6), shorter = encoded(0.5);
    const int V = Vocabulary::size;
    std::vector<float> kept(static_cast<size_t>(V)), fresh(static_cast<size_t>(V));
    auto decoder = model->newDecoder(longer);
    // Fills the cache with ten tokens over the longer audio. The four decoded after setAudio cover
    // less of it, so leftovers would be there to disturb them.
    model->decode(*decoder, kTokens, kept.data());
    model->setAudio(*decoder, shorter);
    EXPECT_EQ(decoder->length(), 0);
    // The encoder's output holds 64 floats for each position, so its size over 64 is the number of
    // positions the decoder must now report.
    EXPECT_EQ(decoder->audioPositions(), int(shorter.size()) / 64);
    model->decode(*decoder, kPrefix, kept.data());
    model->decode(*model->newDecoder(shorter), kPrefix, fresh.data());
    EXPECT_EQ(kept, fresh);
}

// A pass told to stop (the final pass wants the model) ends at once, marked stopped, with no text.
TEST(SpeechModel, AStoppedPassEndsWithoutText)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    auto tokenizer = Tokenizer::load(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 1});
    Transcriber transcriber(*model, *tokenizer);
    const std::atomic<bool> stop{true};
    const auto samples = joinedAudio({toneWithSilence(1.5, 0.5), toneWithSilence(1.5, 0.5)});
    const auto result = transcriber.transcribe(samples, {.language = "en", .stop = &stop});
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.text.empty());
    const std::atomic<bool> go{false};
    // A flag that is present but false leaves the result unmarked, so the pointer alone does not
    // stop a pass.
    EXPECT_FALSE(transcriber.transcribe(samples, {.language = "en", .stop = &go}).stopped);
}

TEST(SpeechModel, CompressionRatioFlagsRepetition)
{
    // Thirty repeats compress to a small part of their 300 bytes, giving a high ratio of plain to
    // compressed size. The single sentence below has hardly a repeat and stays under 2.4.
    std::string repeated;
    for (int i = 0; i < 30; ++i)
        repeated += "thank you ";
    EXPECT_GT(Transcriber::compressionRatio(repeated), 2.4);
    EXPECT_LT(Transcriber::compressionRatio("The quick brown fox jumps over the lazy dog."), 2.4);
}

TEST(SpeechModelFiles, HostileConfigsGiveCleanErrors)
{
    // Left without its closing brace, so a case can append one more member, or a second value for
    // a key already there, and close the object itself.
    const std::string good = R"({"n_mels":80,"n_audio_ctx":100,"n_audio_state":64,"n_audio_head":2,"n_audio_layer":2,
        "n_vocab":272,"n_text_ctx":64,"n_text_state":64,"n_text_head":2,"n_text_layer":2)";
    // Shows that the base text is accepted, so the cases that extend it are refused for what they
    // add.
    EXPECT_NO_THROW(WhisperConfig::fromJson(good + "}"));
    // 3 heads do not divide a state of 64, and a text state of 128 does not match the audio's 64.
    // The last two strain the parser: 100000 nested arrays could exhaust a recursive one's stack,
    // and 2 MiB of spaces stand before a config that is fine but for its length.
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
    // The weights were just written anew with a state of 128, which brings the decoder file back.
    // They now get the config of a model with a state of 64 and an audio context of 50. Each half
    // is valid alone, so load has to compare them.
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

// A NaN or an infinity anywhere in the weights, or 4-bit scales that are finite but overflow, are
// refused at load with the tensor's name, instead of an empty text with success.
TEST(SpeechModelFiles, WeightsThatAreNotNumbersAreRefused)
{
    // The values are bit patterns of 16-bit floats: as F16, 0x7e00 and 0xfe00 are NaNs and 0x7c00
    // is infinity. 0x7f00 is read as BF16, where it is the finite 2^127, far over the F16 limit of
    // 65504.
    const struct {
        const char* file;
        const char* tensor;
        uint16_t value;
        bool quantized;
        const char* says;
    } cases[] = {
        {"model-00001-of-00002.safetensors", "encoder.blocks.0.attn.query.weight", 0x7e00, false,
         "encoder.blocks.0.attn.query.weight holds a value that is not a finite number"},
        {"model-00001-of-00002.safetensors", "encoder.conv1.weight", 0x7c00, false,
         "encoder.conv1.weight holds a value that is not a finite number"},
        {"model-00002-of-00002.safetensors", "decoder.token_embedding.weight", 0xfe00, false,
         "decoder.token_embedding.weight holds a value that is not a finite number"},
        {"model-00002-of-00002.safetensors", "decoder.blocks.1.mlp2.scales", 0x7f00, true,
         "decoder.blocks.1.mlp2 holds weights beyond the range of 16-bit floats"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tensor);
        TemporaryFolder folder;
        // The last case needs BF16 files, because the same bits read as F16 would be a NaN and not
        // a finite scale.
        writeTinySpeechModel(folder.path(), {.dtype = c.quantized ? HalfType::BF16 : HalfType::F16, .quantized = c.quantized});
        ASSERT_TRUE(overwriteHalfInFile(folder.file(c.file), c.tensor, 2, c.value));
        try {
            WhisperModel::load(folder.path());
            ADD_FAILURE() << "loaded";
        } catch (const ModelFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

// The hub's own repositories hold the transformers layout: other names, convolutions out × in × 3,
// float32. The same weights in either layout give the same model.
TEST(SpeechModelFiles, TheTransformersLayoutLoadsAsTheMlxOne)
{
    TemporaryFolder mlx, transformers;
    // The MLX file is written in float32 here, so its weights are not rounded to 16 bits and the
    // results can be compared exactly.
    writeTinySpeechModel(mlx.path(), {.oneFile = true, .float32 = true});
    writeTinySpeechModel(transformers.path(), {.oneFile = true, .layout = SpeechModelLayout::Transformers});
    auto tokenizer = Tokenizer::load(mlx.path());
    const LogMel mel = logMelSpectrogram(toneWithSilence(1.5, 0.5), 80);
    std::vector<std::vector<float>> encoded;
    std::vector<std::vector<int>> transcribed;
    for (const std::string& folder : {mlx.path(), transformers.path()}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(WhisperConfig::looksLikeSpeechModel(folder));
        auto model = WhisperModel::load(folder, {.threads = 2});
        EXPECT_EQ(model->config().audioLayers, 2);
        EXPECT_EQ(model->config().vocabSize, Vocabulary::size);
        encoded.push_back(model->encode(mel));
        Transcriber transcriber(*model, *tokenizer);
        auto decoder = model->newDecoder(encoded.back());
        transcribed.push_back(transcriber.decodePass(*decoder, kPrefix, 0.f, 8).tokens);
    }
    EXPECT_EQ(encoded[0], encoded[1]);
    EXPECT_EQ(transcribed[0], transcribed[1]);
    // Two empty lists would be equal too, so the pass must have written something.
    EXPECT_FALSE(transcribed[0].empty());
}

TEST(SpeechModelFiles, FaultyTransformersLayoutsAreRefusedByName)
{
    // Each case replaces one piece of text in a good model. In model.safetensors the new text is
    // as long as the old, because the header's length and the tensors' offsets must stay true.
    // [64,80,3] and [64,3,80] hold the same 15360 values, so the shape itself has to be checked
    // and not the size.
    const struct {
        const char* file;
        const char* from;
        const char* to;
        const char* says;
    } cases[] = {
        {"config.json", "\"d_model\"", "\"width\"", "lacks \"d_model\""},
        {"config.json", "\"encoder_ffn_dim\": 256", "\"encoder_ffn_dim\": 255", "\"encoder_ffn_dim\" is not four times"},
        {"model.safetensors", "model.decoder.layers.1.encoder_attn.v_proj.bias",
         "model.decoder.layers.1.encoder_attn.v_proj.bia_",
         "lack the tensor model.decoder.layers.1.encoder_attn.v_proj.bias"},
        {"model.safetensors", "model.encoder.conv2.bias", "model.encoder.conv2.bia_",
         "lack the tensor model.encoder.conv2.bias"},
        // A convolution in MLX's order under the transformers names.
        {"model.safetensors", "[64,80,3]", "[64,3,80]", "model.encoder.conv1 does not have the shape 64×80×3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        TemporaryFolder folder;
        writeTinySpeechModel(folder.path(), {.oneFile = true, .layout = SpeechModelLayout::Transformers});
        std::string bytes;
        {
            std::ifstream in(folder.file(c.file), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const size_t at = bytes.find(c.from);
        // Without a match nothing would be damaged, and the load that follows would prove nothing.
        ASSERT_NE(at, std::string::npos);
        writeFile(folder.file(c.file), bytes.replace(at, std::string(c.from).size(), c.to));
        try {
            WhisperModel::load(folder.path());
            ADD_FAILURE() << "loaded";
        } catch (const ModelFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

TEST(SpeechModelFiles, TokenizerWithoutWhisperTokensIsRefused)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    // The model is loaded before the tokenizer files are replaced, so the fault lies in the
    // tokenizer alone. The refusal comes from the Transcriber's constructor, where model and
    // tokenizer first meet.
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
    // 2.5 s make 250 frames, or 125 positions, over the audio context of 100.
    EXPECT_THROW(model->encode(logMelSpectrogram(toneWithSilence(2.5, 0), 80)), std::length_error);
    EXPECT_THROW(model->encode(logMelSpectrogram(toneWithSilence(1, 0), 128)), std::invalid_argument);
    auto decoder = model->newDecoder(model->encode(logMelSpectrogram(toneWithSilence(1, 0), 80)));
    // One token more than the text context of 64.
    std::vector<int> tooMany(65, 104);
    std::vector<float> logits(Vocabulary::size);
    EXPECT_THROW(model->decode(*decoder, tooMany, logits.data()), std::length_error);
    // Ids run from 0 to size − 1, so the vocabulary size is the first one outside.
    const int outside = Vocabulary::size;
    EXPECT_THROW(model->decode(*decoder, std::span<const int>(&outside, 1), logits.data()), std::out_of_range);
}

} // namespace
