#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/RichHTMLStyle.h"

#include <QList>
#include <QString>

#include <optional>

namespace wyvra::RichHTML {

// Writes styled text as our HTML subset, so that the reader rebuilds the styling it writes:
// paragraphs, bullet and numbered lists with nesting, alignment and first-line indent, bold,
// italic, underline, strikethrough, code, sizes, colours, highlights and links. Unstyled text
// gives nothing, so that it travels as plain text. One writer per conversion.
class Writer final {
public:
    explicit Writer(AttributedText source);
    std::optional<QString> write();

    // The pieces of the format, shared with tests.
    static QString cssNumber(double x);
    static QString escape(QStringView text, bool inAttribute);
    // (number, marker length) of a "12. " marker at the start of a line.
    static std::optional<std::pair<int, int>> numberedMarker(QStringView line);

private:
    enum class Kind { paragraph, bullet, numbered };
    struct Span {
        QString text;
        Inline style;
    };
    struct OutParagraph {
        Kind kind = Kind::paragraph;
        int level = 0;
        std::optional<QString> alignment;
        double indent = 0;
        QList<Span> spans;
    };
    struct SourceRun {
        int start = 0;
        int length = 0;
        Inline style;
    };

    Inline makeInline(const TextAttributes& attributes) const;
    OutParagraph makeParagraph(int start, int length, QHash<int, int>& numbering);
    QList<Span> makeSpans(int start, int length);
    static QString renderParagraphs(const QList<OutParagraph>& paragraphs);
    static QString renderSpan(const Span& span);

    AttributedText m_source;
    QString m_ns;
    QList<SourceRun> m_runs;
    qsizetype m_nextRun = 0;
};

} // namespace wyvra::RichHTML
