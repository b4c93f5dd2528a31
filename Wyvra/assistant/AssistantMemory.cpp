#include "Wyvra/assistant/AssistantMemory.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIServiceAnswers.h"
#include "Wyvra/conversation/AIMemoryDatabase.h"

namespace wyvra::AssistantMemory {

namespace {

QCoro::Task<void> generateSummary(QString prompt, std::function<void()> onReset,
                                  std::function<void(const QString&)> onPiece)
{
    // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
    const CloudAIService::ResetHandler reset = std::move(onReset);
    const CloudAIService::DeltaHandler delta = std::move(onPiece);
    const std::optional<QString> noLanguage;
    co_await CloudAIService::generateWriting(prompt, WyvraDataService::AIRequestType::smartAssist, noLanguage, reset,
                                             delta);
}

} // namespace

void install()
{
    // Made once and kept until the process ends, as the queue's jobs may still run at exit.
    static AIMemoryDatabase* const store = new AIMemoryDatabase(WyvraDataService::containerPath(), generateSummary);
    AIMemoryStore::install(store);
}

} // namespace wyvra::AssistantMemory
