/*
 * Hands model loading and generation to llm::ModelContainer and owns the serial queue meant for
 * them. Nothing here moves work onto that queue: callers run load and generate there themselves.
 */
#include "Wyvra/ondevice/ModelRuntime.h"

#include "platform/time/SerialQueue.h"

#include "llm/runtime/ModelContainer.h"

#include <malloc.h>

namespace wyvra::ModelRuntime {

platform::SerialQueue& queue()
{
    static platform::SerialQueue runtime(QStringLiteral("com.orvane.wyvra.llm"));
    return runtime;
}

std::shared_ptr<llm::ModelContainer> load(const QString& folder, const llm::ModelConfiguration& configuration)
{
    return llm::ModelContainer::load(folder.toStdString(), configuration);
}

llm::GenerationInfo generate(llm::ModelContainer& container, const std::vector<llm::ChatMessage>& messages,
                             const llm::GenerateParameters& parameters,
                             const std::function<bool(std::string_view piece)>& onText, const std::atomic<bool>* stop)
{
    const std::vector<int> tokens = container.prepare(messages);
    return container.generateText(tokens, parameters, onText, stop);
}

void releaseFreedMemory()
{
    // The argument is the slack to leave at the top of the heap; 0 asks glibc to keep as little as
    // it can.
    malloc_trim(0);
}

} // namespace wyvra::ModelRuntime
