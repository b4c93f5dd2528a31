#pragma once

#include "llm/speech/WhisperModel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wyvra::llm {
class Tokenizer;
}

namespace wyvra::llm::speech {

// The special tokens of a Whisper tokenizer, found by their texts.
struct SpecialTokens {
    int endOfText = -1;
    int startOfTranscript = -1;
    int translate = -1;
    int transcribe = -1;
    int startOfPrevious = -1;
    int noSpeech = -1; // -1 when the tokenizer has none
    int noTimestamps = -1;
    int timestampBegin = -1; // <|0.00|>, right after <|notimestamps|>
    // The language tokens between <|startoftranscript|> and <|translate|>, with their codes.
    std::vector<std::pair<std::string, int>> languages;

    // Throws ModelFileError when one of the needed tokens is missing.
    static SpecialTokens of(const Tokenizer& tokenizer);
    std::optional<int> languageToken(const std::string& code) const;
};

// Speech to text with one model: the log-mel front end, the encoder over the audio's own length,
// and greedy decoding with Whisper's fallbacks (a pass whose text compresses too well, a sign of
// repetition, or whose tokens are too unlikely is tried again at rising temperatures). Audio
// longer than the encoder's window is heard window after window: each window starts where the
// last complete segment of the one before ended (its timestamp; the whole window when the model
// has no timestamp tokens), with the text so far as the prompt.
class Transcriber {
public:
    struct Options {
        std::string language;                   // forced language code ("en", "hi"); empty: detect
        std::vector<std::string> allowedLanguages; // detection picks among these; empty: any
        std::string prompt;                     // earlier text or hints, clipped to the model's limit
        bool fallbacks = true;
        int maxTokens = 0;                      // 0: half the text context
        // Set from another thread: the pass under way ends at its next step, marked stopped.
        const std::atomic<bool>* stop = nullptr;
    };
    struct Result {
        std::string text;
        std::string language;
        std::vector<int> tokens; // the text's tokens, without the prefix or the end
        double averageLogProbability = 0;
        double compressionRatio = 0;
        double noSpeechProbability = 0;
        float temperature = 0;
        bool stopped = false;
    };
    // One window's text (its complete segments) and where the next window starts, in samples.
    struct Window {
        Result result;
        size_t advance = 0;
        // The text after `advance` (a segment not complete), which the next window hears again.
        std::string tail;
    };
    // Hands out the next samples in order, up to `count`; 0 at the end.
    using AudioReader = std::function<size_t(float* out, size_t count)>;

    Transcriber(WhisperModel& model, const Tokenizer& tokenizer);

    // 16 kHz mono samples of any length; empty audio gives an empty text.
    Result transcribe(const std::vector<float>& samples, const Options& options);
    // The same over audio read a window at a time: memory stays at one window whatever the length.
    // `onWindow` hears each window's text as it is done.
    Result transcribeStream(const AudioReader& read, const Options& options,
                            const std::function<void(const Result&)>& onWindow = {});
    // One window of at most windowSamples(); `more` says audio follows it, so the window ends at
    // its last complete segment. A forced or detected language comes back in the result.
    Window transcribeWindow(std::span<const float> samples, bool more, const Options& options);
    size_t windowSamples() const;
    bool hasTimestamps() const;

    // The pieces, for tests and the benchmark.
    std::vector<int> prefixTokens(const std::string& language, const std::string& prompt,
                                  bool timestamps = false) const;
    std::string detectLanguage(WhisperModel::Decoder& decoder, const std::vector<std::string>& allowed);
    // One pass from `prefix`: greedy at temperature 0, sampled above it. The decoder must be fresh.
    // With `timestamps`, the pass writes segments between timestamp tokens, by Whisper's rules.
    Result decodePass(WhisperModel::Decoder& decoder, const std::vector<int>& prefix, float temperature,
                      int maxTokens, uint32_t seed = 0, bool timestamps = false,
                      const std::atomic<bool>* stop = nullptr);
    // Ids never sampled: special tokens other than the end of text, ids the tokenizer lacks, and
    // the non-speech symbols Whisper leaves out (music signs, brackets, speaker dashes).
    const std::vector<uint8_t>& suppressed() const { return m_suppressed; }
    // Ids not sampled first: a lone space and the end of text.
    const std::vector<int>& suppressedAtStart() const { return m_suppressedAtStart; }
    const SpecialTokens& specials() const { return m_specials; }

    // For benchmarks with random weights, which never end a text: each window's pass ends after
    // this many tokens per second of the window's audio (about what speech gives) and keeps its
    // first temperature. 0, the default: passes end as the model says.
    static void setBenchmarkTokensPerSecond(double tokens);

    static double compressionRatio(const std::string& text);
    // The text of tokens, timestamps left out.
    std::string textOf(const std::vector<int>& tokens) const;

private:
    WhisperModel& m_model;
    const Tokenizer& m_tokenizer;
    SpecialTokens m_specials;
    std::vector<uint8_t> m_suppressed;
    std::vector<int> m_suppressedAtStart;
    // Kept from window to window for its buffers.
    std::unique_ptr<WhisperModel::Decoder> m_decoder;
};

} // namespace wyvra::llm::speech
