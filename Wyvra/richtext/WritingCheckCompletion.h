#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace wyvra {

// How the live writing check asks the cloud for a paragraph's correction or assistance: the cloud
// AI area, which sits above the editors, puts its one-shot completion in place at start. Until
// then, and without any cloud route, there is no answer.
class WritingCheckCompletion : public ServiceSeam<WritingCheckCompletion> {
public:
    // The answer text, nothing when the request failed.
    virtual QCoro::Task<std::optional<QString>> complete(QString paragraph, WyvraDataService::AIRequestType type)
    {
        Q_UNUSED(paragraph);
        Q_UNUSED(type);
        co_return std::nullopt;
    }
};

} // namespace wyvra
