#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace wyvra {

// Conditioning of captured sound before recognition: a high-pass against rumble, level and noise
// floor tracking with a speech decision, an adaptive gain towards a target level, a soft clipper,
// and the utterance's statistics. Levels are dBFS; samples are floats with full scale at ±1.
namespace VoiceDSP {
inline constexpr float highPassHz = 80.0f;
inline constexpr float targetLevelDB = -18.0f;
inline constexpr float maxGainDB = 30.0f;
inline constexpr float whisperMaxGainDB = 36.0f;
inline constexpr float noiseCeilingDB = -42.0f;
inline constexpr float speechMarginDB = 8.0f;
inline constexpr float levelAttackSeconds = 0.01f;
inline constexpr float levelReleaseSeconds = 0.3f;
inline constexpr float gainSmoothingSeconds = 0.05f;
inline constexpr float floorRiseNearDBPerSecond = 2.0f;
inline constexpr float floorRiseFarDBPerSecond = 0.1f;
inline constexpr float floorNearMarginDB = 6.0f;
inline constexpr float voicedThreshold = 0.45f;
inline constexpr float whisperLevelDB = -36.0f;
inline constexpr float whisperVoicedRatio = 0.3f;
inline constexpr float whisperMinSeconds = 0.4f;
inline constexpr float silenceDB = -100.0f;
inline constexpr double ringSampleRate = 16000.0;
inline constexpr double ringSeconds = 60.0;

// 16-bit mono PCM at 16 kHz in a RIFF WAVE file.
QByteArray wavData(const std::vector<float>& samples);
} // namespace VoiceDSP

// Second-order Butterworth high-pass; its state carries from block to block.
struct BiquadHighPass {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    BiquadHighPass() = default;
    BiquadHighPass(float cutoff, float sampleRate);
    void process(float* samples, int count);
};

struct VoiceBlockInfo {
    float levelDBFS = VoiceDSP::silenceDB;
    float noiseFloorDBFS = 0;
    bool isSpeech = false;
    bool isVoiced = false;
    float gainDB = 0;
};

struct VoiceUtteranceStats {
    float speechSeconds = 0;
    float voicedSeconds = 0;
    float speechLevelSumDB = 0;
    std::int64_t speechBlocks = 0;

    float averageSpeechLevelDB() const;
    float voicedRatio() const;
    bool hasSpeech() const { return speechSeconds >= 0.15f; }
    bool looksWhispered() const;
};

// One capture's conditioning. Used by one thread at a time; allocates only when made.
struct VoiceAudioChain {
    float sampleRate;
    BiquadHighPass highPass;
    float noiseFloorDB = -70;
    float speechLevelDB = -40;
    float gainDB = 0;
    VoiceUtteranceStats stats;
    bool whisperBoost = false;
    bool primed = false;
    std::vector<float> scratch = std::vector<float>(8192, 0.0f);

    explicit VoiceAudioChain(double sampleRate);
    // Conditions the block in place and measures it.
    VoiceBlockInfo process(float* samples, int count);
    // 0 to 1: how periodic (voiced) a high-passed block is, from its autocorrelation peak.
    float voicing(const float* samples, int count);
};

// Whether a buffer of captured sound holds speech, to tell when the user stopped talking: its level,
// high-passed as the chain does, over a noise floor that is the quietest block of the last few
// seconds, so that steady noise of any level soon counts as silence while speech, which falls
// between its words, stays over it. A block counts as speech for a short while after the level fell, so the
// end of a word is not cut off. Used by the capture thread only; allocates only when made.
class VoiceSpeechDetector {
public:
    static constexpr float floorSeconds = 2.5f;
    static constexpr float hangoverSeconds = 0.2f;

    explicit VoiceSpeechDetector(double sampleRate);
    // Channels interleaved; the samples are left as they are.
    bool process(const float* samples, int frames, int channels);
    float noiseFloorDB() const { return m_floorDB; }

private:
    struct Block {
        float levelDB = VoiceDSP::silenceDB;
        float seconds = 0;
    };
    float m_sampleRate;
    BiquadHighPass m_highPass;
    std::vector<float> m_mono = std::vector<float>(8192, 0.0f);
    std::array<Block, 256> m_recent{}; // a ring, the newest at m_next - 1
    size_t m_next = 0, m_count = 0;
    float m_floorDB = VoiceDSP::silenceDB;
    float m_sinceSpeech = 1e9f;
};

// The last seconds of conditioned sound at 16 kHz, written by the capture thread and read once the
// capture stopped. Each call holds the lock throughout.
class VoiceRingBuffer {
public:
    VoiceRingBuffer(double inputRate, double seconds);
    void append(const float* samples, int count);
    std::vector<float> snapshot() const;

private:
    mutable std::mutex m_lock;
    std::vector<float> m_storage;
    size_t m_writeIndex = 0;
    size_t m_filled = 0;
    double m_phase = 0;
    float m_last = 0;
    double m_inputRate;
};

} // namespace wyvra
