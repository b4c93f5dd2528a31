#pragma once

#include "llm/runtime/GenerateParameters.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra {

// The parameters of one kind of on-device run. Every profile keeps 2048 tokens in the key-value
// cache, cuts nothing by top-p, pre-fills in steps of 512 and collects at most 256 KiB of text.
struct GenerationProfile {
    enum class Kind {
        keyboardRephrase,
        keyboardCorrection,
        keyboardNextWords,
        intentWriting,
        intentQuestion,
        intentMath,
        intentCorrection,
        chatReply,
    };

    Kind kind = Kind::intentWriting;
    int maxTokens = 768;
    float temperature = 0.7f;
    std::optional<float> repetitionPenalty; // none: no penalty
    int repetitionContextSize = 20;
    // Collection cap in UTF-8 bytes: tested before a chunk is appended, or (chat) after it.
    qsizetype collectionCapBytes = 262'144;
    bool capTestedFirst = true;
    bool hasCap = true;
    bool publishesOutput = true; // the running text reaches LLMService::output
    bool stopsOnCancel = false;  // the calling task's cancellation ends the run (chat)
    // Texts that show the model writing the next turn itself (chat): the run ends where the
    // earliest begins, and the text from there on is dropped.
    QStringList stopMarkers;

    static GenerationProfile named(Kind kind);

    llm::GenerateParameters parameters() const;
    // The profile's own stop rule, tested right after a chunk is appended.
    bool stopsAfter(const QString& collected) const;
    // Where the earliest stop marker begins in `collected`, looking only where one could begin
    // that was not there before the last `appended` characters; -1 when none.
    qsizetype stopMarkerPosition(const QString& collected, qsizetype appended) const;
};

} // namespace wyvra
