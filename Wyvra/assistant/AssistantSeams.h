#pragma once

#include "Wyvra/assistant/AssistantMessage.h"
#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/github/GithubReviewService.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

namespace wyvra {

// Reading the assistant's replies aloud in a voice conversation. Until read-aloud lands, nothing
// is spoken.
class VoiceSpeaker : public ServiceSeam<VoiceSpeaker> {
public:
    // The sentences of `text` past `spokenCount` characters that are complete (all of them when
    // final); gives the new spoken count.
    virtual qsizetype speakFinishedSentences(const QString& text, qsizetype spokenCount, bool final)
    {
        Q_UNUSED(text);
        Q_UNUSED(final);
        return spokenCount;
    }
    // Whether anything is read aloud here: until it is, no reply offers to be read.
    virtual bool canSpeak() const { return false; }
    // Reads a whole text aloud (a refusal, a failure).
    virtual void speak(const QString& text) { Q_UNUSED(text); }
    virtual void stop() {}
};

} // namespace wyvra
