#pragma once

#include <cstdint>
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

} // namespace wyvra::llm::speech
