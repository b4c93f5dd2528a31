// The local backend's smaller services: attachments, notifications, telemetry, the app
// configuration and model lists, the keyboard profile, and the web site's pages.

#include "tests/support/LocalBackend.h"

#include "Wyvra/appgroup/CloudAIProvider.h"
#include "tests/support/LocalBackendReplies.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// The largest upload taken; the real backend's limit is lower still.
constexpr qint64 uploadLimitBytes = 64 * 1024 * 1024;

// Goes by the part before the slash, compared with case. Whatever is not an image, audio or video
// counts as a document, for example application/pdf or text/plain.
QString attachmentKindOf(const QString& mime)
{
    if (mime.startsWith(u"image/"_s))
        return u"image"_s;
    if (mime.startsWith(u"audio/"_s))
        return u"audio"_s;
    if (mime.startsWith(u"video/"_s))
        return u"video"_s;
    return u"document"_s;
}

// Makes the key that stands in for a session on an upload address. The URL-safe alphabet lets it
// sit in a query without escaping, and 24 bytes become exactly 32 characters.
QString randomUploadKey()
{
    // The bytes may start uninitialised because the next line overwrites all of them: 24 / 4 = 6
    // whole 32-bit values. A length that is no multiple of 4 would leave the last bytes unset.
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A page of the web site, so that the program's links to it open something.
FakeBackend::Response webPage(const QString& title)
{
    FakeBackend::Response response;
    response.headers.append({QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")});
    // One arg() call fills both places of %1. The title is escaped first, so a "&" or "<" in it
    // stays text.
    response.body = u"<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head><body><h1>%1</h1>"
                    "<p>This page is served by wyvra-fake-backend and stands for the web site's page.</p></body></html>"_s
                        .arg(title.toHtmlEscaped())
                        .toUtf8();
    return response;
}

} // namespace

// Adds one request to the row for this account, day, provider and model, or opens a new row when
// one of the four differs.
void LocalBackend::countUsage(const QString& userId, const QJsonObject& body, const QString& answer)
{
    // The day changes at midnight in India, which is 18:30 UTC. A request at 19:00 UTC on the 1st
    // is 00:30 there and counts for the 2nd.
    const QString day = QDateTime::currentDateTimeUtc()
                            .toTimeZone(QTimeZone(QByteArrayLiteral("Asia/Kolkata")))
                            .date()
                            .toString(u"yyyy-MM-dd"_s);
    const QString provider = body.value(u"provider"_s).toString(u"gemini"_s);
    // A body without a model is counted under an empty model name, in a row of its own.
    const QString model = body.value(u"model"_s).toString();
    // About four characters a token, as the usage reports count them.
    const qint64 tokens = (body.value(u"prompt"_s).toString().size() + answer.size()) / 4;
    const auto found = std::find_if(m_usage.begin(), m_usage.end(), [&](const UsageCount& count) {
        return count.userId == userId && count.day == day && count.provider == provider && count.model == model;
    });
    if (found == m_usage.end()) {
        m_usage.append(UsageCount{userId, day, provider, model, 1, tokens});
    } else {
        ++found->requests;
        found->tokens += tokens;
    }
}

// --- Attachments: a grant, the upload to its address (no session token: the address carries its
// own key), then the ingest, which finds the file read at once.

QJsonObject LocalBackend::attachmentMeta(const Attachment& attachment) const
{
    // Reports the announced size until an upload has arrived, then the real one. receivedSize is
    // -1 before that, so an upload of zero bytes is still told apart from none.
    QJsonObject meta{{u"id"_s, attachment.id},
                     {u"kind"_s, attachment.kind},
                     {u"mime"_s, attachment.mime},
                     {u"name"_s, attachment.name},
                     {u"status"_s, attachment.ingested ? u"ready"_s : u"pending"_s},
                     {u"sizeBytes"_s, attachment.receivedSize >= 0 ? attachment.receivedSize : attachment.declaredSize}};
    // Left out when empty, so a reader tests for the key and not for an empty text.
    if (!attachment.purpose.isEmpty())
        meta.insert(u"purpose"_s, attachment.purpose);
    return meta;
}

// An attachment passes through three states kept in m_attachments: granted with receivedSize -1,
// uploaded with the real size, and ingested. Each step finds it by id and checks that the step
// before has happened.
void LocalBackend::serveAttachments()
{
    m_backend.on("POST", "/api/v1/ai/attachments/upload-url").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        const QString name = body.value(u"name"_s).toString();
        const QString mime = body.value(u"mime"_s).toString();
        // A missing or non-numeric size reads as -1 and is refused together with zero.
        const qint64 size = body.value(u"sizeBytes"_s).toInteger(-1);
        if (name.isEmpty() || mime.isEmpty() || size <= 0)
            return localMessage(400, u"Name the file, its type and its size."_s);
        // A file of exactly the limit, 67108864 bytes, is still taken. The check is on the
        // announced size, which the upload is later held to.
        if (size > uploadLimitBytes)
            return localMessage(413, u"That file is too large to attach."_s);
        const QString purpose = body.value(u"purpose"_s).toString();
        // "keyboard": what the writing helper asks about; "profile": the profile's files.
        if (!purpose.isEmpty() && purpose != u"profile"_s && purpose != u"keyboard"_s)
            return localMessage(400, u"Unknown purpose."_s);
        // The values go in by position, so their order must follow the fields of Attachment. The
        // -1 means nothing received yet, and the false means not ingested. The id is drawn after
        // the checks, so a refused request uses none up.
        Attachment attachment{m_nextAttachmentId++, signedIn->first.id, name, mime, attachmentKindOf(mime), size, -1,
                              purpose, randomUploadKey(), false, localNow()};
        m_attachments.append(attachment);
        // This path is only reported to the caller. The upload handler finds and stores the file
        // by the attachment's id.
        const QString storagePath = u"uploads/%1/%2"_s.arg(signedIn->first.id).arg(attachment.id);
        QUrl upload = m_backend.url(u"/uploads/%1"_s.arg(attachment.id));
        // The key travels in the query, where the PUT handler reads it in place of a session.
        upload.setQuery(QUrlQuery{{u"key"_s, attachment.uploadKey}});
        return localJson(200, QJsonObject{{u"attachmentId"_s, attachment.id}, {u"kind"_s, attachment.kind},
                                          {u"uploadUrl"_s, upload.toString(QUrl::FullyEncoded)},
                                          {u"storagePath"_s, storagePath}});
    });

    // Static because the handler uses the pattern without capturing it, at a time when this
    // function has long returned.
    static const QRegularExpression uploadPath(u"^/uploads/(\\d+)$"_s);
    m_backend.on("PUT", uploadPath).handle([this](const FakeBackend::Request& request) {
        const qint64 id = uploadPath.match(request.path).captured(1).toLongLong();
        const auto found = std::find_if(m_attachments.begin(), m_attachments.end(),
                                        [id](const Attachment& a) { return a.id == id; });
        // The same answer for an unknown file and a wrong key: the address is the only secret.
        if (found == m_attachments.end() || request.queryItem(u"key"_s) != found->uploadKey || found->ingested)
            return localMessage(403, u"Forbidden"_s);
        // The announced size is an upper bound; a smaller upload is accepted, and its real size is
        // what gets recorded.
        if (request.body.size() > found->declaredSize)
            return localMessage(413, u"The upload is larger than the file announced."_s);
        // Without a data folder the bytes are not written anywhere. The size alone is remembered,
        // and that is enough for the ingest.
        if (!m_dataFolder.isEmpty()) {
            const QString folder = m_dataFolder + u"/uploads"_s;
            QDir().mkpath(folder);
            // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed
            // write leaves no half file and an earlier upload of the same id stays intact.
            QSaveFile file(folder + u'/' + QString::number(id));
            if (!file.open(QIODevice::WriteOnly) || file.write(request.body) != request.body.size() || !file.commit())
                return localMessage(500, u"The upload could not be stored."_s);
        }
        // Set after the file is stored, so a failed store does not count as an arrival. Until the
        // ingest the same address may be used again, and the last upload wins; afterwards it
        // answers 403.
        found->receivedSize = request.body.size();
        FakeBackend::Response response;
        response.status = 200;
        return response;
    });

    // One pattern for two addresses. The second group is "/ingest" or empty and decides between
    // them. The id must be digits, so profile-files further down does not match here.
    static const QRegularExpression one(u"^/api/v1/ai/attachments/(\\d+)(/ingest)?$"_s);
    m_backend.on("*", one).handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const auto match = one.match(request.path);
        const qint64 id = match.captured(1).toLongLong();
        const bool ingest = !match.captured(2).isEmpty();
        // Id and owner must both match, so another account's attachment answers 404 just like one
        // that does not exist.
        const auto found = std::find_if(m_attachments.begin(), m_attachments.end(), [&](const Attachment& a) {
            return a.id == id && a.userId == signedIn->first.id;
        });
        if (found == m_attachments.end())
            return localMessage(404, u"Attachment not found"_s);
        if (ingest && request.method == "POST") {
            // Covers both -1, nothing uploaded, and 0, an empty file. Neither can be ingested.
            if (found->receivedSize <= 0)
                return localMessage(409, u"The file hasn't arrived yet. Upload it first."_s);
            // From now on the upload address is closed and the status reads "ready". A second
            // ingest changes nothing and gives the same answer.
            found->ingested = true;
            return localJson(200, attachmentMeta(*found));
        }
        if (!ingest && request.method == "GET")
            return localJson(200, attachmentMeta(*found));
        if (!ingest && request.method == "DELETE") {
            // The result of the removal is not looked at, as an attachment that was granted but
            // not uploaded has no file.
            if (!m_dataFolder.isEmpty())
                QFile::remove(m_dataFolder + u"/uploads/"_s + QString::number(id));
            // The iterator is invalid after this, so nothing may read found below.
            m_attachments.erase(found);
            return localOk();
        }
        return localMessage(405, u"Method not allowed"_s);
    });

    m_backend.on("GET", "/api/v1/ai/attachments/profile-files").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray files;
        // Files still waiting for their upload or ingest are left out, so each one listed here has
        // the status "ready".
        for (const Attachment& attachment : std::as_const(m_attachments))
            if (attachment.userId == signedIn->first.id && attachment.purpose == u"profile"_s && attachment.ingested)
                files.append(attachmentMeta(attachment));
        return localJson(200, QJsonObject{{u"files"_s, files}});
    });
}

// --- Notifications and telemetry: reports are taken and counted, never read back.

void LocalBackend::serveTelemetry()
{
    m_backend.on("GET", "/api/v1/notifications").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray list;
        // An account without notifications gets an empty list, not an error.
        for (const QJsonObject& notification : m_notifications.value(signedIn->first.id))
            list.append(notification);
        return localJson(200, QJsonObject{{u"notifications"_s, list}});
    });

    // Batches are counted; each answers how many events it took.
    m_backend.on("POST", "/api/v1/activity/batch").handle([this](const FakeBackend::Request& request) {
        // A body that is no object, or has no events, gives an undefined value here and ends in
        // the same 400. An empty list is valid and answers 0 accepted.
        const QJsonValue events = request.json().object().value(u"events"_s);
        if (!events.isArray())
            return localMessage(400, u"A batch holds a list of events."_s);
        // Counts the events and not the batches: one batch of three adds 3.
        m_activityEvents += events.toArray().size();
        return localJson(200, QJsonObject{{u"accepted"_s, events.toArray().size()}});
    });
    // These reports share one handler. It asks for no session, keeps nothing of the body and
    // checks only that it is a JSON object, so a bare array is refused.
    for (const char* path : {"/api/v1/activity", "/api/v1/feature-usage/batch", "/api/v1/ai/log-usage",
                             "/api/v1/ai/log-client-error", "/api/v1/keyboard/context", "/api/v1/integrations/location"}) {
        m_backend.on("POST", path).handle([](const FakeBackend::Request& request) {
            return request.json().isObject() ? localOk() : localMessage(400, u"Send a JSON object."_s);
        });
    }
    // Voice: a fake cannot hear, so every recording reads as the same question; the voice history is
    // kept per account for the run.
    m_backend.on("POST", "/api/v1/ai/transcribe").handle([this](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        const auto parts = request.multipart();
        // The recording must come in a part named "file" and hold at least one byte. Other parts
        // are ignored.
        const bool hasAudio = std::any_of(parts.cbegin(), parts.cend(), [](const FakeBackend::MultipartPart& part) {
            return part.name == "file" && !part.body.isEmpty();
        });
        if (!hasAudio)
            return localMessage(400, u"Send the recording as the file part."_s);
        return localJson(200, QJsonObject{{u"text"_s, u"What can you help me with?"_s}, {u"language"_s, u"en"_s}});
    });
    // Static, so the handlers below can use it without capturing it after this function has
    // returned. The three voice routes share this one table.
    static QHash<QString, QList<QJsonObject>> voiceHistory; // account id: entries, newest first
    m_backend.on("GET", "/api/v1/voice").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray entries;
        for (const QJsonObject& entry : voiceHistory.value(signedIn->first.id))
            entries.append(entry);
        return localJson(200, QJsonObject{{u"entries"_s, entries}});
    });
    m_backend.on("POST", "/api/v1/voice").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // Starts from everything the caller sent, so extra fields are kept and listed again. The
        // id and createdAt set below replace any that came with it.
        QJsonObject entry = request.json().object();
        if (!entry.value(u"transcript"_s).isString())
            return localMessage(400, u"A transcript is required."_s);
        auto& list = voiceHistory[signedIn->first.id];
        entry.insert(u"id"_s, QString::number(list.size() + 1));
        entry.insert(u"createdAt"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        // An entry sent again with the same clientUuid replaces the older one, so a retry does not
        // show up twice.
        list.removeIf([&](const QJsonObject& e) { return e.value(u"clientUuid"_s) == entry.value(u"clientUuid"_s); });
        // Put at the front, which is what keeps the list newest first without sorting.
        list.prepend(entry);
        return localJson(201, QJsonObject{{u"entry"_s, entry}});
    });
    // One pattern for two requests: with a UUID one entry goes, without it the account's whole
    // history.
    m_backend.on("DELETE", QRegularExpression(u"^/api/v1/voice(/by-uuid/[^/]+)?$"_s)).handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        auto& list = voiceHistory[signedIn->first.id];
        const QString prefix = u"/api/v1/voice/by-uuid/"_s;
        if (request.path.startsWith(prefix)) {
            const QString id = request.path.mid(prefix.size());
            // The id is compared exactly as it stands in the path, with case. One that matches
            // nothing still answers ok, so a delete may be repeated.
            list.removeIf([&](const QJsonObject& e) { return e.value(u"clientUuid"_s).toString() == id; });
        } else {
            list.clear();
        }
        return localOk();
    });
    // Work services: the four known providers are offered and nobody has connected one yet.
    m_backend.on("GET", "/api/v1/integrations/providers").handle([this](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        QJsonArray providers;
        // The pairs hold the id used in the addresses and the name to show.
        for (const auto& [id, label] : {std::pair{u"linear"_s, u"Linear"_s}, std::pair{u"jira"_s, u"Jira"_s},
                                        std::pair{u"notion"_s, u"Notion"_s}, std::pair{u"vercel"_s, u"Vercel"_s}})
            providers.append(QJsonObject{{u"provider"_s, id}, {u"label"_s, label}, {u"configured"_s, true}});
        return localJson(200, QJsonObject{{u"providers"_s, providers}});
    });
    m_backend.on("GET", "/api/v1/integrations/connections").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray list;
        for (const QJsonObject& connection : m_integrationConnections.value(signedIn->first.id))
            list.append(connection);
        // The answer is a bare array, not an object with a named list as the other lists here
        // have.
        return localJson(200, list);
    });
    m_backend.on("DELETE", QRegularExpression(u"^/api/v1/integrations/connections/([^/]+)$"_s))
        .handle([this](const FakeBackend::Request& request) {
            const auto signedIn = caller(request);
            if (!signedIn)
                return localUnauthorised();
            // The id is decoded from its percent form before the comparison, since the stored ids
            // are plain text.
            const QString id = QUrl::fromPercentEncoding(request.path.section(u'/', -1).toUtf8());
            QList<QJsonObject>& list = m_integrationConnections[signedIn->first.id];
            const qsizetype removed = list.removeIf([&](const QJsonObject& entry) { return entry.value(u"id"_s).toString() == id; });
            // A repeated delete finds nothing to remove and answers 404, unlike the voice history.
            return removed > 0 ? localOk() : localMessage(404, u"No such connection."_s);
        });
    // Connecting: the start hands out the fake provider's consent page, which leads back into the
    // program with a code and the state; the finish checks them as the real backend does.
    m_backend.on("POST", QRegularExpression(u"^/api/v1/integrations/([^/]+)/connect/start$"_s))
        .handle([this](const FakeBackend::Request& request) {
            const auto signedIn = caller(request);
            if (!signedIn)
                return localUnauthorised();
            // The path starts with a slash, so section 0 is empty: api is 1, v1 is 2, integrations
            // is 3 and the provider is 4.
            const QString provider = request.path.section(u'/', 4, 4);
            // A random 64-bit number in base 36, at most 13 letters and digits, which needs no
            // escaping in an address.
            const QString state = QString::number(QRandomGenerator::system()->generate64(), 36);
            // Remembers who started and for which provider. The finish compares both, so a state
            // does not work for another account or service.
            m_integrationStates.insert(state, {signedIn->first.id, provider});
            QUrl page = m_backend.url(u"/fake-provider/consent"_s);
            page.setQuery(QUrlQuery{{u"provider"_s, provider}, {u"state"_s, state}});
            return localJson(200, QJsonObject{{u"connectUrl"_s, page.toString()}});
        });
    // Asks for no session: the state in the query is what ties the page to the attempt, and it is
    // passed on unchanged in both links.
    m_backend.on("GET", "/fake-provider/consent").handle([](const FakeBackend::Request& request) {
        const QString state = request.queryItem(u"state"_s);
        // Escaped because it goes straight into the page's heading.
        const QString provider = request.queryItem(u"provider"_s).toHtmlEscaped();
        QUrl allow(u"wyvra://integrations/connected"_s);
        // The link to allow carries the code and the state that the finish route expects. The link
        // to deny carries a reason and no code.
        allow.setQuery(QUrlQuery{{u"ok"_s, u"1"_s}, {u"finish"_s, u"1"_s}, {u"code"_s, u"fake-code"_s}, {u"state"_s, state}});
        QUrl deny(u"wyvra://integrations/connected"_s);
        deny.setQuery(QUrlQuery{{u"ok"_s, u"0"_s}, {u"reason"_s, u"denied"_s}, {u"state"_s, state}});
        FakeBackend::Response response;
        response.headers.append({QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")});
        // All three values go into one arg() call, which replaces them in a single pass. Chained
        // calls could take a percent sequence inside an encoded address for a placeholder. The
        // addresses are escaped as well, since the "&" between their items stands in an HTML
        // attribute.
        response.body = u"<!doctype html><html><head><meta charset=\"utf-8\"><title>Connect Wyvra</title></head><body>"
                        "<h1>Let Wyvra read your %1 workspace?</h1><p><a id=\"allow\" href=\"%2\">Allow</a> "
                        "<a id=\"deny\" href=\"%3\">Deny</a></p></body></html>"_s
                            .arg(provider, allow.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                 deny.toString(QUrl::FullyEncoded).toHtmlEscaped())
                            .toUtf8();
        return response;
    });
    m_backend.on("POST", QRegularExpression(u"^/api/v1/integrations/([^/]+)/connect/finish$"_s))
        .handle([this](const FakeBackend::Request& request) {
            const auto signedIn = caller(request);
            if (!signedIn)
                return localUnauthorised();
            const QString provider = request.path.section(u'/', 4, 4);
            const QJsonObject body = request.json().object();
            const QString state = body.value(u"state"_s).toString();
            // Refusals from here on answer 200 with ok false and a reason, so the caller must read
            // the body and not the status. A state that is unknown or already used counts as
            // expired.
            if (!m_integrationStates.contains(state))
                return localJson(200, QJsonObject{{u"ok"_s, false}, {u"reason"_s, u"expired"_s}});
            // take() removes the state, so it works once. That holds even when a check below
            // fails: after a mismatch or a missing code the connection must be started again.
            const auto [account, startedFor] = m_integrationStates.take(state);
            if (account != signedIn->first.id || startedFor != provider)
                return localJson(200, QJsonObject{{u"ok"_s, false}, {u"reason"_s, u"mismatch"_s}});
            if (body.value(u"code"_s).toString().isEmpty())
                return localJson(200, QJsonObject{{u"ok"_s, false}, {u"reason"_s, u"missing"_s}});
            // Raises the first letter alone: "jira" becomes "Jira".
            const QString label = provider.left(1).toUpper() + provider.mid(1);
            QList<QJsonObject>& list = m_integrationConnections[account];
            // The number in the label is the count of the account's connections of every provider
            // plus one. With one Linear connection present, adding Jira gives "Jira workspace 2".
            // The id comes from a counter shared by all accounts.
            list.append(QJsonObject{{u"id"_s, u"conn-%1"_s.arg(m_nextIntegrationId++)},
                                    {u"provider"_s, provider},
                                    {u"accountLabel"_s, u"%1 workspace %2"_s.arg(label).arg(list.size() + 1)},
                                    {u"connectedAt"_s, localNow()},
                                    {u"needsReconnect"_s, false}});
            return localJson(200, QJsonObject{{u"ok"_s, true}});
        });
    m_backend.on("POST", "/api/v1/preferences").handle([this](const FakeBackend::Request& request) {
        if (!request.json().isObject())
            return localMessage(400, u"Send a JSON object."_s);
        // Kept per signed-in account (the snapshot names no one without a session).
        if (const auto signedIn = caller(request))
            m_preferences[signedIn->first.id] = request.json().object();
        return localOk();
    });
    // No push network reaches a desktop, but the route answers as the real one does.
    for (const char* method : {"POST", "DELETE"}) {
        // The token in the body is not read or stored; the answer depends on the session alone.
        m_backend.on(method, "/api/v1/push/token").handle([this](const FakeBackend::Request& request) {
            return caller(request) ? localOk() : localUnauthorised();
        });
    }
}

// --- Configuration: nothing is switched off, the built-in model lists, the keyboard profile.

void LocalBackend::serveConfiguration()
{
    // Answers without a session. The lists are empty but present, so a reader finds each key it
    // looks for.
    m_backend.on("GET", "/api/v1/app/config").handle([](const FakeBackend::Request&) {
        return localJson(200, QJsonObject{{u"schema"_s, 1}, {u"killSwitches"_s, QJsonArray{}},
                                          {u"languageStatus"_s, QJsonObject{}}, {u"minVersion"_s, QJsonObject{}}});
    });
    m_backend.on("GET", "/api/v1/ai/models").handle([](const FakeBackend::Request&) {
        QJsonObject models;
        // The answer is an object keyed by the provider's raw value, each with its list of model
        // names. The proxy route below walks the same providers, so the two answers agree.
        for (const WyvraDataService::CloudAIProvider provider : WyvraDataService::allCloudAIProviders)
            models.insert(WyvraDataService::rawValue(provider),
                          QJsonArray::fromStringList(WyvraDataService::builtInModels(provider)));
        return localJson(200, models);
    });
    // The proxy here answers for every provider.
    m_backend.on("GET", "/api/v1/proxy/providers").handle([](const FakeBackend::Request&) {
        QJsonArray providers;
        for (const WyvraDataService::CloudAIProvider provider : WyvraDataService::allCloudAIProviders)
            providers.append(WyvraDataService::rawValue(provider));
        return localJson(200, QJsonObject{{u"providers"_s, providers}});
    });
    // GIF search is not offered here; the status says so, as the real backend's does when it is off.
    m_backend.on("GET", "/api/v1/gifs/status").handle([this](const FakeBackend::Request& request) {
        // The session is checked first, so a signed-out caller gets a 401 and not the news that
        // the feature is off.
        return caller(request) ? localJson(200, QJsonObject{{u"enabled"_s, false}}) : localUnauthorised();
    });

    // What the keyboard and the writing helper take from the profile: the share switch, the bio
    // and writing tone saved with the profile details, and the values (none are gathered here).
    m_backend.on("GET", "/api/v1/keyboard/profile").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // An account that has saved no details gives an empty object here, and the defaults below
        // then answer false and empty texts.
        const QJsonObject details = m_profileDetails.value(signedIn->first.id);
        return localJson(200, QJsonObject{{u"shareInformation"_s, details.value(u"shareInformation"_s).toBool(false)},
                                          {u"bio"_s, details.value(u"bio"_s).toString()},
                                          {u"writingTone"_s, details.value(u"writingTone"_s).toString()},
                                          {u"values"_s, QJsonArray{}}});
    });
}

// Registers one fixed page for each address. They need no session, as a browser opens them without
// one.
void LocalBackend::serveWebPages()
{
    for (const auto& [path, title] : {std::pair{"/terms-and-conditions", "Terms and Conditions"},
                                      std::pair{"/privacy-policy", "Privacy Policy"}, std::pair{"/faq", "FAQ"},
                                      std::pair{"/contact-us", "Contact Us"}}) {
        // Made into a QString here and captured by value, so that each handler keeps its own title
        // after the loop has ended.
        const QString text = QString::fromLatin1(title);
        m_backend.on("GET", path).handle([text](const FakeBackend::Request&) { return webPage(text); });
    }
}

} // namespace wyvra::testing
