/*
 * Records audio through an encoder that is looked up by name in a separate module, and meters its
 * level. Appended samples are added to a running sum of squares and then passed to the encoder;
 * reading the meter turns the sum into decibels and starts it anew. One lock covers appending,
 * metering and finishing, so they can come from different threads. Destroying a recording finishes
 * it.
 */
#include "Wyvra/voice/AacRecording.h"

#include "platform/modules/ProgramModule.h"


#include <algorithm>
#include <cmath>

namespace wyvra {

std::shared_ptr<AacRecording> AacRecording::create(const QString& path, QString& error)
{
    using Open = AacEncoder* (*)(const QString&, QString&);
    const auto open = reinterpret_cast<Open>(
        platform::ProgramModule::resolve(QStringLiteral("wyvra-voice-recording"), "wyvra_voice_recording_open"));
    if (!open) {
        error = QStringLiteral("Recording isn't available: its module is missing.");
        return nullptr;
    }
    std::unique_ptr<AacEncoder> encoder(open(path, error));
    if (!encoder)
        return nullptr;
    std::shared_ptr<AacRecording> recording(new AacRecording);
    recording->m_encoder = std::move(encoder);
    return recording;
}

AacRecording::~AacRecording()
{
    finish();
}

void AacRecording::append(const float* samples, int count)
{
    std::lock_guard guard(m_lock);
    if (!m_encoder || m_finished || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        m_sumOfSquares += double(samples[i]) * double(samples[i]);
    m_metered += count;
    m_encoder->append(samples, count);
}

float AacRecording::averagePower()
{
    std::lock_guard guard(m_lock);
    const double mean = m_metered > 0 ? m_sumOfSquares / double(m_metered) : 0;
    m_sumOfSquares = 0;
    m_metered = 0;
    if (mean <= 1e-16)
        return -160.0f;
    // The mean is already a power, hence the factor 10 without a square root: samples of 0.5 have
    // a mean of 0.25 and give about -6 dBFS.
    return std::max(-160.0f, float(10.0 * std::log10(mean)));
}

bool AacRecording::finish()
{
    std::lock_guard guard(m_lock);
    if (!m_encoder || m_finished)
        return m_encoder != nullptr;
    m_finished = true;
    return m_encoder->finish();
}

} // namespace wyvra
