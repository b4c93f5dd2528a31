// The sync's transfers of whole documents: uploads of their records, deletes, the first-time bulk
// push and the pull of the server's list.
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/richtext/RichHTMLWriter.h"
#include "Wyvra/sync/DocumentDeletes.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/SyncTexts.h"

#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/network/UrlError.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace wyvra {

namespace {

bool isDrawing(const DocumentEntry& entry)
{
    return entry.type == QLatin1String("sketch") || entry.type == QLatin1String("notebook");
}

} // namespace

QJsonObject LibrarySyncService::documentBody(const DocumentEntry& entry)
{
    QString format = QStringLiteral("plain");
    QString body = entry.content;
    if (!isDrawing(entry) && entry.contentRTF) {
        const auto rtf = QByteArray::fromBase64Encoding(entry.contentRTF->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (rtf) {
            // Stored formatting that no longer matches the text is stale: the plain text goes.
            if (const std::optional<AttributedText> text = LibrarySync::rtfToText(*rtf); text && text->text() == entry.content) {
                if (const std::optional<QString> html = RichHTML::Writer(*text).write()) {
                    format = QStringLiteral("rich");
                    body = *html;
                }
            }
        }
    }
    return QJsonObject{{QStringLiteral("clientUuid"), LibrarySync::uuidText(entry.id)},
                       {QStringLiteral("title"), entry.title},
                       {QStringLiteral("body"), body},
                       {QStringLiteral("format"), format},
                       {QStringLiteral("type"), entry.type}};
}

LibrarySyncService::UploadReply LibrarySyncService::parseUploadReply(const QByteArray& body)
{
    UploadReply reply;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return reply;
    const QJsonObject object = document.object();
    if (const QJsonValue stored = object.value(QStringLiteral("document")); stored.isObject()) {
        if (const QJsonValue rev = stored.toObject().value(QStringLiteral("inkRev")); rev.isDouble())
            reply.inkRev = qint64(rev.toDouble());
    }
    if (const QJsonValue code = object.value(QStringLiteral("code")); code.isString())
        reply.code = code.toString();
    const QJsonValue message = object.value(QStringLiteral("message"));
    if (message.isString()) {
        reply.message = message.toString();
    } else if (message.isArray()) {
        QStringList texts;
        bool allTexts = true;
        for (const QJsonValue& part : message.toArray()) {
            allTexts = allTexts && part.isString();
            texts.append(part.toString());
        }
        if (allTexts)
            reply.message = texts.join(QStringLiteral("; "));
    }
    return reply;
}

bool LibrarySyncService::isQueuedForDelete(const QUuid& id)
{
    return LibrarySync::isQueuedForDelete(id);
}

QCoro::Task<bool> LibrarySyncService::pushInk(DocumentEntry entry, bool withInk)
{
    const bool inkSupported =
        platform::Defaults::standard()->boolValue(LibrarySync::scopedKey(inkSyncSupportedKeyPrefix));
    if (withInk && inkSupported && isDrawing(entry))
        co_return false; // drawings with their ink are not uploaded in this version
    co_return co_await uploadDocument(std::move(entry));
}

QCoro::Task<bool> LibrarySyncService::uploadDocument(DocumentEntry entry)
{
    const QString scope = WyvraDataService::userScope();
    const bool existedAtStart = DocumentDatabase::shared().document(entry.id).has_value();
    QJsonObject body = documentBody(entry);
    std::optional<platform::UrlRequest> request = LibrarySync::makeRequest(QStringLiteral("/documents"), "POST", body);
    if (!request)
        co_return false;
    std::optional<platform::UrlDataResult> reply;
    try {
        reply = co_await BackendClient::send(std::move(*request), false, true);
    } catch (const platform::UrlError&) {
    }
    if (reply && WyvraDataService::userScope() != scope)
        co_return false;
    // Deleted here while the request ran: the server's copy goes too.
    if (existedAtStart && (!DocumentDatabase::shared().document(entry.id) || isQueuedForDelete(entry.id))) {
        co_await deleteDocument(entry.id);
        co_return false;
    }
    if (!reply)
        co_return false;
    const int status = reply->response.statusCode;
    if (status >= 200 && status <= 299) {
        if (parseUploadReply(reply->body).inkRev) {
            // The server keeps ink: from now on drawings go with theirs (not in this version).
            platform::Defaults::standard()->setBool(LibrarySync::scopedKey(inkSyncSupportedKeyPrefix, scope), true);
        }
        co_return true;
    }
    if (status == 400) {
        // An older server that does not know the type: once more without it.
        body.remove(QStringLiteral("type"));
        std::optional<platform::UrlRequest> again = LibrarySync::makeRequest(QStringLiteral("/documents"), "POST", body);
        if (!again)
            co_return false;
        try {
            const platform::UrlDataResult second = co_await BackendClient::send(std::move(*again), false, true);
            co_return second.response.isSuccess();
        } catch (const platform::UrlError&) {
            co_return false;
        }
    }
    co_return false;
}

QCoro::Task<void> LibrarySyncService::deleteDocument(QUuid id)
{
    co_await LibrarySync::deleteDocument(id);
}

QCoro::Task<void> LibrarySyncService::bulkPushDocuments()
{
    const QString scope = WyvraDataService::userScope();
    const QString marker = LibrarySync::scopedKey(docsBulkPushedKeyPrefix, scope);
    if (platform::Defaults::standard()->boolValue(marker))
        co_return;
    const QList<DocumentEntry> documents = DocumentDatabase::shared().allDocuments();
    bool allTaken = true;
    for (const DocumentEntry& entry : documents) {
        const bool taken = co_await pushInk(entry, false);
        if (WyvraDataService::userScope() != scope)
            co_return;
        allTaken = allTaken && taken;
    }
    if (allTaken)
        platform::Defaults::standard()->setBool(marker, true);
}

QCoro::Task<void> LibrarySyncService::pullDocuments()
{
    const QString scope = WyvraDataService::userScope();
    std::optional<platform::UrlRequest> request = LibrarySync::makeRequest(QStringLiteral("/documents"), "GET");
    if (!request)
        co_return;
    platform::UrlDataResult reply;
    try {
        reply = co_await BackendClient::send(std::move(*request));
    } catch (const platform::UrlError&) {
        co_return;
    }
    if (!reply.response.isSuccess() || WyvraDataService::userScope() != scope)
        co_return;
    auto envelope = json::decode<LibrarySync::DocumentsEnvelope>(reply.body);
    if (!envelope)
        co_return;
    const QList<LibrarySync::RemoteDocument>& records = envelope->documents;

    const auto defaults = platform::Defaults::standard();
    const QString inkKey = LibrarySync::scopedKey(inkSyncSupportedKeyPrefix, scope);
    if (!records.isEmpty()) {
        const bool anyInk = std::any_of(records.begin(), records.end(), [](const auto& record) { return record.inkRev.has_value(); });
        defaults->setBool(inkKey, anyInk);
    }

    DocumentDatabase& database = DocumentDatabase::shared();
    QHash<QUuid, DocumentEntry> local;
    for (DocumentEntry& entry : database.allDocuments())
        local.insert(entry.id, std::move(entry));
    const QStringList queue = LibrarySync::deleteQueue();
    const QSet<QString> queuedDeletes(queue.begin(), queue.end());

    // One refresh of the keyboard's list for the whole pull instead of one per row.
    const bool suppressed = database.suppressAppGroupSync();
    database.setSuppressAppGroupSync(true);
    const bool changed = applyServerDocuments(records, queuedDeletes, local, scope);
    database.setSuppressAppGroupSync(suppressed);
    if (!suppressed)
        database.mirrorToAppGroup(database.summaries());
    if (changed)
        postLibraryChanged();

    if (defaults->boolValue(inkKey))
        co_await catchUpInk(records, scope);
}

bool LibrarySyncService::applyServerDocuments(const QList<LibrarySync::RemoteDocument>&, const QSet<QString>&,
                                              const QHash<QUuid, DocumentEntry>&, const QString&)
{
    return false;
}

QCoro::Task<void> LibrarySyncService::catchUpInk(QList<LibrarySync::RemoteDocument>, QString)
{
    co_return;
}

void LibrarySyncService::postLibraryChanged()
{
    const QDateTime now = platform::Clock::now();
    const qint64 elapsed = m_lastChangePost.isValid() ? m_lastChangePost.msecsTo(now) : std::numeric_limits<qint64>::max();
    auto post = [] {
        platform::NotificationCenter::shared().post(QString::fromLatin1(wyvraLibrarySyncedFromServer));
    };
    if (elapsed >= 1000) {
        m_lastChangePost = now;
        post();
        return;
    }
    if (m_changePostPending)
        return; // the post already scheduled covers this change
    m_changePostPending = true;
    QTimer::singleShot(int(1000 - std::max<qint64>(elapsed, 0)), &m_changePostTimers, [this, post] {
        m_changePostPending = false;
        m_lastChangePost = platform::Clock::now();
        post();
    });
}

} // namespace wyvra
