#pragma once

#include <QString>

#include <functional>

namespace wyvra {

// The text of a PDF's pages, read with Poppler in the module wyvra-pdf-text (loaded with the first
// PDF read: Poppler and its font and image libraries cost every start otherwise). Any thread.
namespace PdfText {

enum class Outcome {
    read,        // the pages asked for were visited; `text` holds what they had
    unreadable,  // not a PDF Poppler can open: damaged, locked by a password, not a regular file
    unavailable, // this installation has no PDF reader (the module is missing)
};

struct Result {
    Outcome outcome = Outcome::unavailable;
    QString text;
};

// The text of the first `pageLimit` pages, each page with text followed by a line break; after a
// page, reading stops once `enough` says the text so far suffices. Files larger than
// `byteLimit` are not opened.
Result read(const QString& path, int pageLimit, qint64 byteLimit, const std::function<bool(const QString&)>& enough);

} // namespace PdfText

// What the module gives: one reader, safe to call from any thread.
class PdfTextReader {
public:
    virtual ~PdfTextReader() = default;
    // The page texts of the already opened regular file `descriptor`, one call of `page` per page
    // (an empty text for a page without text) until it answers false or `pageLimit` pages were
    // given; false when the file is no PDF that opens without a password.
    virtual bool read(int descriptor, int pageLimit, const std::function<bool(const QString&)>& page) = 0;
};

} // namespace wyvra
