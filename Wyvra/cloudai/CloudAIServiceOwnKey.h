#pragma once

#include "Wyvra/appgroup/CloudAIProvider.h"
#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "Wyvra/cloudai/ProviderRequest.h"
#include "Wyvra/cloudai/ProxyStream.h"
#include "Wyvra/cloudai/TextAccumulator.h"
#include "platform/network/UrlCancelToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// Answering with the user's own provider keys: the route list from the stored keys, one provider
// stream at a time, falling back to the next route as long as no piece has reached the caller, and
// one usage record per finished attempt (none for word predictions or cancellations).
namespace wyvra::CloudAIService {

struct OwnKeyStreamResult {
    WyvraDataService::CloudAIProvider provider = WyvraDataService::CloudAIProvider::groq;
    QString model;     // after any vision substitution
    QString text;      // the whole answer of the attempt that succeeded
    bool complete = false; // false: ended early (cut off, declined) after some text
};

// The sampling temperature of each request type.
double requestTemperature(WyvraDataService::AIRequestType requestType);

// Whether a cloud request has a route: the backend proxy (unless ownKeyOnly), else a key for the
// chosen provider or one of `fallbackProviders`. Throws CloudAIError::notConfigured; sends nothing.
void requireCloudAccess(bool ownKeyOnly, const QList<WyvraDataService::CloudAIProvider>& fallbackProviders = {});
// The user chose to answer with their own key and holds one for the chosen provider.
bool ownKeyPreferenceApplies();

// Empties the accumulator's text (emitted stays), then calls the callback when there is one.
void clearOnReset(TextAccumulator& accumulator, const ResetHandler& onReset);

// One answer asked with the user's keys.
struct OwnKeyRequest {
    WyvraDataService::AIRequestType requestType = WyvraDataService::AIRequestType::assistant;
    QString systemPrompt;
    QString userPrompt;
    QString logPrompt; // the user's own text, used only for the usage record
    std::optional<QByteArray> image;
};

// Pieces reach onDelta on the main thread in order. Throws CloudAIError::noAPIKey (a provider
// chosen, no key for any route), notConfigured, or the error of the last attempt.
QCoro::Task<OwnKeyStreamResult> streamWithOwnKey(OwnKeyRequest request, DeltaHandler onDelta,
                                                 platform::UrlCancelToken cancel = {});
// The same, adding each piece to the caller's accumulator (up to collectedAnswerLimit bytes, the
// crossing piece whole) before onDelta sees it.
QCoro::Task<OwnKeyStreamResult> streamWithOwnKeyCollecting(OwnKeyRequest request,
                                                           std::shared_ptr<TextAccumulator> collector,
                                                           DeltaHandler onDelta, platform::UrlCancelToken cancel = {});

// One streamed answer from the provider with the key: its endpoint and wire format. A delivery
// without a first-token flag suits the flows that never fall back.
QCoro::Task<bool> streamFromProvider(WyvraDataService::CloudAIProvider provider, ProviderPrompt prompt,
                                     std::optional<QByteArray> image, StreamDelivery delivery,
                                     platform::UrlCancelToken cancel);

} // namespace wyvra::CloudAIService
