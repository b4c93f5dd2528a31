#include "Wyvra/sharing/PdfText.h"

#include "platform/log/Log.h"
#include "platform/modules/ProgramModule.h"

#include <QFile>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra::PdfText {

namespace {

// Asked each time (the module keeps one reader): the program folder is what decides.
PdfTextReader* reader()
{
    using Open = PdfTextReader* (*)();
    const auto open = reinterpret_cast<Open>(platform::ProgramModule::resolve(u"wyvra-pdf-text"_s, "wyvra_pdf_text_open"));
    return open ? open() : nullptr;
}

} // namespace

Result read(const QString& path, int pageLimit, qint64 byteLimit, const std::function<bool(const QString&)>& enough)
{
    PdfTextReader* const pdf = reader();
    if (!pdf) {
        static std::atomic_bool said = false;
        if (!said.exchange(true))
            log::error(log::core(), u"[PdfText] no PDF reader in this installation: shared PDFs are kept by name only"_s);
        return {Outcome::unavailable, {}};
    }
    // Opened without following a link and without waiting on a FIFO, and checked as opened: a
    // regular file of bounded size, or nothing.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {Outcome::unreadable, {}};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > byteLimit) {
        ::close(fd);
        return {Outcome::unreadable, {}};
    }
    QString text;
    const bool opened = pdf->read(fd, pageLimit, [&](const QString& page) {
        if (!page.isEmpty())
            text += page + u'\n';
        return !enough(text);
    });
    ::close(fd);
    if (!opened)
        return {Outcome::unreadable, {}};
    return {Outcome::read, text};
}

} // namespace wyvra::PdfText
