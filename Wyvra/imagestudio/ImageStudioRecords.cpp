#include "Wyvra/imagestudio/ImageStudioRecords.h"

#include <nlohmann/json.hpp>

#include <QSet>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

QString GeneratedImage::sourceText(Source source)
{
    return source == Source::onDevice ? u"onDevice"_s : u"cloud"_s;
}

std::optional<GeneratedImage::Source> GeneratedImage::sourceFromText(const QString& text)
{
    if (text == u"cloud"_s)
        return Source::cloud;
    if (text == u"onDevice"_s)
        return Source::onDevice;
    return std::nullopt;
}

namespace ImageStudioRecords {

namespace {

using Json = nlohmann::json;

struct Invalid {};

std::string utf8(const QString& text)
{
    return text.toStdString();
}

const Json& required(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        throw Invalid{};
    return *found;
}

// Absent for a missing key or null.
const Json* optionalMember(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

QString text(const Json& value)
{
    if (!value.is_string())
        throw Invalid{};
    const std::string& raw = value.get_ref<const std::string&>();
    return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

qint64 integer(const Json& value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    throw Invalid{};
}

QUuid uuid(const Json& value)
{
    const std::optional<QUuid> id = uuidFromText(text(value));
    if (!id)
        throw Invalid{};
    return *id;
}

QDateTime date(const Json& value)
{
    const std::optional<QDateTime> parsed = dateFromText(text(value));
    if (!parsed)
        throw Invalid{};
    return *parsed;
}

ImageSession sessionOf(const Json& object)
{
    if (!object.is_object())
        throw Invalid{};
    return ImageSession{uuid(required(object, "id")), text(required(object, "title")),
                        date(required(object, "createdAt")), date(required(object, "updatedAt"))};
}

GeneratedImage imageOf(const Json& object)
{
    if (!object.is_object())
        throw Invalid{};
    GeneratedImage image;
    image.id = uuid(required(object, "id"));
    image.sessionId = uuid(required(object, "sessionId"));
    image.prompt = text(required(object, "prompt"));
    if (const Json* enhanced = optionalMember(object, "enhancedPrompt"))
        image.enhancedPrompt = text(*enhanced);
    image.imagePath = text(required(object, "imagePath"));
    image.thumbPath = text(required(object, "thumbPath"));
    const std::optional<GeneratedImage::Source> source = GeneratedImage::sourceFromText(text(required(object, "source")));
    if (!source)
        throw Invalid{};
    image.source = *source;
    image.width = integer(required(object, "width"));
    image.height = integer(required(object, "height"));
    image.createdAt = date(required(object, "createdAt"));
    if (const Json* uploaded = optionalMember(object, "uploadedAt"))
        image.uploadedAt = date(*uploaded);
    if (const Json* references = optionalMember(object, "referencePaths")) {
        if (!references->is_array())
            throw Invalid{};
        QStringList names;
        names.reserve(qsizetype(references->size()));
        for (const Json& name : *references)
            names.append(text(name));
        image.referencePaths = std::move(names);
    }
    return image;
}

StudioTombstone tombstoneOf(const Json& object)
{
    if (!object.is_object())
        throw Invalid{};
    const QString kind = text(required(object, "kind"));
    if (kind != u"image"_s && kind != u"session"_s)
        throw Invalid{};
    const Json& sent = required(object, "sent");
    if (!sent.is_boolean())
        throw Invalid{};
    return StudioTombstone{uuid(required(object, "id")),
                           kind == u"image"_s ? StudioTombstone::Kind::image : StudioTombstone::Kind::session,
                           sent.get<bool>()};
}

// Keys in the order they are written (nlohmann's ordered_json keeps insertion order).
using Ordered = nlohmann::ordered_json;

Ordered sessionJson(const ImageSession& session)
{
    Ordered object = Ordered::object();
    object["id"] = utf8(uuidText(session.id));
    object["title"] = utf8(session.title);
    object["createdAt"] = utf8(dateText(session.createdAt));
    object["updatedAt"] = utf8(dateText(session.updatedAt));
    return object;
}

Ordered imageJson(const GeneratedImage& image)
{
    Ordered object = Ordered::object();
    object["id"] = utf8(uuidText(image.id));
    object["sessionId"] = utf8(uuidText(image.sessionId));
    object["prompt"] = utf8(image.prompt);
    if (image.enhancedPrompt)
        object["enhancedPrompt"] = utf8(*image.enhancedPrompt);
    object["imagePath"] = utf8(image.imagePath);
    object["thumbPath"] = utf8(image.thumbPath);
    object["source"] = utf8(GeneratedImage::sourceText(image.source));
    object["width"] = image.width;
    object["height"] = image.height;
    object["createdAt"] = utf8(dateText(image.createdAt));
    if (image.uploadedAt)
        object["uploadedAt"] = utf8(dateText(*image.uploadedAt));
    if (image.referencePaths) {
        Ordered names = Ordered::array();
        for (const QString& name : *image.referencePaths)
            names.push_back(utf8(name));
        object["referencePaths"] = std::move(names);
    }
    return object;
}

int digits(const QChar* at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = at[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

QString dateText(const QDateTime& date)
{
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
                             time.minute(), time.second());
}

std::optional<QDateTime> dateFromText(const QString& text)
{
    // Exactly YYYY-MM-DDTHH:MM:SSZ.
    if (text.size() != 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':'
        || text[16] != u':' || text[19] != u'Z')
        return std::nullopt;
    const QChar* c = text.constData();
    const int year = digits(c, 4), month = digits(c + 5, 2), day = digits(c + 8, 2);
    const int hour = digits(c + 11, 2), minute = digits(c + 14, 2), second = digits(c + 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const QDate d(year, month, day);
    const QTime t(hour, minute, second);
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return QDateTime(d, t, Qt::UTC);
}

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QByteArray encode(const ImageStudioIndex& index)
{
    Ordered root = Ordered::object();
    Ordered sessions = Ordered::array();
    for (const ImageSession& session : index.sessions)
        sessions.push_back(sessionJson(session));
    Ordered images = Ordered::array();
    for (const GeneratedImage& image : index.images)
        images.push_back(imageJson(image));
    root["sessions"] = std::move(sessions);
    root["images"] = std::move(images);
    if (!index.tombstones.isEmpty()) {
        Ordered tombstones = Ordered::array();
        for (const StudioTombstone& tombstone : index.tombstones) {
            Ordered object = Ordered::object();
            object["id"] = utf8(uuidText(tombstone.id));
            object["kind"] = tombstone.kind == StudioTombstone::Kind::image ? "image" : "session";
            object["sent"] = tombstone.sent;
            tombstones.push_back(std::move(object));
        }
        root["tombstones"] = std::move(tombstones);
    }
    const std::string bytes = root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

std::optional<ImageStudioIndex> decode(const QByteArray& bytes)
{
    const Json root = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    try {
        const Json& sessions = required(root, "sessions");
        const Json& images = required(root, "images");
        if (!sessions.is_array() || !images.is_array())
            return std::nullopt;
        ImageStudioIndex index;
        index.sessions.reserve(qsizetype(sessions.size()));
        for (const Json& session : sessions)
            index.sessions.append(sessionOf(session));
        index.images.reserve(qsizetype(images.size()));
        for (const Json& image : images)
            index.images.append(imageOf(image));
        if (const Json* tombstones = optionalMember(root, "tombstones")) {
            if (!tombstones->is_array())
                return std::nullopt;
            for (const Json& tombstone : *tombstones)
                index.tombstones.append(tombstoneOf(tombstone));
        }
        return index;
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

void sortSessions(QList<ImageSession>& sessions)
{
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const ImageSession& a, const ImageSession& b) { return a.updatedAt > b.updatedAt; });
}

void sortImages(QList<GeneratedImage>& images)
{
    std::stable_sort(images.begin(), images.end(),
                     [](const GeneratedImage& a, const GeneratedImage& b) { return a.createdAt < b.createdAt; });
}

QList<GeneratedImage> deduplicated(const QList<GeneratedImage>& images)
{
    QList<GeneratedImage> kept;
    kept.reserve(images.size());
    QSet<QUuid> seen;
    seen.reserve(images.size());
    for (const GeneratedImage& image : images) {
        if (!seen.contains(image.id)) {
            seen.insert(image.id);
            kept.append(image);
        }
    }
    return kept;
}

bool isBareFileName(const QString& name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') && !name.contains(QChar(0));
}

} // namespace ImageStudioRecords

} // namespace wyvra
