// The document list read with simdjson's reusable parser. nlohmann's reading stays the reference:
// bytes simdjson refuses to parse (numbers beyond 64 bits, nesting past its depth) go to it, so a
// list decodes or fails exactly as it did, and only the common case is fast.
#include "Wyvra/sync/SyncRecords.h"

#include "platform/json/Json.h"

#include <simdjson.h>

#include <cmath>
#include <string_view>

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

QString textOf(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

bool isNull(const std::optional<element>& value)
{
    return !value || value->is_null();
}

bool requiredText(const std::optional<element>& value, QString& out)
{
    std::string_view text;
    if (!value || value->get_string().get(text))
        return false;
    out = textOf(text);
    return true;
}

bool optionalText(const std::optional<element>& value, std::optional<QString>& out)
{
    if (isNull(value))
        return true;
    std::string_view text;
    if (value->get_string().get(text))
        return false;
    out = textOf(text);
    return true;
}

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

bool readRecord(const element& in, RemoteDocument& out)
{
    object record;
    Members members;
    if (in.get_object().get(record))
        return false;
    readMembers(record, members);
    return optionalText(members.clientUuid, out.clientUuid) && requiredText(members.title, out.title)
           && requiredText(members.body, out.body) && requiredText(members.format, out.format)
           && optionalText(members.type, out.type) && requiredText(members.createdAt, out.createdAt)
           && requiredText(members.updatedAt, out.updatedAt) && optionalInteger(members.inkRev, out.inkRev)
           && optionalText(members.inkUpdatedAt, out.inkUpdatedAt)
           && optionalNumber(members.canvasHeight, out.canvasHeight) && optionalText(members.ink, out.ink);
}

std::optional<QList<RemoteDocument>> referenceDecoding(const QByteArray& body)
{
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
    QList<RemoteDocument> out;
    out.reserve(qsizetype(documents.size()));
    for (const element document : documents) {
        if (!readRecord(document, out.emplace_back()))
            return std::nullopt;
    }
    return out;
}

} // namespace wyvra::LibrarySync
