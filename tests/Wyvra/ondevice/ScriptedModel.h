/*
 * Lets a test script what a loaded model writes. The fixture downloads and loads a real tiny model
 * from a fake hub, but hands the service a generator that takes its text from a queue of replies
 * and records each prompt. A test calls loadModel(), queues replies, triggers runs through the
 * service, then reads the prompts back. One mutex guards the replies and the prompts, so runs may
 * happen on another thread.
 */
#pragma once

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/ondevice/HubClient.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "platform/defaults/MemoryDefaults.h"
#include "tests/Wyvra/ondevice/OnDeviceFixture.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/FakeModelHub.h"
#include "tests/support/ModelFiles.h"

#include "llm/runtime/ModelContainer.h"

#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace wyvra::testing {

// The model's side of a run, written by the test: each run takes the next reply (its pieces as
// the runtime would stream them), and every prompt is kept.
class ScriptedModel {
public:
    // A reply made of exactly this one piece makes the run throw; among other pieces it is
    // ordinary text.
    static constexpr auto failToStart = "<fail>";

    // Replies for the next runs, in order; once they are used up, runs write nothing.
    void reply(QStringList pieces)
    {
        std::lock_guard lock(m_mutex);
        m_replies << pieces;
    }
    QList<QList<LLMService::Message>> prompts() const
    {
        std::lock_guard lock(m_mutex);
        return m_prompts;
    }
    // The text of the last prompt's last message.
    QString lastPrompt() const
    {
        // prompts() takes the lock itself, and the mutex is not recursive, so this must not be
        // called with it held.
        const auto all = prompts();
        return all.isEmpty() || all.last().isEmpty() ? QString() : all.last().last().text;
    }
    // Failed runs count too, since the prompt is recorded before the throw; clear() takes the
    // count back to zero.
    int runs() const { return int(prompts().size()); }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_replies.clear();
        m_prompts.clear();
    }

    LLMService::TextGenerator generator()
    {
        // Captures this, so the ScriptedModel has to outlive every service that was given the
        // generator.
        return [this](llm::ModelContainer&, const std::vector<llm::ChatMessage>& messages, const llm::GenerateParameters&,
                      const std::function<bool(std::string_view)>& onText, const std::atomic<bool>* stop) {
            QStringList pieces;
            {
                // Held only while the lists change. It is released before onText runs, so a
                // callback may call reply() or prompts() without a deadlock.
                std::lock_guard lock(m_mutex);
                QList<LLMService::Message> prompt;
                for (const auto& message : messages)
                    prompt.append({QString::fromStdString(message.role), QString::fromStdString(message.content)});
                m_prompts << prompt;
                if (!m_replies.isEmpty())
                    pieces = m_replies.takeFirst();
            }
            if (pieces == QStringList{QString::fromLatin1(failToStart)})
                throw std::runtime_error("the prompt could not be prepared");
            llm::GenerationInfo info;
            info.stop = llm::StopReason::EndToken;
            for (const QString& piece : pieces) {
                // Checked before each piece: a stop requested during onText takes effect at the
                // next piece, and one requested after the last piece still ends as EndToken.
                if (stop && stop->load()) {
                    info.stop = llm::StopReason::Cancelled;
                    break;
                }
                const QByteArray bytes = piece.toUtf8();
                // Each piece counts as one token, including the one at which onText returns false.
                // Refusing the second of three pieces gives 2, with the stop reason still
                // EndToken.
                ++info.generatedTokens;
                if (!onText(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
                    break;
            }
            return info;
        };
    }

private:
    mutable std::mutex m_mutex;
    QList<QStringList> m_replies;
    QList<QList<LLMService::Message>> m_prompts;
};

// An app group of its own, and the chosen model (a tiny one from a fake hub) downloaded and
// loaded, whose replies the test scripts.
class ScriptedModelFixture : public AppGroupFixture {
protected:
    ScriptedModelFixture()
        : m_client(hub.url())
        , m_previousClient(HubClient::install(&m_client))
    {
        // Enough for the 2.4 GiB model and short of the 3.4 GiB one, so the service chooses the
        // repository served below.
        memory->physical = qint64(2.5 * GiB);
        QTemporaryDir folder;
        writeTinyModel(folder.path().toStdString(), {.modelType = "llama"});
        hub.addFolder(ModelCatalogue::repository(ModelChoice::qwen25), folder.path());
        service = makeService();
    }
    ~ScriptedModelFixture() override
    {
        // m_client is declared after service and would be destroyed first, so the service is let
        // go here, while its client and hub still exist.
        service.reset();
        HubClient::install(m_previousClient);
    }

    std::unique_ptr<LLMService> makeService(LLMService::ModelLoader loader = {})
    {
        return std::make_unique<LLMService>(LLMService::Dependencies{memory, defaults, std::move(loader), model.generator()});
    }
    // A failed ASSERT returns from this helper only; the calling test carries on.
    void loadModel()
    {
        await(service->downloadAndLoad());
        ASSERT_TRUE(service->isModelLoaded()) << service->status().toStdString();
    }
    static qint64 llmRunsToday() { return LocalAIUsageTracker::shared().history(1).last().counts.llm; }

    FakeModelHub hub;
    std::shared_ptr<FixedMemory> memory = std::make_shared<FixedMemory>(16, 8 * qint64(GiB));
    std::shared_ptr<platform::MemoryDefaults> defaults = std::make_shared<platform::MemoryDefaults>();
    ScriptedModel model;
    std::unique_ptr<LLMService> service;

private:
    HubClient m_client;
    HubClient* m_previousClient;
};

} // namespace wyvra::testing
