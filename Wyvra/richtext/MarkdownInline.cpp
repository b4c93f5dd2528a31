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
    static const QList<QRegularExpression> expressions = [] {
        QList<QRegularExpression> list;
        for (const Pass& pass : passes)
            list << QRegularExpression(QString::fromUtf16(pass.pattern), QRegularExpression::UseUnicodePropertiesOption);
        return list;
    }();
    return expressions[index];
}

void applyFontPass(AttributedText& copy, const RichFont& base, RichFont (*change)(RichFont))
{
    copy.modify(0, copy.length(), [&](TextAttributes& attributes) {
        attributes.font = change(attributes.font.value_or(base));
    });
}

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
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s || scheme == u"mailto"_s || scheme == u"tel"_s;
}

AttributedText inlineStyled(const QString& text, const RichFont& baseFont)
{
    QString clean = text;
    clean.remove(QChar(0x2060));
    TextAttributes base;
    base.font = baseFont;
    AttributedText out(clean, base);
    // Passes only take markers away, so one whose marker the text lacks now never runs.
    const bool anyMarker = std::any_of(clean.cbegin(), clean.cend(), [](QChar c) {
        return c == u'`' || c == u']' || c == u'*' || c == u'_' || c == u'~';
    });
    for (int p = 0; anyMarker && p < int(std::size(passes)); ++p) {
        if (!out.text().contains(QStringView(passes[p].marker)))
            continue;
        const QRegularExpression& expression = compiled(p);
        if (!expression.isValid())
            continue;
        QList<QRegularExpressionMatch> matches;
        for (auto it = expression.globalMatch(out.text()); it.hasNext();)
            matches << it.next();
        for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
            const QRegularExpressionMatch& match = *it;
            if (match.capturedStart(1) < 0 || (passes[p].kind == 1 && match.capturedStart(2) < 0))
                continue;
            AttributedText copy = out.mid(int(match.capturedStart(1)), int(match.capturedLength(1)));
            switch (passes[p].kind) {
            case 0:
                copy.modify(0, copy.length(), [&baseFont](TextAttributes& attributes) {
                    RichFont code;
                    code.monospace = true;
                    code.pointSize = 0.94 * baseFont.pointSize;
                    attributes.font = code;
                    attributes.background = secondaryFill();
                });
                break;
            case 1: {
                const QUrl url(match.captured(2), QUrl::StrictMode);
                if (isAllowedLink(url))
                    copy.modify(0, copy.length(), [&](TextAttributes& attributes) { attributes.link = match.captured(2); });
                break;
            }
            case 2: applyFontPass(copy, baseFont, boldItalic); break;
            case 3: applyFontPass(copy, baseFont, boldFont); break;
            case 4: applyFontPass(copy, baseFont, italicFont); break;
            case 5: copy.modify(0, copy.length(), [](TextAttributes& attributes) { attributes.strike = 1; }); break;
            }
            out.replace(int(match.capturedStart(0)), int(match.capturedLength(0)), copy);
        }
    }
    return out;
}

} // namespace wyvra::MarkdownParsing
