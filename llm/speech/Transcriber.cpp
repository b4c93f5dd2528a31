#include "llm/speech/Transcriber.h"

#include "llm/model/ModelFileError.h"
#include "llm/tokenizer/Tokenizer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace wyvra::llm::speech {

namespace {

constexpr float kTemperatures[] = {0.f, 0.2f, 0.4f, 0.6f, 0.8f, 1.f};
constexpr double kCompressionLimit = 2.4;
constexpr double kLogProbabilityFloor = -1.0;
constexpr double kNoSpeechThreshold = 0.6;

int need(const Tokenizer& tokenizer, const char* text)
{
    const auto id = tokenizer.idOf(text);
    if (!id)
        throw ModelFileError(std::string("the tokenizer lacks the token ") + text);
    return *id;
}

// log-softmax of one position, in place; gives the probabilities' normaliser.
void logSoftmax(std::vector<float>& logits)
{
    const float top = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (float v : logits)
        sum += std::exp(double(v) - top);
    const float log = top + float(std::log(sum));
    for (float& v : logits)
        v -= log;
}

std::string trimmed(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\n\r");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\n\r");
    return text.substr(begin, end - begin + 1);
}

} // namespace

SpecialTokens SpecialTokens::of(const Tokenizer& tokenizer)
{
    SpecialTokens s;
    s.endOfText = need(tokenizer, "<|endoftext|>");
    s.startOfTranscript = need(tokenizer, "<|startoftranscript|>");
    s.translate = need(tokenizer, "<|translate|>");
    s.transcribe = need(tokenizer, "<|transcribe|>");
    s.startOfPrevious = need(tokenizer, "<|startofprev|>");
    s.noTimestamps = need(tokenizer, "<|notimestamps|>");
    s.noSpeech = tokenizer.idOf("<|nospeech|>").value_or(tokenizer.idOf("<|nocaptions|>").value_or(-1));
    for (int id = s.startOfTranscript + 1; id < s.translate; ++id) {
        const std::string text = tokenizer.tokenText(id);
        if (text.size() > 4 && text.rfind("<|", 0) == 0 && text.substr(text.size() - 2) == "|>")
            s.languages.emplace_back(text.substr(2, text.size() - 4), id);
    }
    if (s.languages.empty())
        throw ModelFileError("the tokenizer has no language tokens");
    return s;
}

std::optional<int> SpecialTokens::languageToken(const std::string& code) const
{
    for (const auto& [name, id] : languages)
        if (name == code)
            return id;
    return std::nullopt;
}

Transcriber::Transcriber(WhisperModel& model, const Tokenizer& tokenizer)
    : m_model(model)
    , m_tokenizer(tokenizer)
    , m_specials(SpecialTokens::of(tokenizer))
{
    const int vocab = model.config().vocabSize;
    if (m_specials.noTimestamps >= vocab || m_specials.startOfPrevious >= vocab || m_specials.endOfText >= vocab)
        throw ModelFileError("the tokenizer's special tokens lie outside the model's vocabulary");
    m_suppressed.assign(size_t(vocab), 0);
    for (int id = 0; id < vocab; ++id)
        m_suppressed[size_t(id)] = uint8_t(id >= tokenizer.vocabularySize() || id > m_specials.endOfText
                                           || (tokenizer.isSpecial(id) && id != m_specials.endOfText));
    for (int id : tokenizer.encode(" "))
        if (id < vocab)
            m_suppressedAtStart.push_back(id);
    m_suppressedAtStart.push_back(m_specials.endOfText);
}

std::vector<int> Transcriber::prefixTokens(const std::string& language, const std::string& prompt) const
{
    std::vector<int> tokens;
    const std::string text = trimmed(prompt);
    if (!text.empty()) {
        std::vector<int32_t> ids = m_tokenizer.encode(" " + text);
        ids.erase(std::remove_if(ids.begin(), ids.end(),
                                 [this](int32_t id) { return id < 0 || size_t(id) >= m_suppressed.size() || m_suppressed[size_t(id)]
                                                             || id == m_specials.endOfText; }),
                  ids.end());
        const size_t limit = size_t(m_model.config().textContext / 2 - 1);
        if (ids.size() > limit)
            ids.erase(ids.begin(), ids.end() - std::ptrdiff_t(limit));
        tokens.push_back(m_specials.startOfPrevious);
        tokens.insert(tokens.end(), ids.begin(), ids.end());
    }
    tokens.push_back(m_specials.startOfTranscript);
    if (const auto id = m_specials.languageToken(language))
        tokens.push_back(*id);
    tokens.push_back(m_specials.transcribe);
    tokens.push_back(m_specials.noTimestamps);
    return tokens;
}

std::string Transcriber::detectLanguage(WhisperModel::Decoder& decoder, const std::vector<std::string>& allowed)
{
    std::vector<float> logits(size_t(m_model.config().vocabSize));
    const int start = m_specials.startOfTranscript;
    m_model.decode(decoder, std::span<const int>(&start, 1), logits.data());
    std::string best = m_specials.languages.front().first;
    float bestLogit = -INFINITY;
    for (const auto& [code, id] : m_specials.languages) {
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), code) == allowed.end())
            continue;
        if (logits[size_t(id)] > bestLogit) {
            bestLogit = logits[size_t(id)];
            best = code;
        }
    }
    return best;
}

Transcriber::Result Transcriber::decodePass(WhisperModel::Decoder& decoder, const std::vector<int>& prefix,
                                            float temperature, int maxTokens, uint32_t seed)
{
    const int vocab = m_model.config().vocabSize;
    Result result;
    result.temperature = temperature;
    std::vector<float> all(prefix.size() * size_t(vocab));
    m_model.decode(decoder, prefix, all.data(), true);
    // The chance of no speech is read where the transcript starts.
    const auto sot = std::find(prefix.begin(), prefix.end(), m_specials.startOfTranscript) - prefix.begin();
    if (m_specials.noSpeech >= 0 && m_specials.noSpeech < vocab) {
        std::vector<float> first(all.begin() + sot * vocab, all.begin() + (sot + 1) * vocab);
        logSoftmax(first);
        result.noSpeechProbability = std::exp(double(first[size_t(m_specials.noSpeech)]));
    }
    std::vector<float> logits(all.end() - vocab, all.end());
    std::mt19937 random(seed);
    double logProbabilitySum = 0;
    const int room = m_model.config().textContext - int(prefix.size());
    const int limit = std::min(maxTokens > 0 ? maxTokens : m_model.config().textContext / 2, room);
    for (int step = 0; step < limit; ++step) {
        for (int id = 0; id < vocab; ++id)
            if (m_suppressed[size_t(id)])
                logits[size_t(id)] = -INFINITY;
        if (step == 0)
            for (int id : m_suppressedAtStart)
                logits[size_t(id)] = -INFINITY;
        int token = 0;
        if (temperature <= 0.f) {
            token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        } else {
            std::vector<double> weights(static_cast<size_t>(vocab));
            const float top = *std::max_element(logits.begin(), logits.end());
            for (int id = 0; id < vocab; ++id)
                weights[size_t(id)] = std::isinf(logits[size_t(id)]) ? 0.0 : std::exp((logits[size_t(id)] - top) / temperature);
            token = std::discrete_distribution<int>(weights.begin(), weights.end())(random);
        }
        std::vector<float> logProbabilities = logits;
        logSoftmax(logProbabilities);
        logProbabilitySum += logProbabilities[size_t(token)];
        if (token == m_specials.endOfText)
            break;
        result.tokens.push_back(token);
        if (step + 1 == limit)
            break;
        m_model.decode(decoder, std::span<const int>(&token, 1), logits.data());
    }
    std::vector<int32_t> ids(result.tokens.begin(), result.tokens.end());
    result.text = trimmed(m_tokenizer.decode(ids, true));
    result.averageLogProbability = logProbabilitySum / double(result.tokens.size() + 1);
    result.compressionRatio = compressionRatio(result.text);
    return result;
}

double Transcriber::compressionRatio(const std::string& text)
{
    if (text.empty())
        return 0.0;
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9) != Z_OK || size == 0)
        return 0.0;
    return double(text.size()) / double(size);
}

Transcriber::Result Transcriber::transcribe(const std::vector<float>& samples, const Options& options)
{
    const WhisperConfig& c = m_model.config();
    // The encoder sees at most its 30 s window: the latest part of a longer recording.
    const size_t window = size_t(c.audioContext) * 2 * kHopLength;
    std::vector<float> audio(samples.size() > window ? samples.end() - std::ptrdiff_t(window) : samples.begin(),
                             samples.end());
    LogMel mel = logMelSpectrogram(audio, c.mels, &m_model.pool());
    Result empty;
    if (mel.frames < 2)
        return empty;
    const std::vector<float> features = m_model.encode(mel);

    std::string language = options.language;
    auto decoder = m_model.newDecoder(features);
    if (language.empty() || !m_specials.languageToken(language)) {
        language = detectLanguage(*decoder, options.allowedLanguages);
        decoder->reset();
    }
    const std::vector<int> prefix = prefixTokens(language, options.prompt);

    Result result;
    for (float temperature : kTemperatures) {
        decoder->reset();
        result = decodePass(*decoder, prefix, temperature, options.maxTokens, 0x5eed);
        result.language = language;
        const bool silent = result.noSpeechProbability > kNoSpeechThreshold
                            && result.averageLogProbability < kLogProbabilityFloor;
        if (silent) {
            result.text.clear();
            result.tokens.clear();
            break;
        }
        const bool repetitive = result.compressionRatio > kCompressionLimit;
        const bool unlikely = result.averageLogProbability < kLogProbabilityFloor;
        if (!options.fallbacks || (!repetitive && !unlikely))
            break;
    }
    return result;
}

} // namespace wyvra::llm::speech
