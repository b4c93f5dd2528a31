/*
 * Lists and ends the account's sessions on the backend, and describes this device to it. The three
 * session calls go through send, which adds the session token and turns each failed outcome into a
 * FailureError; revoke and revokeOthers then soften some results, while list passes failures on.
 * Session JSON is read through the lenient SessionFields first and gets its fallbacks in the coder
 * at the end. The device description starts in deviceQueryItems, which joins the model name, the
 * platform and the version text, and deviceFields repacks the same pairs as JSON.
 */
#include "Wyvra/auth/DeviceSessionsService.h"

#include "Wyvra/auth/AuthRequests.h"
#include "Wyvra/core/BackendClient.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/Urls.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTextBoundaryFinder>

#include <chrono>
#include <initializer_list>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::DeviceSessionsService {

namespace {

// Looked up at each call, so the text follows the translator installed at that moment.
QString unknownDeviceName() { return QCoreApplication::translate("DeviceSessionsService", "Unknown device"); }

// The members as they may arrive: everything but "id" lenient, the fallbacks applied afterwards.
struct SessionFields {
    // The one member without orDefault: a session that has no id could not be revoked, so decoding
    // fails.
    QString id;
    std::optional<QString> deviceName;
    std::optional<QString> platform;
    std::optional<QString> appVersion;
    std::optional<QString> createdAt;
    std::optional<QString> lastSeenAt;
    bool current = false;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &SessionFields::id),
        json::field("deviceName", &SessionFields::deviceName, json::orDefault),
        json::field("platform", &SessionFields::platform, json::orDefault),
        json::field("appVersion", &SessionFields::appVersion, json::orDefault),
        json::field("createdAt", &SessionFields::createdAt, json::orDefault),
        json::field("lastSeenAt", &SessionFields::lastSeenAt, json::orDefault),
        json::field("current", &SessionFields::current, json::orDefault)};
};

// No version is ever set for this build's bundle yet; the project's own version stands in.
constexpr auto projectVersion = "0.1.0"_L1;
// Counted in user-perceived characters, not in UTF-16 units.
constexpr qsizetype appVersionLimit = 32;

// The first `count` user-perceived characters, so that a cut never splits one.
QString firstCharacters(const QString& text, qsizetype count)
{
    // Each step of the finder ends one grapheme, and position() is an offset in UTF-16 units. A
    // flag emoji is one grapheme of four units, so a count of 1 gives left(4). Shorter text comes
    // back whole; count must be at least 1, since seen is never 0 when compared.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return text.left(finder.position());
    }
    return text;
}

} // namespace

// Returns string literals, so nothing is allocated and noexcept holds. The switch has no default,
// which lets the compiler warn when a new Failure has no text here.
const char* FailureError::what() const noexcept
{
    switch (failure) {
    case Failure::unavailable:
        return "device sessions: unavailable";
    case Failure::updateRequired:
        return "device sessions: update required";
    case Failure::offline:
        return "device sessions: offline";
    case Failure::failed:
        break;
    }
    return "device sessions: failed";
}

// Parsed on demand from the text the backend sent; a missing or unreadable time gives nothing
// rather than an error.
std::optional<QDateTime> Session::lastActiveDate() const
{
    if (!lastSeenAt)
        return std::nullopt;
    // Takes the internet date-time with and without fractional seconds, and nothing shorter.
    return json::fromJson<QDateTime>(json::Value(lastSeenAt->toStdString()), json::iso8601Fractional).toOptional();
}

// The parameters are taken by value because a coroutine may outlive its caller's temporaries once
// it suspends. A success status returns the body; 404 becomes unavailable, 400 with the code
// "update_required" becomes updateRequired, an exception from the client becomes offline, and the
// rest becomes failed.
QCoro::Task<QByteArray> send(QString path, QByteArray method)
{
    // Without a session token nothing is sent.
    const std::optional<QString> token = AuthRequests::sessionToken();
    if (!token)
        throw FailureError(Failure::failed);
    QUrl url = AuthRequests::url(path);
    if (!url.isValid())
        throw FailureError(Failure::failed);

    platform::UrlRequest request = AuthRequests::authorised(std::move(url), std::move(method), *token, 20s);
    // Set after authorised has built the request, so this policy is the one that applies.
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;

    // Declared outside the try block because the status checks below still need it.
    platform::UrlDataResult result;
    try {
        result = co_await BackendClient::send(std::move(request));
    } catch (const std::exception&) {
        throw FailureError(Failure::offline);
    }

    if (result.response.isSuccess())
        co_return std::move(result.body);
    const int status = result.response.statusCode;
    if (status == 404)
        throw FailureError(Failure::unavailable);
    // The status alone does not decide: a 400 with another code, or with none, falls through to
    // failed.
    if (status == 400 && errorCode(result.body) == u"update_required"_s)
        throw FailureError(Failure::updateRequired);
    throw FailureError(Failure::failed);
}

// Here the body is the whole point of the call, so one that does not decode counts as a failure,
// unlike in revokeOthers.
QCoro::Task<QList<Session>> list()
{
    const QByteArray body = co_await send(u"sessions"_s, "GET");
    json::DecodeResult<Page> page = json::decode<Page>(body);
    if (!page)
        throw FailureError(Failure::failed);
    co_return std::move(page->sessions);
}

QCoro::Task<void> revoke(QString id)
{
    // The id becomes a single segment of the path; one that cannot be encoded fails before any
    // request is made.
    const std::optional<QString> segment = platform::encodePathSegment(id);
    if (!segment)
        throw FailureError(Failure::failed);
    // send reports a 404 as unavailable, and that ends normally here, so revoking a session that
    // another device has already ended still succeeds. Other failures are rethrown unchanged.
    try {
        co_await send(u"sessions/"_s + *segment, "DELETE");
    } catch (const FailureError& error) {
        // Already gone on the backend: what the user asked for.
        if (error.failure != Failure::unavailable)
            throw;
    }
}

// Once send returns, the backend has accepted the request, so an unreadable body costs just the
// count: the caller gets nullopt, not an exception. Failures of the request itself still throw.
QCoro::Task<std::optional<int>> revokeOthers()
{
    const QByteArray body = co_await send(u"sessions/revoke-others"_s, "POST");
    const json::DecodeResult<Result> result = json::decode<Result>(body);
    if (!result)
        co_return std::nullopt;
    co_return result->revoked;
}

std::optional<QString> errorCode(const QByteArray& body)
{
    return json::textMember(body, "code");
}

QList<std::pair<QString, QString>> deviceQueryItems()
{
    return {
        {u"deviceName"_s, deviceModelName(hardwareModel())},
        {u"platform"_s, QString::fromLatin1(platformValue)},
        {u"appVersion"_s, appVersionText()},
    };
}

// Built from deviceQueryItems, so the JSON form and the query form cannot drift apart in names or
// values.
json::Value deviceFields()
{
    json::Value fields = json::Value::object();
    for (const auto& [name, value] : deviceQueryItems())
        fields[name.toStdString()] = value.toStdString();
    return fields;
}

// These names are written out a second time, so a pair added to deviceQueryItems must be added
// here too. The set is built on the first call and the reference stays valid afterwards.
const QSet<QString>& deviceFieldKeys()
{
    static const QSet<QString> keys{u"deviceName"_s, u"platform"_s, u"appVersion"_s};
    return keys;
}

// Supplies this machine's own sources; the overload below takes them as arguments and holds the
// logic.
QString hardwareModel()
{
    return hardwareModel(QString::fromLatin1(productNamePath), QSysInfo::machineHostName());
}

// Tries the product name file, then the host name, then a fixed word, so the result is never
// empty. A file that is missing, unreadable or blank simply leads to the next source.
QString hardwareModel(const QString& productNameFile, const QString& hostName)
{
    QFile file(productNameFile);
    if (file.open(QIODevice::ReadOnly)) {
        // At most 256 bytes are read, and the text ends at the first NUL if there is one. "Box
        // 7\n" becomes "Box 7" after trimming.
        QByteArray bytes = file.read(256);
        if (const qsizetype end = bytes.indexOf('\0'); end >= 0)
            bytes.truncate(end);
        const QString productName = QString::fromUtf8(bytes).trimmed();
        if (!productName.isEmpty())
            return productName;
    }
    const QString host = hostName.trimmed();
    if (!host.isEmpty())
        return host;
    return u"Mac"_s;
}

// Written as one name with its identifiers and turned round on the first call into identifier to
// name: "Mac14,2" and "Mac14,15" both lead to "MacBook Air". If an identifier stood in two rows,
// the later row would win, because insert replaces.
const QHash<QString, QString>& modelNames()
{
    static const QHash<QString, QString> names = [] {
        struct Row {
            const char16_t* name;
            std::initializer_list<const char16_t*> identifiers;
        };
        const Row rows[] = {
            {u"iPhone 11", {u"iPhone12,1"}},
            {u"iPhone 11 Pro", {u"iPhone12,3"}},
            {u"iPhone 11 Pro Max", {u"iPhone12,5"}},
            {u"iPhone SE", {u"iPhone12,8", u"iPhone14,6"}},
            {u"iPhone 12 mini", {u"iPhone13,1"}},
            {u"iPhone 12", {u"iPhone13,2"}},
            {u"iPhone 12 Pro", {u"iPhone13,3"}},
            {u"iPhone 12 Pro Max", {u"iPhone13,4"}},
            {u"iPhone 13 mini", {u"iPhone14,4"}},
            {u"iPhone 13", {u"iPhone14,5"}},
            {u"iPhone 13 Pro", {u"iPhone14,2"}},
            {u"iPhone 13 Pro Max", {u"iPhone14,3"}},
            {u"iPhone 14", {u"iPhone14,7"}},
            {u"iPhone 14 Plus", {u"iPhone14,8"}},
            {u"iPhone 14 Pro", {u"iPhone15,2"}},
            {u"iPhone 14 Pro Max", {u"iPhone15,3"}},
            {u"iPhone 15", {u"iPhone15,4"}},
            {u"iPhone 15 Plus", {u"iPhone15,5"}},
            {u"iPhone 15 Pro", {u"iPhone16,1"}},
            {u"iPhone 15 Pro Max", {u"iPhone16,2"}},
            {u"iPhone 16", {u"iPhone17,3"}},
            {u"iPhone 16 Plus", {u"iPhone17,4"}},
            {u"iPhone 16 Pro", {u"iPhone17,1"}},
            {u"iPhone 16 Pro Max", {u"iPhone17,2"}},
            {u"iPhone 16e", {u"iPhone17,5"}},
            {u"iPhone 17", {u"iPhone18,3"}},
            {u"iPhone Air", {u"iPhone18,4"}},
            {u"iPhone 17 Pro", {u"iPhone18,1"}},
            {u"iPhone 17 Pro Max", {u"iPhone18,2"}},
            {u"Mac Studio", {u"Mac13,1", u"Mac13,2", u"Mac14,13", u"Mac14,14", u"Mac15,14", u"Mac16,9"}},
            {u"MacBook Air", {u"Mac14,2", u"Mac14,15", u"Mac15,12", u"Mac15,13", u"Mac16,12", u"Mac16,13"}},
            {u"Mac mini", {u"Mac14,3", u"Mac14,12", u"Mac16,10", u"Mac16,11"}},
            {u"MacBook Pro", {u"Mac14,5", u"Mac14,6", u"Mac14,7", u"Mac14,9", u"Mac14,10", u"Mac15,3", u"Mac15,6",
                              u"Mac15,7", u"Mac15,8", u"Mac15,9", u"Mac15,10", u"Mac15,11", u"Mac16,1", u"Mac16,5",
                              u"Mac16,6", u"Mac16,7", u"Mac16,8"}},
            {u"Mac Pro", {u"Mac14,8"}},
            {u"iMac", {u"Mac15,4", u"Mac15,5", u"Mac16,2", u"Mac16,3"}},
        };
        QHash<QString, QString> table;
        for (const Row& row : rows) {
            for (const char16_t* identifier : row.identifiers)
                table.insert(QString::fromUtf16(identifier), QString::fromUtf16(row.name));
        }
        return table;
    }();
    return names;
}

// The fallback for identifiers that modelNames lacks. The order matters because deviceModelName
// takes the first prefix that fits: "MacBookPro17,1" must meet "MacBookPro" before "MacBook" and
// "Mac".
const QList<std::pair<QString, QString>>& modelFamilies()
{
    // Longer prefixes before the shorter ones they begin with.
    static const QList<std::pair<QString, QString>> families{
        {u"iPhone"_s, u"iPhone"_s},
        {u"iPad"_s, u"iPad"_s},
        {u"iPod"_s, u"iPod touch"_s},
        {u"MacBookPro"_s, u"MacBook Pro"_s},
        {u"MacBookAir"_s, u"MacBook Air"_s},
        {u"MacBook"_s, u"MacBook"_s},
        {u"Macmini"_s, u"Mac mini"_s},
        {u"MacPro"_s, u"Mac Pro"_s},
        {u"iMac"_s, u"iMac"_s},
        {u"Mac"_s, u"Mac"_s},
    };
    return families;
}

// Goes from exact to vague: "iPhone14,5" is in the table and gives "iPhone 13", "iPhone99,1" is
// not and gives the family name "iPhone", and text with no known prefix, such as a host name,
// comes back as it is. Both lookups respect case.
QString deviceModelName(const QString& identifier)
{
    if (const auto entry = modelNames().constFind(identifier); entry != modelNames().cend())
        return *entry;
    for (const auto& [prefix, name] : modelFamilies()) {
        if (identifier.startsWith(prefix))
            return name;
    }
    if (!identifier.isEmpty())
        return identifier;
    // Reached for an empty identifier alone, which hardwareModel does not produce.
    return u"Mac"_s;
}

QString appVersionText()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = projectVersion;
    // No build number is known for this build.
    return appVersionText(version, std::nullopt);
}

// "1.2" with build "34" gives "1.2 (34)"; without a build the brackets are left out, and a missing
// version shows as "?". The limit applies to the joined text, so a long version loses its end, the
// build included.
QString appVersionText(const std::optional<QString>& version, const std::optional<QString>& build)
{
    QString text = version.value_or(u"?"_s);
    if (build)
        text += u" ("_s + *build + u')';
    return firstCharacters(text, appVersionLimit);
}

} // namespace wyvra::DeviceSessionsService

namespace wyvra::json::detail {

using DeviceSessionsService::Session;
using DeviceSessionsService::SessionFields;

// The initialiser goes by position and must follow the member order of SessionFields: several
// neighbours share a type, so a swapped pair would still compile. Fallbacks applied by decode are
// written out like received values.
bool Coder<Session>::encode(const Session& session, Value& out, Problem& problem)
{
    const SessionFields fields{session.id,        session.deviceName, session.platform, session.appVersion,
                               session.createdAt, session.lastSeenAt, session.current};
    return Coder<SessionFields>::encode(fields, out, problem);
}

// A missing or empty device name becomes the translated "Unknown device". The platform is
// lowercased, "iOS" to "ios", and just a missing one becomes "unknown"; an empty one stays empty.
bool Coder<Session>::decode(const Value& in, Session& out, Problem& problem)
{
    // Decoding into a separate object leaves out untouched when it fails.
    SessionFields fields;
    if (!Coder<SessionFields>::decode(in, fields, problem))
        return false;
    QString deviceName = fields.deviceName.value_or(QString());
    if (deviceName.isEmpty())
        deviceName = DeviceSessionsService::unknownDeviceName();
    out = Session{std::move(fields.id),
                  std::move(deviceName),
                  fields.platform ? fields.platform->toLower() : u"unknown"_s,
                  std::move(fields.appVersion),
                  std::move(fields.createdAt),
                  std::move(fields.lastSeenAt),
                  fields.current};
    return true;
}

} // namespace wyvra::json::detail
