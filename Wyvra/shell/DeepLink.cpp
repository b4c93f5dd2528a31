/*
 * Cuts a link into parts by plain text search, working from the outside in: scheme, fragment,
 * query, authority, then path. The query is kept encoded, and queryValue splits and decodes it on
 * demand.
 */
#include "Wyvra/shell/DeepLink.h"

#include <QUrl>

namespace wyvra {

namespace {

// Decodes percent escapes as UTF-8; a "+" stays a plus sign.
QString decoded(QStringView text)
{
    QString plus = text.toString();
    return QUrl::fromPercentEncoding(plus.toUtf8());
}

} // namespace

DeepLink DeepLink::parse(const QString& text)
{
    DeepLink link;
    link.text = text;
    const qsizetype colon = text.indexOf(u':');
    // Without a colon, or with nothing before it, just the text field is filled.
    if (colon <= 0)
        return link;
    link.scheme = text.first(colon);

    // The fragment goes first, so a "?" inside it does not start a query.
    QStringView rest = QStringView(text).sliced(colon + 1);
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest = rest.first(hash);
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        link.query = rest.sliced(question + 1).toString();
        rest = rest.first(question);
    }
    if (rest.startsWith(u"//")) {
        rest = rest.sliced(2);
        qsizetype slash = rest.indexOf(u'/');
        if (slash < 0)
            slash = rest.size();
        QStringView authority = rest.first(slash);
        rest = rest.sliced(slash);
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
            authority = authority.sliced(at + 1);
        // A bracketed host holds colons of its own, so it is not cut at the first one.
        if (!authority.startsWith(u'[')) {
            if (const qsizetype port = authority.indexOf(u':'); port >= 0)
                authority = authority.first(port);
        }
        link.host = authority.toString();
    }
    if (rest.startsWith(u'/'))
        link.pathComponents << QStringLiteral("/");
    // Splitting comes before decoding, so "/a//b%2Fc" gives "/", "a" and "b/c".
    for (const QStringView segment : rest.split(u'/', Qt::SkipEmptyParts))
        link.pathComponents << decoded(segment);
    return link;
}

std::optional<QString> DeepLink::queryValue(const QString& name) const
{
    for (const QStringView item : QStringView(query).split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0)
            continue; // an item without a value
        if (decoded(item.first(equals)) == name)
            return decoded(item.sliced(equals + 1));
    }
    return std::nullopt;
}

} // namespace wyvra
