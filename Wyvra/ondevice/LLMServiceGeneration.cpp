/*
 * Runs a prompt on the runtime's queue and brings the reply back to the main thread piece by
 * piece, where the profile's rules decide when it has gone far enough. The two threads share one
 * GenerationRun: its atomic flag tells the generator to stop, while the collected text and the
 * ending belong to the main thread. An ending chosen by those rules takes precedence over what the
 * generator itself reports.
 */
#include "Wyvra/ondevice/LLMService.h"

#include "Wyvra/ondevice/ModelRuntime.h"
#include "platform/log/Log.h"
#include "platform/time/Clock.h"
#include "platform/time/MainThread.h"
#include "platform/time/SerialQueue.h"

#include "llm/runtime/ModelContainer.h"

#include <QPointer>

#include <atomic>

namespace wyvra {

using namespace Qt::StringLiterals;

namespace {

// What the generating thread and the main thread share during one run.
struct GenerationRun {
    std::atomic<bool> stop{false};
    // Main thread only: what came so far and whether the run has ended for its caller.
    QString collected;
    // UTF-8 bytes as the generator delivered them, kept apart from collected.size(), which counts
    // UTF-16 units: an "é" adds 2 here and 1 there.
    qsizetype collectedBytes = 0;
    std::optional<LLMService::GenerationResult::End> end;
    std::function<void(const QString& piece, qsizetype bytes)> onPiece;
};

} // namespace

// The floor applies to models with a small headroom: at 200 MB the need is still 350 × 1048576 =
// 367001600 bytes.
bool LLMService::hasRoomToGenerate() const
{
    const qint64 available = m_memory->availableBytes();
    if (available <= 0)
        return true; // cannot tell
    const double required = std::max(ModelCatalogue::generationHeadroomMB(m_selectedModel), 350.0) * 1048576.0;
    return double(available) >= required;
}

QCoro::Task<LLMService::GenerationResult> LLMService::generate(QList<Message> messages, GenerationProfile profile,
                                                               platform::UrlCancelToken cancel,
                                                               std::function<void(const QString&)> onChunk)
{
    // This copy keeps the model alive until the run ends, even if the service drops its own
    // pointer meanwhile.
    std::shared_ptr<llm::ModelContainer> container = m_modelContainer;
    if (!container)
        co_return GenerationResult{};

    auto run = std::make_shared<GenerationRun>();
    QPointer<LLMService> self(this);
    // A plain pointer, because onPiece is stored in the run itself and a shared one would keep the
    // run alive forever. Each posted piece holds the run while it calls onPiece.
    GenerationRun* state = run.get();
    auto end = [state](GenerationResult::End how) {
        state->end = how;
        state->stop = true;
    };
    run->onPiece = [state, end, self, profile, cancel, onChunk](const QString& piece, qsizetype bytes) {
        if (state->end)
            return; // a piece that was under way when the run ended
        if (profile.stopsOnCancel && cancel.isCancelled())
            return end(GenerationResult::End::cancelled);
        // With a cap of 100 and 96 bytes collected, an 8-byte piece is kept in both modes, making
        // 104. This mode ends at the next piece and drops it; the other ends right after the
        // 8-byte piece.
        if (profile.hasCap && profile.capTestedFirst && state->collectedBytes >= profile.collectionCapBytes)
            return end(GenerationResult::End::stopped);
        state->collected += piece;
        state->collectedBytes += bytes;
        if (!profile.stopMarkers.isEmpty()) {
            const qsizetype marker = profile.stopMarkerPosition(state->collected, piece.size());
            if (marker >= 0) {
                // Only the text before the marker is the reply; the caller sees it whole at once.
                const qsizetype before = state->collected.size() - piece.size();
                state->collected.truncate(marker);
                // With 40 units collected before a 6-unit piece and a marker at 43, the caller
                // gets the 3 units from 40 on. A marker at 38 began in an earlier piece and leaves
                // nothing new to send.
                if (onChunk && marker > before)
                    onChunk(state->collected.mid(before));
                if (self) {
                    self->m_lastOutputPublish = platform::Clock::now();
                    self->assign(self->m_output, state->collected);
                }
                return end(GenerationResult::End::stopped);
            }
        }
        // The piece that meets the rule is already in the result but is neither published nor
        // passed to onChunk.
        if (profile.stopsAfter(state->collected))
            return end(GenerationResult::End::stopped);
        if (profile.publishesOutput && self) {
            const QDateTime now = platform::Clock::now();
            // A skipped update loses nothing, since the next one copies the whole text. The time
            // is kept in the service, so the spacing also holds between runs.
            if (!self->m_lastOutputPublish.isValid() || self->m_lastOutputPublish.msecsTo(now) >= 100) {
                self->m_lastOutputPublish = now;
                self->assign(self->m_output, state->collected);
            }
        }
        if (onChunk)
            onChunk(piece);
        if (profile.hasCap && !profile.capTestedFirst && state->collectedBytes >= profile.collectionCapBytes)
            end(GenerationResult::End::stopped);
    };
    // Sets the flag without waiting for another piece; run->end stays empty, so the ending may
    // then come from the generator's stop reason. The value -1 means there is nothing to
    // unsubscribe.
    const int subscription = profile.stopsOnCancel ? cancel.subscribe([run] { run->stop = true; }) : -1;

    std::vector<llm::ChatMessage> prompt;
    for (const Message& message : messages)
        prompt.push_back({message.role.toStdString(), message.text.toStdString()});
    // The pieces hop to the main thread in order, ahead of the run's end.
    auto generating = ModelRuntime::queue().run(
        [generator = m_generator, container, prompt = std::move(prompt), parameters = profile.parameters(), run] {
            return generator(*container, prompt, parameters, [run](std::string_view piece) {
                if (run->stop)
                    return false;
                // The text is copied before posting because the view belongs to the generator and
                // the main thread reads it later.
                platform::MainThread::post([run, text = QString::fromUtf8(piece.data(), qsizetype(piece.size())),
                                            bytes = qsizetype(piece.size())] { run->onPiece(text, bytes); });
                return !run->stop.load();
            }, &run->stop);
        });
    // Stays empty when the generator throws, which is how a failure is recognised below.
    std::optional<llm::GenerationInfo> info;
    try {
        info = co_await std::move(generating);
    } catch (const std::exception& error) {
        log::error(log::core(), u"[LLMService] generation failed: %1"_s.arg(QString::fromUtf8(error.what())));
    }
    if (subscription >= 0)
        cancel.unsubscribe(subscription);

    GenerationResult result;
    result.text = std::move(run->collected);
    // Asked first because the rules above end a run through the same stop flag as a cancel, so the
    // generator's own reason cannot tell them apart.
    if (run->end)
        result.end = *run->end;
    else if (!info)
        result.end = GenerationResult::End::failed;
    else if (info->stop == llm::StopReason::Cancelled)
        result.end = GenerationResult::End::cancelled;
    else
        result.end = GenerationResult::End::finished;
    run->end = result.end; // pieces still under way are dropped
    // Frees what the callback captured, onChunk included, even while late pieces still hold the
    // run.
    run->onPiece = [](const QString&, qsizetype) {};
    co_return result;
}

} // namespace wyvra
