#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/RichHTMLStyle.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <limits>
#include <optional>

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

private:
    // A byte range of the input; empty when start < 0.
    struct Range {
        qsizetype start = -1;
        qsizetype end = -1;
        bool isSet() const { return start >= 0; }
    };
    // A tag as read: its name, and of its attributes only those the reader uses (the first of
    // each name), as ranges of the input still to be decoded.
    struct Tag {
        int kind = -1;   // the index of a name the reader knows, -1 for any other
        QString name;    // ASCII-lowercased; set for names the reader does not know
        bool isEnd = false;
        qsizetype start = 0;
        qsizetype end = 0; // just after ">"
        Range style;
        Range color;
        Range href;
    };
    enum class TokenKind { text, tag, comment };
    // What is read of a style attribute, kept per distinct attribute text.
    struct StyleRead {
        Declarations declarations;
        std::optional<Alignment> alignment;
        std::optional<double> indent;
    };
    // An open element, with what the elements up to it (itself included) hold, so that no step
    // walks the stack: nested or unclosed markup costs the same per tag at any depth.
    struct Element {
        int kind = -1;
        QString name; // for names the reader does not know
        Inline style;
        int styleIndex = -1; // into m_styles, once text has used it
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
    // Lines are many and paragraph styles few: a line names its style by index into m_paras.
    struct Line {
        int start = 0;
        int para = -1;
    };
    // Characters of one style: an index into m_styles, which holds each distinct style once.
    struct Run {
        int start = 0;
        int length = 0;
        int style = 0;
    };
    enum class TagOutcome { token, nothing, failure };

    // Reads the input's tokens in order, handing each to `each(kind, start, end, tag)`.
    template <typename Each>
    void readTokens(Each&& each);
    TagOutcome readTag(qsizetype i, TokenKind& kind, qsizetype& end);
    qsizetype find(char byte, qsizetype from);
    // Appends the UTF-8 text of a reference at `at` to out and gives the position after it; -1
    // when there is no reference there.
    qsizetype characterReference(qsizetype at, qsizetype end, QByteArray& out) const;
    // Appends a byte range to out with its character references decoded.
    void appendDecoded(qsizetype start, qsizetype end, QByteArray& out) const;
    // The text of a byte range with its character references decoded.
    QString decodeText(qsizetype start, qsizetype end) const;
    QString decodeText(Range range) const { return decodeText(range.start, range.end); }
    // The same into a buffer kept from call to call.
    QStringView decodeTextInto(qsizetype start, qsizetype end, QString& buffer);
    const StyleRead& styleRead(Range range);

    void handleText(qsizetype start, qsizetype end);
    void openElement(const Tag& tag);
    void closeElement(const Tag& tag);
    void appendText(QStringView s, int style, bool marker);
    void appendSegment(QStringView s, int style, bool marker);
    void appendRun(QStringView s, int style);
    int currentStyle();
    void breakLine();
    std::pair<std::optional<Para>, bool> currentPara() const;
    std::optional<ParagraphStyle> lineStyle(qsizetype line, int end) const;
    void startListItem();
    void popElements(qsizetype index);
    QList<qsizetype>& openOfName(const Tag& tag);
    Result finish();

    QByteArray m_bytes;
    bool m_styled = false;
    QString m_text;
    int m_length = 0;
    QList<Run> m_runs;
    QList<Inline> m_styles{Inline{}}; // the plain style first
    QHash<Inline, int> m_styleIndex;
    QList<Line> m_lines{Line{}};
    QList<Para> m_paras;
    bool m_started = false;
    int m_newlinesInARow = 0;
    bool m_lineHasContent = false;
    bool m_lineHasText = false;
    bool m_lineHasOnlyMarker = false;
    bool m_lineIsListItem = false;
    QList<Element> m_stack;
    // Stack positions of the open elements of each name: known names by their index, others by name.
    QList<QList<qsizetype>> m_openByKind;
    QHash<QString, QList<qsizetype>> m_openByName;
    int m_hidden = 0;
    QList<ListCounter> m_numbering;
    Tag m_tag; // the tag being read
    QHash<QByteArray, StyleRead> m_styleReads;
    StyleRead m_unkeptStyleRead;
    QString m_decoded;
    QByteArray m_referenced;

    Absence m_absence[256];
    qsizetype m_commentEndNotFoundFrom = -1;
};

} // namespace wyvra::RichHTML
