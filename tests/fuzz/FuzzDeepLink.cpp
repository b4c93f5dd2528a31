// A wyvra:// link from another program and a colour text from the shared store.
#include "Wyvra/shell/DeepLink.h"
#include COLOR_HEADER

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wyvra;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const DeepLink link = DeepLink::parse(text);
    link.queryValue(QStringLiteral("from"));
    link.queryValue(text.left(8));
    Color::fromHex(text);
    return 0;
}
