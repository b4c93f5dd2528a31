#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// A small line-based markdown grammar for AI answers, which may still be arriving: code blocks,
// headings, bullet and numbered items, quotes, tables, paragraphs and dividers, as a flat list of
// blocks; and the plain text of such an answer for copying and saving. No input is rejected.
namespace wyvra::MarkdownParsing {

enum class MDAlignment { leading, center, trailing };

struct MDTable {
    QStringList header;
    QList<QStringList> rows;
    QList<MDAlignment> alignments;
    friend bool operator==(const MDTable&, const MDTable&) = default;
};

struct CodeBlock {
    std::optional<QString> language;
    QString code;
    friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};
struct Heading {
    int level = 1;
    QString text;
    friend bool operator==(const Heading&, const Heading&) = default;
};
struct Bullet {
    int level = 0; // indentation, 0 to 3
    QString text;
    friend bool operator==(const Bullet&, const Bullet&) = default;
};
struct Numbered {
    int level = 0;
    qint64 number = 1; // as written
    QString text;
    friend bool operator==(const Numbered&, const Numbered&) = default;
};
struct Quote {
    QString text;
    friend bool operator==(const Quote&, const Quote&) = default;
};
struct Paragraph {
    QString text;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
struct Divider {
    friend bool operator==(const Divider&, const Divider&) = default;
};

// In the order of their kind codes: "code", "h", "ul", "ol", "quote", "table", "p", "hr".
using Kind = std::variant<CodeBlock, Heading, Bullet, Numbered, Quote, MDTable, Paragraph, Divider>;
QString kindCode(const Kind& kind);

struct MDBlockItem {
    QString id; // position in the list, "|", kind code: "3|ul"
    Kind kind;
    double topGap = 0; // points above the block
    friend bool operator==(const MDBlockItem&, const MDBlockItem&) = default;
};

// A table has at most the header's columns, and a header of more than tableColumnLimit cells is
// text. A table holds at most tableCellLimit cells, header included; its further rows make
// another table under the same header.
inline constexpr qsizetype tableColumnLimit = 64;
inline constexpr qsizetype tableCellLimit = 2000;

QList<Kind> parseBlocks(const QString& raw);
QList<MDBlockItem> blockItems(const QList<Kind>& kinds);
// blockItems(parseBlocks(raw)) through the process-wide memo.
QList<MDBlockItem> cachedItems(const QString& raw);
QString plainText(const QString& raw);
int columnCount(const QStringList& header, const QList<QStringList>& rows);

// Line classifiers.
QStringList tableCells(const QString& line);
std::optional<QList<MDAlignment>> separatorAlignments(const QString& line);
bool isDivider(const QString& trimmedLine);
std::optional<std::pair<int, QString>> headingLine(const QString& trimmedLine);
std::optional<QString> bulletText(const QString& trimmedLine);
int indentLevel(const QString& rawLine);
std::optional<QString> boldLineHeading(const QString& paragraph);

QString stripInlineMarkers(const QString& text);
QString tablePlainText(const QStringList& header, const QList<QStringList>& rows);

// Trimming with the markdown sets: Zs and tab; and Z with U+000A to U+000D and U+0085.
QString trimmedWhitespace(const QString& text);
QString trimmedWhitespaceAndNewlines(const QString& text);

} // namespace wyvra::MarkdownParsing
