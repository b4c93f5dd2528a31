#pragma once

#include <QString>

#include <memory>
#include <mutex>

namespace wyvra {

// The encoding half of a recording: FFmpeg's, in the module wyvra-voice-recording. Called under
// the recording's lock.
class AacEncoder {
public:
    virtual ~AacEncoder() = default;
    virtual void append(const float* samples, int count) = 0;
    // Writes what is pending and the container's index.
    virtual bool finish() = 0;
};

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
    AacRecording() = default;
    std::mutex m_lock;
    std::unique_ptr<AacEncoder> m_encoder;
    bool m_finished = false;
    double m_sumOfSquares = 0;
    long long m_metered = 0;
};

} // namespace wyvra
