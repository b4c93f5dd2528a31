// What other programs leave for sharing to read: a share inbox item's manifest.json, and a shared
// chat's event stream (split into lines in two chunks, cut where the first byte says, each line
// classified).
#include "Wyvra/sharing/ShareInboxItem.h"
#include "Wyvra/sharing/SharedChatEvents.h"
#include "platform/network/LineReader.h"
#include "platform/network/UrlError.h"

#include <cstddef>
#include <cstdint>

using namespace wyvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] & 1) {
        if (const auto item = ShareInbox::decodeManifest(body.toByteArray())) {
            for (const ShareInboxItem::File& file : item->files)
                ShareInbox::isSafeFileName(file.fileName);
        }
        return 0;
    }
    const qsizetype cut = qsizetype(data[0]) * body.size() / 255;
    platform::LineReader reader(4096);
    try {
        for (const QByteArray& line : reader.feed(body.first(cut)))
            SharedChatEvents::classify(line);
        for (const QByteArray& line : reader.feed(body.sliced(cut)))
            SharedChatEvents::classify(line);
        if (const auto last = reader.finish())
            SharedChatEvents::classify(*last);
    } catch (const platform::UrlError&) {
        // A line over the cap ends the stream, as it does for the assistant.
    }
    return 0;
}
