/*
 * Runs Poppler's tools on PDF bytes by way of a temporary file and turns their output into maps,
 * sizes and page texts. Page sizes are parsed from the map that pdfInfo returns, so that call
 * comes first.
 */
#include "tests/support/PdfTools.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// The trailing "-" makes the tool write its result to standard output instead of a file.
std::optional<QString> run(const QString& program, const QByteArray& pdf, const QStringList& arguments)
{
    QTemporaryFile file;
    // The tool opens the file by name in another process, so buffered bytes must be flushed first.
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
        return std::nullopt;
    QProcess process;
    process.start(program, QStringList(arguments) << file.fileName() << u"-"_s);
    // A program that failed to start also ends here, as does one still running after 60 seconds.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

bool hasPdfTools()
{
    return !QStandardPaths::findExecutable(u"pdfinfo"_s).isEmpty() && !QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty();
}

std::optional<QMap<QString, QString>> pdfInfo(const QByteArray& pdf)
{
    QTemporaryFile file;
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
        return std::nullopt;
    QProcess process;
    // Without a page range pdfinfo reports one size only; the range makes it print a line for each
    // page.
    process.start(u"pdfinfo"_s, {u"-f"_s, u"1"_s, u"-l"_s, u"100000"_s, file.fileName()});
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        return std::nullopt;
    QMap<QString, QString> info;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
        // Only the first colon splits, so a time such as 10:00:00 stays whole in the value.
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0)
            info.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return info;
}

QList<QSizeF> pdfPageSizes(const QMap<QString, QString>& info)
{
    QList<QSizeF> sizes;
    static const QRegularExpression key(u"^Page\\s+(\\d+) size$"_s);
    static const QRegularExpression value(u"^([0-9.]+) x ([0-9.]+) pts"_s);
    for (auto it = info.cbegin(); it != info.cend(); ++it) {
        const auto named = key.match(it.key());
        const auto measured = value.match(it.value());
        if (!named.hasMatch() || !measured.hasMatch())
            continue;
        const int index = named.captured(1).toInt() - 1;
        // The map is in string order, not page order, so each size is placed by its page number.
        // If page 3 came first, the list would grow to three, with invalid sizes holding the first
        // two places.
        while (sizes.size() <= index)
            sizes.append(QSizeF());
        sizes[index] = QSizeF(measured.captured(1).toDouble(), measured.captured(2).toDouble());
    }
    return sizes;
}

std::optional<QStringList> pdfPageTexts(const QByteArray& pdf)
{
    const auto text = run(u"pdftotext"_s, pdf, {u"-layout"_s});
    if (!text)
        return std::nullopt;
    QStringList pages = text->split(u'\f');
    // pdftotext ends each page with a form feed, so "a\fb\f" splits into three pieces. Only one is
    // dropped, which keeps a blank last page.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

} // namespace wyvra::testing
