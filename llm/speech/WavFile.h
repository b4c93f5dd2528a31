#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wyvra::llm::speech {

// A sound file that cannot be used: not a RIFF WAVE file, an encoding we do not read, sizes that
// do not add up, or longer than we take.
class AudioFileError : public std::runtime_error {
public:
    explicit AudioFileError(const std::string& what) : std::runtime_error(what) {}
};

// Mono samples in [-1, 1] at their own rate.
struct Audio {
    std::vector<float> samples;
    int sampleRate = 0;

    double seconds() const { return sampleRate > 0 ? double(samples.size()) / sampleRate : 0.0; }
};

constexpr int kSpeechSampleRate = 16000;
// The longest recording taken: two hours.
constexpr double kMaxAudioSeconds = 7200.0;

// Reads a RIFF WAVE file's bytes: PCM of 8, 16, 24 or 32 bits, or 32/64-bit floats (also behind
// WAVE_FORMAT_EXTENSIBLE), 1 to 16 channels mixed down to mono. A data chunk that runs past the
// end is read as far as it goes (recorders that were stopped leave such files).
Audio readWav(std::string_view bytes);
Audio readWavFile(const std::string& path);

// 16-bit PCM mono, for tests and tools.
std::string writeWav(const std::vector<float>& samples, int sampleRate);

// The audio at 16 kHz (libsamplerate's best sinc converter); unchanged when it is already.
Audio resampleToSpeechRate(Audio audio);

// The same conversion for audio that arrives in pieces: the filter's state is kept between them.
class SpeechRateConverter {
public:
    explicit SpeechRateConverter(int sampleRate);
    ~SpeechRateConverter();
    SpeechRateConverter(const SpeechRateConverter&) = delete;
    SpeechRateConverter& operator=(const SpeechRateConverter&) = delete;

    int sampleRate() const { return m_rate; }
    // Appends the 16 kHz samples of `input` to `out`; `last` also gives what the filter still holds.
    void convert(std::span<const float> input, bool last, std::vector<float>& out);

private:
    int m_rate;
    struct State;
    std::unique_ptr<State> m_state;
};

// A WAV file read a piece at a time as 16 kHz mono samples, so that memory stays small whatever the
// file's length. The file is taken on the terms of readWav (up to two hours).
class WavStream {
public:
    explicit WavStream(const std::string& path); // throws AudioFileError
    ~WavStream();

    int sourceRate() const { return int(m_rate); }
    double seconds() const { return double(m_frames) / m_rate; }
    // Up to `count` samples; 0 at the end.
    size_t read(float* out, size_t count);

private:
    std::ifstream m_file;
    uint16_t m_format = 0, m_channels = 0, m_bits = 0;
    uint32_t m_rate = 0;
    uint64_t m_frames = 0, m_framesRead = 0;
    std::unique_ptr<SpeechRateConverter> m_converter;
    std::vector<float> m_ready;
    size_t m_readyAt = 0;
    bool m_flushed = false;
};

} // namespace wyvra::llm::speech
