#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Just enough CBOR for the WebAuthn objects of the passkey tests: unsigned and negative integers,
// byte and text strings, arrays, maps and simple values, definite lengths only.
namespace wyvra::testing::cbor {

struct Item {
    enum class Type { unsignedInt, negativeInt, bytes, text, array, map, simple };
    Type type = Type::simple;
    qint64 integer = 0; // the value of either integer type
    QByteArray bytes;
    QString text;
    QList<Item> items;
    QList<std::pair<Item, Item>> entries;

    // The value under a text or integer key of a map.
    const Item* find(const QString& key) const;
    const Item* find(qint64 key) const;
};

// One whole item; nothing when the bytes are not exactly one item.
std::optional<Item> decode(const QByteArray& bytes);
// One item from `position` on, which moves past it.
std::optional<Item> decodeAt(const QByteArray& bytes, qsizetype& position);

void appendHead(QByteArray& out, int major, quint64 value);
QByteArray integer(qint64 value);
QByteArray byteString(const QByteArray& bytes);
QByteArray textString(const QString& text);

} // namespace wyvra::testing::cbor
