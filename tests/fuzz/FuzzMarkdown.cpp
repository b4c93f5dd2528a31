// An answer's markdown: parsed into blocks, their items and inline styles, and its plain text.
#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownParsing.h"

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
    const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    MarkdownParsing::blockItems(MarkdownParsing::parseBlocks(raw));
    MarkdownParsing::plainText(raw);
    MarkdownParsing::inlineStyled(raw, RichFont{});
    return 0;
}
