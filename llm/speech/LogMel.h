#pragma once

#include <cstddef>
#include <vector>

namespace wyvra::llm {
class ThreadPool;
}

namespace wyvra::llm::speech {

// Whisper's front end: 16 kHz samples → log-mel spectrogram. Frames of 400 samples (a periodic
// Hann window) every 160, the signal reflected by 200 at both ends, the power of each frame's
// 201 frequencies through Slaney-style mel filters, log10 floored at 1e-10 and at 8 below the
// loudest value, then (x + 4) / 4.
constexpr int kFftSize = 400;
constexpr int kHopLength = 160;
constexpr int kFrequencies = kFftSize / 2 + 1;

struct LogMel {
    int mels = 0;
    int frames = 0;
    std::vector<float> values; // [mels][frames], as the encoder's first convolution reads it

    float at(int mel, int frame) const { return values[std::size_t(mel) * frames + frame]; }
};

// The filter bank: [mels][201].
const std::vector<float>& melFilters(int mels);

// samples / 160 frames (the last frame of the centred transform is dropped, as Whisper does).
// `pool` may be null.
LogMel logMelSpectrogram(const std::vector<float>& samples, int mels, ThreadPool* pool = nullptr);

} // namespace wyvra::llm::speech
