/*
 * Turns the inline markdown of one block into styled text by running a fixed table of patterns
 * over it, one pass after another. A pass that finds matches builds a new text from left to right
 * through ForwardCopy: what lies between matches is copied as it is, and the match's content is
 * copied with changed attributes and without its markers. The result replaces the text the next
 * pass searches, so styles nest, and the order of the table decides which pattern gets a marker
 * first.
 */
#include "Wyvra/richtext/MarkdownInline.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::MarkdownParsing {

namespace {

struct Pass {
    const char16_t* pattern;
    int kind;    // 0 code, 1 link, 2 bold italic, 3 bold, 4 italic, 5 strike
    const char16_t* marker; // a text without these characters in a row cannot match
};

// Longer markers stand before the shorter ones they contain. Were ** tried before ***, "***x***"
// would become a bold "*x*", the single-asterisk pass would take the rest, and the italic would be
// lost. The lookarounds of the single underscore keep names such as snake_case_name as typed.
constexpr Pass passes[] = {
    {u"`([^`\\n]+)`", 0, u"`"},
    {u"\\[([^\\]\\n]+)\\]\\(([^)\\s]+)\\)", 1, u"]("},
    {u"\\*\\*\\*([^*\\n]+)\\*\\*\\*", 2, u"***"},
    {u"\\*\\*([^*\\n]+)\\*\\*", 3, u"**"},
    {u"\\*([^*\\n]+)\\*", 3, u"*"}, // single asterisks are bold too
    {u"__([^_\\n]+)__", 3, u"__"},
    {u"(?<![\\w])_([^_\\n]+)_(?![\\w])", 4, u"_"},
    {u"~~([^~\\n]+)~~", 5, u"~~"},
};

const QRegularExpression& compiled(int index)
{
    // Compiled on the first call and kept in the order of passes, so a pass and its expression
    // share an index. Unicode properties let \w match letters beyond ASCII in the underscore's
    // lookarounds.
    static const QList<QRegularExpression> expressions = [] {
        QList<QRegularExpression> list;
        for (const Pass& pass : passes)
            list << QRegularExpression(QString::fromUtf16(pass.pattern), QRegularExpression::UseUnicodePropertiesOption);
        return list;
    }();
    return expressions[index];
}

// Copies ranges of a styled text into another in order, walking the source's runs once, so that
// a pass costs what its text costs however many spans it styles.
class ForwardCopy {
public:
    explicit ForwardCopy(const AttributedText& source)
        : m_source(source)
    {
    }

    // Ranges must come in ascending order, because m_run does not go back.
    template <typename Change>
    void append(AttributedText& into, int from, int to, Change&& change)
    {
        const QList<AttributedText::Run>& runs = m_source.runs();
        // Runs that end at or before the range are done with. The run that reaches into it stays
        // current, since the next range may start in the same run.
        while (m_run < runs.size() && runs[m_run].start + runs[m_run].length <= from)
            ++m_run;
        for (qsizetype i = m_run; i < runs.size() && runs[i].start < to; ++i) {
            const int start = std::max(runs[i].start, from);
            const int end = std::min(runs[i].start + runs[i].length, to);
            if (start >= end)
                continue;
            TextAttributes attributes = runs[i].attributes;
            change(attributes);
            into.append(m_source.text().mid(start, end - start), attributes);
        }
    }

private:
    const AttributedText& m_source;
    qsizetype m_run = 0;
};

RichFont boldItalic(RichFont font) { return italicFont(boldFont(std::move(font))); }

} // namespace

RichFont boldFont(RichFont font)
{
    font.bold = true;
    return font;
}

RichFont italicFont(RichFont font)
{
    font.italic = true;
    return font;
}

RichColor secondaryFill()
{
    return {QColor(120, 120, 128, 41), QColor(120, 120, 128, 82)};
}

bool isAllowedLink(const QUrl& url)
{
    if (!url.isValid())
        return false;
    // A relative target has an empty scheme and is refused with the unlisted ones.
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s || scheme == u"mailto"_s || scheme == u"tel"_s;
}

AttributedText inlineStyled(const QString& text, const RichFont& baseFont)
{
    QString clean = text;
    // The returned text lacks these characters, so its positions can differ from those in the
    // argument.
    clean.remove(QChar(0x2060));
    TextAttributes base;
    base.font = baseFont;
    AttributedText out(clean, base);
    // Passes only take markers away, so one whose marker the text lacks now never runs.
    const bool anyMarker = std::any_of(clean.cbegin(), clean.cend(), [](QChar c) {
        // Every marker in the table starts with one of these, so a text without them skips the
        // passes altogether.
        return c == u'`' || c == u']' || c == u'*' || c == u'_' || c == u'~';
    });
    for (int p = 0; anyMarker && p < int(std::size(passes)); ++p) {
        if (!out.text().contains(QStringView(passes[p].marker)))
            continue;
        const QRegularExpression& expression = compiled(p);
        if (!expression.isValid())
            continue;
        // The pass's text is built left to right: the text between matches as it was, each match
        // as its styled content without the markers.
        auto matches = expression.globalMatch(out.text());
        if (!matches.hasNext())
            continue;
        AttributedText next;
        next.reserve(out.length(), out.runs().size() * 2 + 8);
        // The copy refers to out, which therefore has to stay unchanged until the last append
        // below.
        ForwardCopy copy(out);
        const auto unchanged = [](TextAttributes&) {};
        int done = 0;
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (match.capturedStart(1) < 0 || (passes[p].kind == 1 && match.capturedStart(2) < 0))
                continue;
            // With "a **b** c" the match spans 2 to 7 and its content 4 to 5: the copies are 0 to
            // 2, 4 to 5 in bold, and 7 to 9, giving "a b c".
            copy.append(next, done, int(match.capturedStart(0)), unchanged);
            const int from = int(match.capturedStart(1));
            const int to = int(match.capturedEnd(1));
            switch (passes[p].kind) {
            case 0:
                copy.append(next, from, to, [&baseFont](TextAttributes& attributes) {
                    // Starts from a fresh font, so a bold or italic base does not carry over into
                    // code. Only the size follows the base: 15 gives 14.1.
                    RichFont code;
                    code.monospace = true;
                    code.pointSize = 0.94 * baseFont.pointSize;
                    attributes.font = code;
                    attributes.background = secondaryFill();
                });
                break;
            case 1: {
                const QString target = match.captured(2);
                // A refused target loses its markers too: "[notes](page.html)" becomes plain
                // "notes". Strict parsing makes a malformed address invalid instead of repairing
                // it.
                if (isAllowedLink(QUrl(target, QUrl::StrictMode)))
                    copy.append(next, from, to, [&target](TextAttributes& attributes) { attributes.link = target; });
                else
                    copy.append(next, from, to, unchanged);
                break;
            }
            // Builds on the run's current font, so an earlier pass's style is kept and this one is
            // added to it.
            case 2: copy.append(next, from, to, [&](TextAttributes& a) { a.font = boldItalic(a.font.value_or(baseFont)); }); break;
            case 3: copy.append(next, from, to, [&](TextAttributes& a) { a.font = boldFont(a.font.value_or(baseFont)); }); break;
            case 4: copy.append(next, from, to, [&](TextAttributes& a) { a.font = italicFont(a.font.value_or(baseFont)); }); break;
            case 5: copy.append(next, from, to, [](TextAttributes& attributes) { attributes.strike = 1; }); break;
            }
            done = int(match.capturedEnd(0));
        }
        copy.append(next, done, out.length(), unchanged);
        out = std::move(next);
    }
    return out;
}

} // namespace wyvra::MarkdownParsing
