/*
 * Turns the studio index into compact JSON and back, and holds the rules for dates, ids, order and
 * file names that go with it. Writing builds an ordered JSON tree from the records and dumps it.
 * Reading sends parser events through one state machine, IndexReader, which fills the records
 * directly: walk() replays simdjson's document into it, and nlohmann's event parser drives a fresh
 * reader when simdjson refuses the text or a number's kind is in doubt. Key names and text forms
 * used for writing have to stay in step with those the reader accepts.
 */
#include "Wyvra/imagestudio/ImageStudioRecords.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <limits>
#include <string_view>

using namespace Qt::StringLiterals;

namespace wyvra {

// These words are part of the stored format. IndexReader::scalar() compares against its own copies
// of them, so a changed word has to change there and in sourceFromText() too, or written indexes
// stop decoding.
QString GeneratedImage::sourceText(Source source)
{
    return source == Source::onDevice ? u"onDevice"_s : u"cloud"_s;
}

// An exact, case-sensitive match: "cloud" gives Source::cloud, while "Cloud" gives nothing and
// leaves the caller to decide.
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

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Keys in the order they are written (nlohmann's ordered_json keeps insertion order).
using Ordered = nlohmann::ordered_json;

// The reader requires these four keys, so the title is written even when it is empty. The names
// must match the table in fieldOf(): a key it does not know is passed over, and the session then
// fails for a missing field.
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
    // An absent optional leaves its key out; the reader would take a null here the same way.
    if (image.enhancedPrompt)
        object["enhancedPrompt"] = utf8(*image.enhancedPrompt);
    object["imagePath"] = utf8(image.imagePath);
    object["thumbPath"] = utf8(image.thumbPath);
    object["source"] = utf8(GeneratedImage::sourceText(image.source));
    // Sizes go out as JSON integers, the one number kind the reader takes for them: 1024 is read,
    // 1024.0 is refused.
    object["width"] = image.width;
    object["height"] = image.height;
    object["createdAt"] = utf8(dateText(image.createdAt));
    if (image.uploadedAt)
        object["uploadedAt"] = utf8(dateText(*image.uploadedAt));
    // An empty list is still written, as [], so that a present but empty list and an absent one
    // stay apart when read back.
    if (image.referencePaths) {
        Ordered names = Ordered::array();
        for (const QString& name : *image.referencePaths)
            names.push_back(utf8(name));
        object["referencePaths"] = std::move(names);
    }
    return object;
}

// Reads exactly count decimal digits and gives -1 for anything else, signs and blanks included; a
// real result is zero or more, so the two cannot be confused. "09" gives 0, then 0 * 10 + 9 = 9.
// The callers ask for four digits at most, so the value stays within 9999 and cannot overflow.
template <class Unit>
int digits(const Unit* at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        // A UTF-8 byte of 0x80 or more becomes a unit far above '9', whether char is signed or
        // not, and is refused.
        const auto c = static_cast<char16_t>(at[i]);
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The readers below take UTF-16 units or UTF-8 bytes alike: what they accept is ASCII only, where
// both are the same characters, and anything else fails in both.
template <class Unit>
std::optional<QDateTime> dateFrom(const Unit* c, qsizetype size)
{
    // Exactly YYYY-MM-DDTHH:MM:SSZ.
    if (size != 20 || c[4] != '-' || c[7] != '-' || c[10] != 'T' || c[13] != ':' || c[16] != ':' || c[19] != 'Z')
        return std::nullopt;
    // The length has been checked, so these offsets stay inside the text. 2025-03-01T09:30:05Z
    // gives 2025, 3, 1 and 9, 30, 5.
    const int year = digits(c, 4), month = digits(c + 5, 2), day = digits(c + 8, 2);
    const int hour = digits(c + 11, 2), minute = digits(c + 14, 2), second = digits(c + 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    // Digits in the right places do not make a date yet: QDate refuses 2025-02-30 and the year
    // 0000, QTime refuses hour 24 and second 60.
    const QDate d(year, month, day);
    const QTime t(hour, minute, second);
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return QDateTime(d, t, Qt::UTC);
}

// Checks the layout itself before asking QUuid, because QUuid::fromString also takes braces and
// reports a failure as a null id, which could not be told from an id that was read.
template <class Unit>
std::optional<QUuid> uuidFrom(const Unit* text, qsizetype size)
{
    if (size != 36)
        return std::nullopt;
    // Every unit copied here has passed the ASCII test, so narrowing it to char loses nothing, and
    // UTF-16 and UTF-8 input end up as the same 36 bytes.
    char ascii[36];
    for (qsizetype i = 0; i < 36; ++i) {
        const auto c = static_cast<char16_t>(text[i]);
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
        ascii[i] = char(c);
    }
    return QUuid::fromString(QLatin1StringView(ascii, 36));
}

} // namespace

// Converts to UTC before taking the date apart, so that the "Z" is true: 10:30:05.900 at UTC+1
// becomes 09:30:05Z, and near midnight the day changes too. The zero-padded widths are what
// dateFrom() insists on.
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
    return dateFrom(text.utf16(), text.size());
}

// QUuid writes its hex digits in lower case, hence toUpper(); reading takes both cases.
QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text)
{
    return uuidFrom(text.utf16(), text.size());
}

// "sessions" and "images" are written even when they are empty, because the reader fails a
// document that lacks either list.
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
    // To the reader a missing key means the same as an empty list.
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
    // The -1 asks for no indentation or line breaks. The replace handler writes U+FFFD for bytes
    // that are not valid UTF-8, where the default handler would throw.
    const std::string bytes = root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

namespace {

// Reads the index straight into records as the parser walks the text, without building a JSON
// tree first; any value of the wrong kind stops the walk and fails the whole document.
class IndexReader final {
public:
    using Json = nlohmann::json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Filled record by record, and complete only once end_object() has accepted the root. After a
    // refusal it may hold part of the document, so it must be dropped.
    ImageStudioIndex index;

    bool null() { return scalar(Value::null, {}); }
    bool boolean(bool value) { return scalar(value ? Value::yes : Value::no, {}); }
    bool number_integer(number_integer_t value) { return integer(value); }
    // A number above the qint64 maximum is refused under a known key instead of turning negative
    // in the conversion; under an unknown key it is passed over.
    bool number_unsigned(number_unsigned_t value)
    {
        if (value > number_unsigned_t(std::numeric_limits<qint64>::max()))
            return skipOr(false);
        return integer(qint64(value));
    }
    // No known field holds a number with a fraction or an exponent.
    bool number_float(number_float_t, const string_t&) { return skipOr(false); }
    // JSON text has no binary values; nlohmann's event interface asks for the method all the same.
    bool binary(binary_t&) { return false; }
    bool string(string_t& value) { return scalar(Value::text, value); }
    // For walk(), whose strings are views into simdjson's buffer; nlohmann calls the overload
    // above with a std::string.
    bool string(std::string_view value) { return scalar(Value::text, value); }

    bool start_object(std::size_t)
    {
        // Inside an ignored value only the nesting depth counts. For "extra": {"a": [1]} m_skip
        // goes 1, 2, 1, 0, and reading resumes at the level it left.
        if (m_skip > 0) {
            ++m_skip;
            return true;
        }
        switch (m_level) {
        case Level::start:
            m_level = Level::root;
            return true;
        // Blank records and an empty mask, so that nothing of the previous record in the list
        // carries over into this one.
        case Level::list:
            m_level = Level::record;
            m_have = 0;
            m_session = ImageSession{};
            m_image = GeneratedImage{};
            m_tombstone = StudioTombstone{};
            return true;
        default:
            return startSkipping();
        }
    }
    bool end_object()
    {
        if (m_skip > 0)
            return --m_skip, true;
        if (m_level == Level::root) {
            m_level = Level::done;
            // Tombstones are not asked for, so an index written without any still decodes.
            return m_sawSessions && m_sawImages;
        }
        if (m_level != Level::record)
            return false;
        m_level = Level::list;
        switch (m_list) {
        case List::sessions:
            // A session has no optional fields, so its mask must be exactly id, title, createdAt
            // and updatedAt.
            if (m_have != 0b1111)
                return false;
            index.sessions.append(std::move(m_session));
            return true;
        case List::images:
            // Optional fields such as enhancedPrompt add bits of their own, so the required bits
            // are masked out first; plain equality would refuse an image that has one.
            if ((m_have & requiredImageFields()) != requiredImageFields())
                return false;
            index.images.append(std::move(m_image));
            return true;
        case List::tombstones:
            if (m_have != 0b111)
                return false;
            index.tombstones.append(m_tombstone);
            return true;
        }
        return false;
    }
    bool start_array(std::size_t)
    {
        if (m_skip > 0) {
            ++m_skip;
            return true;
        }
        // The list chosen here later decides which keys belong to a record and where end_object()
        // stores it.
        if (m_level == Level::root && m_key == Key::sessions) {
            m_list = List::sessions;
            m_sawSessions = true;
        } else if (m_level == Level::root && m_key == Key::images) {
            m_list = List::images;
            m_sawImages = true;
        } else if (m_level == Level::root && m_key == Key::tombstones) {
            m_list = List::tombstones;
        } else if (m_level == Level::record && m_list == List::images && m_field == Field::referencePaths) {
            m_level = Level::references;
            // Set at the opening bracket, so [] gives a present, empty list and scalar() can
            // append through the optional without testing it. A repeated key starts the list
            // afresh.
            m_image.referencePaths = QStringList();
            m_have |= bit(Field::referencePaths);
            return true;
        } else if (m_level == Level::root || m_level == Level::record) {
            if (m_known)
                return false; // a known key holding a list it should not
            return startSkipping();
        } else {
            return false;
        }
        m_level = Level::list;
        return true;
    }
    bool end_array()
    {
        if (m_skip > 0)
            return --m_skip, true;
        if (m_level == Level::references) {
            m_level = Level::record;
            return true;
        }
        if (m_level != Level::list)
            return false;
        m_level = Level::root;
        return true;
    }
    // Remembers the key for the value event that follows. m_known is what lets the value handlers
    // tell something to pass over from a value of the wrong kind.
    bool key(std::string_view name)
    {
        if (m_skip > 0)
            return true;
        if (m_level == Level::root) {
            m_key = name == "sessions" ? Key::sessions : name == "images" ? Key::images : name == "tombstones" ? Key::tombstones : Key::other;
            m_known = m_key != Key::other;
            return true;
        }
        if (m_level != Level::record)
            return false;
        m_field = fieldOf(name);
        m_known = m_field != Field::other;
        return true;
    }
    // The details are dropped: false makes sax_parse fail, and decode() then gives nothing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Where the walk stands: before the root, in it, in one of its lists, in a record of that
    // list, in an image's referencePaths, or past the root's end.
    enum class Level { start, root, list, record, references, done };
    enum class Key { sessions, images, tombstones, other };
    enum class List { sessions, images, tombstones };
    enum class Value { null, yes, no, text };
    // The order fixes the bit positions bit() uses and is not stored anywhere. The values have to
    // stay few enough for a bit each in an unsigned mask.
    enum class Field {
        id, title, createdAt, updatedAt, sessionId, prompt, enhancedPrompt, imagePath, thumbPath, source, width, height,
        uploadedAt, referencePaths, kind, sent, other
    };
    static constexpr unsigned bit(Field field) { return 1u << unsigned(field); }
    static unsigned requiredImageFields()
    {
        return bit(Field::id) | bit(Field::sessionId) | bit(Field::prompt) | bit(Field::imagePath) | bit(Field::thumbPath)
               | bit(Field::source) | bit(Field::width) | bit(Field::height) | bit(Field::createdAt);
    }

    Field fieldOf(std::string_view name) const
    {
        // Views, so that a name of another length is passed over without reading it.
        static constexpr std::pair<std::string_view, Field> names[] = {
            {"id", Field::id}, {"title", Field::title}, {"createdAt", Field::createdAt}, {"updatedAt", Field::updatedAt},
            {"sessionId", Field::sessionId}, {"prompt", Field::prompt}, {"enhancedPrompt", Field::enhancedPrompt},
            {"imagePath", Field::imagePath}, {"thumbPath", Field::thumbPath}, {"source", Field::source},
            {"width", Field::width}, {"height", Field::height}, {"uploadedAt", Field::uploadedAt},
            {"referencePaths", Field::referencePaths}, {"kind", Field::kind}, {"sent", Field::sent}};
        // A name that belongs to another kind of record counts as unknown here: "title" in an
        // image is ignored instead of failing it.
        for (const auto& [text, field] : names) {
            if (name == text)
                return belongs(field) ? field : Field::other;
        }
        return Field::other;
    }
    bool belongs(Field field) const
    {
        switch (m_list) {
        case List::sessions:
            return field == Field::id || field == Field::title || field == Field::createdAt || field == Field::updatedAt;
        // Stated as exclusions: a field added to the enum counts as an image field until it is
        // named here.
        case List::images:
            return field != Field::title && field != Field::updatedAt && field != Field::kind && field != Field::sent;
        case List::tombstones:
            return field == Field::id || field == Field::kind || field == Field::sent;
        }
        return false;
    }
    bool startSkipping()
    {
        m_skip = 1;
        return true;
    }
    // A value of an unknown key is passed over; anywhere else it is the wrong kind.
    bool skipOr(bool accepted)
    {
        if (m_skip > 0)
            return true;
        if (m_level == Level::root && !m_known)
            return true;
        if (m_level == Level::record && !m_known)
            return true;
        return accepted;
    }
    bool integer(qint64 value)
    {
        if (m_skip > 0 || (m_level == Level::root && !m_known) || (m_level == Level::record && !m_known))
            return true;
        // Images are the only records with number fields, so a number in place of a session's date
        // or a tombstone's "sent" fails the document.
        if (m_level != Level::record || m_list != List::images)
            return false;
        if (m_field == Field::width)
            m_image.width = value;
        else if (m_field == Field::height)
            m_image.height = value;
        else
            return false;
        m_have |= bit(m_field);
        return true;
    }
    // Takes nulls, booleans and strings; text has a meaning for Value::text only. The order of the
    // tests matters: ignored values leave first, then list items and root values, and null is
    // settled before the fields look at their own kinds.
    bool scalar(Value kind, std::string_view text)
    {
        if (m_skip > 0 || (m_level == Level::root && !m_known) || (m_level == Level::record && !m_known))
            return true;
        if (m_level == Level::references) {
            if (kind != Value::text)
                return false;
            m_image.referencePaths->append(QString::fromUtf8(text.data(), qsizetype(text.size())));
            return true;
        }
        if (m_level == Level::root)
            return kind == Value::null && m_key == Key::tombstones; // no tombstones
        if (m_level != Level::record)
            return false;
        if (kind == Value::null) {
            // Optional fields read as absent; a required one may not be null.
            return m_field == Field::enhancedPrompt || m_field == Field::uploadedAt || m_field == Field::referencePaths;
        }
        if (m_field == Field::sent) {
            // Null was handled above, so what is left here besides text is true or false.
            if (kind == Value::text)
                return false;
            m_tombstone.sent = kind == Value::yes;
            // Sessions and tombstones number their bits by hand, here to fit the 0b111 test in
            // end_object(). bit(Field::sent) would be 1 << 15 and never meet it.
            m_have |= 0b100;
            return true;
        }
        if (kind != Value::text)
            return false;
        // Ids and dates are read from the bytes; only texts that are kept become QStrings.
        const bool keptAsText = m_field != Field::id && m_field != Field::sessionId && m_field != Field::createdAt
            && m_field != Field::updatedAt && m_field != Field::uploadedAt && m_field != Field::source;
        const QString value = keptAsText ? QString::fromUtf8(text.data(), qsizetype(text.size())) : QString();
        const qsizetype size = qsizetype(text.size());
        switch (m_field) {
        case Field::id: {
            const std::optional<QUuid> id = uuidFrom(text.data(), size);
            if (!id)
                return false;
            if (m_list == List::sessions)
                m_session.id = *id, m_have |= 0b1;
            else if (m_list == List::images)
                m_image.id = *id, m_have |= bit(Field::id);
            else
                m_tombstone.id = *id, m_have |= 0b1;
            return true;
        }
        case Field::kind:
            if (value != u"image"_s && value != u"session"_s)
                return false;
            m_tombstone.kind = value == u"image"_s ? StudioTombstone::Kind::image : StudioTombstone::Kind::session;
            m_have |= 0b10;
            return true;
        case Field::title:
            m_session.title = value;
            m_have |= 0b10;
            return true;
        case Field::createdAt:
        case Field::updatedAt:
        case Field::uploadedAt: {
            const std::optional<QDateTime> date = dateFrom(text.data(), size);
            if (!date)
                return false;
            // belongs() lets createdAt and updatedAt through for a session, createdAt and
            // uploadedAt for an image, so the last branch can only be uploadedAt. That one is
            // optional and sets no bit.
            if (m_list == List::sessions) {
                (m_field == Field::createdAt ? m_session.createdAt : m_session.updatedAt) = *date;
                m_have |= m_field == Field::createdAt ? 0b100 : 0b1000;
            } else if (m_field == Field::createdAt) {
                m_image.createdAt = *date;
                m_have |= bit(Field::createdAt);
            } else {
                m_image.uploadedAt = *date;
            }
            return true;
        }
        case Field::sessionId: {
            const std::optional<QUuid> id = uuidFrom(text.data(), size);
            if (!id)
                return false;
            m_image.sessionId = *id;
            break;
        }
        case Field::prompt:
            m_image.prompt = value;
            break;
        case Field::enhancedPrompt:
            m_image.enhancedPrompt = value;
            break;
        case Field::imagePath:
            m_image.imagePath = value;
            break;
        case Field::thumbPath:
            m_image.thumbPath = value;
            break;
        case Field::source: {
            // The two sources are ASCII: compared as bytes.
            const std::optional<GeneratedImage::Source> source = text == "cloud" ? std::optional(GeneratedImage::Source::cloud)
                : text == "onDevice" ? std::optional(GeneratedImage::Source::onDevice)
                                     : std::nullopt;
            if (!source)
                return false;
            m_image.source = *source;
            break;
        }
        // Text under width, height or referencePaths ends here.
        default:
            return false;
        }
        // The cases that break out of the switch are image fields; the others have set their own
        // bits and returned.
        m_have |= bit(m_field);
        return true;
    }

    Level m_level = Level::start;
    Key m_key = Key::other;
    List m_list = List::sessions;
    Field m_field = Field::other;
    // Whether the last key read is one the current level or record knows.
    bool m_known = false;
    // Containers still open inside an ignored value; zero while events count.
    int m_skip = 0;
    // Fields seen so far in the open record, with bits that depend on the kind of list.
    unsigned m_have = 0;
    bool m_sawSessions = false;
    bool m_sawImages = false;
    ImageSession m_session;
    GeneratedImage m_image;
    StudioTombstone m_tombstone;
};

} // namespace

namespace {

// Hands a parsed value to the reader as nlohmann's walk does: the same events in the same order,
// repeated keys included, stopping where the reader refuses. A number with a fraction or an
// exponent that the reader refuses leaves `unsure` set: the two parsers may tell integers from
// such numbers apart differently ("-0"), and nlohmann's reading decides.
bool walk(simdjson::dom::element value, IndexReader& reader, bool& unsure)
{
    // The type is known before each getter runs, which is what value_unsafe() relies on: it does
    // not check for an error itself.
    switch (value.type()) {
    case simdjson::dom::element_type::OBJECT: {
        const simdjson::dom::object object = value.get_object().value_unsafe();
        if (!reader.start_object(object.size()))
            return false;
        for (const simdjson::dom::key_value_pair field : object) {
            if (!reader.key(field.key) || !walk(field.value, reader, unsure))
                return false;
        }
        return reader.end_object();
    }
    case simdjson::dom::element_type::ARRAY: {
        const simdjson::dom::array array = value.get_array().value_unsafe();
        if (!reader.start_array(array.size()))
            return false;
        for (const simdjson::dom::element item : array) {
            if (!walk(item, reader, unsure))
                return false;
        }
        return reader.end_array();
    }
    case simdjson::dom::element_type::STRING: return reader.string(value.get_string().value_unsafe());
    case simdjson::dom::element_type::INT64: return reader.number_integer(value.get_int64().value_unsafe());
    case simdjson::dom::element_type::UINT64: return reader.number_unsigned(value.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE: {
        // nlohmann passes the number's source text here; the reader ignores it, so an empty one
        // will do.
        IndexReader::string_t unused;
        if (reader.number_float(value.get_double().value_unsafe(), unused))
            return true;
        unsure = true;
        return false;
    }
    case simdjson::dom::element_type::BOOL: return reader.boolean(value.get_bool().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE: return reader.null();
    }
    return false;
}

} // namespace

std::optional<ImageStudioIndex> decode(const QByteArray& bytes)
{
    // simdjson reads the text; nlohmann stays the reference for what it refuses (numbers beyond 64
    // bits, nesting past its depth), so an index decodes or fails exactly as it always has.
    {
        simdjson::dom::parser parser; // its buffers go with it: an index is read once a run
        simdjson::dom::element root;
        // Bytes read with room for simdjson's padding after them are parsed where they are.
        static_assert(parsingPadding >= simdjson::SIMDJSON_PADDING);
        // The third argument of parse() asks for a padded copy. With 1000 bytes in a capacity of
        // 1064 the difference is 64 and the text is parsed in place; with a capacity of 1063 it is
        // copied.
        const bool padded = bytes.capacity() - bytes.size() >= parsingPadding;
        if (!parser.parse(bytes.constData(), size_t(bytes.size()), !padded).get(root)) {
            IndexReader reader;
            bool unsure = false;
            // The records own their text, converted from the parser's views, so the index may
            // outlive the parser. A member is not moved out implicitly, hence std::move.
            if (walk(root, reader, unsure))
                return std::move(reader.index);
            // Without a doubtful number the refusal is final, and a second parse is spared.
            if (!unsure)
                return std::nullopt;
        }
    }
    // A new reader, since the first may hold half the document. The closing true makes the parser
    // refuse anything but white space after the root.
    IndexReader reader;
    const bool read = nlohmann::json::sax_parse(bytes.cbegin(), bytes.cend(), &reader, nlohmann::json::input_format_t::json, true);
    if (!read)
        return std::nullopt;
    return std::move(reader.index);
}

void sortSessions(QList<ImageSession>& sessions)
{
    // Stored dates are whole seconds, so ties happen; a stable sort leaves tied sessions in the
    // order they had.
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
    // Counts the distinct ids first. For A, B, A the set holds 2 against 3 images, so the list is
    // rebuilt as A, B; the earlier A wins, and callers put the copy they prefer in front.
    QSet<QUuid> ids;
    ids.reserve(images.size());
    for (const GeneratedImage& image : images)
        ids.insert(image.id);
    if (ids.size() == images.size())
        return images; // nothing repeats: shared, not copied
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
    // A NUL is refused as well, because C file interfaces would end the name there. Dots inside a
    // longer name are fine.
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') && !name.contains(QChar(0));
}

} // namespace ImageStudioRecords

} // namespace wyvra
