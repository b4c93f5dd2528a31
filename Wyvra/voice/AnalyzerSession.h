#pragma once

#include "Wyvra/voice/VoiceAudio.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace wyvra {

// The audio stream an analyzer reads: buffers yielded by the session, read by the module's own
// thread until the stream is finished.
class AnalyzerInput {
public:
    void yield(AudioBuffer buffer);
    void finish();
    // Blocks until a buffer comes (it) or the stream is finished and drained (nothing).
    std::optional<AudioBuffer> next();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<AudioBuffer> m_buffers;
    bool m_finished = false;
};

struct TranscriberResult {
    QString text;
    bool isFinal = false;
};

// A transcriber module and the analyzer that runs it: the speech engine the session drives.
class TranscriberModule {
public:
    enum class Kind { speechTranscriber, dictationTranscriber, other };
    virtual ~TranscriberModule() = default;

    virtual Kind kind() const = 0;
    // The best format the analyzer takes; nothing when it names none.
    virtual std::optional<AudioFormat> bestAvailableAudioFormat() const = 0;
    // Throw std::exception on failure.
    virtual void prepare(const AudioFormat& format) = 0;
    // Starts reading `input`; results come on any thread until `resultsEnded`.
    virtual void start(std::shared_ptr<AnalyzerInput> input, std::function<void(TranscriberResult)> onResult,
                       std::function<void()> resultsEnded) = 0;
    // Blocks until the audio received so far is analysed and the results have ended; may throw.
    virtual void finalizeAndFinishThroughEndOfInput() = 0;
    virtual void cancelAndFinishNow() = 0;
};

// One utterance through a transcriber module: buffers from the capture thread are converted to the
// analyzer's format and fed in; the module's volatile and final results make one transcript (the
// final texts joined with nothing between them, then the latest volatile text), reported after
// every result and answered once by finish().
class AnalyzerSession : public std::enable_shared_from_this<AnalyzerSession> {
public:
    using TextHandler = std::function<void(const QString&)>;

    static std::shared_ptr<AnalyzerSession> make(std::shared_ptr<TranscriberModule> module, AudioFormat inputFormat,
                                                 TextHandler onText);

    // Prepares the analyzer and starts analysis; rethrows its errors after finishing the input.
    QCoro::Task<void> start();
    // From any thread; dropped before start and after finish or cancel.
    void append(const AudioBuffer& buffer);
    // Ends the input, waits for the analysis of what came, answers the transcript.
    QCoro::Task<QString> finish();
    // Ends the input and stops analysis without waiting.
    void cancel();

    // Frames a converted buffer may need: target rate / buffer rate × frames + 32.
    static uint32_t outputCapacity(double targetRate, double bufferRate, int frames);

    // Tests: whether buffers pass through unconverted.
    bool converts() const;

private:
    struct Converter;
    AnalyzerSession(std::shared_ptr<TranscriberModule> module, AudioFormat inputFormat, TextHandler onText);
    void onResult(const TranscriberResult& result);

    std::shared_ptr<TranscriberModule> m_module;
    AudioFormat m_inputFormat;
    TextHandler m_onText;
    bool m_hasAnalyzer = false;
    mutable std::mutex m_lock; // guards the fields below
    std::shared_ptr<AnalyzerInput> m_continuation;
    std::shared_ptr<Converter> m_converter;
    std::optional<AudioFormat> m_targetFormat;
    QString m_done;
    QString m_volatile;
    bool m_resultsRunning = false;
    bool m_resultsCancelled = false;
    std::condition_variable m_resultsEnded;
};

} // namespace wyvra
