#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace wyvra {

// The operating system's own language model. Linux has none: the layer says so through the case
// kept for a missing framework, and every caller takes its next route. Tests install a model.
class SystemLanguageModel : public ServiceSeam<SystemLanguageModel> {
public:
    enum class Availability { available, unsupportedOS, deviceNotEligible, appleIntelligenceOff, modelNotReady, frameworkMissing };

    // What kept a reply from being asked for.
    class Unavailable : public std::runtime_error {
    public:
        explicit Unavailable(Availability availability)
            : std::runtime_error("the system language model is unavailable")
            , availability(availability)
        {
        }
        Availability availability;
    };

    virtual Availability availability() const { return Availability::frameworkMissing; }
    bool isAvailable() const { return availability() == Availability::available; }

    // One reply in a session of its own, returned as the model wrote it. Throws Unavailable when
    // the model cannot answer now; the model's own failures pass through. Empty instructions are
    // no instructions.
    QCoro::Task<QString> respond(QString prompt, std::optional<QString> instructions = {});

protected:
    // The reply of an available model.
    virtual QCoro::Task<QString> reply(QString prompt, std::optional<QString> instructions);
};

} // namespace wyvra
