#pragma once

#include "Wyvra/core/PresentableMessage.h"

#include <QString>

#include <optional>

// The one sentence a user reads for a failed HTTP exchange of cloud AI: the backend's own error
// bodies first, then keyword rules for what outside providers send. Pure functions, any thread.
namespace wyvra::CloudAIService {

// The sentence for a body in the backend's error shape (integer "statusCode", string "path");
// nothing for any other body.
std::optional<QString> backendErrorText(int statusCode, const QString& body);

// The sentence for CloudAIError::httpError; never empty.
QString friendlyProviderError(int statusCode, const QString& body);

} // namespace wyvra::CloudAIService
