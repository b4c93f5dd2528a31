/*
 * Supplies the capture input, a gain step for captured buffers and the state of the shared audio
 * session. The factory opens its input from the capture module; if the open function is not found,
 * it makes one without channels whose start() fails with a reason. The gain step works in place
 * and remembers nothing between buffers.
 */
#include "Wyvra/voice/VoiceAudio.h"

#include "platform/modules/ProgramModule.h"

#include <algorithm>
#include <cmath>

namespace wyvra {

namespace {

// What recognition meets without the capture module: a device without channels.
class NoMicrophone final : public AudioInput {
public:
    AudioFormat inputFormat() const override { return {}; }
    void installTap(int, Tap) override {}
    void removeTap() override {}
    bool start(QString& error) override
    {
        error = QStringLiteral("No capture device");
        return false;
    }
    void stop() override {}
    bool isRunning() const override { return false; }
};

} // namespace

AudioInput::Factory& AudioInput::factory()
{
    static Factory factory = []() -> std::unique_ptr<AudioInput> {
        using Open = AudioInput* (*)();
        const auto open = reinterpret_cast<Open>(platform::ProgramModule::resolve(QStringLiteral("wyvra-voice-capture"),
                                                                                 "wyvra_voice_capture_open"));
        if (open)
            return std::unique_ptr<AudioInput>(open());
        return std::make_unique<NoMicrophone>();
    };
    return factory;
}

void normaliseGain(AudioBuffer& buffer)
{
    if (buffer.samples.empty() || buffer.channels <= 0 || buffer.frames() == 0)
        return;
    // One peak is taken over all channels, so they share one gain and keep their balance.
    float peak = 0.f;
    for (float s : buffer.samples)
        peak = std::max(peak, std::fabs(s));
    if (!(peak > 0.0006f))
        return;
    // A peak of 0.09 gets a gain of 5 and ends at 0.45. A peak of 0.01 would need 45, is held to
    // 10 and ends at 0.1.
    float gain = 0.45f / peak;
    if (gain <= 1.05f)
        return;
    gain = std::min(gain, 10.f);
    for (float& s : buffer.samples)
        s = std::clamp(s * gain, -1.f, 1.f);
}

VoiceAudioSession& VoiceAudioSession::shared()
{
    static VoiceAudioSession session;
    return session;
}

bool VoiceAudioSession::activate(Category category, QString& error)
{
    // Each scripted failure is used up by one call and leaves the category and the active state as
    // they were.
    if (m_failures > 0) {
        --m_failures;
        error = m_failure;
        return false;
    }
    m_category = category;
    m_active = true;
    return true;
}

void VoiceAudioSession::deactivate()
{
    m_active = false;
}

void VoiceAudioSession::failNextActivations(int count, QString error)
{
    m_failures = count;
    m_failure = std::move(error);
}

void deactivateVoiceAudioSession()
{
    VoiceAudioSession::shared().deactivate();
}

} // namespace wyvra
