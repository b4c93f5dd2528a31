// The microphone through PulseAudio's simple API (PipeWire serves it too through pipewire-pulse).
// A module of its own, loaded on the first capture, so the sound libraries never load with the
// program. The server converts whatever the device gives into 16 kHz mono floats, the format the
// recognizer works in.
#include "Wyvra/voice/VoiceAudio.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace wyvra {
namespace {

constexpr double captureRate = 16000;

class PulseAudioInput final : public AudioInput {
public:
    ~PulseAudioInput() override { stop(); }

    AudioFormat inputFormat() const override
    {
        // Connecting is the only way the simple API tells whether there is a source to record from;
        // the connection is kept for start().
        if (!m_stream)
            m_stream = open(m_openError);
        return m_stream ? AudioFormat{1, captureRate} : AudioFormat{};
    }

    void installTap(int bufferFrames, Tap tap) override
    {
        std::lock_guard guard(m_tapLock);
        m_frames = std::max(1, bufferFrames);
        m_tap = std::move(tap);
    }

    void removeTap() override
    {
        std::lock_guard guard(m_tapLock);
        m_tap = nullptr;
    }

    bool start(QString& error) override
    {
        if (m_running)
            return true;
        if (!m_stream)
            m_stream = open(m_openError);
        if (!m_stream) {
            error = m_openError;
            return false;
        }
        int code = 0;
        pa_simple_flush(m_stream, &code); // what queued up since the connection is not this utterance's
        m_running = true;
        m_thread = std::thread([this] { capture(); });
        return true;
    }

    void stop() override
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream) {
            pa_simple_free(m_stream);
            m_stream = nullptr;
        }
    }

    bool isRunning() const override { return m_running; }

    void setLostHandler(std::function<void()> lost) override
    {
        std::lock_guard guard(m_tapLock);
        m_lost = std::move(lost);
    }

private:
    static pa_simple* open(QString& error)
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(captureRate), 1};
        // About 64 ms of latency: small enough for live text, large enough not to drop on a busy
        // machine.
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = uint32_t(captureRate * 0.064) * sizeof(float);
        int code = 0;
        pa_simple* stream = pa_simple_new(nullptr, "Wyvra", PA_STREAM_RECORD, nullptr, "Dictation", &spec, nullptr,
                                          &attributes, &code);
        if (!stream)
            error = QString::fromUtf8(pa_strerror(code));
        return stream;
    }

    void capture()
    {
        AudioBuffer buffer;
        buffer.channels = 1;
        buffer.sampleRate = captureRate;
        while (m_running) {
            int frames;
            {
                std::lock_guard guard(m_tapLock);
                frames = m_frames;
            }
            buffer.samples.resize(size_t(frames));
            int code = 0;
            if (pa_simple_read(m_stream, buffer.samples.data(), buffer.samples.size() * sizeof(float), &code) < 0) {
                // The server or the device went away.
                m_running = false;
                std::lock_guard guard(m_tapLock);
                if (m_lost)
                    m_lost();
                return;
            }
            std::lock_guard guard(m_tapLock);
            if (m_tap)
                m_tap(buffer);
        }
    }

    mutable pa_simple* m_stream = nullptr;
    mutable QString m_openError;
    std::mutex m_tapLock;
    int m_frames = 1024;
    Tap m_tap;
    std::function<void()> m_lost;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace
} // namespace wyvra

extern "C" __attribute__((visibility("default"))) wyvra::AudioInput* wyvra_voice_capture_open()
{
    return new wyvra::PulseAudioInput();
}
