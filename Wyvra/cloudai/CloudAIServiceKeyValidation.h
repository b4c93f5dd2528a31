#pragma once

#include "Wyvra/appgroup/CloudAIProvider.h"
#include "Wyvra/cloudai/CloudAIRecords.h"
#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Testing a key the user entered: one tiny request straight to the provider. Nothing is stored.
namespace wyvra::CloudAIService {

// Valid when the provider answered at all (whatever it answered), with the request's whole
// milliseconds; otherwise invalid with the sentence to show and latency 0. A blank key is invalid
// at once ("Enter a key first."). Only a cancellation throws (platform::UrlError::Cancelled).
QCoro::Task<ValidationResult> validateKey(QString key, WyvraDataService::CloudAIProvider provider,
                                          std::optional<QString> model, platform::UrlCancelToken cancel = {});

} // namespace wyvra::CloudAIService
