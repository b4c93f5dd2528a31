#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace wyvra {

// A one-utterance capture engine: start listening, then finish (deliver what was heard) or cancel
// (deliver nothing). Callbacks come on the main thread; at most one of onFinal and onError per
// utterance.
class VoiceCaptureEngine {
public:
    using PartialHandler = std::function<void(const QString&)>;
    using FinalHandler = std::function<void(const QString&)>;
    using ErrorHandler = std::function<void(const std::exception_ptr&)>;

    virtual ~VoiceCaptureEngine() = default;
    // trailingSilence: seconds of silence after speech that end the utterance, for this session.
    virtual void start(std::optional<double> trailingSilence, PartialHandler onPartial, FinalHandler onFinal,
                       ErrorHandler onError) = 0;
    virtual void finish() = 0;
    virtual void cancel() = 0;
};

} // namespace wyvra
