/*
 * Keeps the signed-in user's form-filling values in memory, seeded from the app group's stored
 * copy and refreshed through an injected fetch. currentValues() reloads the stored copy when the
 * user scope changes, starts a fetch when the last answer is too old, and returns what is in
 * memory without waiting. applyFetched() takes the answer later and replaces the list only if the
 * same user is still current. Stored arrays and fetched answers pass through the same parser, so
 * both obey the same rules. The cache has to be owned by a shared pointer, because the fetch
 * callback reaches it through weak_from_this().
 */
#include "Wyvra_Assistant/ProfileValuesCache.h"

#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/ProfileValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "platform/defaults/Defaults.h"
#include "platform/text/Characters.h"
#include "platform/time/Clock.h"

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

namespace {

// A value whose kind is not listed here is dropped whole. The match is case-sensitive: "givenName"
// passes, "givenname" does not.
constexpr std::array fillKinds{"email"_L1, "phone"_L1, "url"_L1, "name"_L1, "givenName"_L1, "familyName"_L1,
                               "organization"_L1, "jobTitle"_L1, "location"_L1, "address"_L1};

// get_ref throws on anything but a string, so callers check is_string() first.
QString fromJson(const nlohmann::json& text)
{
    return QString::fromStdString(text.get_ref<const std::string&>());
}

// Spaces and tabs only: the stored texts keep their line breaks.
QString trimmedOfBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin);
}

QString scopedKey(const char* base, const QString& scope)
{
    return QString::fromLatin1(base) + u'_' + scope;
}

// A real date rather than a null QDateTime: msecsTo() answers 0 for an invalid one, which would
// look freshly fetched and hold back the refresh.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace

bool isFillKind(const QString& kind)
{
    return std::find(fillKinds.begin(), fillKinds.end(), kind) != fillKinds.end();
}

std::optional<FillValue> FillValue::fromJson(const nlohmann::json& object)
{
    if (!object.is_object())
        return std::nullopt;
    const auto kind = object.find("kind");
    // The namespace is spelled out because inside this member the plain name fromJson finds
    // FillValue::fromJson, not the string helper.
    if (kind == object.end() || !kind->is_string() || !isFillKind(assistant::fromJson(*kind)))
        return std::nullopt;
    const auto value = object.find("value");
    if (value == object.end() || !value->is_string())
        return std::nullopt;
    FillValue made{assistant::fromJson(*kind), assistant::fromJson(*value).trimmed(), {}};
    // Measured after trimming: 256 characters pass, 257 drop the value, and a text of blanks alone
    // counts as empty.
    if (made.value.isEmpty() || platform::characterCount(made.value) > longestFillValue)
        return std::nullopt;
    const auto hidden = object.find("hidden");
    // Only a boolean true hides a value; a "hidden" of another type is ignored.
    if (hidden != object.end() && hidden->is_boolean() && hidden->get<bool>())
        return std::nullopt;
    const auto alt = object.find("alt");
    // One entry that is not a string discards the whole list of alternatives, but the value itself
    // is kept.
    if (alt != object.end() && alt->is_array()
        && std::all_of(alt->begin(), alt->end(), [](const nlohmann::json& item) { return item.is_string(); })) {
        for (const nlohmann::json& item : *alt) {
            const QString text = assistant::fromJson(item);
            if (!text.isEmpty() && platform::characterCount(text) <= longestFillValue)
                made.alt.append(text);
        }
        // Cut after the filtering, so skipped entries take no place: "", "a", "b", "c", "d" leaves
        // "a", "b", "c".
        if (made.alt.size() > mostFillAlternatives)
            made.alt.resize(mostFillAlternatives);
    }
    return made;
}

std::optional<nlohmann::json> profileValuesFromAnswer(const QByteArray& body)
{
    // With exceptions off, a malformed body yields a discarded value, which fails the object test
    // below.
    nlohmann::json answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!answer.is_object())
        return std::nullopt;
    auto values = answer.find("values");
    // A single non-object item rejects the whole answer, while an empty array is a valid answer
    // meaning no values.
    if (values == answer.end() || !values->is_array()
        || !std::all_of(values->begin(), values->end(), [](const nlohmann::json& item) { return item.is_object(); }))
        return std::nullopt;
    return std::move(*values);
}

QList<FillValue> parseFillValues(const nlohmann::json& items)
{
    QList<FillValue> parsed;
    if (!items.is_array())
        return parsed;
    for (const nlohmann::json& item : items) {
        if (auto value = FillValue::fromJson(item))
            parsed.append(std::move(*value));
    }
    return parsed;
}

QString currentUserScope(const HelperSharedState& shared)
{
    if (!shared.suite())
        return u"anon"_s;
    const QString id = shared.suite()->string(QString::fromLatin1(WyvraDataService::currentUserIdKey)).value_or(QString()).trimmed();
    // The prefix keeps an id apart from the signed-out scope: id "42" gives "u42", and even an id
    // "anon" gives "uanon".
    return id.isEmpty() ? u"anon"_s : u"u"_s + id;
}

ProfileValuesCache::ProfileValuesCache(HelperSharedState& shared, Fetch fetch)
    : m_shared(shared)
    , m_fetch(std::move(fetch))
    , m_fetchedAt(distantPast())
{
}

QList<FillValue> ProfileValuesCache::storedValues() const
{
    const QString scope = currentUserScope(m_shared);
    const auto& suite = m_shared.suite();
    if (scope == u"anon"_s || !suite)
        return {};
    if (const auto data = suite->data(scopedKey(WyvraDataService::profileValuesKey, scope))) {
        const nlohmann::json parsed = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
        // A stored empty array is accepted too and returns no values; the single texts below serve
        // only when the array is absent or malformed.
        if (parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const nlohmann::json& item) { return item.is_object(); }))
            return parseFillValues(parsed);
    }
    QList<FillValue> fallback;
    const QString name = trimmedOfBlanks(suite->string(scopedKey(WyvraDataService::profileNameKey, scope)).value_or(QString()));
    if (!name.isEmpty()) {
        fallback.append({u"name"_s, name, {}});
        // "Mary Ann Smith" gives the given name "Mary" and the family name "Ann Smith"; a single
        // word is offered as the name alone.
        const QStringList pieces = name.split(u' ', Qt::SkipEmptyParts);
        if (pieces.size() >= 2) {
            fallback.append({u"givenName"_s, pieces.first(), {}});
            fallback.append({u"familyName"_s, pieces.mid(1).join(u' '), {}});
        }
    }
    const QString email = trimmedOfBlanks(suite->string(scopedKey(WyvraDataService::profileEmailKey, scope)).value_or(QString()));
    if (!email.isEmpty())
        fallback.append({u"email"_s, email.toLower(), {}});
    const QString phone = trimmedOfBlanks(suite->string(scopedKey(WyvraDataService::profilePhoneKey, scope)).value_or(QString()));
    if (!phone.isEmpty())
        fallback.append({u"phone"_s, phone, {}});
    return fallback;
}

QList<FillValue> ProfileValuesCache::currentValues(std::function<void()> onChange)
{
    const QString scope = currentUserScope(m_shared);
    // m_scope starts empty and a scope never is, so the first call always loads the stored values.
    if (scope != m_scope) {
        m_scope = scope;
        m_values = storedValues();
        m_fetchedAt = distantPast();
    }
    const qint64 sinceFetch = m_fetchedAt.msecsTo(platform::Clock::now());
    if (sinceFetch > qint64(refreshSeconds) * 1000 && !m_inFlight && scope != u"anon"_s && m_fetch) {
        if (const auto token = m_shared.authToken()) {
            // Set before the call: a fetch that answers at once clears it in applyFetched(), and
            // setting it afterwards would leave it stuck.
            m_inFlight = true;
            std::weak_ptr<ProfileValuesCache> weak = weak_from_this();
            m_fetch(*token, [weak, scope, onChange = std::move(onChange)](std::optional<nlohmann::json> items) {
                if (auto cache = weak.lock())
                    cache->applyFetched(std::move(items), scope, onChange);
            });
        }
    }
    return m_values;
}

void ProfileValuesCache::applyFetched(std::optional<nlohmann::json> items, const QString& scope,
                                      const std::function<void()>& onChange)
{
    // Cleared before any early return, so an answer that is thrown away does not block later
    // fetches.
    m_inFlight = false;
    if (currentUserScope(m_shared) != scope)
        return;
    // Needed besides the check above: the user may have switched from A to B and back to A while
    // the list in memory is still B's.
    if (m_scope != scope)
        return;
    // Stamped for a failed answer as well, so a failing backend is asked again only after the
    // refresh interval.
    m_fetchedAt = platform::Clock::now();
    if (!items || !items->is_array())
        return;
    QList<FillValue> fetched = parseFillValues(*items);
    if (fetched == m_values)
        return;
    m_values = std::move(fetched);
    if (onChange)
        onChange();
}

} // namespace wyvra::assistant
