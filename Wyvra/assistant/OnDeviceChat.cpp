#include "Wyvra/assistant/OnDeviceChat.h"

#include "Wyvra/ondevice/LLMService.h"

namespace wyvra::OnDeviceChat {

QCoro::Task<Outcome> reply(QList<Turn> history, std::optional<QString> system,
                           std::function<void(const QString&)> onToken, platform::UrlCancelToken cancel)
{
    QList<LLMService::ChatTurn> turns;
    for (const Turn& turn : std::as_const(history))
        turns.append({turn.isUser, turn.text});
    if (system && system->isEmpty())
        system.reset(); // no context to add
    // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
    auto replying = LLMService::shared().chatOnDevice(std::move(turns), std::move(system), std::move(onToken), cancel);
    const LLMService::OnDeviceChatOutcome outcome = co_await std::move(replying);
    co_return Outcome{outcome.text, outcome.failed};
}

} // namespace wyvra::OnDeviceChat
