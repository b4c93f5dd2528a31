/*
 * Processes voice audio block by block. The chain filters out low frequencies, measures the level
 * against a tracked noise floor, decides whether there is speech and applies a smoothed gain. A
 * separate detector makes its own speech decision for interleaved buffers, a ring buffer keeps the
 * latest sound at a fixed rate, and wavData() packs samples as 16-bit WAV. Filters, floors and
 * gain carry over between blocks, so each stream needs its own objects and its blocks in order.
 */
#include "Wyvra/voice/VoiceAudioChain.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace wyvra {
namespace {

// `count` must be above 0, as it is the divisor; both callers return early for empty blocks.
float rms(const float* samples, int count)
{
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return float(std::sqrt(sum / count));
}

// In floats the knee's curve rounds to full scale for large inputs, so it stops one step short.
const float belowFullScale = std::nextafter(1.0f, 0.0f);

// Up to 0.9 a sample passes unchanged; what lies beyond is bent into the last 0.1, so 1.0 becomes
// about 0.976. The curve starts with slope 1, which leaves no kink at the knee.
float softClip(float y)
{
    if (y > 0.9f)
        return std::min(0.9f + 0.1f * std::tanh(10.0f * (y - 0.9f)), belowFullScale);
    if (y < -0.9f)
        return std::max(-0.9f + 0.1f * std::tanh(10.0f * (y + 0.9f)), -belowFullScale);
    return y;
}

// WAV fields are little-endian on every host, and the type argument fixes how many bytes a field
// takes.
template <typename T>
void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

} // namespace

// Expects mono samples already at 16000 Hz, since nothing is resampled here. The first size counts
// the 36 header bytes after it plus two per sample: 16000 samples give 32036, and 32000 for the
// data.
QByteArray VoiceDSP::wavData(const std::vector<float>& samples)
{
    const auto n = quint32(samples.size());
    QByteArray out;
    out.reserve(44 + 2 * int(n));
    out.append("RIFF");
    put<quint32>(out, 36 + 2 * n);
    out.append("WAVEfmt ");
    put<quint32>(out, 16);
    put<quint16>(out, 1);
    put<quint16>(out, 1);
    put<quint32>(out, 16000);
    put<quint32>(out, 32000);
    put<quint16>(out, 2);
    put<quint16>(out, 16);
    out.append("data");
    put<quint32>(out, 2 * n);
    for (float v : samples) {
        // NaN is caught before the cast, which would be undefined for it. Values below -1 end at
        // -32767, and 0.5 becomes 16383 because the fraction is cut off.
        const qint16 value = (std::isnan(v) || v >= 1.0f) ? qint16(32767) : qint16(std::max(v, -1.0f) * 32767.0f);
        put<qint16>(out, value);
    }
    return out;
}

// A second-order high-pass with a Q of 1/√2. All coefficients are already divided by a0, and b0,
// b1 and b2 add up to zero, so a constant offset is filtered out.
BiquadHighPass::BiquadHighPass(float cutoff, float sampleRate)
{
    const double w = 2 * M_PI * cutoff / sampleRate;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1 + alpha;
    const double c = std::cos(w);
    b0 = float((1 + c) / 2 / a0);
    b1 = float(-(1 + c) / a0);
    b2 = b0;
    a1 = float(-2 * c / a0);
    a2 = float((1 - alpha) / a0);
}

// The last two inputs and outputs are kept between calls, so a stream cut into blocks is filtered
// as one piece.
void BiquadHighPass::process(float* samples, int count)
{
    for (int i = 0; i < count; ++i) {
        const float x = samples[i];
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[i] = y;
    }
}

float VoiceUtteranceStats::averageSpeechLevelDB() const
{
    return speechBlocks > 0 ? speechLevelSumDB / float(speechBlocks) : VoiceDSP::silenceDB;
}

float VoiceUtteranceStats::voicedRatio() const { return speechSeconds > 0 ? voicedSeconds / speechSeconds : 0; }

bool VoiceUtteranceStats::looksWhispered() const
{
    if (speechSeconds < VoiceDSP::whisperMinSeconds)
        return false;
    // Quiet alone is not enough: the voiced share must be low too, so soft speech with a clear
    // pitch does not count as whispered.
    const bool quiet = speechBlocks <= 0 || averageSpeechLevelDB() < VoiceDSP::whisperLevelDB;
    return quiet && voicedSeconds / speechSeconds < VoiceDSP::whisperVoicedRatio;
}

VoiceAudioChain::VoiceAudioChain(double rate)
    : sampleRate(float(rate))
    , highPass(VoiceDSP::highPassHz, float(rate))
{
}

VoiceBlockInfo VoiceAudioChain::process(float* samples, int count)
{
    if (count <= 0)
        return {VoiceDSP::silenceDB, noiseFloorDB, false, false, gainDB};
    highPass.process(samples, count);
    const float r = rms(samples, count);
    const float level = r > 1e-10f ? std::max(20.0f * std::log10(r), VoiceDSP::silenceDB) : VoiceDSP::silenceDB;

    float floor = noiseFloorDB;
    // The first block sets the starting point. If it has a level of -20 dB, the floor starts at
    // -50 rather than -20, so speech right at the start is not taken for the noise.
    if (!primed) {
        floor = std::min(-50.0f, level);
        speechLevelDB = std::max(-40.0f, level);
        primed = true;
    }
    const float dt = float(count) / sampleRate;
    // The floor falls at once but rises slowly, at a rate chosen by how far the level is above it,
    // and never past the level.
    if (floor > level) {
        floor = level;
    } else {
        const float rate = level - floor <= VoiceDSP::floorNearMarginDB ? VoiceDSP::floorRiseNearDBPerSecond
                                                                        : VoiceDSP::floorRiseFarDBPerSecond;
        floor = std::min(floor + rate * dt, level);
    }
    noiseFloorDB = floor;

    const bool speech = level > floor + VoiceDSP::speechMarginDB && level > -75.0f;
    bool voiced = false;
    if (speech) {
        // Only speech moves this level, so a pause does not make the speaker seem quieter. Using
        // the block's duration in the exponent keeps the smoothing the same for any block size.
        const float tau = level > speechLevelDB ? VoiceDSP::levelAttackSeconds : VoiceDSP::levelReleaseSeconds;
        const float k = std::exp(-dt / tau);
        speechLevelDB = k * speechLevelDB + (1 - k) * level;
        voiced = voicing(samples, count) > VoiceDSP::voicedThreshold;
        stats.speechSeconds += dt;
        if (voiced)
            stats.voicedSeconds += dt;
        stats.speechLevelSumDB += level;
        stats.speechBlocks += 1;
    }

    const float limit = whisperBoost ? VoiceDSP::whisperMaxGainDB : VoiceDSP::maxGainDB;
    // The smallest of three wins: what lifts speech to the target, the gain limit, and what keeps
    // the noise under its ceiling. Without speech the gain may fall but not rise, so pauses are
    // not pumped up.
    const float need = VoiceDSP::targetLevelDB - speechLevelDB;
    const float headroom = VoiceDSP::noiseCeilingDB - floor;
    float target = std::max(0.0f, std::min({need, limit, headroom}));
    if (!speech)
        target = std::min(target, gainDB);
    const float k = std::exp(-dt / VoiceDSP::gainSmoothingSeconds);
    const float newGain = k * gainDB + (1 - k) * target;

    // The gain runs in a straight line from the old value to the new one, where the next block
    // takes over, so there is no step between blocks.
    const float g0 = std::pow(10.0f, gainDB / 20.0f);
    const float g1 = std::pow(10.0f, newGain / 20.0f);
    const float slope = (g1 - g0) / float(count);
    for (int i = 0; i < count; ++i)
        samples[i] = softClip(samples[i] * (g0 + float(i) * slope));
    gainDB = newGain;
    return {level, floor, speech, voiced, newGain};
}

// Tells how strongly the block repeats itself at pitches of about 70 to 400 Hz: the best
// normalised correlation with a shifted copy, or 0 when there is too little to judge. At 48000 Hz
// four samples are averaged into one, which gives 12000 Hz and lags from 30 to 171.
float VoiceAudioChain::voicing(const float* samples, int count)
{
    const int d = std::max(1, int(sampleRate / 12000.0f));
    int m = count / d;
    if (m > 8192)
        m = 8192;
    else if (m < 65)
        return 0;
    const float r = sampleRate / float(d);
    const int minLag = int(r / 400.0f);
    // Leaves at least 16 pairs to compare at the longest lag.
    const int maxLag = std::min(m - 16, int(r / 70.0f));
    if (maxLag <= minLag)
        return 0;
    float* s = scratch.data();
    double mean = 0;
    for (int j = 0; j < m; ++j) {
        float sum = 0;
        for (int t = 0; t < d; ++t)
            sum += samples[j * d + t];
        s[j] = sum / float(d);
        mean += s[j];
    }
    // An offset left in would correlate with itself at every lag and look like pitch.
    const float shift = float(mean / m);
    double energy = 0;
    for (int j = 0; j < m; ++j) {
        s[j] -= shift;
        energy += double(s[j]) * s[j];
    }
    if (energy <= 1e-12)
        return 0;
    float best = 0;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const int k = m - lag;
        // Each lag is measured against the energy of just the overlapping parts, so neither
        // loudness nor the shorter overlap of long lags tips the result.
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < k; ++i) {
            xy += double(s[i]) * s[i + lag];
            xx += double(s[i]) * s[i];
            yy += double(s[i + lag]) * s[i + lag];
        }
        const double norm = std::sqrt(xx * yy);
        if (norm > 1e-12) {
            const float c = float(xy / norm);
            if (c >= best)
                best = c;
        }
    }
    return best;
}

VoiceSpeechDetector::VoiceSpeechDetector(double rate)
    : m_sampleRate(float(rate))
    , m_highPass(VoiceDSP::highPassHz, float(rate))
{
}

bool VoiceSpeechDetector::process(const float* samples, int frames, int channels)
{
    if (frames <= 0 || channels <= 0)
        return false;
    // Long buffers are measured by their first 8192 frames, as the chain's scratch holds.
    const int n = std::min(frames, int(m_mono.size()));
    for (int f = 0; f < n; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += samples[size_t(f) * size_t(channels) + size_t(c)];
        m_mono[size_t(f)] = sum / float(channels);
    }
    m_highPass.process(m_mono.data(), n);
    const float r = rms(m_mono.data(), n);
    const float level = r > 1e-10f ? std::max(20.0f * std::log10(r), VoiceDSP::silenceDB) : VoiceDSP::silenceDB;
    const float seconds = float(frames) / m_sampleRate;
    m_recent[m_next] = {level, seconds};
    m_next = (m_next + 1) % m_recent.size();
    m_count = std::min(m_count + 1, m_recent.size());
    // The floor: the quietest block of the last floorSeconds, this one included.
    float floor = level, covered = 0;
    for (size_t i = 0; i < m_count && covered < floorSeconds; ++i) {
        // m_next is already past the block just stored, so i = 0 is that block and higher values
        // go back in time. Adding the size first keeps the unsigned index from wrapping below
        // zero.
        const Block& block = m_recent[(m_next + m_recent.size() - 1 - i) % m_recent.size()];
        floor = std::min(floor, block.levelDB);
        covered += block.seconds;
    }
    m_floorDB = floor;
    const bool loud = level > floor + VoiceDSP::speechMarginDB && level > -75.0f;
    // The answer stays true for hangoverSeconds after the last loud block, which bridges short
    // gaps between words.
    m_sinceSpeech = loud ? 0 : m_sinceSpeech + seconds;
    return m_sinceSpeech <= hangoverSeconds;
}

VoiceRingBuffer::VoiceRingBuffer(double inputRate, double seconds)
    : m_storage(std::max<size_t>(1, size_t(seconds * VoiceDSP::ringSampleRate)), 0.0f)
    , m_inputRate(inputRate)
{
}

void VoiceRingBuffer::append(const float* samples, int count)
{
    std::lock_guard guard(m_lock);
    const double step = m_inputRate / VoiceDSP::ringSampleRate;
    const int w = std::max(1, int(step));
    const size_t capacity = m_storage.size();
    double pos = m_phase;
    // `pos` moves through the input by `step` per stored sample, and what runs past the end
    // carries over: with a step of 3 and 256 samples it stops at 258, so the next block begins at
    // 2.
    while (pos < count) {
        const int i = int(pos);
        float out;
        if (int(step) < 2) {
            // Interpolates between the previous sample and this one; at the start of a block the
            // previous one is the last of the block before.
            const float p = i == 0 ? m_last : samples[i - 1];
            out = p + (samples[i] - p) * float(pos - i);
        } else {
            float sum = 0;
            const int from = std::max(0, i - w + 1);
            for (int j = from; j <= i; ++j)
                sum += samples[j];
            out = sum / float(i - from + 1);
        }
        m_storage[m_writeIndex] = out;
        m_writeIndex = (m_writeIndex + 1) % capacity;
        m_filled = std::min(capacity, m_filled + 1);
        pos += step;
    }
    m_phase = pos - count;
    if (count >= 1)
        m_last = samples[count - 1];
}

std::vector<float> VoiceRingBuffer::snapshot() const
{
    std::lock_guard guard(m_lock);
    if (m_filled == 0)
        return {};
    // Until the ring is full, writing has gone from the start and the front is in order.
    // Afterwards m_writeIndex marks the oldest sample, so the part from there comes first.
    if (m_filled < m_storage.size())
        return {m_storage.begin(), m_storage.begin() + std::ptrdiff_t(m_filled)};
    std::vector<float> out(m_storage.begin() + std::ptrdiff_t(m_writeIndex), m_storage.end());
    out.insert(out.end(), m_storage.begin(), m_storage.begin() + std::ptrdiff_t(m_writeIndex));
    return out;
}

} // namespace wyvra
