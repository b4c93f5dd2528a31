// The local backend's share links: publishing a note or document, its preview, saving a copy into
// the caller's library, and revoking.
#include "tests/support/LocalBackendSharing.h"
#include "tests/support/LocalBackendReplies.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <memory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

const QRegularExpression sharePath(u"^/api/v1/share/([^/]+)$"_s);
const QRegularExpression savePath(u"^/api/v1/share/([^/]+)/save$"_s);

QString newShareToken()
{
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

struct SharedLink {
    QString token;
    QString ownerId;
    QString ownerName;
    QString kind;
    QString title;
    QString body;
    QString format;
    QString expiresAt;
    bool revoked = false;
    QHash<QString, QString> savedBy; // account id -> the copy's UUID text
};

QString isoNow(qint64 plusSeconds = 0)
{
    return QDateTime::currentDateTimeUtc().addSecs(plusSeconds).toString(Qt::ISODateWithMs);
}

} // namespace

// Fallbacks all: a test's own scripted answers for these paths come first.
void serveShareLinks(FakeBackend& backend, std::function<std::optional<ShareCaller>(const FakeBackend::Request&)> caller,
                     std::function<QMap<QString, QJsonObject>&(const QString&)> library)
{
    auto links = std::make_shared<QHash<QString, SharedLink>>();
    backend.on("POST", "/api/v1/share").handle([caller, links](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        for (const auto* key : {"kind", "clientUuid", "body", "format"}) {
            if (!body.value(QLatin1StringView(key)).isString())
                return localMessage(400, u"kind, clientUuid, body and format are required"_s);
        }
        SharedLink link;
        link.token = newShareToken();
        link.ownerId = signedIn->accountId;
        link.ownerName = signedIn->name;
        link.kind = body.value(u"kind"_s).toString();
        link.title = body.value(u"title"_s).toString();
        link.body = body.value(u"body"_s).toString();
        link.format = body.value(u"format"_s).toString();
        link.expiresAt = isoNow(30 * 24 * 3600);
        links->insert(link.token, link);
        return localJson(200, QJsonObject{{u"token"_s, link.token},
                                          {u"deepLink"_s, u"wyvra://share/"_s + link.token},
                                          {u"expiresAt"_s, link.expiresAt}});
    }).fallback();

    const auto found = [links](const QRegularExpression& pattern, const FakeBackend::Request& request) -> SharedLink* {
        const QString token = QUrl::fromPercentEncoding(pattern.match(request.path).captured(1).toUtf8());
        const auto it = links->find(token);
        if (it == links->end() || it->revoked || QDateTime::fromString(it->expiresAt, Qt::ISODateWithMs) <= QDateTime::currentDateTimeUtc())
            return nullptr;
        return &*it;
    };

    backend.on("GET", sharePath).handle([caller, found](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const SharedLink* link = found(sharePath, request);
        if (!link)
            return localMessage(404, u"This link has expired or was removed."_s);
        return localJson(200, QJsonObject{{u"kind"_s, link->kind},
                                          {u"title"_s, link->title},
                                          {u"body"_s, link->body},
                                          {u"format"_s, link->format},
                                          {u"sharedBy"_s, QJsonObject{{u"name"_s, link->ownerName}, {u"avatarUrl"_s, QJsonValue()}}},
                                          {u"alreadySaved"_s, link->savedBy.contains(signedIn->accountId)}});
    }).fallback();

    backend.on("POST", savePath).handle([caller, library, found](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        SharedLink* link = found(savePath, request);
        if (!link)
            return localMessage(404, u"This link has expired or was removed."_s);
        const QString accountId = signedIn->accountId;
        const bool updated = link->savedBy.contains(accountId);
        const QString id = updated ? link->savedBy.value(accountId)
                                   : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        link->savedBy.insert(accountId, id);
        QJsonObject& document = library(accountId)[id];
        const QString now = isoNow();
        if (!document.contains(u"createdAt"_s))
            document.insert(u"createdAt"_s, now);
        document.insert(u"clientUuid"_s, id);
        document.insert(u"title"_s, link->title);
        document.insert(u"body"_s, link->body);
        document.insert(u"format"_s, link->format);
        document.insert(u"type"_s, u"note"_s);
        document.insert(u"updatedAt"_s, now);
        return localJson(200, QJsonObject{{u"kind"_s, link->kind}, {u"clientUuid"_s, id}, {u"updated"_s, updated}});
    }).fallback();

    backend.on("DELETE", sharePath).handle([caller, links](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QString token = QUrl::fromPercentEncoding(sharePath.match(request.path).captured(1).toUtf8());
        const auto it = links->find(token);
        if (it == links->end() || it->revoked)
            return localMessage(404, u"No such link."_s);
        if (it->ownerId != signedIn->accountId)
            return localMessage(403, u"Only the person who shared this can stop sharing it."_s);
        it->revoked = true;
        FakeBackend::Response response;
        response.status = 204;
        return response;
    }).fallback();
}

} // namespace wyvra::testing
