/*
 * Holds the settings of each kind of generation and the rules that end a run early by looking at
 * the text so far. A profile starts from the defaults in the struct, named() changes what its kind
 * needs, and parameters() copies the sampling part into the runtime's own type, adding the fixed
 * values.
 */
#include "Wyvra/ondevice/GenerationProfile.h"

#include <algorithm>

namespace wyvra {

using namespace Qt::StringLiterals;

GenerationProfile GenerationProfile::named(Kind kind)
{
    // Fields a case does not set keep their defaults: the intent kinds, for example, run with 768
    // tokens and publish their output.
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
        // Without the collection cap, the 16 tokens and the comma rule bound this run.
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
        profile.stopMarkers = {
            u"\nUser:"_s,      u"\nuser:"_s,       u"\nAssistant:"_s,    u"\nassistant:"_s,
            u"\nWyvra AI:"_s,  u"\nHuman:"_s,      u"<|im_start|>"_s,    u"<|im_end|>"_s,
            u"<|endoftext|>"_s, u"<|eot_id|>"_s, u"<|end|>"_s,
        };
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

namespace wyvra {

// Looks back one character less than the longest marker, so that a marker split over two chunks is
// still found. With 100 characters collected, 5 of them new, and a longest marker of 13, the
// search starts at 100 - 5 - 12 = 83.
qsizetype GenerationProfile::stopMarkerPosition(const QString& collected, qsizetype appended) const
{
    qsizetype longest = 0;
    for (const QString& marker : stopMarkers)
        longest = std::max(longest, marker.size());
    // A marker wholly inside the earlier text would have been found with it.
    const qsizetype from = std::max<qsizetype>(0, collected.size() - appended - (longest - 1));
    // The markers are tried in list order, not text order, so each one is searched and the
    // smallest position kept.
    qsizetype earliest = -1;
    for (const QString& marker : stopMarkers) {
        const qsizetype at = collected.indexOf(marker, from);
        if (at >= 0 && (earliest < 0 || at < earliest))
            earliest = at;
    }
    return earliest;
}

} // namespace wyvra
