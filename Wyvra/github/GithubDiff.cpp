/*
 * Turns one file's unified diff into rows and works out which rows carry which findings. parseDiff
 * stores each row as an offset and length into the patch, so the rows mean something only with
 * that same text. placeFindings joins findings to rows through the new-side numbers and answers
 * with indexes into both lists, so its result has to be made again when either list changes.
 * groupFindings and patchFor select by file path.
 */
#include "Wyvra/github/GithubDiff.h"

#include <QHash>

#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra::github {

namespace {

// QChar::isDigit would also accept digits of other scripts, for which subtracting '0' does not
// give 0 to 9.
bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The number after the first "+" that digits follow in a hunk header: nothing without one, 0 when
// the digits overflow.
std::optional<qint64> newStartOf(QStringView header)
{
    // For "@@ -10,6 +12,8 @@" the scan passes over "-10,6", finds "+1" and reads 12, stopping at
    // the comma.
    for (qsizetype i = 0; i + 1 < header.size(); ++i) {
        if (header[i] != u'+' || !isAsciiDigit(header[i + 1]))
            continue;
        qint64 value = 0;
        bool overflow = false;
        for (qsizetype j = i + 1; j < header.size() && isAsciiDigit(header[j]); ++j) {
            const int digit = header[j].unicode() - u'0';
            // Tests value * 10 + digit against the maximum without computing it, as signed
            // overflow is undefined. The flag stays set even if a later digit would fit again.
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
                overflow = true;
            else
                value = value * 10 + digit;
        }
        return overflow ? 0 : value;
    }
    return std::nullopt;
}

} // namespace

std::vector<DiffLine> parseDiff(const QString& patch)
{
    std::vector<DiffLine> lines;
    lines.reserve(patch.count(u'\n') + 1);
    qint64 counter = 0;
    // Hands out the running number, then steps it. At the maximum it stays put, so further rows
    // share that number.
    const auto next = [&counter] {
        const qint64 number = counter;
        if (counter < std::numeric_limits<qint64>::max())
            ++counter;
        return number;
    };
    qsizetype start = 0;
    while (true) {
        const qsizetype end = patch.indexOf(u'\n', start);
        const qsizetype stop = end < 0 ? patch.size() : end;
        qsizetype length = stop - start;
        // The length test keeps an empty piece from looking at the character before its own start,
        // which for the first piece is outside the text.
        if (length > 0 && patch[stop - 1] == u'\r')
            --length;
        const QStringView piece = QStringView(patch).mid(start, length);
        DiffLine line{DiffLine::Kind::context, start, length, std::nullopt};
        if (piece.startsWith(u"@@")) {
            line.kind = DiffLine::Kind::hunk;
            if (const std::optional<qint64> newStart = newStartOf(piece))
                counter = *newStart;
            lines.push_back(line);
        } else if (piece.startsWith(u'\\')) {
            // "\ No newline at end of file": neither shown nor counted.
        } else {
            if (piece.startsWith(u'+'))
                line.kind = DiffLine::Kind::added;
            else if (piece.startsWith(u'-'))
                line.kind = DiffLine::Kind::removed;
            // Removed rows take no number and do not advance it: after "+12" in a header, the rows
            // " a", "-b", "+c" get 12, none and 13.
            if (line.kind != DiffLine::Kind::removed)
                line.newLine = next();
            lines.push_back(line);
        }
        // Tested only after the piece is handled, so text after the last line feed still counts,
        // and an empty patch gives one empty context row numbered 0.
        if (end < 0)
            break;
        start = end + 1;
    }
    return lines;
}

FindingPlacement placeFindings(const std::vector<DiffLine>& lines, const QList<Finding>& findings)
{
    FindingPlacement placement;
    placement.underRow.resize(lines.size());
    // One number can belong to several rows, since a later header may set the counter back.
    QHash<qint64, std::vector<qsizetype>> rowsByNumber;
    for (qsizetype row = 0; row < qsizetype(lines.size()); ++row) {
        if (lines[row].newLine)
            rowsByNumber[*lines[row].newLine].push_back(row);
    }
    for (qsizetype i = 0; i < findings.size(); ++i) {
        const Finding& finding = findings[i];
        // A finding that cannot match gets the same end iterator as a failed lookup, so both end
        // up in others.
        const auto rows = finding.line && !finding.isOldSide() ? rowsByNumber.constFind(*finding.line) : rowsByNumber.cend();
        if (rows == rowsByNumber.cend()) {
            placement.others.push_back(i);
            continue;
        }
        for (const qsizetype row : *rows)
            placement.underRow[row].push_back(i);
    }
    return placement;
}

QList<FindingGroup> groupFindings(const QList<Finding>& findings)
{
    QList<FindingGroup> groups;
    QHash<QString, qsizetype> indexOfFile;
    for (const Finding& finding : findings) {
        auto found = indexOfFile.constFind(finding.file);
        if (found == indexOfFile.cend()) {
            // The size before the append is the index the new group is about to get.
            found = indexOfFile.insert(finding.file, groups.size());
            groups.append(FindingGroup{finding.file, {}});
        }
        groups[*found].findings.append(finding);
    }
    return groups;
}

std::optional<QString> patchFor(const ReviewRun& run, const QString& file)
{
    if (!run.filePatches)
        return std::nullopt;
    for (const FilePatch& patch : *run.filePatches) {
        if (patch.file == file)
            return patch.patch;
    }
    return std::nullopt;
}

} // namespace wyvra::github
