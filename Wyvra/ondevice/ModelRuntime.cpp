#include "Wyvra/ondevice/ModelRuntime.h"

#include "platform/time/SerialQueue.h"

#include "llm/runtime/ModelContainer.h"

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

} // namespace wyvra::ModelRuntime
