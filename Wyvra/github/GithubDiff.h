#pragma once

#include "Wyvra/github/GithubRecords.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// The unified diff of one file as the diff view shows it, and where a review's findings go on it.
// Pure: no widgets, no state; the diff view and its benchmark and fuzz target use it alike.
namespace wyvra::github {

struct DiffLine {
    enum class Kind { added, removed, context, hunk };
    Kind kind = Kind::context;
    // Where the line lies in the patch text, without its line feed (and without the carriage
    // return of a CRLF patch, so such a patch reads as the same lines).
    qsizetype start = 0;
    qsizetype length = 0;
    std::optional<qint64> newLine; // added and context lines: the line's number in the new file

    QStringView text(const QString& patch) const { return QStringView(patch).mid(start, length); }
    friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

// Every piece between line feeds (a trailing line feed gives a last, empty context line), but the
// "\ No newline at end of file" marker. A hunk header sets the running new-side number from its
// first "+digits"; one without leaves it running on; numbers before the first header start at 0.
std::vector<DiffLine> parseDiff(const QString& patch);

// Where each finding of a file is drawn: under every row whose new-side number is its line (a
// finding of the new side with a line), or among the others after the diff (the old side, no
// line, or a line that no row carries). Findings are told apart by their place in the list, so
// two equal remarks are both drawn.
struct FindingPlacement {
    std::vector<std::vector<qsizetype>> underRow; // per row of the parse: indexes into the findings
    std::vector<qsizetype> others;                // in the findings' order
};
FindingPlacement placeFindings(const std::vector<DiffLine>& lines, const QList<Finding>& findings);

// A run's findings by file, in the order files first appear; paths compared exactly.
struct FindingGroup {
    QString file;
    QList<Finding> findings;
    friend bool operator==(const FindingGroup&, const FindingGroup&) = default;
};
QList<FindingGroup> groupFindings(const QList<Finding>& findings);

// The patch of the first of the run's file patches for `file`; none without one.
std::optional<QString> patchFor(const ReviewRun& run, const QString& file);

} // namespace wyvra::github
