#include "Wyvra/assistant/OnDeviceChat.h"

#include "Wyvra/ondevice/LLMService.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace wyvra::OnDeviceChat {

QCoro::Task<Outcome> reply(QList<Turn> history, std::optional<QString> system,
                           std::function<void(const QString&)> onToken, platform::UrlCancelToken cancel)
{
    LLMService& llm = LLMService::shared();
    co_await llm.ensureModelLoaded(cancel);
    if (cancel.isCancelled())
        co_return Outcome{QString(), true};
    if (!llm.isModelLoaded()) {
        const QString status = llm.displayStatus().trimmed();
        co_return Outcome{status.isEmpty() ? QCoreApplication::translate("OnDeviceChat",
                                                                         "The on-device model isn't ready. Please try again.")
                                           : status,
                          true};
    }
    QList<LLMService::Message> messages;
    if (system && !system->isEmpty())
        messages.append({u"system"_s, *system});
    for (const Turn& turn : std::as_const(history))
        messages.append({turn.isUser ? u"user"_s : u"assistant"_s, turn.text});
    // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
    const GenerationProfile profile = GenerationProfile::named(GenerationProfile::Kind::chatReply);
    const LLMService::GenerationResult result = co_await llm.generate(messages, profile, cancel, std::move(onToken));
    switch (result.end) {
    case LLMService::GenerationResult::End::finished:
    case LLMService::GenerationResult::End::stopped:
    case LLMService::GenerationResult::End::cancelled:
        co_return Outcome{result.text.trimmed(), false};
    case LLMService::GenerationResult::End::failed:
        break;
    }
    const QString status = llm.displayStatus().trimmed();
    co_return Outcome{status.isEmpty() ? QCoreApplication::translate("OnDeviceChat",
                                                                     "The on-device model couldn't answer. Please try again.")
                                       : status,
                      true};
}

} // namespace wyvra::OnDeviceChat
