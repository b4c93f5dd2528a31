#pragma once

#include "Wyvra/voice/AnalyzerSession.h"
#include "Wyvra/voice/SpeechRecognizer.h"

#include <QString>

#include <optional>

namespace wyvra {

// Recognition on this computer with a Whisper-class model of the runtime (llm/speech). Interim texts
// come from decoding the audio heard so far about once a second; the final text when the audio
// ends. One session runs at a time per model.
namespace OnDeviceSpeech {

struct ModelSize {
    const char* name;         // "tiny", "base", "small"
    const char* repository;   // the hub's MLX conversion
    const char* tokenizerRepository; // where its tokenizer.json comes from
    double downloadMegabytes;
    double memoryGigabytesNeeded;
};
const std::vector<ModelSize>& sizes();
// The size for this computer: small with 16 GB of memory and 8 cores, tiny under 4 GB, else base.
const ModelSize& defaultSize(double memoryGigabytes, int cores);

// The folder of the model in use: $WYVRA_SPEECH_MODEL, else the first size (default first) whose
// folder in the models folder holds config.json, weights and tokenizer.json, else the model the
// settings downloaded and checked. Nothing when no model is present: recognition on this computer is
// then unavailable.
std::optional<QString> modelFolder();

// The provider that SpeechRecognizer::provider() starts with.
SpeechRecognizer::Provider provider();

// The on-device model as a transcriber module for an analyzer session (16 kHz mono); nothing when
// no model is present or it does not know the locale's language.
std::shared_ptr<TranscriberModule> transcriberModule(const QString& locale);

// Seconds of new audio between interim decodings: under a second, so that with a decoding's own
// time an interim text still comes at least once a second while the user speaks. A decoding starts
// sooner when the one before took long enough that waiting would miss that second.
inline constexpr double interimCadence = 0.75;

// Seconds without speech after speech at which an interim pass starts at once, so that the text of
// an utterance's last words comes as soon as the user stops.
inline constexpr double pauseSeconds = 0.3;

// Seconds of audio in the open window at which an interim pass closes it (half the encoder's window
// when that is shorter). A pass's time grows with the audio it hears; at about 10 s a window-closing
// pass of the base model still fits in a second on four threads of a shared machine.
inline constexpr double windowCloseSeconds = 10;

} // namespace OnDeviceSpeech

} // namespace wyvra
