/*
 * Reads and writes the small part of CBOR that the passkey tests need. decode and decodeAt both go
 * through decodeItem, which calls itself for nested items and moves one shared position through
 * the bytes; a failure at any depth makes the whole result empty. The writers put a head from
 * appendHead in front of the content. Arrays and maps have no writer of their own: a caller writes
 * their head with major type 4 or 5 and appends the elements after it.
 */
#include "tests/support/WebAuthnCbor.h"

namespace wyvra::testing::cbor {

namespace {

constexpr int maxDepth = 16;

std::optional<Item> decodeItem(const QByteArray& bytes, qsizetype& position, int depth)
{
    // The outermost item has depth 0, so 17 levels are accepted and the next one fails, which
    // bounds the recursion on any input.
    if (depth > maxDepth || position >= bytes.size())
        return std::nullopt;
    // The top three bits are the major type and the low five the short value: 0xA3 splits into 5
    // and 3, a map of three entries.
    const quint8 initial = quint8(bytes[position++]);
    const int major = initial >> 5;
    const quint8 info = initial & 0x1f;
    quint64 value = 0;
    if (info < 24) {
        value = info;
    } else if (info <= 27) {
        // 24 to 27 mean that 1, 2, 4 or 8 bytes follow, most significant first. 0x19 0x01 0x00 has
        // info 25, so two bytes are read and give 256.
        const qsizetype width = qsizetype(1) << (info - 24);
        if (position + width > bytes.size())
            return std::nullopt;
        for (qsizetype i = 0; i < width; ++i)
            value = (value << 8) | quint8(bytes[position++]);
    } else {
        // 28 to 30 are reserved and 31 marks an indefinite length.
        return std::nullopt;
    }
    Item item;
    switch (major) {
    case 0:
        item.type = Item::Type::unsignedInt;
        item.integer = qint64(value);
        return item;
    case 1:
        item.type = Item::Type::negativeInt;
        // CBOR stores a negative number n as -1 - n: 0x26 carries 6 and means -7.
        item.integer = -1 - qint64(value);
        return item;
    case 2:
    case 3: {
        // Compared unsigned and before the cast, so a huge declared length fails here instead of
        // turning into a negative size.
        if (value > quint64(bytes.size() - position))
            return std::nullopt;
        const QByteArray content = bytes.mid(position, qsizetype(value));
        position += qsizetype(value);
        if (major == 2) {
            item.type = Item::Type::bytes;
            item.bytes = content;
        } else {
            item.type = Item::Type::text;
            item.text = QString::fromUtf8(content);
        }
        return item;
    }
    case 4:
        item.type = Item::Type::array;
        // The declared count reserves no memory. An element takes at least one byte, so a count
        // larger than the input ends in a failed decode.
        for (quint64 i = 0; i < value; ++i) {
            std::optional<Item> element = decodeItem(bytes, position, depth + 1);
            if (!element)
                return std::nullopt;
            item.items.append(std::move(*element));
        }
        return item;
    case 5:
        item.type = Item::Type::map;
        for (quint64 i = 0; i < value; ++i) {
            std::optional<Item> key = decodeItem(bytes, position, depth + 1);
            std::optional<Item> element = key ? decodeItem(bytes, position, depth + 1) : std::nullopt;
            if (!element)
                return std::nullopt;
            // Entries keep their order in the input, and duplicate keys are kept; find returns the
            // first match.
            item.entries.append({std::move(*key), std::move(*element)});
        }
        return item;
    case 7:
        item.type = Item::Type::simple;
        // Holds the raw value: 0xF5 gives 21, which is true.
        item.integer = qint64(value);
        return item;
    // Tags, major type 6, are refused.
    default:
        return std::nullopt;
    }
}

} // namespace

const Item* Item::find(const QString& key) const
{
    for (const auto& [k, v] : entries)
        if (k.type == Type::text && k.text == key)
            return &v;
    return nullptr;
}

const Item* Item::find(qint64 key) const
{
    // The type has to be checked, because keys of other types leave `integer` at 0 and a text key
    // would otherwise match find(0). The result points into this item and lasts only as long as
    // its entries do.
    for (const auto& [k, v] : entries)
        if ((k.type == Type::unsignedInt || k.type == Type::negativeInt) && k.integer == key)
            return &v;
    return nullptr;
}

// For an item with other data behind it. After a failure `position` may already have moved, so it
// does not mark the start of the item any more.
std::optional<Item> decodeAt(const QByteArray& bytes, qsizetype& position)
{
    return decodeItem(bytes, position, 0);
}

std::optional<Item> decode(const QByteArray& bytes)
{
    qsizetype position = 0;
    std::optional<Item> item = decodeItem(bytes, position, 0);
    if (!item || position != bytes.size())
        return std::nullopt;
    return item;
}

// Values below 24 fit into the head byte itself; 500 with major type 0 becomes 0x19 0x01 0xF4.
void appendHead(QByteArray& out, int major, quint64 value)
{
    const char type = char(major << 5);
    if (value < 24) {
        out.append(char(type | char(value)));
    } else if (value < 0x100) {
        out.append(char(type | 24));
        out.append(char(value));
    } else if (value < 0x10000) {
        out.append(char(type | 25));
        out.append(char(value >> 8));
        out.append(char(value));
    } else {
        out.append(char(type | 26));
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char(value >> shift));
    }
}

QByteArray integer(qint64 value)
{
    QByteArray out;
    if (value >= 0)
        appendHead(out, 0, quint64(value));
    else
        appendHead(out, 1, quint64(-1 - value));
    return out;
}

QByteArray byteString(const QByteArray& bytes)
{
    QByteArray out;
    appendHead(out, 2, quint64(bytes.size()));
    return out + bytes;
}

QByteArray textString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // The length counts UTF-8 bytes, not characters: "é" takes two and gets the head 0x62.
    appendHead(out, 3, quint64(utf8.size()));
    return out + utf8;
}

} // namespace wyvra::testing::cbor
