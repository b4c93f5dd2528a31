// A review run from the backend: its JSON decoded, each file's unified diff parsed and its
// findings placed on the rows; also any bytes read as a diff with findings on made-up lines.
// Every row must lie inside its patch and every placed finding under a row of its line.
#include "Wyvra/github/GithubDiff.h"
#include "platform/json/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wyvra;
using namespace wyvra::github;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void readDiff(const QString& patch, const QList<Finding>& findings)
{
    const std::vector<DiffLine> lines = parseDiff(patch);
    for (const DiffLine& line : lines) {
        check(line.start >= 0 && line.length >= 0 && line.start + line.length <= patch.size());
        check(line.newLine.has_value() == (line.kind == DiffLine::Kind::added || line.kind == DiffLine::Kind::context));
    }
    const FindingPlacement placement = placeFindings(lines, findings);
    check(placement.underRow.size() == lines.size());
    for (size_t row = 0; row < lines.size(); ++row) {
        for (const qsizetype index : placement.underRow[row]) {
            check(index >= 0 && index < findings.size());
            check(findings[index].line == lines[row].newLine && !findings[index].isOldSide());
        }
    }
    for (const qsizetype index : placement.others)
        check(index >= 0 && index < findings.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto run = json::decode<ReviewRun>(bytes)) {
        for (const FindingGroup& group : groupFindings(run->findings.value_or(QList<Finding>{}))) {
            if (const std::optional<QString> patch = patchFor(*run, group.file))
                readDiff(*patch, group.findings);
        }
        return 0;
    }
    const QString patch = QString::fromUtf8(bytes);
    QList<Finding> findings;
    for (qsizetype i = 0; i < std::min<qsizetype>(bytes.size(), 16); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        findings.append(Finding{QString(), byte % 5 == 0 ? std::nullopt : std::optional<qint64>(byte % 32),
                                byte % 3 == 0 ? QStringLiteral("LEFT") : QStringLiteral("RIGHT"), QStringLiteral("bug"),
                                QString(), std::nullopt});
    }
    readDiff(patch, findings);
    return 0;
}
