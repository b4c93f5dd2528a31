/*
 * Converts between a tree of QVariant values and property-list XML, streaming in both directions.
 * write() and read() handle the frame of the document, while writeValue() and readValue() recurse
 * through arrays and dicts with a level count that starts at 1. A failure at any level travels up
 * as false or nothing, so a caller gets a whole result or none. Types can widen on a round trip:
 * integers come back as qint64, reals as double.
 */
#include "Wyvra/update/PropertyListXml.h"

#include <QDateTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

namespace wyvra::PropertyListXml {

namespace {

constexpr int maxDepth = 32; // levels of values, the top one counted

// Chooses by the exact stored type and converts nothing else: an unlisted type or an invalid
// QVariant fails. After a failure the output still has open elements, and write() drops it.
bool writeValue(QXmlStreamWriter& xml, const QVariant& value, int depth)
{
    if (depth > maxDepth)
        return false;
    switch (value.typeId()) {
    case QMetaType::Bool:
        xml.writeEmptyElement(value.toBool() ? u"true"_s : u"false"_s);
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        xml.writeTextElement(u"integer"_s, QString::number(value.toLongLong()));
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits bring a finite double back to the same value; 0.1 is written as
        // 0.10000000000000001.
        xml.writeTextElement(u"real"_s, QString::number(value.toDouble(), 'g', 17));
        return true;
    case QMetaType::QString:
        xml.writeTextElement(u"string"_s, value.toString());
        return true;
    case QMetaType::QDateTime:
        // In UTC the text ends in "Z": 12:00 at +02:00 becomes 10:00:00Z. This format has no
        // fractions of a second, so milliseconds are lost.
        xml.writeTextElement(u"date"_s, value.toDateTime().toUTC().toString(Qt::ISODate));
        return true;
    case QMetaType::QByteArray:
        xml.writeTextElement(u"data"_s, QString::fromLatin1(value.toByteArray().toBase64()));
        return true;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        xml.writeStartElement(u"array"_s);
        for (const QVariant& element : value.toList()) {
            if (!writeValue(xml, element, depth + 1))
                return false;
        }
        xml.writeEndElement();
        return true;
    }
    case QMetaType::QVariantMap: {
        xml.writeStartElement(u"dict"_s);
        // QVariantMap iterates in key order, so equal maps give their entries in the same order.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            xml.writeTextElement(u"key"_s, it.key());
            if (!writeValue(xml, it.value(), depth + 1))
                return false;
        }
        xml.writeEndElement();
        return true;
    }
    default:
        return false;
    }
}

// Reads the value whose start element the reader stands on, up to and including its end element.
std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth)
{
    // Bounds the recursion by the limit and not by the input: a string inside 31 nested arrays is
    // at level 32 and passes, inside 32 arrays it is refused.
    if (depth > maxDepth)
        return std::nullopt;
    const QString name = xml.name().toString();
    if (name == u"true"_s || name == u"false"_s) {
        // Moves to the end element, as every successful branch must, so that the caller's next
        // read finds the sibling.
        xml.skipCurrentElement();
        return QVariant(name == u"true"_s);
    }
    if (name == u"integer"_s) {
        bool ok = false;
        // Empty text and numbers outside the qint64 range clear `ok` and are refused, not clamped.
        const qint64 number = xml.readElementText().trimmed().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    if (name == u"real"_s) {
        bool ok = false;
        const double number = xml.readElementText().trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    // A child element within the text sets the reader's error; the hasError() checks of the
    // enclosing array or dict and of read() turn that into a failure.
    if (name == u"string"_s)
        return QVariant(xml.readElementText());
    if (name == u"date"_s) {
        const QDateTime date = QDateTime::fromString(xml.readElementText().trimmed(), Qt::ISODate);
        return date.isValid() ? std::optional<QVariant>(QVariant(date.toUTC())) : std::nullopt;
    }
    if (name == u"data"_s) {
        const auto decoded = QByteArray::fromBase64Encoding(xml.readElementText().simplified().remove(u' ').toLatin1());
        return decoded ? std::optional<QVariant>(QVariant(*decoded)) : std::nullopt;
    }
    if (name == u"array"_s) {
        QVariantList list;
        while (xml.readNextStartElement()) {
            auto element = readValue(xml, depth + 1);
            if (!element)
                return std::nullopt;
            list.append(*element);
        }
        // The loop ends at the closing tag and on a parse error alike; only hasError() tells a
        // complete list from one cut short.
        return xml.hasError() ? std::nullopt : std::optional<QVariant>(QVariant(list));
    }
    if (name == u"dict"_s) {
        QVariantMap map;
        while (xml.readNextStartElement()) {
            if (xml.name() != u"key"_s)
                return std::nullopt;
            const QString key = xml.readElementText();
            // No start element here means that the dict ended, or broke off, after a key without a
            // value.
            if (!xml.readNextStartElement())
                return std::nullopt;
            auto element = readValue(xml, depth + 1);
            if (!element)
                return std::nullopt;
            // For a duplicate key the last value stays.
            map.insert(key, *element);
        }
        return xml.hasError() ? std::nullopt : std::optional<QVariant>(QVariant(map));
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> write(const QVariant& value)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1); // tabs
    xml.writeStartDocument(u"1.0"_s);
    xml.writeDTD(uR"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"_s);
    xml.writeStartElement(u"plist"_s);
    xml.writeAttribute(u"version"_s, u"1.0"_s);
    if (!writeValue(xml, value, 1))
        return std::nullopt;
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

std::optional<QVariant> read(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    // The DTD is only named: a document that declares entities of its own is not ours.
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
        if (xml.tokenType() == QXmlStreamReader::DTD && !xml.entityDeclarations().isEmpty())
            return std::nullopt;
    }
    // Also refuses input that ended or failed to parse before its first element.
    if (xml.tokenType() != QXmlStreamReader::StartElement || xml.name() != u"plist"_s)
        return std::nullopt;
    if (!xml.readNextStartElement())
        return std::nullopt;
    auto value = readValue(xml, 1); // the top value is the first level
    if (!value)
        return std::nullopt;
    // Nothing but the end of the plist may follow.
    if (xml.readNextStartElement())
        return std::nullopt;
    // Errors behind the value, such as a missing closing tag or a second root element, show only
    // when the reader goes on to the end.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return std::nullopt;
    return value;
}

} // namespace wyvra::PropertyListXml
