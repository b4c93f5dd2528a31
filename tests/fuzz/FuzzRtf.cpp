// A stored rich body (RTF) read back, written again and read once more.
#include "Wyvra/richtext/RtfCodec.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wyvra;
    if (auto text = RtfCodec::read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        RtfCodec::read(RtfCodec::write(*text));
    return 0;
}
