#pragma once

#include "llm/runtime/ModelConfiguration.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace wyvra {

namespace llm {
class ModelContainer;
struct ChatMessage;
struct GenerationInfo;
struct GenerateParameters;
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

// The model's chat template over the messages, then generation with the pieces handed to onText.
// Call on queue().
llm::GenerationInfo generate(llm::ModelContainer& container, const std::vector<llm::ChatMessage>& messages,
                             const llm::GenerateParameters& parameters,
                             const std::function<bool(std::string_view piece)>& onText, const std::atomic<bool>* stop);

// Hands the memory a finished run freed back to the system at once, rather than keeping it in the
// allocator for the next run.
void releaseFreedMemory();

} // namespace ModelRuntime
} // namespace wyvra
