// Speech through Qt Multimedia's audio sink (PulseAudio or PipeWire underneath). A module of its
// own, loaded with the first utterance, so the media stack never loads with the program.
#include "Wyvra/voice/SpeechSynthesis.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>

#include <algorithm>
#include <cstring>

namespace wyvra {
namespace {

// The samples of one utterance, read by the sink; a limit can end them early.
class PcmDevice final : public QIODevice {
public:
    // Limits and positions here count bytes, and a mono 16-bit sample takes two, so 1000 samples
    // start with a limit of 2000.
    explicit PcmDevice(std::vector<std::int16_t> samples) : m_samples(std::move(samples))
    {
        m_limit = qint64(m_samples.size()) * 2;
        open(QIODevice::ReadOnly);
    }
    // The limit can only shrink, and never below what was already read, so m_read <= m_limit holds
    // and the remaining count cannot go negative. A cut before the read position just ends the
    // data there.
    void limitTo(qint64 bytes) { m_limit = std::clamp(bytes, m_read, m_limit); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_limit - m_read + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_read >= m_limit; }

protected:
    // Hands out at most what lies before the limit. At the limit it returns 0, so the sink runs
    // dry and goes idle, which the state handler takes as the end of the utterance.
    qint64 readData(char* data, qint64 size) override
    {
        const qint64 count = std::min(size, m_limit - m_read);
        if (count <= 0)
            return 0;
        std::memcpy(data, reinterpret_cast<const char*>(m_samples.data()) + m_read, size_t(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::vector<std::int16_t> m_samples;
    qint64 m_read = 0;
    qint64 m_limit = 0;
};

// Plays one utterance at a time. m_sink and m_device are set and cleared together, and a null
// m_sink means nothing is playing.
class QtSpeechOutput final : public SpeechOutput {
public:
    ~QtSpeechOutput() override { stop(); }

    bool canPlay() const override { return !QMediaDevices::defaultAudioOutput().isNull(); }

    void play(std::vector<std::int16_t> samples, int sampleRate, std::function<void()> done) override
    {
        // Starting a new utterance ends the current one without calling its done callback, because
        // stop() clears m_done first.
        stop();
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        m_rate = sampleRate;
        m_done = std::move(done);
        m_device = new PcmDevice(std::move(samples));
        m_sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), format);
        // The sink owns the device, so deleting the sink later frees the samples too, and m_device
        // needs no delete of its own.
        m_device->setParent(m_sink);
        QObject::connect(m_sink, &QAudioSink::stateChanged, m_sink, [this, sink = QPointer<QAudioSink>(m_sink)](QAudio::State state) {
            // A signal from a sink that was already replaced or dropped must not finish the
            // utterance that came after it.
            if (sink != m_sink)
                return;
            // Idle: everything was read and played; Stopped with an error: the device gave up.
            if ((state == QAudio::IdleState && m_device->atEnd())
                || (state == QAudio::StoppedState && m_sink->error() != QAudio::NoError))
                finish();
        });
        m_sink->start(m_device);
        if (m_sink->error() == QAudio::OpenError)
            finish();
    }

    // Turns the sink's processed time into samples: 500000 microseconds at 22050 Hz give 11025. It
    // drops back to 0 once the utterance has ended.
    std::int64_t playedSamples() const override
    {
        return m_sink ? std::int64_t(m_sink->processedUSecs() * m_rate / 1000000) : 0;
    }

    void endAt(std::int64_t sample) override
    {
        if (m_device)
            m_device->limitTo(sample * 2);
    }

    void stop() override
    {
        m_done = nullptr;
        if (m_sink) {
            QAudioSink* sink = m_sink;
            // The members are cleared before the sink stops, so a state change raised by stop()
            // fails the handler's comparison and is ignored.
            m_sink = nullptr;
            m_device = nullptr;
            sink->stop();
            sink->deleteLater();
        }
    }

private:
    void finish()
    {
        // The callback is moved out first and called last, when no sink is held, so it runs once
        // and may itself call play().
        auto done = std::move(m_done);
        m_done = nullptr;
        if (m_sink) {
            QAudioSink* sink = m_sink;
            m_sink = nullptr;
            m_device = nullptr;
            sink->stop();
            // This can run inside the sink's own stateChanged signal, so the sink is deleted later
            // from the event loop and not here.
            sink->deleteLater();
        }
        if (done)
            done();
    }

    QAudioSink* m_sink = nullptr;
    PcmDevice* m_device = nullptr;
    int m_rate = 22050;
    std::function<void()> m_done;
};

} // namespace
} // namespace wyvra

extern "C" __attribute__((visibility("default"))) wyvra::SpeechOutput* wyvra_voice_playback_open()
{
    return new wyvra::QtSpeechOutput();
}
