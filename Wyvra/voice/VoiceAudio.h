#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace wyvra {

// One buffer of captured sound: 32-bit float samples, channels interleaved.
struct AudioBuffer {
    int channels = 1;
    double sampleRate = 0;
    std::vector<float> samples;
    // What the capture heard in it, where it listened (VoiceSpeechDetector): false for silence or
    // steady noise. Recognition takes no words from audio without speech.
    bool heldSpeech = true;

    int frames() const { return channels > 0 ? int(samples.size() / size_t(channels)) : 0; }
};

struct AudioFormat {
    int channels = 0;
    double sampleRate = 0;
};

// The microphone as the recognizer needs it: its format, a tap that receives buffers of about
// `bufferFrames` frames on the capture thread, start and stop. The real one is PulseAudio's, from the
// module wyvra-voice-capture; without the module or a sound server the input has no channels and
// recognition reports that no microphone is there.
class AudioInput {
public:
    using Tap = std::function<void(AudioBuffer&)>;
    virtual ~AudioInput() = default;

    virtual AudioFormat inputFormat() const = 0;
    virtual void installTap(int bufferFrames, Tap tap) = 0;
    virtual void removeTap() = 0;
    // False with a readable reason when capture cannot start.
    virtual bool start(QString& error) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Called on the capture thread when capture ends by itself (the device or the sound server
    // went away); a running session then restarts on whatever device is there.
    virtual void setLostHandler(std::function<void()> lost) { (void)lost; }

    // Makes the input of each session; replaced by the capture layer and by tests.
    using Factory = std::function<std::unique_ptr<AudioInput>()>;
    static Factory& factory();
};

// Louder without clipping: a buffer whose peak is above 0.0006 is scaled so that the peak becomes
// 0.45, by at most 10 and only when the gain is above 1.05; samples are clamped to [-1, 1].
void normaliseGain(AudioBuffer& buffer);

// The shared audio session. Linux has no such arbiter, so it keeps only the state the services set;
// failures can be scripted by tests. Interruptions arrive as the in-process notification
// `audioSessionInterruptionName` with "type" 1 when one begins.
class VoiceAudioSession {
public:
    static VoiceAudioSession& shared();

    enum class Category { ambient, playback, record, playAndRecord };
    // Sets the category and activates the session; false when it (or a scripted failure) refuses.
    bool activate(Category category, QString& error);
    void deactivate();
    bool isActive() const { return m_active; }
    Category category() const { return m_category; }

    // Tests: the next `count` activations fail with `error`.
    void failNextActivations(int count, QString error = QStringLiteral("The audio session is busy."));

private:
    bool m_active = false;
    Category m_category = Category::ambient;
    int m_failures = 0;
    QString m_failure;
};

inline constexpr auto audioSessionInterruptionName = "AVAudioSessionInterruptionNotification";

// Releases the shared audio session, telling other programs; failures are ignored.
void deactivateVoiceAudioSession();

} // namespace wyvra
