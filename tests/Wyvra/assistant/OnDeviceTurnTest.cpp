/*
 * Runs whole assistant turns with an on-device model service of the test's own installed as the
 * process-wide one, and a fake backend standing by. One test writes a tiny model to disk and
 * expects the answer to come from it without a proxy request; the other leaves the disk empty and
 * expects the proxy to answer. The service has to be installed before a turn starts and the
 * previous one put back before this one is destroyed.
 */
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/ondevice/LLMService.h"
#include "platform/defaults/MemoryDefaults.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"
#include "tests/Wyvra/ondevice/OnDeviceFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// The on-device model is this test's own service with a tiny random model on disk (or none).
class OnDeviceTurnTest : public testing::AssistantTurnFixture {
protected:
    OnDeviceTurnTest()
        : service(LLMService::Dependencies{std::make_shared<testing::FixedMemory>(16, 8 * qint64(testing::GiB)),
                                           std::make_shared<platform::MemoryDefaults>(), {}})
        , m_previous(LLMService::install(&service))
    {
        serveSession();
        tab.setConfigMode(AIConfigMode::inApp);
    }
    // The body runs before the members are destroyed, so the process-wide pointer does not outlive
    // the `service` it points to.
    ~OnDeviceTurnTest() override { LLMService::install(m_previous); }

    LLMService service;

private:
    LLMService* m_previous;
};

TEST_F(OnDeviceTurnTest, ADownloadedModelIsLoadedAndAnswersInTheTranscript)
{
    service.setSelectedModel(ModelChoice::qwen25); // the catalogue model whose template the tiny tokenizer suits
    QDir().mkpath(service.modelFolder(service.selectedModel()));
    testing::writeTinyModel(service.modelFolder(service.selectedModel()).toStdString(), {.modelType = "llama"});
    ASSERT_TRUE(service.isModelDownloaded(service.selectedModel()));
    // The loading notice is a passing state, so each text the stream shows is collected and the
    // first is checked once the turn is over.
    QStringList shown;
    QObject::connect(&tab.stream, &StreamingTranscript::textChanged, &tab, [&] { shown << tab.stream.text(); });
    send(u"Say something"_s);

    ASSERT_GE(shown.size(), 2);
    EXPECT_EQ(shown.first(), u"Getting the on-device model ready…"_s);
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_TRUE(backend.requests("POST", "/api/v1/ai/proxy/stream").isEmpty());
    const QList<QJsonArray> saved = saves();
    ASSERT_EQ(saved.size(), 1);
    // The random tiny model may answer with white space only, or start the next turn at once: no
    // reply, and the user's message is saved alone.
    if (tab.messages.size() == 1
        || (tab.messages[1].isFailedReply
            && tab.messages[1].content
                   == u"I couldn't generate a reply just now. Please try again, or rephrase your message."_s)) {
        // The single entry is the user's message, so there is no reply whose provider and model
        // could be checked below.
        EXPECT_EQ(saved[0].size(), 1);
        return;
    }
    ASSERT_EQ(tab.messages.size(), 2);
    EXPECT_FALSE(tab.messages[1].isFailedReply) << tab.messages[1].content.toStdString();
    ASSERT_EQ(saved[0].size(), 2);
    EXPECT_EQ(saved[0][1].toObject().value(u"provider"_s).toString(), u"on-device"_s);
    EXPECT_EQ(saved[0][1].toObject().value(u"model"_s).toString(), LLMService::modelDisplayName(service.selectedModel()));
    EXPECT_EQ(memory.turns.size(), 1);
}

TEST_F(OnDeviceTurnTest, WithoutAModelTheProxyAnswersWithoutAttachmentsOrWorkTools)
{
    serveProxy(proxyAnswer(u"From the cloud"_s));
    const QUuid user = QUuid::createUuid();
    AssistantMessage message;
    message.id = user;
    message.content = u"Hi"_s;
    tab.messages.append(message);
    // Attachments 4 and 5 and one provider are asked for here, so the checks on the request body
    // prove they were dropped on the way, not merely never given.
    tab.startTurn({u"Hi"_s, {4, 5}, AIConfigMode::inApp, false, {u"notion"_s}}, user, true);
    waitForTurn();
    EXPECT_EQ(contents(), (QStringList{u"U:Hi"_s, u"A:From the cloud"_s}));
    const QJsonObject body = proxyBody();
    // Passes for a missing key and for an explicit null; a real value fails.
    EXPECT_FALSE(body.contains(u"attachmentIds"_s) && !body.value(u"attachmentIds"_s).isNull());
    EXPECT_TRUE(body.value(u"integrationProviders"_s).toArray().isEmpty());
}

} // namespace
} // namespace wyvra
