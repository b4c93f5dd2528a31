#pragma once

#include "llm/runtime/ModelConfiguration.h"

#include <QString>

#include <array>
#include <optional>

namespace wyvra {

// The four instruction-tuned models the application offers, in the order they are listed. The
// raw value is what is stored under "wyvra_model_choice".
enum class ModelChoice { gemma3_1B, qwen25, llama32_3B, phi4Mini };

namespace ModelCatalogue {

inline constexpr std::array<ModelChoice, 4> allChoices{ModelChoice::gemma3_1B, ModelChoice::qwen25,
                                                       ModelChoice::llama32_3B, ModelChoice::phi4Mini};

QString rawValue(ModelChoice choice);
// Nothing for any text that is not one of the four raw values.
std::optional<ModelChoice> fromRawValue(const QString& raw);

// The English name; displayName() is the one shown, looked up for the current locale.
const char* englishDisplayName(ModelChoice choice);
QString displayName(ModelChoice choice);
// "owner/name" on the model hub.
QString repository(ModelChoice choice);

// The sizes and memory limits, all derived from the download size (GB of 2^30 bytes):
// expected MB = GB × 1024, required free bytes = expected MB × 1.3 MiB, headroom = expected MB × 0.2.
double downloadSizeGB(ModelChoice choice);
double expectedDownloadMB(ModelChoice choice);
double minimumMemoryGB(ModelChoice choice);
double requiredFreeBytes(ModelChoice choice);
double generationHeadroomMB(ModelChoice choice);

// What the runtime is given: the repository at revision "main" and the model's extra end tokens.
llm::ModelConfiguration configuration(ModelChoice choice);

// The largest model that the physical memory (GiB) allows, down to the smallest.
ModelChoice recommended(double physicalMemoryGB);

} // namespace ModelCatalogue
} // namespace wyvra
