// A streamed answer's body from the backend proxy or a provider: split into lines (in two chunks,
// cut where the first byte says), and every data payload read as each wire format's event.
#include "Wyvra/appgroup/BackendModels.h"
#include "Wyvra/cloudai/ServerSentEvents.h"
#include "Wyvra/cloudai/StreamEvents.h"
#include "platform/network/LineReader.h"
#include "platform/network/UrlError.h"

#include <cstddef>
#include <cstdint>

using namespace wyvra;

// The backend's model list lives in the app group's store, which this program leaves out: as in a
// fresh install, none is stored (error texts name providers through it).
WyvraDataService::BackendModelList WyvraDataService::backendModels()
{
    return {};
}

static void readPayload(QByteArrayView line)
{
    const auto payload = CloudAIService::dataPayload(line);
    if (!payload)
        return;
    CloudAIService::proxyEvent(*payload);
    auto running = CloudAIService::StreamEnd{};
    running = CloudAIService::runningAfter(running, CloudAIService::openAIEvent(*payload));
    running = CloudAIService::runningAfter(running, CloudAIService::anthropicEvent(*payload));
    CloudAIService::runningAfterGemini(running, CloudAIService::geminiEvent(*payload));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = qsizetype(data[0]) * body.size() / 255;
    platform::LineReader reader(4096);
    try {
        for (const QByteArray& line : reader.feed(body.first(cut)))
            readPayload(line);
        for (const QByteArray& line : reader.feed(body.sliced(cut)))
            readPayload(line);
        if (auto last = reader.finish())
            readPayload(*last);
    } catch (const platform::UrlError&) {
    }
    return 0;
}
