#pragma once

#include "Wyvra/conversation/AIMemoryStore.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

// The AI memory on the device: per conversation scope, the recorded prompt/response turns and a
// running summary, in "wyvra-aimemory.sqlite" (WAL, owner-only) in the app-group container.
//
// One worker thread (the queue "com.orvane.wyvra.aimemory") owns the writing connection: recording,
// forgetting, pruning and the summary's reads and writes are jobs on it, in the order they were
// queued. contextBlock reads on the caller's thread through a connection of its own (WAL readers
// wait for no writer), so neither the main thread nor a prompt builder ever waits behind the
// worker's jobs; it sees the writes that have run.
class AIMemoryDatabase final : public AIMemoryStore {
public:
    static constexpr auto fileName = "wyvra-aimemory.sqlite";
    static constexpr auto queueLabel = "com.orvane.wyvra.aimemory";

    static constexpr int verbatimWindow = 5;            // newest turns given word for word, never summarised
    static constexpr int summarizeWhenStaleCount = 8;   // + verbatimWindow uncovered turns make a conversation stale
    static constexpr int maxTurnsPerConversation = 200;
    static constexpr double pruneAfterDays = 30.0;
    static constexpr qsizetype maxPromptChars = 4000;
    static constexpr qsizetype maxResponseChars = 4000;
    static constexpr qsizetype contextCharBudget = 4000;
    static constexpr qsizetype summaryChars = 600;
    static constexpr qsizetype refreshPromptChars = 3000;

    // The text generation a summary refresh asks for: the prompt, a reset (the answer starts over)
    // and each streamed piece, on the main thread. Throws when the answer could not be had.
    using Generate = std::function<QCoro::Task<void>(QString prompt, std::function<void()> onReset,
                                                     std::function<void(const QString&)> onPiece)>;

    // One recorded turn as read back.
    struct TurnRow {
        qint64 id = 0;
        QString prompt;
        QString response;
    };
    // The prompt of a summary refresh and the newest turn it holds.
    struct SummaryPrompt {
        QString text;
        qint64 lastTurnId = 0;
    };

    // The store on `folder`/wyvra-aimemory.sqlite, opened by the worker's first job; without a
    // folder (no app-group container) it works without a database and remembers nothing.
    explicit AIMemoryDatabase(std::optional<QString> folder, Generate generate = {});
    ~AIMemoryDatabase() override; // runs the jobs already queued, then closes
    AIMemoryDatabase(const AIMemoryDatabase&) = delete;
    AIMemoryDatabase& operator=(const AIMemoryDatabase&) = delete;

    void recordTurn(const QString& scope, const QString& typeName, const QString& prompt, const QString& response) override;
    void forgetTurn(const QString& scope, const QList<std::pair<QString, QString>>& exchanges) override;
    std::optional<QString> contextBlock(const QString& scope) override;
    void forgetScopes(const QString& userId) override;
    void prune() override;

    // Folds the conversation's turns older than the verbatim window into its summary through
    // the generation. Started by prune on the main thread; awaited by tests.
    QCoro::Task<void> refreshSummary(qint64 conversationId);

    // Waits until every job queued before the call has run (tests, benchmarks, shutdown).
    void waitUntilIdle();
    // Whether the opening job found a usable database (after waitUntilIdle).
    bool hasDatabase();

    // The scope key of the signed-in user's conversation `scope`: "u" + user id + ":" + scope.
    static QString scopeKey(const QString& scope);
    // The block callers put in prompts, from the summary and the recent turns (oldest first).
    static QString contextBlockText(const std::optional<QString>& summary, const QList<TurnRow>& recent);
    // The refresh prompt over the batch (oldest first); turns past the prompt's limit stay out.
    static SummaryPrompt summaryPrompt(const std::optional<QString>& summary, const QList<TurnRow>& batch);

private:
    class Core;
    std::shared_ptr<Core> m_core;
};

} // namespace wyvra
