#pragma once

#include "llm/speech/WhisperModel.h"

#include <cstdint>
#include <optional>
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
    // The language tokens between <|startoftranscript|> and <|translate|>, with their codes.
    std::vector<std::pair<std::string, int>> languages;

    // Throws ModelFileError when one of the needed tokens is missing.
    static SpecialTokens of(const Tokenizer& tokenizer);
    std::optional<int> languageToken(const std::string& code) const;
};

// Speech to text with one model: the log-mel front end, the encoder over the audio's own length,
// and greedy decoding with Whisper's fallbacks (a pass whose text compresses too well, a sign of
// repetition, or whose tokens are too unlikely is tried again at rising temperatures).
class Transcriber {
public:
    struct Options {
        std::string language;                   // forced language code ("en", "hi"); empty: detect
        std::vector<std::string> allowedLanguages; // detection picks among these; empty: any
        std::string prompt;                     // earlier text or hints, clipped to the model's limit
        bool fallbacks = true;
        int maxTokens = 0;                      // 0: half the text context
    };
    struct Result {
        std::string text;
        std::string language;
        std::vector<int> tokens; // the text's tokens, without the prefix or the end
        double averageLogProbability = 0;
        double compressionRatio = 0;
        double noSpeechProbability = 0;
        float temperature = 0;
    };

    Transcriber(WhisperModel& model, const Tokenizer& tokenizer);

    // 16 kHz mono samples; empty audio gives an empty text.
    Result transcribe(const std::vector<float>& samples, const Options& options);

    // The pieces, for tests and the benchmark.
    std::vector<int> prefixTokens(const std::string& language, const std::string& prompt) const;
    std::string detectLanguage(WhisperModel::Decoder& decoder, const std::vector<std::string>& allowed);
    // One pass from `prefix`: greedy at temperature 0, sampled above it. The decoder must be fresh.
    Result decodePass(WhisperModel::Decoder& decoder, const std::vector<int>& prefix, float temperature,
                      int maxTokens, uint32_t seed = 0);
    // Ids never sampled: special tokens other than the end of text, and ids the tokenizer lacks.
    const std::vector<uint8_t>& suppressed() const { return m_suppressed; }
    // Ids not sampled first: a lone space and the end of text.
    const std::vector<int>& suppressedAtStart() const { return m_suppressedAtStart; }
    const SpecialTokens& specials() const { return m_specials; }

    static double compressionRatio(const std::string& text);

private:
    WhisperModel& m_model;
    const Tokenizer& m_tokenizer;
    SpecialTokens m_specials;
    std::vector<uint8_t> m_suppressed;
    std::vector<int> m_suppressedAtStart;
};

} // namespace wyvra::llm::speech
