#pragma once

#include "llm/runtime/ModelConfiguration.h"

#include <QString>

#include <memory>

namespace wyvra {

namespace llm {
class ModelContainer;
}
namespace platform {
class SerialQueue;
}

// Where the application meets the runtime library (llm/): loading and generation run on one
// thread of their own, so the main thread stays free and runs on one model take turns.
namespace ModelRuntime {

platform::SerialQueue& queue();

// Reads the model folder into a container with the configuration's extra end tokens. Throws
// std::exception. Call on queue().
std::shared_ptr<llm::ModelContainer> load(const QString& folder, const llm::ModelConfiguration& configuration);

} // namespace ModelRuntime
} // namespace wyvra
