// Ink text from the server read as a notebook and as a sketch; what reads is written again, read
// once more (it must come back equal and give the same bytes) and drawn.
#include "Wyvra/ink/InkCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wyvra;
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const bool notebook : {true, false}) {
        const InkDecodeResult read = InkCodec::decode(text, notebook);
        if (!read.document)
            continue;
        const QByteArray written = InkCodec::encode(*read.document);
        if (written.isEmpty())
            continue;
        const InkDecodeResult again = InkCodec::decode(QByteArrayView(written), notebook);
        if (!again.document || !(*again.document == *read.document) || InkCodec::encode(*again.document) != written)
            std::abort();
        const auto strokes = read.document->allStrokes();
        if (strokes.size() <= 64) {
            if (auto drawn = InkCodec::drawing(strokes, 1.5))
                (void)InkCodec::strokes(*drawn, 1.5);
        }
        (void)InkCodec::encodeForUpload(*read.document);
        (void)InkCodec::compare(*read.document, *read.document);
    }
    return 0;
}
