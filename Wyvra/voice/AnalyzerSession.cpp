/*
 * Feeds captured audio to a speech module and assembles its results into one transcript. Buffers
 * are mixed and resampled where the formats differ, then queued for the module to read; results
 * come back through callbacks that update the text under the session's lock. The session must be
 * started before audio is accepted. Finishing closes the queue, waits on a worker pool for the
 * last results and answers the text, while cancelling closes it and drops later results.
 */
#include "Wyvra/voice/AnalyzerSession.h"

#include "platform/tasks/LongWorkPool.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <samplerate.h>

#include <cmath>

namespace wyvra {

void AnalyzerInput::yield(AudioBuffer buffer)
{
    std::lock_guard guard(m_lock);
    if (m_finished)
        return;
    m_buffers.push_back(std::move(buffer));
    m_changed.notify_all();
}

void AnalyzerInput::finish()
{
    std::lock_guard guard(m_lock);
    m_finished = true;
    m_changed.notify_all();
}

std::optional<AudioBuffer> AnalyzerInput::next()
{
    std::unique_lock guard(m_lock);
    // The condition is checked again at each wake-up, so a stray one does no harm, and a buffer or
    // finish that came before the call is not missed.
    m_changed.wait(guard, [this] { return m_finished || !m_buffers.empty(); });
    // The end is told by the empty queue and not by the finished flag alone, so buffers queued
    // before finish() are still handed out.
    if (m_buffers.empty())
        return std::nullopt;
    AudioBuffer buffer = std::move(m_buffers.front());
    m_buffers.pop_front();
    return buffer;
}

// Channels mixed (or spread) to the target's and the rate changed with libsamplerate, one buffer
// at a time, keeping the converter's state between buffers.
struct AnalyzerSession::Converter {
    AudioFormat from, to;
    SRC_STATE* state = nullptr;

    static std::shared_ptr<Converter> make(AudioFormat from, AudioFormat to)
    {
        // The negated comparisons also reject a rate that is not a number.
        if (from.channels <= 0 || to.channels <= 0 || !(from.sampleRate > 0) || !(to.sampleRate > 0))
            return nullptr;
        auto converter = std::make_shared<Converter>();
        converter->from = from;
        converter->to = to;
        int error = 0;
        // The converter is made for the target's channel count, because convert() mixes the
        // channels before it changes the rate.
        converter->state = src_new(SRC_SINC_MEDIUM_QUALITY, to.channels, &error);
        if (!converter->state)
            return nullptr;
        return converter;
    }
    ~Converter()
    {
        if (state)
            src_delete(state);
    }

    // False when the conversion fails.
    bool convert(const AudioBuffer& input, AudioBuffer& output, uint32_t capacity)
    {
        const int frames = input.frames();
        std::vector<float> mixed(size_t(frames) * to.channels);
        for (int f = 0; f < frames; ++f) {
            float mono = 0.f;
            for (int c = 0; c < input.channels; ++c)
                mono += input.samples[size_t(f) * input.channels + c];
            // Where the channel counts differ, each target channel gets the average: stereo
            // samples of 0.4 and 0.2 become 0.3. Equal counts are copied channel by channel.
            mono /= float(input.channels);
            for (int c = 0; c < to.channels; ++c)
                mixed[size_t(f) * to.channels + c] = to.channels == input.channels
                                                          ? input.samples[size_t(f) * input.channels + c]
                                                          : mono;
        }
        output.channels = to.channels;
        output.sampleRate = to.sampleRate;
        output.samples.assign(size_t(capacity) * to.channels, 0.f);
        SRC_DATA data{};
        data.data_in = mixed.data();
        data.input_frames = frames;
        data.data_out = output.samples.data();
        data.output_frames = long(capacity);
        // Output rate over input rate: from 48000 to 16000 the ratio is one third, so 480 frames
        // become about 160.
        data.src_ratio = to.sampleRate / input.sampleRate;
        if (src_process(state, &data) != 0)
            return false;
        // The buffer was sized for the capacity, so it is cut to the frames really made. The
        // converter may keep some input for later, and the result can then be empty.
        output.samples.resize(size_t(data.output_frames_gen) * to.channels);
        return true;
    }
};

std::shared_ptr<AnalyzerSession> AnalyzerSession::make(std::shared_ptr<TranscriberModule> module,
                                                       AudioFormat inputFormat, TextHandler onText)
{
    return std::shared_ptr<AnalyzerSession>(new AnalyzerSession(std::move(module), inputFormat, std::move(onText)));
}

AnalyzerSession::AnalyzerSession(std::shared_ptr<TranscriberModule> module, AudioFormat inputFormat, TextHandler onText)
    : m_module(std::move(module))
    , m_inputFormat(inputFormat)
    , m_onText(std::move(onText))
{
}

// From 48000 to 16000, 480 frames give 160 + 32 = 192. The extra 32 leaves room for rounding and
// for frames held over from earlier buffers.
uint32_t AnalyzerSession::outputCapacity(double targetRate, double bufferRate, int frames)
{
    return uint32_t(targetRate / bufferRate * double(frames) + 32.0);
}

bool AnalyzerSession::converts() const
{
    std::lock_guard guard(m_lock);
    return m_converter != nullptr;
}

QCoro::Task<void> AnalyzerSession::start()
{
    // A module that names no format gets the input's own, and then no converter is needed.
    const AudioFormat target = m_module->bestAvailableAudioFormat().value_or(m_inputFormat);
    auto input = std::make_shared<AnalyzerInput>();
    {
        std::lock_guard guard(m_lock);
        m_targetFormat = target;
        const bool same = target.channels == m_inputFormat.channels && target.sampleRate == m_inputFormat.sampleRate;
        m_converter = same ? nullptr : Converter::make(m_inputFormat, target);
        // From here append() accepts audio. What comes before the module begins to read waits in
        // the queue.
        m_continuation = input;
        // Set before the module starts, since its end callback may come at once from another
        // thread and must not be overwritten by a later true.
        m_resultsRunning = true;
    }
    m_hasAnalyzer = true;
    // The results arrive while this session lives; a session already gone takes none.
    const std::weak_ptr<AnalyzerSession> weak = weak_from_this();
    try {
        m_module->prepare(target);
        m_module->start(
            input,
            [weak](TranscriberResult result) {
                if (const auto self = weak.lock())
                    self->onResult(result);
            },
            [weak] {
                if (const auto self = weak.lock()) {
                    std::lock_guard guard(self->m_lock);
                    self->m_resultsRunning = false;
                    self->m_resultsEnded.notify_all();
                }
            });
    } catch (...) {
        // The failed start closes the queue, so a reader does not block on it, and clears the
        // running flag, so a later finish() does not wait for results that will not come.
        input->finish();
        {
            std::lock_guard guard(m_lock);
            m_resultsRunning = false;
        }
        throw;
    }
    co_return;
}

// Final text is added for good, while volatile text replaces the guess before it. After a final
// "Hello " and a volatile "wor" the transcript is "Hello wor"; a final "world" then makes it
// "Hello world".
void AnalyzerSession::onResult(const TranscriberResult& result)
{
    const bool other = m_module->kind() == TranscriberModule::Kind::other;
    QString transcript;
    {
        std::lock_guard guard(m_lock);
        if (other || m_resultsCancelled)
            return;
        if (result.isFinal) {
            m_done += result.text;
            m_volatile.clear();
        } else {
            m_volatile = result.text;
        }
        transcript = m_done + m_volatile;
    }
    // The handler runs outside the lock, so it may call back into the session without a deadlock.
    if (m_onText)
        m_onText(transcript);
}

void AnalyzerSession::append(const AudioBuffer& buffer)
{
    std::shared_ptr<AnalyzerInput> continuation;
    std::shared_ptr<Converter> converter;
    std::optional<AudioFormat> target;
    {
        std::lock_guard guard(m_lock);
        // Shared pointers are copied under the lock, so the queue and the converter stay alive
        // here even if finish() or cancel() lets go of them meanwhile. The conversion then runs
        // without holding up the results.
        continuation = m_continuation;
        converter = m_converter;
        target = m_targetFormat;
    }
    if (!continuation)
        return;
    if (target && converter) {
        const uint32_t capacity = outputCapacity(target->sampleRate, buffer.sampleRate, buffer.frames());
        AudioBuffer output;
        // A buffer that yields no frames yet is not queued; the converter keeps its input for the
        // next one.
        if (capacity == 0 || !converter->convert(buffer, output, capacity) || output.frames() == 0)
            return;
        continuation->yield(std::move(output));
        return;
    }
    continuation->yield(buffer);
}

QCoro::Task<QString> AnalyzerSession::finish()
{
    std::shared_ptr<AnalyzerInput> continuation;
    {
        std::lock_guard guard(m_lock);
        // Taking the queue out under the lock makes later append() calls drop their audio.
        continuation = std::move(m_continuation);
        m_continuation.reset();
    }
    // The queue has to be closed before the wait below, because the module reads until its end.
    if (continuation)
        continuation->finish();
    // The analyzer's wait and the results' end are awaited off the main thread.
    auto self = shared_from_this();
    // The work is named and started before the co_await: a capturing lambda made inside a
    // co_await expression is destroyed twice by GCC 12.
    const auto finishing = [self] {
        if (self->m_hasAnalyzer) {
            try {
                // An error here is swallowed, so the caller still gets the text recognized so far.
                self->m_module->finalizeAndFinishThroughEndOfInput();
            } catch (const std::exception&) {
            }
        }
        std::unique_lock guard(self->m_lock);
        // Either the module's end callback or cancel() clears the flag and ends this wait.
        self->m_resultsEnded.wait(guard, [&] { return !self->m_resultsRunning; });
    };
    auto finished = QtConcurrent::run(&platform::longWorkPool(), finishing);
    co_await std::move(finished);
    std::lock_guard guard(m_lock);
    co_return m_done + m_volatile;
}

void AnalyzerSession::cancel()
{
    std::shared_ptr<AnalyzerInput> continuation;
    {
        std::lock_guard guard(m_lock);
        continuation = std::move(m_continuation);
        m_continuation.reset();
        // Results that still arrive are ignored from now on, and the text keeps what it had.
        m_resultsCancelled = true;
        m_resultsRunning = false;
        // Wakes a finish() that is waiting for the results, which then answers with the text so
        // far.
        m_resultsEnded.notify_all();
    }
    if (continuation)
        continuation->finish();
    if (m_hasAnalyzer) {
        // The pool's task holds the module itself, so the module outlives the session if that goes
        // away first.
        auto module = m_module;
        (void)QtConcurrent::run(&platform::longWorkPool(), [module] { module->cancelAndFinishNow(); });
    }
}

} // namespace wyvra
