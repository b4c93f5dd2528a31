// An answer's markdown imported into the editor: blocks laid out as styled text, tables drawn with
// box characters and wrapped cells, list markers measured.
#include "Wyvra/richtext/RichTextController.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Measuring a marker goes through fontconfig, whose own caches are still held at exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(*argc, *argv);
    // The font library's caches fill on the first measure and stay: fill them before any input runs.
    wyvra::RichTextController::importMarkdown(QStringLiteral("- a\n1. b\n10. c\n\n| x |\n|---|\n| y |\n\n```\nz\n```"),
                                              wyvra::RichFont{});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wyvra;
    const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const AttributedText imported = RichTextController::importMarkdown(raw, RichFont{});
    // The runs cover the text in order, none empty and no two neighbours alike.
    int next = 0;
    for (qsizetype i = 0; i < imported.runs().size(); ++i) {
        const AttributedText::Run& run = imported.runs()[i];
        if (run.start != next || run.length <= 0
            || (i > 0 && imported.runs()[i - 1].attributes == run.attributes))
            std::abort();
        next = run.start + run.length;
    }
    if (next != imported.length())
        std::abort();
    return 0;
}
