/*
 * Turns a QVariantMap into an XML property list and back, for the job and result files. write puts
 * out the header and hands the dictionary to writeValue, which recurses through arrays and dicts
 * on one shared stream writer. read checks the prolog, lets readValue recurse on one shared stream
 * reader, then checks what follows the value. A failure at any level ends the whole call with an
 * empty optional, so no partial document or value gets out. Dates and data can be read but not
 * written.
 */
#include "Wyvra_Updater/UpdaterPropertyList.h"

#include <QDateTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::updater::PropertyList {

namespace {

constexpr int maxDepth = 32; // levels of values, the top one counted

// False means a value of a type or content that has no form here. Elements already started then
// stay open, so the caller must drop the bytes.
bool writeValue(QXmlStreamWriter& out, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        out.writeEmptyElement(value.toBool() ? u"true"_s : u"false"_s);
        return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
        out.writeTextElement(u"integer"_s, QString::number(value.toLongLong()));
        return true;
    case QMetaType::Double:
        // NaN and infinity fail the whole write.
        if (!std::isfinite(value.toDouble()))
            return false;
        // 17 significant digits bring a double back unchanged: 0.1 goes out as 0.10000000000000001
        // and reads as the same double.
        out.writeTextElement(u"real"_s, QString::number(value.toDouble(), 'g', 17));
        return true;
    case QMetaType::QString:
        out.writeTextElement(u"string"_s, value.toString());
        return true;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        out.writeStartElement(u"array"_s);
        // toList also converts a QStringList, so both list types share this branch.
        for (const QVariant& item : value.toList()) {
            if (!writeValue(out, item))
                return false;
        }
        out.writeEndElement();
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out.writeStartElement(u"dict"_s);
        // A QVariantMap iterates in key order, so the keys come out sorted, whatever order they
        // were inserted in.
        for (auto it = map.begin(); it != map.end(); ++it) {
            out.writeTextElement(u"key"_s, it.key());
            if (!writeValue(out, it.value()))
                return false;
        }
        out.writeEndElement();
        return true;
    }
    default:
        return false;
    }
}

// Reads the value whose start element the reader stands on; leaves it on that element's end.
std::optional<QVariant> readValue(QXmlStreamReader& in, int depth)
{
    // Checked before any recursion, so deeply nested input can't exhaust the stack. The top value
    // is level 1; one at level 33 is refused.
    if (depth > maxDepth)
        return std::nullopt;
    const QString name = in.name().toString();
    if (name == u"true" || name == u"false") {
        // Moves to the closing tag, where every successful branch must leave the reader for the
        // caller's next readNextStartElement.
        in.skipCurrentElement();
        return QVariant(name == u"true");
    }
    // A child element inside the text puts the reader into its error state. The text is still
    // returned here; the hasError checks further out refuse the document.
    if (name == u"string")
        return QVariant(in.readElementText());
    if (name == u"integer") {
        bool ok = false;
        // Text such as "12x" or a number beyond 64 bits clears ok, so it is refused instead of
        // being read as 0.
        const qlonglong number = in.readElementText().trimmed().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    if (name == u"real") {
        bool ok = false;
        const double number = in.readElementText().trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    if (name == u"date") {
        const QDateTime date = QDateTime::fromString(in.readElementText().trimmed(), Qt::ISODate);
        return date.isValid() ? std::optional<QVariant>(QVariant(date)) : std::nullopt;
    }
    if (name == u"data") {
        // Base64 is often wrapped and indented: simplified turns each run of white space into one
        // blank, and remove drops the blanks. Any other foreign character aborts the decoding.
        const auto decoded = QByteArray::fromBase64Encoding(in.readElementText().simplified().remove(u' ').toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<QVariant>(QVariant(*decoded)) : std::nullopt;
    }
    if (name == u"array") {
        QVariantList list;
        while (in.readNextStartElement()) {
            auto item = readValue(in, depth + 1);
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        // The loop ends both at the closing tag and on malformed XML; only hasError tells a
        // complete array from a broken one.
        return in.hasError() ? std::nullopt : std::optional<QVariant>(QVariant(list));
    }
    if (name == u"dict") {
        QVariantMap map;
        while (in.readNextStartElement()) {
            if (in.name() != u"key")
                return std::nullopt;
            const QString key = in.readElementText();
            // readElementText has stopped on the key's closing tag, so the next start element must
            // be its value. A last key without one is refused.
            if (!in.readNextStartElement())
                return std::nullopt;
            auto item = readValue(in, depth + 1);
            if (!item)
                return std::nullopt;
            // When a key appears twice, the later value replaces the earlier.
            map.insert(key, *item);
        }
        return in.hasError() ? std::nullopt : std::optional<QVariant>(QVariant(map));
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> write(const QVariantMap& dictionary)
{
    QByteArray bytes;
    QXmlStreamWriter out(&bytes);
    out.setAutoFormatting(true);
    out.writeStartDocument();
    out.writeDTD(u"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"_s);
    out.writeStartElement(u"plist"_s);
    out.writeAttribute(u"version"_s, u"1.0"_s);
    if (!writeValue(out, dictionary))
        return std::nullopt;
    out.writeEndElement();
    out.writeEndDocument();
    return bytes;
}

std::optional<QVariant> read(const QByteArray& bytes)
{
    QXmlStreamReader in(bytes);
    // The document type is only named: one that declares entities of its own (which the reader
    // would expand, a few bytes into gigabytes) is no job of ours.
    while (!in.atEnd() && in.readNext() != QXmlStreamReader::StartElement) {
        if (in.tokenType() == QXmlStreamReader::DTD && !in.entityDeclarations().isEmpty())
            return std::nullopt;
    }
    // The loop above can also end without any element, on empty or broken input, so the token is
    // tested again. The last call steps into the plist and fails when it is empty.
    if (in.tokenType() != QXmlStreamReader::StartElement || in.name() != u"plist" || !in.readNextStartElement())
        return std::nullopt;
    auto value = readValue(in, 1);
    if (!value)
        return std::nullopt;
    // Only the closing tags may follow.
    while (!in.atEnd()) {
        in.readNext();
        if (in.isStartElement() || (in.isCharacters() && !in.isWhitespace()))
            return std::nullopt;
    }
    // Input cut off after the value, say before the closing plist tag, shows up only here.
    if (in.hasError())
        return std::nullopt;
    return value;
}

} // namespace wyvra::updater::PropertyList
