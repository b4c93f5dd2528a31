#pragma once

#include "Wyvra/voice/VoiceAudio.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

// A speech recognizer for one locale, as the recognition service uses it: whether it can work now
// and on the device, and tasks that take audio and report interim and final texts.
struct RecognitionResult {
    QString text;
    bool isFinal = false;
};

struct RecognitionRequest {
    bool reportPartialResults = true;
    bool addsPunctuation = true;
    bool requiresOnDeviceRecognition = false;
    QStringList contextualStrings;
};

class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    // From the capture thread: the buffer is copied.
    virtual void append(const AudioBuffer& buffer) = 0;
    // No more audio: a final result follows.
    virtual void endAudio() = 0;
    // Stops at once; nothing is reported after it returns.
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    // Called from any thread with a result, an error text, or both.
    using Handler = std::function<void(std::optional<RecognitionResult>, std::optional<QString> error)>;

    virtual ~SpeechRecognizer() = default;
    virtual QString locale() const = 0;
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    virtual std::unique_ptr<RecognitionTask> recognize(const RecognitionRequest& request, Handler handler) = 0;

    // The recognizers of this program; tests put scripted ones in place.
    struct Provider {
        std::function<QStringList()> supportedLocales;
        std::function<std::unique_ptr<SpeechRecognizer>(const QString& locale)> create;
        // True while recognition waits for a model the user can download; none: never.
        std::function<bool()> lacksModel;
        // True when the model found was refused as damaged (the user downloads it again); none: never.
        std::function<bool()> modelDamaged;
    };
    static Provider& provider();
};

} // namespace wyvra
