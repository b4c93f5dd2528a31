// The local backend's image routes: the AI proxy's and the providers' image generation (pictures
// painted from the prompt, so the same prompt gives the same picture) and the copy of the user's
// generated images (upload, list, file, rename and delete of sessions, delete of images).

#include "tests/support/LocalBackend.h"

#include "tests/support/LocalBackendReplies.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

// Paints pictures from a hash of the prompt and serves them through the image routes, beside a
// per-user store of uploaded images. The AI proxy route needs a signed-in caller and counts usage,
// while the provider routes take any caller and differ in how they return the picture: inline as
// base64, or as a link to bytes kept in memory. The store holds each image as a JSON record plus
// its bytes; listing returns the records, and the bytes are fetched by id. Sessions exist only as
// fields repeated in the records, so renaming or deleting one goes through the user's images.
QByteArray LocalBackend::paintedImage(const QString& prompt, QSize size)
{
    const QByteArray seed = QCryptographicHash::hash(prompt.toUtf8(), QCryptographicHash::Sha256);
    // The casts matter because char may be signed, and a negative value isn't a valid colour part.
    // The hash has 32 bytes, so at may be 29 at most; the last circle uses 21.
    auto colour = [&](int at) { return QColor(quint8(seed[at]), quint8(seed[at + 1]), quint8(seed[at + 2])); };
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, colour(0));
    sky.setColorAt(1, colour(3));
    painter.fillRect(picture.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 6; ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour(6 + i * 3));
        // At a width of 512 this is 42 plus 0 to 84, so a radius from 42 to 126. The width has to
        // be at least 6, or the remainder would divide by zero.
        const int radius = size.width() / 12 + quint8(seed[(i * 5) % 32]) % (size.width() / 6);
        // Scales a byte to the picture: 255 at a width of 512 gives 510, so the centre stays
        // inside even where the circle runs over the edge.
        const QPoint centre(quint8(seed[i + 10]) * size.width() / 256, quint8(seed[i + 20]) * size.height() / 256);
        painter.drawEllipse(centre, radius, radius);
    }
    // Painting has to end before the picture is saved, so that the painter has let go of it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

namespace {

// Matches the exact text; a missing or unknown ratio falls back to the 512 by 512 square.
QSize sizeFor(const QString& aspectRatio)
{
    if (aspectRatio == u"16:9"_s)
        return {768, 432};
    if (aspectRatio == u"9:16"_s)
        return {432, 768};
    if (aspectRatio == u"4:3"_s)
        return {640, 480};
    if (aspectRatio == u"3:4"_s)
        return {480, 640};
    return {512, 512};
}

} // namespace

void LocalBackend::serveImages()
{
    m_backend.on("POST", "/api/v1/ai/proxy/image").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        const QString prompt = body.value(u"prompt"_s).toString().trimmed();
        // The prompt is trimmed first, so one of spaces alone is refused as well.
        if (prompt.isEmpty())
            return localMessage(400, u"Describe the image you want."_s);
        QJsonObject answer{{u"base64"_s, QString::fromLatin1(paintedImage(prompt, sizeFor(body.value(u"aspectRatio"_s).toString())).toBase64())}};
        // The longer prompt is only reported back; the picture is painted from the prompt as sent.
        if (body.value(u"enhancePrompt"_s).toBool())
            answer.insert(u"enhancedPrompt"_s, prompt + u", soft light, detailed"_s);
        // Counted after the picture is made, so a refused request adds no usage.
        countUsage(signedIn->first.id, body, QString());
        return localJson(200, answer);
    });
    // OpenAI and xAI (which answers with a link).
    m_backend.on("POST", "/v1/images/generations").handle([this](const FakeBackend::Request& request) {
        const QJsonObject body = request.json().object();
        const QString prompt = body.value(u"prompt"_s).toString();
        if (body.value(u"response_format"_s).toString() == u"url"_s) {
            // The name is the prompt's SHA-1 in lowercase hex, which fits the [0-9a-f]+ of the
            // route that serves the link. The same prompt gives the same name and the same bytes,
            // so a repeat just overwrites its entry.
            const QString name = QString::fromLatin1(QCryptographicHash::hash(prompt.toUtf8(), QCryptographicHash::Sha1).toHex());
            m_providerImages.insert(name, paintedImage(prompt, {512, 512}));
            const QString link = m_backend.url(u"/provider-images/"_s + name + u".png"_s).toString();
            return localJson(200, QJsonObject{{u"data"_s, QJsonArray{QJsonObject{{u"url"_s, link}}}}});
        }
        const QString image = QString::fromLatin1(paintedImage(prompt, {512, 512}).toBase64());
        return localJson(200, QJsonObject{{u"data"_s, QJsonArray{QJsonObject{{u"b64_json"_s, image}}}}});
    });
    m_backend.on("GET", QRegularExpression(u"^/provider-images/([0-9a-f]+)\\.png$"_s)).handle([this](const FakeBackend::Request& request) {
        static const QRegularExpression pattern(u"^/provider-images/([0-9a-f]+)\\.png$"_s);
        const QString name = pattern.match(request.path).captured(1);
        if (!m_providerImages.contains(name))
            return localMessage(404, u"No such image."_s);
        FakeBackend::Response response;
        response.headers.append({QByteArray("Content-Type"), QByteArray("image/png")});
        response.body = m_providerImages.value(name);
        return response;
    });
    // Takes any model name. The handler captures nothing, so it relies on paintedImage being
    // callable without an object. Missing or empty instances lead to an empty prompt, which still
    // gives a picture.
    m_backend.on("POST", QRegularExpression(u"^/v1beta/models/[^/]+:predict$"_s)).handle([](const FakeBackend::Request& request) {
        const QJsonObject body = request.json().object();
        const QString prompt = body.value(u"instances"_s).toArray().first().toObject().value(u"prompt"_s).toString();
        const QString image = QString::fromLatin1(paintedImage(prompt, {512, 512}).toBase64());
        return localJson(200, QJsonObject{{u"predictions"_s,
                                           QJsonArray{QJsonObject{{u"bytesBase64Encoded"_s, image}, {u"mimeType"_s, u"image/png"_s}}}}});
    });

    // The copy of the studio.
    m_backend.on("POST", "/api/v1/generated-images").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonObject body = request.json().object();
        const QByteArray bytes = QByteArray::fromBase64(body.value(u"imageBase64"_s).toString().toLatin1());
        const QString clientUuid = body.value(u"clientUuid"_s).toString();
        if (clientUuid.isEmpty() || body.value(u"sessionId"_s).toString().isEmpty() || bytes.isEmpty())
            return localMessage(400, u"An image needs its ids and its bytes."_s);
        QList<StoredImage>& images = m_generatedImages[signedIn->first.id];
        const auto same = std::find_if(images.begin(), images.end(),
                                       [&](const StoredImage& image) { return image.record.value(u"clientUuid"_s) == clientUuid; });
        // The bytes are kept beside the record, so neither the list nor this reply carries them.
        // The other fields stay as the client sent them.
        body.remove(u"imageBase64"_s);
        body.insert(u"byteSize"_s, qint64(bytes.size()));
        body.insert(u"updatedAt"_s, localNow());
        if (same != images.end()) {
            // A replaced image keeps its id and creation time, which have to be read before the
            // old entry is overwritten. Sending gi-3 again leaves it gi-3 with a new updatedAt;
            // its other fields come from the new body, the session title included.
            body.insert(u"id"_s, same->record.value(u"id"_s));
            body.insert(u"createdAt"_s, same->record.value(u"createdAt"_s));
            *same = StoredImage{body, bytes};
        } else {
            body.insert(u"id"_s, u"gi-%1"_s.arg(m_nextGeneratedImageId++));
            body.insert(u"createdAt"_s, localNow());
            images.append(StoredImage{body, bytes});
        }
        return localJson(201, body);
    });
    m_backend.on("GET", "/api/v1/generated-images").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray list;
        for (const StoredImage& image : m_generatedImages.value(signedIn->first.id))
            list.append(image.record);
        return localJson(200, QJsonObject{{u"images"_s, list}});
    });
    m_backend.on("GET", QRegularExpression(u"^/api/v1/generated-images/([^/]+)/file$"_s)).handle([this](const FakeBackend::Request& request) {
        static const QRegularExpression pattern(u"^/api/v1/generated-images/([^/]+)/file$"_s);
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QString id = pattern.match(request.path).captured(1);
        // Searches the caller's own images only, so another user's id gives the 404 below.
        for (const StoredImage& image : m_generatedImages.value(signedIn->first.id)) {
            if (image.record.value(u"id"_s).toString() == id) {
                FakeBackend::Response response;
                response.headers.append({QByteArray("Content-Type"), image.record.value(u"mimeType"_s).toString().toLatin1()});
                response.body = image.bytes;
                return response;
            }
        }
        return localMessage(404, u"No such image."_s);
    });
    m_backend.on("PATCH", QRegularExpression(u"^/api/v1/generated-images/sessions/([^/]+)$"_s)).handle([this](const FakeBackend::Request& request) {
        static const QRegularExpression pattern(u"^/api/v1/generated-images/sessions/([^/]+)$"_s);
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QString session = pattern.match(request.path).captured(1);
        const QString title = request.json().object().value(u"title"_s).toString();
        // The title is stored in each image of the session, so all of them have to change
        // together. Iterating by reference edits the stored records; an unknown session changes
        // nothing and still answers ok.
        for (StoredImage& image : m_generatedImages[signedIn->first.id]) {
            if (image.record.value(u"sessionId"_s).toString() == session)
                image.record.insert(u"sessionTitle"_s, title);
        }
        return localOk();
    });
    m_backend.on("DELETE", QRegularExpression(u"^/api/v1/generated-images/(sessions|by-uuid)/([^/]+)$"_s)).handle([this](const FakeBackend::Request& request) {
        static const QRegularExpression pattern(u"^/api/v1/generated-images/(sessions|by-uuid)/([^/]+)$"_s);
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const auto match = pattern.match(request.path);
        // The path word picks the field to compare: "sessions" removes all images of a session,
        // "by-uuid" at most one, since the upload keeps uuids unique per user. Removing nothing is
        // still ok, so a delete can be repeated.
        const QString key = match.captured(1) == u"sessions"_s ? u"sessionId"_s : u"clientUuid"_s;
        const QString id = match.captured(2);
        m_generatedImages[signedIn->first.id].removeIf([&](const StoredImage& image) { return image.record.value(key).toString() == id; });
        return localOk();
    });
}

} // namespace wyvra::testing
