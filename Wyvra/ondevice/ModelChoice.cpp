/*
 * Holds the fixed facts about each offered model in one table and derives sizes, limits and the
 * runtime configuration from it. Lookups by choice index the table directly, while stored text is
 * matched by searching its raw values.
 */
#include "Wyvra/ondevice/ModelChoice.h"

#include <QCoreApplication>

namespace wyvra::ModelCatalogue {

namespace {

struct Entry {
    ModelChoice choice;
    const char* raw;
    const char* name;
    const char* repository;
    double downloadSizeGB;
    double minimumMemoryGB;
};

// Rows must stand in the order of the ModelChoice enumerators, because entry() uses the enum value
// as the index. QT_TRANSLATE_NOOP only marks a name for translation; displayName() looks it up
// under the same context.
constexpr std::array<Entry, 4> entries{{
    {ModelChoice::gemma3_1B, "gemma3_1b", QT_TRANSLATE_NOOP("LLMService", "Lightning Engine"),
     "mlx-community/gemma-3-1b-it-qat-4bit", 0.7, 2.4},
    {ModelChoice::qwen25, "qwen25_1_5b", QT_TRANSLATE_NOOP("LLMService", "Multilingual Engine"),
     "mlx-community/Qwen2.5-1.5B-Instruct-4bit", 0.9, 2.4},
    {ModelChoice::llama32_3B, "llama32_3b", QT_TRANSLATE_NOOP("LLMService", "Pro Engine"),
     "mlx-community/Llama-3.2-3B-Instruct-4bit", 1.8, 3.4},
    {ModelChoice::phi4Mini, "phi4_mini", QT_TRANSLATE_NOOP("LLMService", "Advanced Engine"),
     "mlx-community/Phi-4-mini-instruct-4bit", 2.2, 5.4},
}};

const Entry& entry(ModelChoice choice)
{
    return entries[std::size_t(choice)];
}

} // namespace

QString rawValue(ModelChoice choice)
{
    return QString::fromLatin1(entry(choice).raw);
}

std::optional<ModelChoice> fromRawValue(const QString& raw)
{
    // The match is exact and case-sensitive.
    for (const Entry& candidate : entries)
        if (raw == QLatin1StringView(candidate.raw))
            return candidate.choice;
    return std::nullopt;
}

const char* englishDisplayName(ModelChoice choice)
{
    return entry(choice).name;
}

QString displayName(ModelChoice choice)
{
    return QCoreApplication::translate("LLMService", entry(choice).name);
}

QString repository(ModelChoice choice)
{
    return QString::fromLatin1(entry(choice).repository);
}

double downloadSizeGB(ModelChoice choice)
{
    return entry(choice).downloadSizeGB;
}

double expectedDownloadMB(ModelChoice choice)
{
    return downloadSizeGB(choice) * 1024;
}

double minimumMemoryGB(ModelChoice choice)
{
    return entry(choice).minimumMemoryGB;
}

double requiredFreeBytes(ModelChoice choice)
{
    // For 0.7 GB this is 716.8 MB × 1.3 = 931.84 MB, or about 977 million bytes.
    return expectedDownloadMB(choice) * 1.3 * 1048576;
}

double generationHeadroomMB(ModelChoice choice)
{
    return expectedDownloadMB(choice) * 0.2;
}

llm::ModelConfiguration configuration(ModelChoice choice)
{
    const std::string id = entry(choice).repository;
    switch (choice) {
    case ModelChoice::gemma3_1B:
    case ModelChoice::qwen25:
        // If the runtime has no registered configuration for the id, control leaves the switch for
        // the general one below, without extra end tokens.
        if (auto registered = llm::ModelConfiguration::registered(id))
            return *registered;
        break;
    case ModelChoice::llama32_3B:
        return {id, "main", {"<|eot_id|>"}, "hello"};
    case ModelChoice::phi4Mini:
        return {id, "main", {"<|end|>"}, "hello"};
    }
    return {id, "main", {}, "hello"};
}

ModelChoice recommended(double physicalMemoryGB)
{
    // Walks from the last choice back, so allChoices must stay ordered by rising memory need. 8
    // GiB gives phi4Mini, 4 gives llama32_3B and 3 gives qwen25. gemma3_1B has the same 2.4
    // minimum as qwen25 and is left to the final return, for anything below that.
    for (auto it = allChoices.rbegin(); it != allChoices.rend(); ++it)
        if (physicalMemoryGB >= minimumMemoryGB(*it) && *it != ModelChoice::gemma3_1B)
            return *it;
    return ModelChoice::gemma3_1B;
}

} // namespace wyvra::ModelCatalogue
