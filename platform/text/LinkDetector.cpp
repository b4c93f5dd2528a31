#include "platform/text/LinkDetector.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra::platform::LinkDetector {

namespace {

// A scheme link, or a "www." address that does not continue a word, a mail address or a path.
const QRegularExpression& candidates()
{
    static const QRegularExpression pattern(
        uR"((?<![\w.+\-])(https?)://[^\s<>"]+|(?<![\w@.+\-/:])www\.[^\s<>"]+)"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Drops what ends a sentence rather than the address, and closing brackets without an opening one.
QString withoutTrailingPunctuation(QString link)
{
    static const QString trailing = u".,;:!?'\"»”’"_s;
    while (!link.isEmpty()) {
        const QChar last = link.back();
        if (trailing.contains(last)) {
            link.chop(1);
            continue;
        }
        const QChar open = last == u')' ? u'(' : last == u']' ? u'[' : last == u'}' ? u'{' : QChar();
        if (!open.isNull() && link.count(open) < link.count(last)) {
            link.chop(1);
            continue;
        }
        break;
    }
    return link;
}

} // namespace

QList<QUrl> links(QStringView text)
{
    QList<QUrl> found;
    QRegularExpressionMatchIterator matches = candidates().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QString link = withoutTrailingPunctuation(match.captured(0));
        const QString scheme = match.captured(1).toLower();
        if (scheme.isEmpty())
            link = u"http://"_s + link;
        else
            link = scheme + link.mid(scheme.size());
        const QUrl url(link);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        found.append(url);
    }
    return found;
}

} // namespace wyvra::platform::LinkDetector
