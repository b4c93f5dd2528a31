// Rich text from another user (a shared document): read as styled text and as plain text.
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RichHTMLWriter.h"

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
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    RichHTML::Builder::plainText(html);
    const AttributedText text = RichHTML::Builder::styledText(html);
    if (auto written = RichHTML::Writer(text).write())
        RichHTML::Builder::styledText(*written);
    return 0;
}
