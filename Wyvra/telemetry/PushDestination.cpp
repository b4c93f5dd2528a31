/*
 * Turns a link or a notification payload into the place it opens, or into nothing. fromPayload
 * decides which field counts and hands links to fromPath; fromPath has pathWords cut the link into
 * words, then matches the first one, lower-cased, against fixed names and prefixes. Input that
 * fits none of the known forms ends as nothing, not as a default place. No state is kept between
 * calls.
 */
#include "Wyvra/telemetry/PushDestination.h"

#include "platform/network/Hosts.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A scheme: an ASCII letter, then letters, digits, "+", "." or "-".
bool isScheme(QStringView text)
{
    if (text.isEmpty() || !isAsciiLetter(text.front()))
        return false;
    for (QChar c : text) {
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'.' && c != u'-')
            return false;
    }
    return true;
}

// The link's path words, or nothing when the link cannot name a place in the application.
std::optional<QStringList> pathWords(const QString& link)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    std::optional<QString> scheme;
    QString remainder = trimmed;
    if (const qsizetype separator = trimmed.indexOf(u"://"_s); separator >= 0) {
        const QStringView before = QStringView(trimmed).left(separator);
        if (isScheme(before)) {
            scheme = before.toString().toLower();
            remainder = trimmed.mid(separator + 3);
        }
    }
    // The two cuts together keep what precedes the earlier mark, in whichever order they appear:
    // "share/abc#x?y" becomes "share/abc".
    for (QChar cut : {u'?', u'#'}) {
        if (const qsizetype at = remainder.indexOf(cut); at >= 0)
            remainder.truncate(at);
    }
    // Empty pieces are dropped, so "/share//abc/" gives "share" and "abc". Kept pieces are not
    // trimmed, because a token must stay as written.
    QStringList words;
    for (const QString& piece : remainder.split(u'/')) {
        if (!piece.trimmed().isEmpty())
            words << piece;
    }

    if (!scheme || *scheme == u"wyvra"_s)
        return words;
    if (*scheme != u"http"_s && *scheme != u"https"_s)
        return std::nullopt;
    if (words.isEmpty())
        return std::nullopt;
    QString host = words.takeFirst().toLower();
    if (const qsizetype port = host.indexOf(u':'); port >= 0)
        host.truncate(port);
    const QString web = platform::Hosts::web().host().toLower();
    if (host != web && host != u"www."_s + web)
        return std::nullopt;
    return words;
}

// A signed base-10 integer: an optional "+" or "-", then digits only, within 64 bits.
std::optional<qint64> wholeNumber(const QString& text)
{
    QStringView digits(text);
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-'))
        digits = digits.mid(1);
    // Checked by hand because toLongLong would also accept surrounding spaces. A number beyond 64
    // bits, such as 9223372036854775808, passes here and is turned down through `ok` below.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = QStringView(text).toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

std::optional<PushDestination> PushDestination::fromPayload(const QMap<QString, QString>& fields)
{
    const auto field = [&fields](const char16_t* key) -> std::optional<QString> {
        const auto found = fields.constFind(QString::fromUtf16(key));
        return found == fields.constEnd() ? std::nullopt : std::optional(found.value());
    };
    // A shared session without a usable id (missing, "abc", "0", "-5") does not end the search;
    // the links below still get their turn.
    if (field(u"type") == u"shared_session"_s) {
        if (const auto sessionId = field(u"sessionId")) {
            if (const auto id = wholeNumber(sessionId->trimmed()); id && *id > 0)
                return sharedSession(*id);
        }
    }
    if (const auto link = field(u"deepLink")) {
        if (auto destination = fromPath(*link))
            return destination;
    }
    if (const auto route = field(u"route"))
        return fromPath(*route);
    return std::nullopt;
}

std::optional<PushDestination> PushDestination::fromPath(const QString& link)
{
    const auto words = pathWords(link);
    if (!words || words->isEmpty())
        return std::nullopt;
    const QString first = words->at(0).toLower();
    const std::optional<QString> second = words->size() > 1 ? std::optional(words->at(1)) : std::nullopt;

    // These two need a second word, the token, and match exactly: "share" alone or "sessions/abc"
    // gives nothing.
    if (first == u"share"_s)
        return second ? std::optional(sharedContent(*second)) : std::nullopt;
    if (first == u"session"_s)
        return second ? std::optional(sessionInvite(*second)) : std::nullopt;
    // Prefixes cover singular, plural and longer forms, and further words are ignored: "notes/12"
    // opens the notebook without the 12.
    if (first.startsWith(u"setting"_s))
        return of(Kind::settings);
    if (first.startsWith(u"sticker"_s))
        return of(Kind::stickers);
    if (first.startsWith(u"note"_s))
        return of(Kind::notebook);
    if (first.startsWith(u"sketch"_s))
        return of(Kind::sketches);
    if (first.startsWith(u"doc"_s))
        return of(Kind::docs);
    if (first == u"ai"_s || first.startsWith(u"assistant"_s) || first.startsWith(u"chat"_s))
        return of(Kind::assistant);
    if (first == u"home"_s)
        return of(Kind::home);
    if (first == u"ask"_s)
        return of(Kind::ask);
    if (first == u"new-note"_s)
        return of(Kind::newNote);
    if (first.startsWith(u"studio"_s) || first == u"images"_s || first == u"image-studio"_s)
        return of(Kind::studio);
    return std::nullopt;
}

} // namespace wyvra
