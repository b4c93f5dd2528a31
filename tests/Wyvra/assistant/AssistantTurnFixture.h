#pragma once

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "tests/Wyvra/cloudai/CloudAnswersFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeProvider.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>

namespace wyvra::testing {

// A signed-in user, the backend and the providers on fake servers, a recording AI memory, and an
// assistant tab whose chat gets session 57 from the backend.
class AssistantTurnFixture : public CloudAnswersFixture {
protected:
    static constexpr qint64 session = 57;

    AssistantTurnFixture()
    {
        m_policy = ChatTurnSync::shared().retryPolicy;
        ChatTurnSync::shared().retryPolicy = {std::chrono::milliseconds(20), std::chrono::milliseconds(40),
                                              std::chrono::milliseconds(100), 3};
        tab.toastMs = 60;
        tab.saveToastMs = 90;
    }
    ~AssistantTurnFixture() override
    {
        // The saves this test queued end against this test's backend.
        for (qint64 id : {session, session + 1})
            await(ChatTurnSync::shared().settle(id, std::chrono::seconds(5)));
        ChatTurnSync::shared().retryPolicy = m_policy;
    }

    void serveSession(int status = 201, int delayMs = 0)
    {
        backend.on("POST", "/api/v1/ai/sessions").reply(status, QByteArray(R"({"id":57})")).delay(delayMs);
        backend.on("POST", "/api/v1/ai/sessions/57/messages").reply(201, "{}");
        backend.on("DELETE", QRegularExpression(QStringLiteral("^/api/v1/ai/sessions/\\d+$"))).reply(200, "{}");
    }
    void serveProxy(const QList<QByteArray>& events)
    {
        backend.on("POST", "/api/v1/ai/proxy/stream").sse(events);
    }
    static QList<QByteArray> proxyAnswer(const QString& text, const QByteArray& finish = "stop")
    {
        return {FakeProvider::proxy::text(text), FakeProvider::proxy::finish(finish), FakeProvider::proxy::done()};
    }

    // Types and sends a message, then waits for its turn to end.
    void send(const QString& text)
    {
        tab.inputText = text;
        tab.sendTurn();
        waitForTurn();
    }
    void waitForTurn()
    {
        ASSERT_TRUE(waitUntil([this] { return !tab.isStreaming && !tab.generationTask; }, std::chrono::seconds(10)));
    }
    // The saved messages' bodies of the session, in the order the backend received them.
    QList<QJsonArray> saves(qint64 id = session)
    {
        await(ChatTurnSync::shared().settle(id, std::chrono::seconds(5)));
        QList<QJsonArray> list;
        for (const auto& request : backend.requests("POST", QStringLiteral("/api/v1/ai/sessions/%1/messages").arg(id)))
            list.append(request.json().object().value(QStringLiteral("messages")).toArray());
        return list;
    }
    QJsonObject proxyBody()
    {
        return backend.requests("POST", "/api/v1/ai/proxy/stream").last().json().object();
    }
    QStringList contents() const
    {
        QStringList list;
        for (const AssistantMessage& message : tab.messages)
            list.append((message.isUser() ? QStringLiteral("U:") : QStringLiteral("A:")) + message.content);
        return list;
    }

    AIAssistantTab tab;

private:
    ChatTurnSync::RetryPolicy m_policy;
};

} // namespace wyvra::testing
