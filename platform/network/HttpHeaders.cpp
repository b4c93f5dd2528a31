/*
 * Keeps HTTP header fields in a plain list, so order and repeated names survive. Lookups scan it
 * from the front and compare names through sameName(), ignoring case.
 */
#include "platform/network/HttpHeaders.h"

namespace wyvra::platform {

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields)
{
    for (const Field& field : fields)
        add(field.first, field.second);
}

// The first match keeps its place and its spelling and takes the new value; later matches go. With
// A:1, B:2, a:3, setting "a" to 9 leaves A:9, B:2.
void HttpHeaders::set(const QByteArray& name, const QByteArray& value)
{
    auto it = std::find_if(m_fields.begin(), m_fields.end(), [&](const Field& f) { return sameName(f.first, name); });
    if (it == m_fields.end()) {
        m_fields.append({name, value});
        return;
    }
    it->second = value;
    // Starts after the updated field, which would otherwise be erased too.
    m_fields.erase(std::remove_if(std::next(it), m_fields.end(), [&](const Field& f) { return sameName(f.first, name); }),
                   m_fields.end());
}

void HttpHeaders::add(const QByteArray& name, const QByteArray& value)
{
    m_fields.append({name, value});
}

void HttpHeaders::remove(QByteArrayView name)
{
    m_fields.removeIf([&](const Field& f) { return sameName(f.first, name); });
}

bool HttpHeaders::contains(QByteArrayView name) const
{
    // A field with an empty value still counts as present.
    return value(name).has_value();
}

std::optional<QByteArray> HttpHeaders::value(QByteArrayView name) const
{
    for (const Field& field : m_fields) {
        if (sameName(field.first, name))
            return field.second;
    }
    return std::nullopt;
}

// Values come in field order; the list is empty when no name matches.
QList<QByteArray> HttpHeaders::values(QByteArrayView name) const
{
    QList<QByteArray> result;
    for (const Field& field : m_fields) {
        if (sameName(field.first, name))
            result.append(field.second);
    }
    return result;
}

} // namespace wyvra::platform
