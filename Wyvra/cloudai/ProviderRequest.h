#pragma once

#include "Wyvra/cloudai/TextAccumulator.h"

#include <QString>

#include <memory>

// What one call to an outside provider with the user's key sends, and how a streamed answer is
// handed over; shared by the one-shot calls and the streams.
namespace wyvra::CloudAIService {

struct ProviderPrompt {
    QString apiKey;
    QString model;
    QString system;
    QString prompt;
    int maxTokens = 0;
    double temperature = 0;
};

// Each non-empty piece goes, on the main thread, through emitDeltaMarkingFirst when a first-token
// flag is given and emitDelta otherwise; at the end the whole answer is in the accumulator.
struct StreamDelivery {
    std::shared_ptr<BoolFlag> firstTokenFlag;
    std::shared_ptr<TextAccumulator> accumulator = std::make_shared<TextAccumulator>();
    DeltaHandler onDelta;
};

} // namespace wyvra::CloudAIService
