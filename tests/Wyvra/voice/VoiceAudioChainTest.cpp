/*
 * Checks the signal path for voice input on synthetic sines and seeded noise. process() changes a
 * block in place and reports its level, noise floor, gain and whether it is speech. The floor,
 * speech level and gain carry over from block to block, so a test either feeds blocks in order or
 * sets these trackers by hand with primed on. Separate tests cover the whisper statistics, the
 * ring buffer that resamples to 16 kHz, and the WAV writer.
 */
#include "Wyvra/voice/VoiceAudioChain.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <random>

namespace wyvra {
namespace {

// The offset is the index of the first sample in a longer tone. Passing b * 1024 for block b keeps
// the phase continuous, with no jump at the block edges.
std::vector<float> sine(double frequency, double rate, int count, float amplitude, int offset = 0)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[size_t(i)] = amplitude * float(std::sin(2 * M_PI * frequency * (i + offset) / rate));
    return samples;
}

// Uniform noise of amplitude a has an RMS of a / sqrt(3), so a caller multiplies by sqrt(3) to set
// the RMS. The fixed seed gives the same samples on each call.
std::vector<float> noise(int count, float amplitude, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> samples(static_cast<size_t>(count));
    for (float& s : samples)
        s = amplitude * uniform(random);
    return samples;
}

// An amplitude whose sine has this level.
float sineAmplitude(float dbfs) { return std::pow(10.0f, dbfs / 20.0f) * std::sqrt(2.0f); }

TEST(VoiceAudioChainTest, ZerosAreSilenceAndPrimeTheTrackers)
{
    VoiceAudioChain chain(48000);
    std::vector<float> block(1024, 0.0f);
    const VoiceBlockInfo info = chain.process(block.data(), 1024);
    // The level of digital silence is held at -100, where a plain logarithm of zero would be minus
    // infinity.
    EXPECT_EQ(info.levelDBFS, -100.0f);
    EXPECT_FALSE(info.isSpeech);
    EXPECT_EQ(chain.noiseFloorDB, -100.0f);
    EXPECT_EQ(chain.speechLevelDB, -40.0f);
    EXPECT_TRUE(chain.primed);

    // A block without samples reports the same silence level along with the tracked floor.
    const VoiceBlockInfo empty = chain.process(block.data(), 0);
    EXPECT_EQ(empty.levelDBFS, -100.0f);
    EXPECT_EQ(empty.noiseFloorDBFS, -100.0f);
}

TEST(VoiceAudioChainTest, SteadyNoiseSetsTheFloorAndLouderSpeechIsSpeech)
{
    const double rate = 48000;
    VoiceAudioChain chain(rate);
    const auto background = noise(int(rate * 5), 0.001f * std::sqrt(3.0f)); // about -60 dBFS
    VoiceBlockInfo info;
    int noiseSpeech = 0;
    // Whole blocks are used: 240000 samples give 234 blocks, and the last 384 samples are left
    // out.
    for (size_t at = 0; at + 1024 <= background.size(); at += 1024) {
        // A copy is needed because process() writes its output over the input.
        std::vector<float> block(background.begin() + std::ptrdiff_t(at), background.begin() + std::ptrdiff_t(at + 1024));
        info = chain.process(block.data(), 1024);
        noiseSpeech += info.isSpeech;
    }
    EXPECT_EQ(noiseSpeech, 0);
    EXPECT_NEAR(info.noiseFloorDBFS, -60.0f, 2.0f);
    const float floorBefore = info.noiseFloorDBFS;

    int speechBlocks = 0;
    const int blocks = int(rate * 2 / 1024);
    for (int b = 0; b < blocks; ++b) {
        auto block = sine(200, rate, 1024, sineAmplitude(-30), b * 1024);
        info = chain.process(block.data(), 1024);
        speechBlocks += info.isSpeech;
    }
    EXPECT_EQ(speechBlocks, blocks);
    // The floor creeps up by 0.1 dB per second of speech. Here 93 blocks of 1024 samples last
    // 1.984 s, so it rises by about 0.2 dB.
    EXPECT_NEAR(info.noiseFloorDBFS, floorBefore + 0.1f * 2 * 1024 * blocks / float(rate * 2), 0.05f);
    EXPECT_GT(chain.stats.voicedRatio(), 0.9f); // a 200 Hz tone is voiced
    EXPECT_TRUE(chain.stats.hasSpeech());
    EXPECT_FALSE(chain.stats.looksWhispered());
}

TEST(VoiceAudioChainTest, GainTargetsAndLimits)
{
    // The target the smoothing moves towards, read back from one long block's end gain.
    const struct {
        // The targets agree with the smallest of three values, held at 0 or above: -18 minus the
        // speech level, -42 minus the floor, and the limit. In the second row these are 22, 8 and
        // 30, so the target is 8; in the last the first value is -8, so it is 0.
        float speechLevel, floor, gain;
        bool whisper;
        float target;
    } cases[] = {
        {-40, -70, 0, false, 22}, // need 22, limit 30, headroom 28
        {-40, -50, 0, false, 8},  // headroom caps
        {-60, -90, 0, false, 30}, // limit caps
        {-60, -90, 0, true, 36},  // whisper boost raises the limit
        {-10, -90, 12, false, 0}, // loud speech: the gain decays to 0
    };
    for (const auto& c : cases) {
        VoiceAudioChain chain(16000);
        // Marks the trackers as already set; an unprimed chain would take its starting values from
        // the first block instead.
        chain.primed = true;
        chain.speechLevelDB = c.speechLevel;
        chain.noiseFloorDB = c.floor;
        chain.gainDB = c.gain;
        chain.whisperBoost = c.whisper;
        // A speech block at the tracked speech level keeps the trackers where they are.
        std::vector<float> block = sine(300, 16000, 160, sineAmplitude(c.speechLevel));
        VoiceBlockInfo info = chain.process(block.data(), 160); // 10 ms
        // The smoothing has a time constant of 50 ms, so after 10 ms k is about 0.819. In the
        // first row the gain goes from 0 to 0.181 * 22, about 4 dB; in the last it falls from 12
        // to about 9.8.
        const float k = std::exp(-0.01f / 0.05f);
        EXPECT_TRUE(info.isSpeech) << c.target;
        EXPECT_NEAR(info.gainDB, k * c.gain + (1 - k) * c.target, 0.6f) << c.target;
    }
}

TEST(VoiceAudioChainTest, SilenceNeverRaisesTheGain)
{
    VoiceAudioChain chain(16000);
    chain.primed = true;
    // With these trackers a speech block would pull the gain up towards 30 dB, so a gain that
    // stays at or below 5 shows that silence is kept out of that path.
    chain.noiseFloorDB = -90;
    chain.speechLevelDB = -60;
    chain.gainDB = 5;
    for (int b = 0; b < 50; ++b) {
        std::vector<float> block(1024, 0.0f);
        const VoiceBlockInfo info = chain.process(block.data(), 1024);
        EXPECT_FALSE(info.isSpeech);
        EXPECT_LE(info.gainDB, 5.0f);
    }
}

TEST(VoiceAudioChainTest, TheClipperStaysInsideFullScale)
{
    VoiceAudioChain chain(48000);
    chain.primed = true;
    chain.noiseFloorDB = -100;
    chain.speechLevelDB = -60;
    // 30 dB is a factor of about 31.6, which drives a peak of 0.9 far beyond full scale.
    chain.gainDB = 30;
    auto block = sine(1000, 48000, 1024, 0.9f);
    chain.process(block.data(), 1024);
    for (float s : block) {
        EXPECT_LT(s, 1.0f);
        EXPECT_GT(s, -1.0f);
    }
    // Shows that the clipper was really reached; a block that came out quiet would pass the two
    // bounds as well.
    EXPECT_GT(*std::max_element(block.begin(), block.end()), 0.99f);
}

TEST(VoiceAudioChainTest, VoicingSeparatesToneFromNoise)
{
    VoiceAudioChain chain(48000);
    const auto tone = sine(200, 48000, 1024, 0.3f);
    const auto hiss = noise(1024, 0.3f);
    EXPECT_GT(chain.voicing(tone.data(), 1024), 0.9f);
    EXPECT_LT(chain.voicing(hiss.data(), 1024), 0.45f);
    EXPECT_EQ(chain.voicing(tone.data(), 64 * 4), 0.0f); // 64 decimated samples are too few
    // A constant block resembles itself at any shift, yet it has to score 0: an offset is not a
    // voice.
    const std::vector<float> flat(1024, 0.25f);
    EXPECT_EQ(chain.voicing(flat.data(), 1024), 0.0f);
}

TEST(VoiceAudioChainTest, WhisperStatistics)
{
    // The stats hold speech seconds, voiced seconds, the sum of the block levels and the number of
    // blocks. The first row has a voiced share of 0.1 / 0.5 = 0.2 and an average level of -400 /
    // 10 = -40.
    const struct {
        VoiceUtteranceStats stats;
        bool whispered;
    } cases[] = {
        {{0.5f, 0.1f, -40.0f * 10, 10}, true},
        {{0.39f, 0.0f, -40.0f * 10, 10}, false}, // too short
        {{0.5f, 0.2f, -40.0f * 10, 10}, false},  // voiced share 0.4
        {{0.5f, 0.1f, -30.0f * 10, 10}, false},  // loud
        {{0.5f, 0.1f, 0, 0}, true},              // no blocks counted
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.stats.looksWhispered(), c.whispered) << c.stats.speechSeconds << " " << c.stats.voicedSeconds;
    // Without blocks the average is -100 rather than a division by zero, which is why the last row
    // above counts as quiet.
    EXPECT_EQ(VoiceUtteranceStats{}.averageSpeechLevelDB(), -100.0f);
    EXPECT_EQ(VoiceUtteranceStats{}.voicedRatio(), 0.0f);
}

TEST(VoiceRingBufferTest, ResamplesAndKeepsTheLastSeconds)
{
    VoiceRingBuffer atRate(16000, 1);
    std::vector<float> a{1, 2, 3, 4}, b{5, 6, 7, 8};
    // Two appends have to read as one stream: the sample held back from the first block comes out
    // at the start of the second.
    atRate.append(a.data(), 4);
    atRate.append(b.data(), 4);
    EXPECT_EQ(atRate.snapshot(), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7})); // one sample late

    VoiceRingBuffer fromHigh(48000, 60);
    std::vector<float> block(1024, 0.5f);
    fromHigh.append(block.data(), 1024);
    // 1024 / 3 is 341.33, so the first block yields 342 samples. The position carries over, and
    // both blocks together yield 683, not twice 342.
    EXPECT_EQ(fromHigh.snapshot().size(), 342u);
    fromHigh.append(block.data(), 1024);
    EXPECT_EQ(fromHigh.snapshot().size(), 342u + 341u);

    VoiceRingBuffer full(16000, 60);
    std::vector<float> second(16000);
    // 61 seconds make 976000 samples at 16 kHz, of which the buffer keeps the last 960000.
    for (int s = 0; s < 61; ++s) {
        std::fill(second.begin(), second.end(), float(s));
        full.append(second.data(), 16000);
    }
    const auto kept = full.snapshot();
    ASSERT_EQ(kept.size(), 960000u);
    EXPECT_EQ(kept.front(), 0.0f); // the last sample of second 0, written a sample late
    EXPECT_EQ(kept[1], 1.0f);
    EXPECT_EQ(kept.back(), 60.0f);
}

TEST(VoiceDSPTest, WavHeaderAndSamples)
{
    const QByteArray empty = VoiceDSP::wavData({});
    ASSERT_EQ(empty.size(), 44);
    EXPECT_EQ(empty.left(4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so it is 36 plus the sample bytes. The byte
    // rate at offset 28 is 16000 samples of 2 bytes.
    EXPECT_EQ(qFromLittleEndian<quint32>(empty.constData() + 4), 36u);
    EXPECT_EQ(empty.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(empty.constData() + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(empty.constData() + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(empty.constData() + 40), 0u);

    const QByteArray data = VoiceDSP::wavData({1.0f, 2.0f, NAN, -1.0f, -3.0f, 0.5f, -0.5f});
    EXPECT_EQ(qFromLittleEndian<quint32>(data.constData() + 4), 36u + 14u);
    // Values are clamped to the range -1 to 1, multiplied by 32767 and cut towards zero: 0.5 gives
    // 16383.5 and so 16383. NaN comes out as the positive maximum, and -32768 does not occur.
    const qint16 expected[] = {32767, 32767, 32767, -32767, -32767, 16383, -16383};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(qFromLittleEndian<qint16>(data.constData() + 44 + 2 * i), expected[i]) << i;
}

} // namespace
} // namespace wyvra
