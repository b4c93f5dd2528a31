#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace wyvra::platform {

// HTTP header fields in their order; names compare case-insensitively.
class HttpHeaders final {
public:
    using Field = std::pair<QByteArray, QByteArray>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields);

    // Replaces every field of that name (or appends the first one).
    void set(const QByteArray& name, const QByteArray& value);
    // Appends a field, keeping others of the same name.
    void add(const QByteArray& name, const QByteArray& value);
    void remove(QByteArrayView name);

    bool contains(QByteArrayView name) const;
    // The first field of that name.
    std::optional<QByteArray> value(QByteArrayView name) const;
    QList<QByteArray> values(QByteArrayView name) const;

    const QList<Field>& fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.isEmpty(); }

    friend bool operator==(const HttpHeaders&, const HttpHeaders&) = default;

private:
    QList<Field> m_fields;
};

} // namespace wyvra::platform
