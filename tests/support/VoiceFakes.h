/*
 * Replaces the timers, microphone, recognizer and speech output of the voice code, so that a test
 * drives them without devices or real waiting. The audio input and the recognizer keep their state
 * in a shared struct that the test holds too, which lets it feed samples, make starts fail or send
 * results after the object itself was handed away. Time moves only through ManualTimers and its
 * clock, while InstantSpeechOutput needs the main thread's queue to run before a play ends.
 */
#pragma once

#include "Wyvra/voice/SpeechRecognizer.h"
#include "Wyvra/voice/SpeechSynthesis.h"
#include "Wyvra/voice/VoiceAudio.h"
#include "Wyvra/voice/VoiceTimers.h"
#include "platform/time/MainThread.h"
#include "tests/support/ManualClock.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>


namespace wyvra::testing {

// Timers that fire when the test moves the manual clock past them, in order of their due time.
class ManualTimers final : public VoiceTimers {
public:
    explicit ManualTimers(ManualClock& clock) : m_clock(clock) {}

    // Ids count up from 1 and are not reused, so cancelling a timer that already fired finds
    // nothing and cannot hit a newer one. The delay is cut to whole milliseconds: 0.0205 s becomes
    // 20 ms.
    int schedule(double seconds, std::function<void()> fire) override
    {
        const int id = ++m_next;
        m_due[id] = {m_clock.currentTime().addMSecs(qint64(seconds * 1000)), std::move(fire)};
        return id;
    }
    void cancel(int id) override { m_due.erase(id); }

    void advance(double seconds)
    {
        // The end is fixed before anything fires, and timers that callbacks add take part if they
        // fall due by then. With advance(1.0), a timer at 0.3 s that schedules another 0.5 s later
        // gives firings at 0.3 and 0.8, and the clock stops at 1.0.
        const QDateTime end = m_clock.currentTime().addMSecs(qint64(seconds * 1000));
        for (;;) {
            auto next = m_due.end();
            // The map runs in id order and the comparison is strict, so of two timers due at the
            // same moment the one scheduled first fires first.
            for (auto it = m_due.begin(); it != m_due.end(); ++it)
                if (it->second.first <= end && (next == m_due.end() || it->second.first < next->second.first))
                    next = it;
            if (next == m_due.end())
                break;
            // The clock shows the timer's own due time during its callback, so a delay scheduled
            // there counts from that moment and not from the end of the advance.
            m_clock.set(next->second.first);
            // Taken out of the map before the call, because the callback may schedule or cancel
            // timers and so change the map; pending() no longer counts it by then either.
            auto fire = std::move(next->second.second);
            m_due.erase(next);
            fire();
        }
        m_clock.set(end);
    }
    int pending() const { return int(m_due.size()); }

private:
    ManualClock& m_clock;
    int m_next = 0;
    std::map<int, std::pair<QDateTime, std::function<void()>>> m_due;
};

// Audio fed from samples (a WAV file's in the tests), one 1,024-frame buffer per pump.
class FedAudioInput final : public AudioInput {
public:
    struct State {
        AudioFormat format{1, 16000};
        std::vector<float> samples;
        size_t position = 0;
        Tap tap;
        bool running = false;
        // How many of the next starts fail. With 2, the first two calls report "device busy", the
        // third one runs, and `starts` is 3, as it counts failed attempts too.
        int startFailures = 0;
        int starts = 0;
        std::function<void()> lost; // the device went away, as the capture thread reports it
    };
    explicit FedAudioInput(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    AudioFormat inputFormat() const override { return m_state->format; }
    // The requested buffer size is ignored; pump cuts the samples by its own fixed size.
    void installTap(int, Tap tap) override { m_state->tap = std::move(tap); }
    void removeTap() override { m_state->tap = nullptr; }
    bool start(QString& error) override
    {
        ++m_state->starts;
        if (m_state->startFailures > 0) {
            --m_state->startFailures;
            error = QStringLiteral("device busy");
            return false;
        }
        m_state->running = true;
        return true;
    }
    void stop() override { m_state->running = false; }
    bool isRunning() const override { return m_state->running; }
    void setLostHandler(std::function<void()> lost) override { m_state->lost = std::move(lost); }

    // Hands the next buffers to the tap, as the capture thread would.
    static void pump(State& state, int buffers)
    {
        // The conditions are checked again before each buffer, so a tap that stops the input also
        // ends the pumping. Asking for more buffers than the samples fill is harmless.
        for (int i = 0; i < buffers && state.running && state.tap && state.position < state.samples.size(); ++i) {
            AudioBuffer buffer;
            buffer.sampleRate = state.format.sampleRate;
            // The last buffer may be short: 2,500 samples arrive as 1,024, 1,024 and 452.
            const size_t end = std::min(state.samples.size(), state.position + 1024);
            buffer.samples.assign(state.samples.begin() + std::ptrdiff_t(state.position), state.samples.begin() + std::ptrdiff_t(end));
            state.position = end;
            state.tap(buffer);
        }
    }

private:
    std::shared_ptr<State> m_state;
};

// A recognizer whose results the test sends.
struct Script {
    bool available = true;
    bool onDevice = true;
    bool creatable = true;
    int appendedFrames = 0;
    int ended = 0;
    int cancelled = 0;
    RecognitionRequest request;
    // The handler of the latest recognize call; the test calls it to deliver results. A new call
    // replaces it together with `request`, while the counters run on across tasks.
    SpeechRecognizer::Handler handler;
    // The largest magnitude over all buffers appended so far, not just the last one: -0.5 followed
    // by 0.3 leaves 0.5.
    float lastPeak = 0.f;
};

class ScriptedRecognizer final : public SpeechRecognizer {
public:
    explicit ScriptedRecognizer(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    QString locale() const override { return QStringLiteral("en-US"); }
    bool isAvailable() const override { return m_script->available; }
    bool supportsOnDeviceRecognition() const override { return m_script->onDevice; }
    std::unique_ptr<RecognitionTask> recognize(const RecognitionRequest& request, Handler handler) override
    {
        // The task shares ownership of the script, so it can still record calls after its
        // recognizer is gone.
        struct Task final : RecognitionTask {
            std::shared_ptr<Script> script;
            void append(const AudioBuffer& buffer) override
            {
                script->appendedFrames += buffer.frames();
                for (float s : buffer.samples)
                    script->lastPeak = std::max(script->lastPeak, std::fabs(s));
            }
            void endAudio() override { ++script->ended; }
            void cancel() override { ++script->cancelled; }
        };
        m_script->request = request;
        m_script->handler = std::move(handler);
        auto task = std::make_unique<Task>();
        task->script = m_script;
        return task;
    }

private:
    std::shared_ptr<Script> m_script;
};

// Speech heard at once: each play ends on the next turn of the main thread. Counts the plays.
class InstantSpeechOutput final : public SpeechOutput {
public:
    // Pass a counter to keep the count readable from the test, or to add up the plays of several
    // outputs.
    explicit InstantSpeechOutput(std::shared_ptr<int> plays = std::make_shared<int>()) : m_plays(std::move(plays)) {}
    void play(std::vector<std::int16_t>, int, std::function<void()> done) override
    {
        ++*m_plays;
        // Each play takes a new number, and stop() raises it as well, which makes an earlier
        // completion stale. Play 1 followed by stop() leaves m_play at 2, so the posted completion
        // compares 1 with 2 and drops its `done`.
        const int play = ++m_play;
        // Posted rather than called here, so play() returns before `done` runs. The output may be
        // destroyed in between: the weak pointer is tried first, and `this` is touched only if
        // that succeeds.
        platform::MainThread::post([life = std::weak_ptr<int>(m_life), this, play, done = std::move(done)] {
            if (life.lock() && play == m_play && done)
                done();
        });
    }
    std::int64_t playedSamples() const override { return 0; }
    void endAt(std::int64_t) override {}
    void stop() override { ++m_play; }

private:
    std::shared_ptr<int> m_plays;
    int m_play = 0;
    std::shared_ptr<int> m_life = std::make_shared<int>();
};

// No device to hear speech on (a desktop without speakers, or one whose sound server is down).
class NoSpeechOutput final : public SpeechOutput {
public:
    bool canPlay() const override { return false; }
    // Callers have to ask canPlay() first; a play that comes anyway fails the test, and its `done`
    // is not called.
    void play(std::vector<std::int16_t>, int, std::function<void()>) override { ADD_FAILURE() << "played into no device"; }
    std::int64_t playedSamples() const override { return 0; }
    void endAt(std::int64_t) override {}
    void stop() override {}
};

} // namespace wyvra::testing
