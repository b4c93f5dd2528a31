// The document list read with simdjson's reusable parser. nlohmann's reading stays the reference:
// bytes simdjson refuses to parse (numbers beyond 64 bits) go to it, so a list decodes or fails
// exactly as it did, and only the common case is fast. Nesting past simdjson's depth fails on
// both ways.
#include "Wyvra/sync/SyncRecords.h"

#include "platform/json/Json.h"

#include <simdjson.h>

#include <QStringDecoder>

#include <cmath>
#include <string_view>
#include <tuple>
#include <vector>

namespace wyvra::LibrarySync {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// The members of one record, each the last of its key (as nlohmann keeps a repeated key).
struct Members {
    std::optional<element> clientUuid, title, body, format, type, createdAt, updatedAt, inkRev, inkUpdatedAt,
        canvasHeight, ink;
};

void readMembers(const object& record, Members& out)
{
    for (const simdjson::dom::key_value_pair field : record) {
        const std::string_view key = field.key;
        std::optional<element>* slot = nullptr;
        switch (key.size()) {
        case 3:
            slot = key == "ink" ? &out.ink : nullptr;
            break;
        case 4:
            slot = key == "body" ? &out.body : key == "type" ? &out.type : nullptr;
            break;
        case 5:
            slot = key == "title" ? &out.title : nullptr;
            break;
        case 6:
            slot = key == "format" ? &out.format : key == "inkRev" ? &out.inkRev : nullptr;
            break;
        case 9:
            slot = key == "createdAt" ? &out.createdAt : key == "updatedAt" ? &out.updatedAt : nullptr;
            break;
        case 10:
            slot = key == "clientUuid" ? &out.clientUuid : nullptr;
            break;
        case 12:
            slot = key == "inkUpdatedAt" ? &out.inkUpdatedAt : key == "canvasHeight" ? &out.canvasHeight : nullptr;
            break;
        default:
            break;
        }
        if (slot)
            *slot = field.value;
    }
}

// The texts of one list share one block of memory: each text is a slice of it holding a reference
// of its own, so that the list costs one allocation to make and one to free rather than several
// per document. A text changed later is copied out first (the block is shared), or, once it is
// the block's last holder, changed in place, where nothing else lives any more.
class TextBlock {
public:
    explicit TextBlock(qsizetype capacity)
    {
        if (capacity > 0) {
            std::tie(m_header, m_next) = QTypedArrayData<char16_t>::allocate(capacity);
            m_end = m_header ? m_next + capacity : nullptr;
        }
    }
    ~TextBlock()
    {
        if (m_header && !m_header->deref())
            QTypedArrayData<char16_t>::deallocate(m_header);
    }
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    // The text of `utf8`, as QString::fromUtf8 makes it (its UTF-16 and a terminator fit in the
    // room counted for it).
    QString take(std::string_view utf8)
    {
        if (utf8.empty() || !m_header || qsizetype(utf8.size()) >= m_end - m_next)
            return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        char16_t* const start = m_next;
        char16_t* const end = reinterpret_cast<char16_t*>(
            m_decoder.appendToBuffer(reinterpret_cast<QChar*>(start), QByteArrayView(utf8.data(), qsizetype(utf8.size()))));
        *end = u'\0';
        m_next = end + 1;
        m_header->ref();
        return QString(QStringPrivate(m_header, start, end - start));
    }

private:
    QTypedArrayData<char16_t>* m_header = nullptr;
    char16_t* m_next = nullptr;
    char16_t* m_end = nullptr;
    // Each text on its own, a leading byte-order mark dropped: what QString::fromUtf8 does.
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
};

// The room a text takes in the block: its UTF-16 is never longer than its UTF-8.
qsizetype roomFor(const std::optional<element>& value)
{
    std::string_view text;
    return value && !value->get_string().get(text) && !text.empty() ? qsizetype(text.size()) + 1 : 0;
}

bool isNull(const std::optional<element>& value)
{
    return !value || value->is_null();
}

bool requiredText(const std::optional<element>& value, TextBlock& block, QString& out)
{
    std::string_view text;
    if (!value || value->get_string().get(text))
        return false;
    out = block.take(text);
    return true;
}

bool optionalText(const std::optional<element>& value, TextBlock& block, std::optional<QString>& out)
{
    if (isNull(value))
        return true;
    std::string_view text;
    if (value->get_string().get(text))
        return false;
    out = block.take(text);
    return true;
}

// A text that is usually one of a few words: those are shared rather than made for every document.
template <size_t count>
bool knownText(const std::optional<element>& value, const QString (&known)[count], TextBlock& block, QString& out)
{
    std::string_view text;
    if (!value || value->get_string().get(text))
        return false;
    for (const QString& word : known) {
        if (qsizetype(text.size()) == word.size() && QLatin1StringView(text.data(), qsizetype(text.size())) == word) {
            out = word;
            return true;
        }
    }
    out = block.take(text);
    return true;
}

const QString formats[] = {QStringLiteral("plain"), QStringLiteral("rich")};
const QString types[] = {QStringLiteral("note"),   QStringLiteral("essay"),    QStringLiteral("summary"), QStringLiteral("code"),
                         QStringLiteral("custom"), QStringLiteral("notebook"), QStringLiteral("sketch")};

// A whole number in 64 bits, 3.0 taken and 3.5 not (the reference's integers).
bool optionalInteger(const std::optional<element>& value, std::optional<qint64>& out)
{
    if (isNull(value))
        return true;
    switch (value->type()) {
    case element_type::INT64:
        out = value->get_int64().value_unsafe();
        return true;
    case element_type::UINT64:
        return false; // only numbers past the signed range are unsigned here
    case element_type::DOUBLE: {
        const double number = value->get_double().value_unsafe();
        if (std::trunc(number) != number || number < std::ldexp(-1.0, 63) || number >= std::ldexp(1.0, 63))
            return false;
        out = qint64(number);
        return true;
    }
    default:
        return false;
    }
}

bool optionalNumber(const std::optional<element>& value, std::optional<double>& out)
{
    if (isNull(value))
        return true;
    switch (value->type()) {
    case element_type::INT64:
        out = double(value->get_int64().value_unsafe());
        return true;
    case element_type::UINT64:
        out = double(value->get_uint64().value_unsafe());
        return true;
    case element_type::DOUBLE:
        out = value->get_double().value_unsafe();
        return true;
    default:
        return false;
    }
}

// The room the record's texts take in the block (an upper bound).
qsizetype textRoom(const Members& members)
{
    return roomFor(members.clientUuid) + roomFor(members.title) + roomFor(members.body) + roomFor(members.format)
           + roomFor(members.type) + roomFor(members.createdAt) + roomFor(members.updatedAt) + roomFor(members.inkUpdatedAt)
           + roomFor(members.ink);
}

bool readRecord(const Members& members, TextBlock& block, RemoteDocument& out)
{
    if (!isNull(members.type) && !knownText(members.type, types, block, out.type.emplace()))
        return false;
    return optionalText(members.clientUuid, block, out.clientUuid) && requiredText(members.title, block, out.title)
           && requiredText(members.body, block, out.body) && knownText(members.format, formats, block, out.format)
           && requiredText(members.createdAt, block, out.createdAt) && requiredText(members.updatedAt, block, out.updatedAt)
           && optionalInteger(members.inkRev, out.inkRev) && optionalText(members.inkUpdatedAt, block, out.inkUpdatedAt)
           && optionalNumber(members.canvasHeight, out.canvasHeight) && optionalText(members.ink, block, out.ink);
}

// Whether arrays and objects nest deeper than `bound` anywhere in the bytes (strings skipped).
bool nestsDeeperThan(const QByteArray& body, size_t bound)
{
    size_t depth = 0;
    bool inString = false;
    for (qsizetype at = 0; at < body.size(); ++at) {
        const char c = body[at];
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > bound)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<QList<RemoteDocument>> referenceDecoding(const QByteArray& body)
{
    // The reference reader slows down faster than the nesting grows: a list nested past the fast
    // reader's depth fails as it does there.
    if (nestsDeeperThan(body, simdjson::DEFAULT_MAX_DEPTH))
        return std::nullopt;
    json::DecodeResult<DocumentsEnvelope> envelope = json::decode<DocumentsEnvelope>(body);
    if (!envelope)
        return std::nullopt;
    return std::move(envelope->documents);
}

} // namespace

std::optional<QList<RemoteDocument>> decodeDocumentList(const QByteArray& body)
{
    // Kept between passes: its buffers grow to the largest list once.
    thread_local simdjson::dom::parser parser;
    element root;
    if (parser.parse(body.constData(), size_t(body.size())).get(root))
        return referenceDecoding(body);
    object top;
    if (root.get_object().get(top))
        return std::nullopt;
    std::optional<element> listed;
    for (const simdjson::dom::key_value_pair field : top) {
        if (field.key == "documents")
            listed = field.value;
    }
    simdjson::dom::array documents;
    if (!listed || listed->get_array().get(documents))
        return std::nullopt;
    // Each record's members found first, to learn the room of all texts; then the texts made in
    // one block.
    std::vector<Members> members(documents.size());
    qsizetype room = 0;
    size_t at = 0;
    for (const element document : documents) {
        object record;
        if (document.get_object().get(record))
            return std::nullopt;
        readMembers(record, members[at]);
        room += textRoom(members[at++]);
    }
    TextBlock block(room);
    QList<RemoteDocument> out;
    out.reserve(qsizetype(members.size()));
    for (const Members& record : members) {
        if (!readRecord(record, block, out.emplace_back()))
            return std::nullopt;
    }
    return out;
}

} // namespace wyvra::LibrarySync
