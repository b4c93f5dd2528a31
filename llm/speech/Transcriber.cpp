/*
 * Turns speech samples into text by running a Whisper model over one window of audio after
 * another. transcribe wraps a sample vector as a reader for transcribeStream, which fills a
 * buffer, passes it to transcribeWindow, drops the samples that window finished and carries its
 * text on as the next prompt. A window goes through the log-mel spectrogram, the encoder, language
 * detection where needed, and then decodePass at rising temperatures until a result is acceptable.
 * The constructor builds the token masks that decodePass and prefixTokens rely on. The decoder is
 * kept between windows, so calls that transcribe on one Transcriber must not overlap.
 */
#include "llm/speech/Transcriber.h"

#include "llm/model/ModelFileError.h"
#include "llm/speech/WavFile.h"
#include "llm/tokenizer/Tokenizer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace wyvra::llm::speech {

namespace {

// Tried in this order. The first is greedy and the rest sample; if none passes the checks, the
// result at 1.0 is the one kept.
constexpr float kTemperatures[] = {0.f, 0.2f, 0.4f, 0.6f, 0.8f, 1.f};
// Bytes of text per compressed byte: 300 bytes that shrink to 100 give 3.0, which counts as
// repetitive.
constexpr double kCompressionLimit = 2.4;
// Mean natural logarithm per token; -1 corresponds to a typical token probability of about 0.37.
constexpr double kLogProbabilityFloor = -1.0;
// Not enough by itself to drop a window: the text must also fall below kLogProbabilityFloor.
constexpr double kNoSpeechThreshold = 0.6;
constexpr int kMaxInitialTimestamp = 50; // 1 s in steps of 0.02 s
// Two mel hops of 160 samples, so 320; it converts both encoder positions and timestamp tokens
// into samples.
constexpr size_t kSamplesPerTimestamp = 2 * kHopLength; // 0.02 s
// Text kept as the next window's prompt; the prefix clips it to the model's limit in tokens.
constexpr size_t kPromptCharacters = 2000;

// Shared by every Transcriber in the process. Relaxed access is enough because no other data is
// published through it.
std::atomic<double> g_benchmarkTokensPerSecond{0.0};

int need(const Tokenizer& tokenizer, const char* text)
{
    const auto id = tokenizer.idOf(text);
    if (!id)
        throw ModelFileError(std::string("the tokenizer lacks the token ") + text);
    return *id;
}

// Weights that are finite but overflow (a matrix of 3e38) pass the load check and give logits that
// are not numbers: the pass stops there rather than write text from them. One pass over a row the
// decoder has just written, on the bits (exponent all ones), so that it vectorises.
void requireFiniteLogits(const float* logits, size_t count)
{
    // This must see the row as the decoder wrote it: the test also catches infinities, so it would
    // fail on a row where forbidden tokens had already been set to -INFINITY.
    uint32_t notFinite = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, logits + i, sizeof bits);
        notFinite |= uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (notFinite)
        throw std::runtime_error("the speech model's numbers ran out of range while decoding (a logit is not a "
                                 "finite number)");
}

// What log-softmax subtracts from each logit. Forbidden (-inf) logits add nothing to the sum, and
// are left out of it: a step forbids most of the vocabulary at times.
float logNormaliser(const std::vector<float>& logits)
{
    // Subtracting the largest logit keeps exp from overflowing, and its own term is exactly 1. For
    // logits {0, 0} the sum is 2 and the result is log 2, about 0.69, so each token has
    // probability one half. The row must not be empty.
    const float top = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (float v : logits)
        if (v != -INFINITY)
            sum += std::exp(double(v) - top);
    return top + float(std::log(sum));
}

// log-softmax of one position, in place.
void logSoftmax(std::vector<float>& logits)
{
    const float log = logNormaliser(logits);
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

// Whisper's timestamp rules for the next token after `sampled`: timestamps come in pairs (one
// alone only before the end), never go back, the first token is a timestamp of at most 1 s, and a
// timestamp is taken whenever all timestamps together are likelier than any one text token.
void applyTimestampRules(std::vector<float>& logits, const std::vector<int>& sampled, const SpecialTokens& specials,
                         int vocab)
{
    // Ids from here up are timestamps; those below are text and special tokens, the end of text
    // among them.
    const int begin = specials.timestampBegin;
    // Forbids the half-open range [from, to), clipped to the vocabulary, so callers may pass
    // bounds that run past either end.
    auto forbid = [&](int from, int to) {
        for (int id = std::max(from, 0); id < std::min(to, vocab); ++id)
            logits[size_t(id)] = -INFINITY;
    };
    forbid(specials.noTimestamps, specials.noTimestamps + 1);
    const size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= begin;
    // With fewer than two tokens this counts as true, so the opening timestamp acts as a completed
    // pair and text has to follow it.
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= begin;
    // After a pair, or the opening timestamp, another timestamp is forbidden. After a timestamp
    // that closes text, ordinary text is forbidden, which leaves a second timestamp or the end of
    // text.
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            forbid(begin, vocab);
        else
            forbid(0, specials.endOfText);
    }
    int lastTimestamp = -1;
    for (int token : sampled)
        if (token >= begin)
            lastTimestamp = token;
    // The second half of a pair may repeat the first; otherwise time has to move on. With begin
    // 100, {100, 7, 150} still allows 150, while {100, 7, 150, 150, 8} allows 151 at the earliest.
    if (lastTimestamp >= 0)
        forbid(begin, lastWasTimestamp && !penultimateWasTimestamp ? lastTimestamp : lastTimestamp + 1);
    // Leaves begin to begin + 50 inclusive, so the first segment starts between 0 and 1 s into the
    // window.
    if (n == 0) {
        forbid(0, begin);
        forbid(begin + kMaxInitialTimestamp + 1, vocab);
    }
    // In log-probabilities, each logit less the normaliser: taking it from the largest logits gives
    // the largest log-probabilities exactly, without writing them all.
    const float log = logNormaliser(logits);
    double timestampSum = 0;
    const float top = *std::max_element(logits.begin() + begin, logits.end()) - log;
    // When the rules above have forbidden all timestamps, top is -inf and there is nothing to
    // weigh against the text.
    if (std::isfinite(top)) {
        // Summed relative to top for the same reason as in logNormaliser. Three timestamps at 0.2
        // each make 0.6 and beat a best text token of 0.4, although each alone would lose to it.
        for (int id = begin; id < vocab; ++id)
            timestampSum += std::exp(double(logits[size_t(id)] - log) - top);
        const double timestampLog = top + std::log(timestampSum);
        const float textTop = *std::max_element(logits.begin(), logits.begin() + begin) - log;
        if (timestampLog > textTop)
            forbid(0, begin);
    }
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
    // Tokenizers name this token in one of two ways. With neither, it stays -1 and decodePass
    // leaves the no-speech probability at 0.
    s.noSpeech = tokenizer.idOf("<|nospeech|>").value_or(tokenizer.idOf("<|nocaptions|>").value_or(-1));
    s.timestampBegin = s.noTimestamps + 1;
    // Language tokens are recognised by position and shape: between these two ids, "<|en|>" has 6
    // characters, and dropping two at each end leaves "en". The length test rejects an empty code.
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
    // These ids are used to index logit rows and are fed to the decoder, so a tokenizer that
    // doesn't match the model is refused before any audio is heard.
    if (m_specials.noTimestamps >= vocab || m_specials.startOfPrevious >= vocab || m_specials.endOfText >= vocab)
        throw ModelFileError("the tokenizer's special tokens lie outside the model's vocabulary");
    // One flag per id of the model's vocabulary, which may be larger than the tokenizer's. The end
    // of text stays unflagged because a pass must be able to choose it; timestamps are flagged,
    // and decodePass skips their flags when it wants them.
    m_suppressed.assign(size_t(vocab), 0);
    for (int id = 0; id < vocab; ++id)
        m_suppressed[size_t(id)] = uint8_t(id >= tokenizer.vocabularySize() || id > m_specials.endOfText
                                           || (tokenizer.isSpecial(id) && id != m_specials.endOfText));
    // Whisper's non-speech symbols: a symbol that is one token (alone or after a space) is never
    // written, nor is the first token of a music sign; nor a speaker dash or quote after a space.
    auto suppress = [&](int id) {
        if (id >= 0 && id < vocab)
            m_suppressed[size_t(id)] = 1;
    };
    // Suppressed only when the tokenizer has the space and mark as one token. Otherwise the first
    // id could be a plain space or another piece that ordinary text needs.
    for (const char* start : {" -", " '"})
        if (const auto ids = tokenizer.encode(start); ids.size() == 1)
            suppress(ids.front());
    static const char* const symbols[] = {
        "\"", "#", "(", ")", "*", "+", "/", ":", ";", "<", "=", ">", "@", "[", "\\", "]", "^", "_", "`", "{", "|",
        "}", "~", "「", "」", "『", "』", "<<", ">>", "<<<", ">>>", "--", "---", "-(", "-[", "('", "(\"", "((", "))",
        "(((", ")))", "[[", "]]", "{{", "}}", "♪♪", "♪♪♪"};
    static const char* const music[] = {"♩", "♪", "♫", "♬", "♭", "♮", "♯"};
    for (const char* symbol : symbols)
        for (const auto& ids : {tokenizer.encode(symbol), tokenizer.encode(std::string(" ") + symbol)})
            if (ids.size() == 1)
                suppress(ids.front());
    for (const char* symbol : music)
        for (const auto& ids : {tokenizer.encode(symbol), tokenizer.encode(std::string(" ") + symbol)})
            if (!ids.empty())
                suppress(ids.front());
    // The language model's own tokens and the no-speech token are special already.
    for (int id : tokenizer.encode(" "))
        if (id < vocab)
            m_suppressedAtStart.push_back(id);
    // Without timestamps, this makes a pass write at least one token before it can end.
    m_suppressedAtStart.push_back(m_specials.endOfText);
}

// Builds what the decoder reads before it writes: optional earlier text, the start token, the
// language, the task and, without timestamps, the token that turns them off. An unknown language
// code adds no token.
std::vector<int> Transcriber::prefixTokens(const std::string& language, const std::string& prompt,
                                           bool timestamps) const
{
    std::vector<int> tokens;
    const std::string text = trimmed(prompt);
    if (!text.empty()) {
        std::vector<int32_t> ids = m_tokenizer.encode(" " + text);
        // Drops ids that a pass could not write itself, so special tokens in the prompt's text
        // can't act as control tokens. The end of text needs its own test because m_suppressed
        // leaves it unflagged.
        ids.erase(std::remove_if(ids.begin(), ids.end(),
                                 [this](int32_t id) { return id < 0 || size_t(id) >= m_suppressed.size() || m_suppressed[size_t(id)]
                                                             || id == m_specials.endOfText; }),
                  ids.end());
        // Keeps the newest tokens, as they lie closest to the coming speech. A text context of 448
        // keeps 223 of them, so about half remains for the prefix's other tokens and the
        // transcript.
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
    if (!timestamps)
        tokens.push_back(m_specials.noTimestamps);
    return tokens;
}

// Feeds the start token alone and compares the logits of the language tokens; softmax would not
// change their order. The decoder has advanced afterwards and must be reset before a pass.
std::string Transcriber::detectLanguage(WhisperModel::Decoder& decoder, const std::vector<std::string>& allowed)
{
    std::vector<float> logits(size_t(m_model.config().vocabSize));
    const int start = m_specials.startOfTranscript;
    m_model.decode(decoder, std::span<const int>(&start, 1), logits.data());
    requireFiniteLogits(logits.data(), logits.size());
    // Also the answer when no code in `allowed` belongs to the tokenizer.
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
                                            float temperature, int maxTokens, uint32_t seed, bool timestamps,
                                            const std::atomic<bool>* stop)
{
    const int vocab = m_model.config().vocabSize;
    Result result;
    result.temperature = temperature;
    // The chance of no speech is read where the transcript starts; the text goes on from the last
    // position. Only those two of the prefix's positions are worth their logits.
    const int last = int(prefix.size()) - 1;
    // When the prefix lacks the start token, find returns the end, sot exceeds last, and no
    // no-speech probability is read.
    const int sot = int(std::find(prefix.begin(), prefix.end(), m_specials.startOfTranscript) - prefix.begin());
    const bool readsNoSpeech = m_specials.noSpeech >= 0 && m_specials.noSpeech < vocab && sot <= last;
    // Rows come back in this order: the start token's first, the last position's at the end. When
    // both are the same position, one row serves both.
    std::vector<int> positions;
    if (readsNoSpeech && sot < last)
        positions.push_back(sot);
    positions.push_back(last);
    std::vector<float> picked(positions.size() * size_t(vocab));
    m_model.decode(decoder, prefix, picked.data(), positions);
    requireFiniteLogits(picked.data(), picked.size());
    if (readsNoSpeech) {
        // Works on a copy, because the row for the last position is still needed as raw logits and
        // may be this same row.
        std::vector<float> first(picked.begin(), picked.begin() + vocab);
        logSoftmax(first);
        result.noSpeechProbability = std::exp(double(first[size_t(m_specials.noSpeech)]));
    }
    std::vector<float> logits(picked.end() - vocab, picked.end());
    std::mt19937 random(seed);
    double logProbabilitySum = 0;
    // The prefix and the new tokens share the text context. With a context of 448 and a prefix of
    // 228, room is 220, which wins over the default of 224.
    const int room = m_model.config().textContext - int(prefix.size());
    const int limit = std::min(maxTokens > 0 ? maxTokens : m_model.config().textContext / 2, room);
    for (int step = 0; step < limit; ++step) {
        // Checked once per step, so a stop waits for at most one decoder call here. The tokens
        // written so far still go into the result.
        if (stop && stop->load(std::memory_order_relaxed)) {
            result.stopped = true;
            break;
        }
        // The decoder overwrites the whole row at each step, so the masks are applied anew each
        // time. With timestamps, the flags from timestampBegin up are skipped and
        // applyTimestampRules decides about those ids.
        const int textEnd = timestamps ? m_specials.timestampBegin : vocab;
        for (int id = 0; id < textEnd; ++id)
            if (m_suppressed[size_t(id)])
                logits[size_t(id)] = -INFINITY;
        if (step == 0)
            for (int id : m_suppressedAtStart)
                logits[size_t(id)] = -INFINITY;
        if (timestamps)
            applyTimestampRules(logits, result.tokens, m_specials, vocab);
        int token = 0;
        if (temperature <= 0.f) {
            token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        } else {
            std::vector<double> weights(static_cast<size_t>(vocab));
            // Relative to the largest logit, so the likeliest token weighs 1 and exp can't
            // overflow. Forbidden tokens get weight 0 and can't be drawn.
            const float top = *std::max_element(logits.begin(), logits.end());
            for (int id = 0; id < vocab; ++id)
                weights[size_t(id)] = std::isinf(logits[size_t(id)]) ? 0.0 : std::exp((logits[size_t(id)] - top) / temperature);
            token = std::discrete_distribution<int>(weights.begin(), weights.end())(random);
        }
        // Measured on the masked logits without the temperature, so averages from different
        // temperatures can be held to the same floor. The end of text is counted too, as this
        // comes before the break.
        logProbabilitySum += logits[size_t(token)] - logNormaliser(logits);
        if (token == m_specials.endOfText)
            break;
        result.tokens.push_back(token);
        // No step would read the next logits, so the last token is not fed to the decoder.
        if (step + 1 == limit)
            break;
        m_model.decode(decoder, std::span<const int>(&token, 1), logits.data());
        requireFiniteLogits(logits.data(), logits.size());
    }
    result.text = textOf(result.tokens);
    // The extra 1 stands for the end of text and keeps the division defined when no token was
    // written.
    result.averageLogProbability = logProbabilitySum / double(result.tokens.size() + 1);
    result.compressionRatio = compressionRatio(result.text);
    return result;
}

double Transcriber::compressionRatio(const std::string& text)
{
    if (text.empty())
        return 0.0;
    // compress2 takes the buffer's capacity in `size` and replaces it with the compressed length.
    // Empty text or a failed compression gives 0, which is never above the repetition limit.
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9) != Z_OK || size == 0)
        return 0.0;
    return double(text.size()) / double(size);
}

size_t Transcriber::windowSamples() const
{
    // One encoder position covers one timestamp step: 1500 positions make 480000 samples, or 30 s.
    return size_t(m_model.config().audioContext) * kSamplesPerTimestamp;
}

bool Transcriber::hasTimestamps() const
{
    // Every position of a window needs its timestamp token, up to and including the window's end.
    return m_specials.timestampBegin + m_model.config().audioContext < m_model.config().vocabSize;
}

std::string Transcriber::textOf(const std::vector<int>& tokens) const
{
    std::vector<int32_t> ids;
    for (int token : tokens)
        if (token < m_specials.timestampBegin || m_specials.timestampBegin < 0)
            ids.push_back(token);
    return trimmed(m_tokenizer.decode(ids, true));
}

void Transcriber::setBenchmarkTokensPerSecond(double tokens)
{
    g_benchmarkTokensPerSecond.store(tokens, std::memory_order_relaxed);
}

// Hears at most one window from the front of `samples`. `advance` starts as all the audio heard
// and shrinks only when a timestamp pair shows where the last complete segment ended.
Transcriber::Window Transcriber::transcribeWindow(std::span<const float> samples, bool more, const Options& given)
{
    Window window;
    window.advance = std::min(samples.size(), windowSamples());
    Options options = given;
    if (const double rate = g_benchmarkTokensPerSecond.load(std::memory_order_relaxed); rate > 0) {
        // At 3 tokens per second, 30 s of audio gives 90. The minimum of 1 matters because 0 would
        // mean the default limit.
        options.maxTokens = std::max(1, int(std::ceil(rate * double(window.advance) / kSpeechSampleRate)));
        options.fallbacks = false;
    }
    const std::vector<float> audio(samples.begin(), samples.begin() + std::ptrdiff_t(window.advance));
    LogMel mel = logMelSpectrogram(audio, m_model.config().mels, &m_model.pool());
    // Audio under 320 samples yields fewer than two frames; it returns with empty text and
    // `advance` set, without running the encoder.
    if (mel.frames < 2)
        return window;
    const std::vector<float> features = m_model.encode(mel, options.stop);
    // Empty features are taken to mean that `stop` was set during encoding.
    if (features.empty()) {
        window.result.stopped = true;
        return window;
    }

    std::string language = options.language;
    if (m_decoder)
        m_model.setAudio(*m_decoder, features);
    else
        m_decoder = m_model.newDecoder(features);
    WhisperModel::Decoder* const decoder = m_decoder.get();
    // A forced code that the tokenizer doesn't know is treated like no code at all.
    if (language.empty() || !m_specials.languageToken(language)) {
        language = detectLanguage(*decoder, options.allowedLanguages);
        decoder->reset();
    }
    // The last window needs no cut point, so it is decoded without timestamps and its whole text
    // is kept.
    const bool timestamps = more && hasTimestamps();
    const std::vector<int> prefix = prefixTokens(language, options.prompt, timestamps);

    Result& result = window.result;
    for (float temperature : kTemperatures) {
        // Each pass feeds the full prefix again, so nothing of the previous pass may remain in the
        // decoder. The fixed seed gives sampled passes the same random sequence on every run.
        decoder->reset();
        result = decodePass(*decoder, prefix, temperature, options.maxTokens, 0x5eed, timestamps, options.stop);
        result.language = language;
        if (result.stopped)
            return window;
        // A log-probability that is not a number fails every comparison: it counts as too unlikely.
        const bool likely = result.averageLogProbability >= kLogProbabilityFloor;
        const bool silent = result.noSpeechProbability > kNoSpeechThreshold && !likely;
        // Emptying the tokens as well means no timestamp pair is found below, so the whole window
        // is skipped as silence.
        if (silent) {
            result.text.clear();
            result.tokens.clear();
            break;
        }
        const bool repetitive = result.compressionRatio > kCompressionLimit;
        if (!options.fallbacks || (!repetitive && likely))
            break;
    }
    if (!timestamps)
        return window;
    // The window ends at the last pair of timestamps (the end of its last complete segment): what
    // follows is heard again from there by the next window. A single timestamp at the end means
    // nothing was said after it, so the whole window is done.
    const int begin = m_specials.timestampBegin;
    const auto& tokens = result.tokens;
    const size_t n = tokens.size();
    const bool singleEnding = n >= 2 && tokens[n - 2] < begin && tokens[n - 1] >= begin;
    size_t lastPair = 0;
    // Finds the second timestamp of the last adjacent pair. Index 0 can't be one, so lastPair == 0
    // means there is none.
    for (size_t i = 1; i < n; ++i)
        if (tokens[i - 1] >= begin && tokens[i] >= begin)
            lastPair = i;
    if (lastPair > 0 && !singleEnding) {
        // The tail has to be read before the resize cuts it off. For <0.00> a <2.00> <2.00> b,
        // lastPair is 3: the tail is "b", three tokens stay, and the timestamp of 100 steps moves
        // the next window on by 32000 samples, or 2 s.
        window.tail = textOf(std::vector<int>(tokens.begin() + std::ptrdiff_t(lastPair), tokens.end()));
        result.tokens.resize(lastPair);
        result.text = textOf(result.tokens);
        const size_t end = size_t(tokens[lastPair - 1] - begin) * kSamplesPerTimestamp;
        // A zero would make transcribeStream stop, so in that case the full advance stands.
        if (end > 0)
            window.advance = std::min(window.advance, end);
    }
    return window;
}

Transcriber::Result Transcriber::transcribeStream(const AudioReader& read, const Options& options,
                                                  const std::function<void(const Result&)>& onWindow)
{
    const size_t size = windowSamples();
    std::vector<float> buffer;
    buffer.reserve(size);
    bool ended = false;
    Options window = options;
    Result total;
    double logProbabilitySum = 0;
    int windows = 0;
    for (;;) {
        // A reader may return fewer samples than asked for, so reading goes on until the buffer is
        // full or the reader returns 0. The buffer may still hold audio the last window left
        // unfinished.
        while (!ended && buffer.size() < size) {
            const size_t had = buffer.size();
            buffer.resize(size);
            const size_t got = read(buffer.data() + had, size - had);
            buffer.resize(had + got);
            ended = got == 0;
        }
        const bool more = !ended;
        Window done = transcribeWindow(buffer, more, window);
        const Result& r = done.result;
        // The stopped window's partial text is dropped; the total keeps the windows completed
        // before it.
        if (r.stopped) {
            total.stopped = true;
            break;
        }
        if (windows++ == 0) {
            total.language = r.language;
            total.noSpeechProbability = r.noSpeechProbability;
            // Whisper settles the language on the first window.
            window.language = r.language;
        }
        if (!r.text.empty())
            total.text += (total.text.empty() ? "" : " ") + r.text;
        total.tokens.insert(total.tokens.end(), r.tokens.begin(), r.tokens.end());
        logProbabilitySum += r.averageLogProbability;
        // Reports the hottest pass of any window, so one difficult window shows in the total.
        total.temperature = std::max(total.temperature, r.temperature);
        if (onWindow)
            onWindow(r);
        // An advance of 0 would present the same buffer again without end.
        if (!more || done.advance == 0)
            break;
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(std::min(done.advance, buffer.size())));
        // A window that needed a hot pass is no prompt for the next, as in Whisper.
        if (r.temperature > 0.5f)
            window.prompt.clear();
        else if (!r.text.empty())
            window.prompt = window.prompt.empty() ? r.text : window.prompt + " " + r.text;
        if (window.prompt.size() > kPromptCharacters) {
            size_t cut = window.prompt.size() - kPromptCharacters;
            // UTF-8 continuation bytes have the form 10xxxxxx; moving past them makes the prompt
            // start on a whole character, at the cost of up to three bytes.
            while (cut < window.prompt.size() && (uint8_t(window.prompt[cut]) & 0xC0) == 0x80)
                ++cut; // not inside a character
            window.prompt.erase(0, cut);
        }
    }
    // The mean over windows, each weighing the same however many tokens it has. The compression
    // ratio is computed on the joined text, so it also reflects repetition between windows.
    total.averageLogProbability = windows > 0 ? logProbabilitySum / windows : 0.0;
    total.compressionRatio = compressionRatio(total.text);
    return total;
}

Transcriber::Result Transcriber::transcribe(const std::vector<float>& samples, const Options& options)
{
    size_t position = 0;
    // The reader captures locals by reference, which holds because transcribeStream finishes
    // before this returns. Once position reaches the end, n is 0, and that is the reader's signal
    // for the end of audio.
    return transcribeStream(
        [&](float* out, size_t count) {
            const size_t n = std::min(count, samples.size() - position);
            std::copy_n(samples.data() + position, n, out);
            position += n;
            return n;
        },
        options);
}

} // namespace wyvra::llm::speech
