/*
 * Turns the JSON bodies of the backend's chat lists into typed rows. Both decoders run through one
 * template: the body is parsed, the keys of its objects are brought to camel case, and the result
 * is matched against the record type's `jsonFields`. A failure at either stage ends in nullopt,
 * with the reason in `error` if the caller passed one.
 */
#include "Wyvra/assistant/ChatSessionSummary.h"

#include "platform/json/JsonValue.h"

namespace wyvra::ChatSessionRecords {

namespace {

// The elements' keys in camel case: the records are flat, so the top level of each element is enough.
std::optional<json::Value> camelCased(const QByteArray& body, QString* error)
{
    // With exceptions turned off, malformed text gives a discarded value. That is not an array
    // either, so one check covers both cases.
    json::Value parsed = json::Value::parse(body.cbegin(), body.cend(), nullptr, false);
    if (!parsed.is_array()) {
        if (error)
            *error = QStringLiteral("expected a JSON array");
        return std::nullopt;
    }
    json::Value out = json::Value::array();
    for (json::Value& element : parsed) {
        if (!element.is_object()) {
            // Passed on unchanged, so that the typed decoding decides about it and the positions
            // stay the same.
            out.push_back(std::move(element));
            continue;
        }
        json::Value converted = json::Value::object();
        // If two keys convert to the same name, the one visited later wins.
        for (auto it = element.begin(); it != element.end(); ++it)
            converted[camelCaseKey(QString::fromStdString(it.key())).toStdString()] = std::move(it.value());
        out.push_back(std::move(converted));
    }
    return out;
}

template <typename T>
std::optional<QList<T>> decodeList(const QByteArray& body, QString* error)
{
    const std::optional<json::Value> value = camelCased(body, error);
    if (!value)
        return std::nullopt;
    json::DecodeResult<QList<T>> decoded = json::fromJson<QList<T>>(*value);
    if (!decoded) {
        if (error)
            *error = decoded.error();
        return std::nullopt;
    }
    return std::move(decoded).toOptional();
}

} // namespace

// "_my_role_" gives first = 1 and last = 8, so the inner "my_role" becomes "myRole" and the result
// is "_myRole_". A key of underscores alone has an empty inner part and comes back as it was.
QString camelCaseKey(const QString& key)
{
    qsizetype first = 0;
    while (first < key.size() && key[first] == u'_')
        ++first;
    qsizetype last = key.size();
    while (last > first && key[last - 1] == u'_')
        --last;
    const QString inner = key.mid(first, last - first);
    if (!inner.contains(u'_'))
        return key;
    // Empty parts are dropped, so "a__b" gives "aB" just as "a_b" does.
    const QStringList words = inner.split(u'_', Qt::SkipEmptyParts);
    QString result = key.left(first);
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i == 0)
            result += words[i];
        else
            result += words[i].left(1).toUpper() + words[i].mid(1).toLower();
    }
    return result + key.mid(last);
}

std::optional<QList<ChatSessionSummary>> decodeSummaries(const QByteArray& body, QString* error)
{
    return decodeList<ChatSessionSummary>(body, error);
}

std::optional<QList<ChatSessionMessageItem>> decodeMessages(const QByteArray& body, QString* error)
{
    return decodeList<ChatSessionMessageItem>(body, error);
}

} // namespace wyvra::ChatSessionRecords
