// The local backend's library: documents with their ink revisions, and stickers.
#include "tests/support/LocalBackend.h"
#include "tests/support/LocalBackendReplies.h"

#include "Wyvra/ink/InkCodec.h"

#include <QRegularExpression>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// The id as the backend keys it: the upper-case UUID text; empty for anything else.
QString uuidKey(const QString& text)
{
    static const QRegularExpression form(u"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"_s);
    return form.match(text).hasMatch() ? text.toUpper() : QString();
}

const QStringList documentTypes{u"note"_s, u"essay"_s, u"summary"_s, u"code"_s, u"custom"_s, u"notebook"_s, u"sketch"_s};

// The stored document as the list shows it: without its ink, which the single fetch sends.
QJsonObject listed(QJsonObject document)
{
    document.remove(u"ink"_s);
    return document;
}

} // namespace

QString LocalBackend::signInForTesting(const QString& phone, QString* accountId)
{
    QString digits = phone;
    digits.remove(QRegularExpression(u"[^0-9]"_s));
    const Account account{u"phone-"_s + digits, phone, {}, {}, u"phone"_s};
    if (accountId)
        *accountId = account.id;
    const FakeBackend::Response answer = signIn(account, QJsonObject{{u"deviceName"_s, u"Test device"_s}});
    return QJsonDocument::fromJson(answer.body).object().value(u"token"_s).toString();
}

// Fallbacks all: a test's own scripted answers for these paths come first.
void LocalBackend::serveLibrary()
{
    m_backend.on("POST", "/api/v1/documents").handle([this](const FakeBackend::Request& request) {
        FakeBackend::Response answer = postDocument(request);
        answer.delay = m_libraryDelay;
        return answer;
    }).fallback();
    m_backend.on("GET", "/api/v1/documents").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray documents;
        for (const QJsonObject& document : m_documents.value(signedIn->first.id))
            documents.append(listed(document));
        FakeBackend::Response answer = localJson(200, QJsonObject{{u"documents"_s, documents}});
        answer.delay = m_libraryDelay;
        return answer;
    }).fallback();
    m_backend.on("*", QRegularExpression(u"^/api/v1/documents/by-uuid/[^/]+$"_s)).handle([this](const FakeBackend::Request& request) {
        FakeBackend::Response answer = documentByUuid(request);
        answer.delay = m_libraryDelay;
        return answer;
    }).fallback();
    serveStickers();
}

FakeBackend::Response LocalBackend::postDocument(const FakeBackend::Request& request)
{
    const auto signedIn = caller(request);
    if (!signedIn)
        return localUnauthorised();
    const QJsonObject body = request.json().object();
    QStringList refused;
    if (m_refusesDocumentType && body.contains(u"type"_s))
        refused.append(u"property type should not exist"_s);
    if (m_refusesInk && body.contains(u"ink"_s))
        refused << u"property ink should not exist"_s << u"property inkBaseRev should not exist"_s;
    if (!refused.isEmpty())
        return localJson(400, QJsonObject{{u"message"_s, QJsonArray::fromStringList(refused)}, {u"statusCode"_s, 400}});
    const QString id = uuidKey(body.value(u"clientUuid"_s).toString());
    const QString format = body.value(u"format"_s).toString();
    if (id.isEmpty() || !body.value(u"title"_s).isString() || !body.value(u"body"_s).isString()
        || (format != u"plain"_s && format != u"rich"_s))
        return localMessage(400, u"clientUuid, title, body and format are required"_s);
    if (body.contains(u"type"_s) && !documentTypes.contains(body.value(u"type"_s).toString()))
        return localMessage(400, u"type must be one of the document types"_s);

    QJsonObject& stored = m_documents[signedIn->first.id][id];
    const QString type = body.value(u"type"_s).toString(stored.value(u"type"_s).toString(u"note"_s));
    if (body.contains(u"ink"_s)) {
        const QString ink = body.value(u"ink"_s).toString();
        if (ink.toUtf8().size() > InkCodec::sizeLimit)
            return localMessage(413, u"The ink is too large."_s, u"ink_too_large"_s);
        const InkDecodeResult read = InkCodec::decode(ink, type == u"notebook"_s);
        if (read.formatError == InkFormatError::wrongKind)
            return localMessage(400, u"The ink's kind does not match the document's type."_s, u"ink_type_mismatch"_s);
        if (!read.ok())
            return localMessage(400, u"The ink is not valid."_s, u"ink_invalid"_s);
        const qint64 current = stored.value(u"inkRev"_s).toInteger(0);
        if (body.value(u"inkBaseRev"_s).toInteger(-1) != current)
            return localMessage(409, u"The ink changed on the server."_s, u"ink_conflict"_s);
        stored.insert(u"ink"_s, ink);
        stored.insert(u"inkRev"_s, current + 1);
        stored.insert(u"inkUpdatedAt"_s, localNow());
    }
    // A drawing's ink revision is known from its first record, as the backend keeps ink.
    if ((type == u"sketch"_s || type == u"notebook"_s) && !stored.contains(u"inkRev"_s))
        stored.insert(u"inkRev"_s, 0);
    if (!stored.contains(u"createdAt"_s))
        stored.insert(u"createdAt"_s, localNow());
    stored.insert(u"clientUuid"_s, id);
    stored.insert(u"title"_s, body.value(u"title"_s));
    stored.insert(u"body"_s, body.value(u"body"_s));
    stored.insert(u"format"_s, format);
    stored.insert(u"type"_s, type);
    stored.insert(u"updatedAt"_s, localNow());
    return localJson(200, QJsonObject{{u"document"_s, listed(stored)}});
}

FakeBackend::Response LocalBackend::documentByUuid(const FakeBackend::Request& request)
{
    const auto signedIn = caller(request);
    if (!signedIn)
        return localUnauthorised();
    const QString id = uuidKey(request.path.section(u'/', -1));
    auto& documents = m_documents[signedIn->first.id];
    if (id.isEmpty() || !documents.contains(id))
        return localMessage(404, u"No such document."_s);
    if (request.method == "GET")
        return localJson(200, QJsonObject{{u"document"_s, documents.value(id)}});
    if (request.method == "DELETE") {
        documents.remove(id);
        return localJson(200, QJsonObject{{u"ok"_s, true}});
    }
    return localMessage(405, u"Method not allowed."_s);
}

void LocalBackend::serveStickers()
{
    m_backend.on("POST", "/api/v1/stickers").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        const QString id = uuidKey(body.value(u"clientUuid"_s).toString());
        const auto image = QByteArray::fromBase64Encoding(body.value(u"imageBase64"_s).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (id.isEmpty() || !image || (*image).isEmpty())
            return localMessage(400, u"clientUuid and imageBase64 are required"_s);
        QList<QJsonObject>& stickers = m_stickers[signedIn->first.id];
        stickers.removeIf([&](const QJsonObject& sticker) { return sticker.value(u"clientUuid"_s).toString() == id; });
        QJsonObject sticker{{u"clientUuid"_s, id}, {u"prompt"_s, body.value(u"prompt"_s).toString()},
                            {u"mimeType"_s, body.value(u"mimeType"_s).toString(u"image/png"_s)},
                            {u"imageBase64"_s, body.value(u"imageBase64"_s).toString()}, {u"createdAt"_s, localNow()}};
        stickers.append(sticker);
        QJsonObject shown = sticker;
        shown.remove(u"imageBase64"_s);
        return localJson(200, QJsonObject{{u"sticker"_s, shown}});
    }).fallback();
    m_backend.on("GET", "/api/v1/stickers").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const bool withImages = request.queryItem(u"withImages"_s) == u"1"_s;
        QJsonArray stickers;
        for (QJsonObject sticker : m_stickers.value(signedIn->first.id)) {
            sticker.insert(u"imageUrl"_s, m_backend.url(u"/api/v1/stickers/"_s + sticker.value(u"clientUuid"_s).toString()
                                                        + u"/image"_s).toString());
            if (!withImages)
                sticker.remove(u"imageBase64"_s);
            stickers.append(sticker);
        }
        return localJson(200, QJsonObject{{u"stickers"_s, stickers}});
    }).fallback();
    // Images are public by their address, as a storage bucket serves them.
    m_backend.on("GET", QRegularExpression(u"^/api/v1/stickers/[^/]+/image$"_s)).handle([this](const FakeBackend::Request& request) {
        const QString id = uuidKey(request.path.section(u'/', -2, -2));
        for (const QList<QJsonObject>& stickers : std::as_const(m_stickers)) {
            for (const QJsonObject& sticker : stickers) {
                if (!id.isEmpty() && sticker.value(u"clientUuid"_s).toString() == id) {
                    FakeBackend::Response image;
                    image.body = QByteArray::fromBase64(sticker.value(u"imageBase64"_s).toString().toLatin1());
                    image.headers.append({"Content-Type", sticker.value(u"mimeType"_s).toString().toLatin1()});
                    return image;
                }
            }
        }
        return localMessage(404, u"No such image."_s);
    }).fallback();
}

} // namespace wyvra::testing
