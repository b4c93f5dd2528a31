#pragma once

#include <QString>

#include <memory>
#include <mutex>

namespace wyvra {

// A recording into an AAC file in an MP4 container, 16 kHz mono, with FFmpeg's encoder; and the
// level meter of what was written (the RMS of the samples since the meter was last read). Samples
// come from the capture thread; the meter and the end from the main thread.
class AacRecording {
public:
    static constexpr int sampleRate = 16000;

    // Nothing, with the reason, when the file or the encoder cannot be made.
    static std::shared_ptr<AacRecording> create(const QString& path, QString& error);
    ~AacRecording();

    void append(const float* samples, int count);
    // dBFS of the samples since the last call; -160 for silence or none.
    float averagePower();
    // Writes what is pending and the container's index; no samples are taken after it.
    bool finish();

private:
    struct Encoder;
    AacRecording() = default;
    std::mutex m_lock;
    std::unique_ptr<Encoder> m_encoder;
    double m_sumOfSquares = 0;
    long long m_metered = 0;
};

} // namespace wyvra
