#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/RichHTMLStyle.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <limits>
#include <optional>
#include <variant>

namespace wyvra::RichHTML {

// Reads rich text stored as our HTML subset (or any text that merely looks like HTML) into plain
// or styled text. It never fails: markup it does not know is passed over, text that is not markup
// stays as typed. One builder per conversion.
class Builder final {
public:
    struct Result {
        QString text;
        std::optional<AttributedText> attributed; // present when styled
    };

    Builder(QByteArray bytes, bool styled);
    Result build();

    // Convenience for callers that hold a text.
    static QString plainText(const QString& html);
    static AttributedText styledText(const QString& html);

    struct Tag {
        QString name; // ASCII-lowercased
        QHash<QString, QString> attributes;
        bool isEnd = false;
        qsizetype start = 0;
        qsizetype end = 0; // just after ">"
    };
    struct Comment {};
    struct TextRange {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    using Token = std::variant<TextRange, Tag, Comment>;

    QList<Token> tokenize();
    // The text of a byte range with its character references decoded.
    QString decodeText(qsizetype start, qsizetype end) const;

private:
    // An open element, with what the elements up to it (itself included) hold, so that no step
    // walks the stack: nested or unclosed markup costs the same per tag at any depth.
    struct Element {
        QString name;
        Inline style;
        std::optional<Alignment> alignment;
        std::optional<double> indent;
        qsizetype block = -1;        // the innermost block element
        qsizetype alignedBlock = -1; // the innermost block element with an alignment
        qsizetype list = -1;         // the innermost list
        int lists = 0;               // how many lists
    };
    // Numbering of ordered lists by depth, deepest last.
    struct ListCounter {
        int depth = 0;
        int count = 0;
    };
    // For one byte value: no occurrence in [from, at), and at is one (or the end of the input).
    struct Absence {
        qsizetype from = std::numeric_limits<qsizetype>::max();
        qsizetype at = -1;
    };
    struct Para {
        std::optional<Alignment> alignment;
        double indent = 0;
        friend bool operator==(const Para&, const Para&) = default;
    };
    struct Line {
        int start = 0;
        std::optional<Para> para;
    };
    struct Run {
        int start = 0;
        int length = 0;
        Inline style;
    };
    enum class TagOutcome { token, nothing, failure };

    TagOutcome readTag(qsizetype i, Token& token, qsizetype& end);
    qsizetype find(char byte, qsizetype from);
    // Appends the UTF-8 text of a reference at `at` to out and gives the position after it; -1
    // when there is no reference there.
    qsizetype characterReference(qsizetype at, qsizetype end, QByteArray& out) const;

    void openElement(const Tag& tag);
    void closeElement(const QString& name);
    void appendText(QStringView s, const Inline& style, bool marker);
    void appendSegment(QStringView s, const Inline& style, bool marker);
    void appendRun(QStringView s, const Inline& style);
    void breakLine();
    std::pair<std::optional<Para>, bool> currentPara() const;
    void startListItem();
    void popElements(qsizetype index);
    qsizetype topmost(const QString& name) const;
    Result finish();

    QByteArray m_bytes;
    bool m_styled = false;
    QString m_text;
    int m_length = 0;
    QList<Run> m_runs;
    QList<Line> m_lines{Line{}};
    bool m_started = false;
    int m_newlinesInARow = 0;
    bool m_lineHasContent = false;
    bool m_lineHasText = false;
    bool m_lineHasOnlyMarker = false;
    bool m_lineIsListItem = false;
    QList<Element> m_stack;
    QHash<QString, QList<qsizetype>> m_openByName; // stack positions of the open elements of each name
    int m_hidden = 0;
    QList<ListCounter> m_numbering;

    Absence m_absence[256];
    qsizetype m_commentEndNotFoundFrom = -1;
};

} // namespace wyvra::RichHTML
