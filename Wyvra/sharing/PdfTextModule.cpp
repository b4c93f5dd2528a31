// The text of PDF pages with Poppler. A module of its own, loaded with the first PDF read: Poppler
// brings its font, image and colour libraries that the program would otherwise load at every start.
#include "Wyvra/sharing/PdfText.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace wyvra {
namespace {

// Poppler reports every damaged object on standard error; a damaged share is not worth a line each.
void quiet(const std::string&, void*) {}

class PopplerReader final : public PdfTextReader {
public:
    bool read(int descriptor, int pageLimit, const std::function<bool(const QString&)>& page) override
    {
        // Poppler's global state is shared by every document; one read at a time keeps it simple.
        std::lock_guard guard(m_lock);
        // The descriptor's own file: its path could have been replaced since it was checked.
        const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
        const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
        if (!document || document->is_locked())
            return false;
        const int count = std::min(document->pages(), pageLimit);
        for (int index = 0; index < count; ++index) {
            const std::unique_ptr<poppler::page> opened(document->create_page(index));
            QString text;
            if (opened) {
                const poppler::ustring read = opened->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
                text = QString::fromUtf16(reinterpret_cast<const char16_t*>(read.data()), qsizetype(read.size()));
                // Poppler ends every line, the last too, and may add blank ones: the caller adds its own.
                while (!text.isEmpty() && text.back().isSpace())
                    text.chop(1);
            }
            if (!page(text))
                break;
        }
        return true;
    }

private:
    std::mutex m_lock;
};

} // namespace
} // namespace wyvra

// The one reader of the process.
extern "C" __attribute__((visibility("default"))) wyvra::PdfTextReader* wyvra_pdf_text_open()
{
    static wyvra::PdfTextReader* const reader = [] {
        poppler::set_debug_error_function(wyvra::quiet, nullptr);
        return new wyvra::PopplerReader;
    }();
    return reader;
}
