#include "Wyvra/ondevice/GenerationProfile.h"

namespace wyvra {

GenerationProfile GenerationProfile::named(Kind kind)
{
    GenerationProfile profile;
    profile.kind = kind;
    switch (kind) {
    case Kind::keyboardRephrase:
        profile.maxTokens = 256;
        profile.temperature = 0.7f;
        profile.publishesOutput = false;
        break;
    case Kind::keyboardCorrection:
        profile.maxTokens = 256;
        profile.temperature = 0.1f;
        profile.publishesOutput = false;
        break;
    case Kind::keyboardNextWords:
        profile.maxTokens = 16;
        profile.temperature = 0.4f;
        profile.publishesOutput = false;
        profile.hasCap = false;
        break;
    case Kind::intentWriting:
        profile.temperature = 0.7f;
        break;
    case Kind::intentQuestion:
        profile.temperature = 0.4f;
        break;
    case Kind::intentMath:
        profile.temperature = 0.0f;
        break;
    case Kind::intentCorrection:
        profile.temperature = 0.1f;
        break;
    case Kind::chatReply:
        profile.temperature = 0.6f;
        profile.repetitionPenalty = 1.1f;
        profile.repetitionContextSize = 64;
        profile.capTestedFirst = false;
        profile.stopsOnCancel = true;
        break;
    }
    return profile;
}

llm::GenerateParameters GenerationProfile::parameters() const
{
    llm::GenerateParameters parameters;
    parameters.maxTokens = maxTokens;
    parameters.temperature = temperature;
    parameters.topP = 1.0f;
    parameters.repetitionPenalty = repetitionPenalty;
    parameters.repetitionContextSize = repetitionContextSize;
    parameters.maxKVSize = 2048;
    parameters.prefillStepSize = 512;
    return parameters;
}

bool GenerationProfile::stopsAfter(const QString& collected) const
{
    // Next words: three comma-separated parts, empty ones counted.
    return kind == Kind::keyboardNextWords && collected.count(u',') >= 2;
}

} // namespace wyvra
