// The local backend's library: documents with their ink revisions, stickers, and search.
#include "tests/support/LocalBackend.h"
#include "tests/support/LocalBackendReplies.h"

#include "Wyvra/ink/InkCodec.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// The id as the backend keys it: the upper-case UUID text; empty for anything else.
QString uuidKey(const QString& text)
{
    // Static, so the pattern is compiled once. It is anchored at both ends, so braces or a missing
    // hyphen give the empty key, which callers treat as a bad id.
    static const QRegularExpression form(u"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"_s);
    return form.match(text).hasMatch() ? text.toUpper() : QString();
}

// The types a save may name. postDocument refuses anything else, and compares with case, so "Note"
// is not "note".
const QStringList documentTypes{u"note"_s, u"essay"_s, u"summary"_s, u"code"_s, u"custom"_s, u"notebook"_s, u"sketch"_s};

// The stored document as the list shows it: without its ink, which the single fetch sends.
QJsonObject listed(QJsonObject document)
{
    // The parameter is a copy, so removing the ink here leaves the stored document whole. The
    // ink's revision and time stay in, which lets a list reader see that ink has changed without
    // receiving it.
    document.remove(u"ink"_s);
    return document;
}

// The text a document's body reads as: tags of rich text dropped, runs of white space made one.
QString plainText(const QString& body)
{
    // Tags go before the entities are decoded. In the other order an escaped "&lt;b&gt;" would
    // turn into a tag and vanish from the text instead of reading as "<b>".
    static const QRegularExpression tags(u"<[^>]*>"_s);
    QString text = body;
    // A space takes the place of each tag, so "<p>one</p><p>two</p>" reads as "one two" and not
    // "onetwo". The surplus spaces go in simplified().
    text.replace(tags, u" "_s);
    // The ampersand is decoded last. Done first, "&amp;lt;" would become "&lt;" and then "<",
    // which is one decoding too many.
    text.replace(u"&nbsp;"_s, u" "_s).replace(u"&lt;"_s, u"<"_s).replace(u"&gt;"_s, u">"_s).replace(u"&amp;"_s, u"&"_s);
    return text.simplified();
}

// Whether every word of the query is in the text (no case); the backend's matching by meaning is
// beyond a stand-in.
bool matches(const QStringList& words, const QString& text)
{
    // The check for an empty list matters because all_of is true over nothing, and a query without
    // words would then match every text. Words are found inside longer ones too: "art" matches
    // "Party".
    return !words.isEmpty()
           && std::all_of(words.begin(), words.end(), [&text](const QString& word) { return text.contains(word, Qt::CaseInsensitive); });
}

// Up to 120 characters of the text around the first word found.
QString snippetOf(const QString& text, const QStringList& words)
{
    // Stays at -1 when no word is in the text, as happens when the search matched on a title. The
    // snippet then begins at the start of the text.
    qsizetype at = -1;
    // Takes the earliest place among all the words, not the place of the first word in the query.
    // With words at 300 and 100, the snippet is cut around 100.
    for (const QString& word : words)
        if (const qsizetype found = text.indexOf(word, 0, Qt::CaseInsensitive); found >= 0 && (at < 0 || found < at))
            at = found;
    // Up to 40 characters of lead-in come before the word. A word at 100 gives start 60 and the
    // characters 60 to 179; a word at 15 would give -25, which is raised to 0.
    const qsizetype start = std::max<qsizetype>(0, at - 40);
    QString snippet = text.mid(start, 120).trimmed();
    // An ellipsis marks each side where text was cut. With start 60, a text of 200 characters gets
    // one at both ends, while a text of 180 gets only the leading one, since 60 + 120 is not below
    // 180. The marks come on top of the 120 characters.
    if (start > 0)
        snippet.prepend(u"…"_s);
    if (start + 120 < text.size())
        snippet.append(u"…"_s);
    return snippet;
}

} // namespace

// Makes a session without going through the sign-in routes: it builds a phone account, passes it
// to signIn as a request would, and reads the token out of the JSON answer. The token is empty if
// the answer holds none.
QString LocalBackend::signInForTesting(const QString& phone, QString* accountId)
{
    QString digits = phone;
    // Only the digits enter the account id, so "+1 555-0100" and "15550100" both give
    // "phone-15550100" and reach the same account. The phone field keeps the text as it was
    // passed.
    digits.remove(QRegularExpression(u"[^0-9]"_s));
    const Account account{u"phone-"_s + digits, phone, {}, {}, u"phone"_s};
    // The out parameter is optional; callers that need only the token leave it null.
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
        // The delay is set on whatever postDocument answered, refusals included. A body with ink
        // waits for the sum of both delays: 100 ms and 300 ms make 400 ms.
        answer.delay = m_libraryDelay;
        if (request.json().object().contains(u"ink"_s))
            answer.delay += m_inkUploadDelay;
        return answer;
    }).fallback();
    m_backend.on("GET", "/api/v1/documents").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray documents;
        // The account's map is ordered by UUID key, so the list comes in that order and not by
        // time. An account with no documents gets an empty array.
        for (const QJsonObject& document : m_documents.value(signedIn->first.id))
            documents.append(listed(document));
        FakeBackend::Response answer = localJson(200, QJsonObject{{u"documents"_s, documents}});
        answer.delay = m_libraryDelay;
        return answer;
    }).fallback();
    // One route takes every method for a single document, and documentByUuid tells them apart. The
    // pattern allows exactly one path segment after by-uuid.
    m_backend.on("*", QRegularExpression(u"^/api/v1/documents/by-uuid/[^/]+$"_s)).handle([this](const FakeBackend::Request& request) {
        FakeBackend::Response answer = documentByUuid(request);
        answer.delay = m_libraryDelay;
        return answer;
    }).fallback();
    // Stickers are registered from here, so one call to serveLibrary sets up their routes too.
    // Their answers do not use the library delay.
    serveStickers();
    // Search: the account's notebooks as notes, its other documents and its chats whose text holds
    // every word of the query, newest first.
    m_backend.on("GET", "/api/v1/search").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // Trimmed before the test, so a query of blanks is refused like an empty one. What passes
        // holds at least one word.
        const QString query = request.queryItem(u"q"_s).trimmed();
        if (query.isEmpty())
            return localMessage(400, u"Type something to search for."_s);
        const QStringList words = query.split(u' ', Qt::SkipEmptyParts);
        // values() makes a separate list, so the sort below does not touch the stored documents.
        QList<QJsonObject> documents = m_documents.value(signedIn->first.id).values();
        std::sort(documents.begin(), documents.end(), [](const QJsonObject& a, const QJsonObject& b) {
            // The times are compared as text. That follows the order of time because localNow
            // writes them all in UTC with the same fixed-width format.
            return a.value(u"updatedAt"_s).toString() > b.value(u"updatedAt"_s).toString();
        });
        QJsonArray notes;
        QJsonArray docs;
        for (const QJsonObject& document : documents) {
            const QString title = document.value(u"title"_s).toString();
            const QString text = plainText(document.value(u"body"_s).toString());
            // Title and body are searched as one text, so a query of two words matches when one is
            // in the title and the other in the body.
            if (!matches(words, title + u' ' + text))
                continue;
            const QString uuid = document.value(u"clientUuid"_s).toString();
            // The row carries the id twice: lower-cased behind "doc-" as the row's own id, and
            // unchanged as clientUuid, the form that finds the document again.
            QJsonObject row{{u"id"_s, u"doc-"_s + uuid.toLower()}, {u"clientUuid"_s, uuid}, {u"title"_s, title},
                            {u"snippet"_s, snippetOf(text, words)}};
            // Notebooks go under notes with their whole plain text; other types go under docs with
            // the snippet alone.
            if (document.value(u"type"_s).toString() == u"notebook"_s) {
                row.insert(u"content"_s, text);
                notes.append(row);
            } else {
                docs.append(row);
            }
        }
        QJsonArray chats;
        // Chats are read from the back of the list, so the order comes from their position in
        // m_chats and no time is compared. The list holds the chats of every account, hence the
        // check of the user id.
        for (auto chat = m_chats.crbegin(); chat != m_chats.crend(); ++chat) {
            if (chat->userId != signedIn->first.id)
                continue;
            QString text;
            // The space after each message keeps the last word of one from joining the first word
            // of the next.
            for (const QJsonObject& message : chat->messages)
                text += message.value(u"content"_s).toString() + u' ';
            if (!matches(words, chat->title + u' ' + text))
                continue;
            chats.append(QJsonObject{{u"sessionId"_s, chat->id}, {u"title"_s, chat->title}, {u"snippet"_s, snippetOf(text.simplified(), words)}});
        }
        return localJson(200, QJsonObject{{u"notes"_s, notes}, {u"docs"_s, docs}, {u"chats"_s, chats}});
    }).fallback();
}

// Saves a document in stages: session, refused fields, required fields, text conflict, then ink,
// and last the text fields. The order decides which answer a request with several problems gets;
// an outdated text, for example, is refused before its ink is looked at.
FakeBackend::Response LocalBackend::postDocument(const FakeBackend::Request& request)
{
    const auto signedIn = caller(request);
    if (!signedIn)
        return localUnauthorised();
    const QJsonObject body = request.json().object();
    // Collects the fields this backend is set to reject, so that one answer names them together.
    // With both switches on, a body with type and ink gets three messages in its list.
    QStringList refused;
    if (m_refusesDocumentType && body.contains(u"type"_s))
        refused.append(u"property type should not exist"_s);
    // Both ink messages are given as soon as ink is present, whether or not inkBaseRev was sent
    // with it.
    if (m_refusesInk && body.contains(u"ink"_s))
        refused << u"property ink should not exist"_s << u"property inkBaseRev should not exist"_s;
    if (!refused.isEmpty())
        return localJson(400, QJsonObject{{u"message"_s, QJsonArray::fromStringList(refused)}, {u"statusCode"_s, 400}});
    const QString id = uuidKey(body.value(u"clientUuid"_s).toString());
    const QString format = body.value(u"format"_s).toString();
    // Title and body must be strings but may be empty, so an untitled or blank document can be
    // saved. The UUID must pass uuidKey, whose upper-case form becomes the map key.
    if (id.isEmpty() || !body.value(u"title"_s).isString() || !body.value(u"body"_s).isString()
        || (format != u"plain"_s && format != u"rich"_s))
        return localMessage(400, u"clientUuid, title, body and format are required"_s);
    // The type may be left out. One that is present but not a string reads as empty text here and
    // is refused.
    if (body.contains(u"type"_s) && !documentTypes.contains(body.value(u"type"_s).toString()))
        return localMessage(400, u"type must be one of the document types"_s);

    // A text names the version it was based on: one based on an older version than the one kept
    // here is refused, as another computer's text came in between.
    if (const QJsonValue based = body.value(u"baseUpdatedAt"_s); !based.isUndefined() && !based.isNull()) {
        // A missing or null base skips the whole check, so such a save overwrites what is kept.
        // Any other value that is not a string or not a date ends in the 400 below.
        const QDateTime basedOn = QDateTime::fromString(based.toString(), Qt::ISODateWithMs);
        if (!based.isString() || !basedOn.isValid())
            return localMessage(400, u"baseUpdatedAt must be a date-time"_s);
        const QMap<QString, QJsonObject>& documents = m_documents[signedIn->first.id];
        if (const auto kept = documents.constFind(id); kept != documents.constEnd()) {
            const QDateTime keptAt = QDateTime::fromString(kept->value(u"updatedAt"_s).toString(), Qt::ISODateWithMs);
            // Strictly newer, so a save based on exactly the kept version passes. With a kept time
            // of 10:00:00.500, a base of .500 is accepted and one of .499 gets the 409. An id not
            // stored yet has nothing to conflict with.
            if (keptAt.isValid() && keptAt > basedOn)
                return localMessage(409, u"The document changed on the server since the version this text is based on."_s,
                                    u"text_conflict"_s);
        }
    }
    QJsonObject& stored = m_documents[signedIn->first.id][id];
    // The type is the one sent, else the one already stored, else "note". A later save without a
    // type therefore does not turn a sketch into a note.
    const QString type = body.value(u"type"_s).toString(stored.value(u"type"_s).toString(u"note"_s));
    if (body.contains(u"ink"_s)) {
        const QString ink = body.value(u"ink"_s).toString();
        // The limit is measured in UTF-8 bytes, not in QString's UTF-16 units.
        if (ink.toUtf8().size() > InkCodec::sizeLimit)
            return localMessage(413, u"The ink is too large."_s, u"ink_too_large"_s);
        // The codec is told whether a notebook is expected, judged by the type this save results
        // in and not by the one stored before.
        const InkDecodeResult read = InkCodec::decode(ink, type == u"notebook"_s);
        // Tested ahead of the general failure, so that ink of the wrong kind gets its own code and
        // not ink_invalid.
        if (read.formatError == InkFormatError::wrongKind)
            return localMessage(400, u"The ink's kind does not match the document's type."_s, u"ink_type_mismatch"_s);
        if (!read.ok())
            return localMessage(400, u"The ink is not valid."_s, u"ink_invalid"_s);
        const qint64 current = stored.value(u"inkRev"_s).toInteger(0);
        // The caller must name the revision it drew on. With revision 3 stored, a base of 3 is
        // accepted and makes revision 4; a second save still based on 3 gets the 409. First ink
        // names 0, and a missing base reads as -1, which no revision equals.
        if (body.value(u"inkBaseRev"_s).toInteger(-1) != current)
            return localMessage(409, u"The ink changed on the server."_s, u"ink_conflict"_s);
        stored.insert(u"ink"_s, ink);
        stored.insert(u"inkRev"_s, current + 1);
        stored.insert(u"inkUpdatedAt"_s, localNow());
    }
    // A drawing's ink revision is known from its first record, as the backend keeps ink.
    if ((type == u"sketch"_s || type == u"notebook"_s) && !stored.contains(u"inkRev"_s))
        stored.insert(u"inkRev"_s, 0);
    // Set on the first save alone; later saves keep the original time.
    if (!stored.contains(u"createdAt"_s))
        stored.insert(u"createdAt"_s, localNow());
    stored.insert(u"clientUuid"_s, id);
    // Text fields are replaced whole on each save, while ink and its revision change only when the
    // body brings ink. A save of the text alone keeps the drawing.
    stored.insert(u"title"_s, body.value(u"title"_s));
    stored.insert(u"body"_s, body.value(u"body"_s));
    stored.insert(u"format"_s, format);
    stored.insert(u"type"_s, type);
    stored.insert(u"updatedAt"_s, localNow());
    // The answer leaves out the ink but holds the new updatedAt and, for drawings, inkRev. These
    // are the values the next save sends back as baseUpdatedAt and inkBaseRev.
    return localJson(200, QJsonObject{{u"document"_s, listed(stored)}});
}

FakeBackend::Response LocalBackend::documentByUuid(const FakeBackend::Request& request)
{
    const auto signedIn = caller(request);
    if (!signedIn)
        return localUnauthorised();
    // uuidKey raises the segment to upper case, so the address may carry the id in either case.
    const QString id = uuidKey(request.path.section(u'/', -1));
    // A reference to the stored map, as the delete below has to change it and not a copy.
    auto& documents = m_documents[signedIn->first.id];
    // Only the caller's own documents are searched, so another account's id gets the same 404 as
    // an unknown one. This comes before the method is looked at.
    if (id.isEmpty() || !documents.contains(id))
        return localMessage(404, u"No such document."_s);
    if (request.method == "GET")
        return localJson(200, QJsonObject{{u"document"_s, documents.value(id)}});
    if (request.method == "DELETE") {
        // The ink revision goes with the record. If the same UUID is posted again, it starts
        // afresh and its first ink must be based on 0.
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
        // Strict decoding makes a stray character an error where the lenient kind would skip it.
        // The result must be tested before it is dereferenced, as the condition below does.
        const auto image = QByteArray::fromBase64Encoding(body.value(u"imageBase64"_s).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (id.isEmpty() || !image || (*image).isEmpty())
            return localMessage(400, u"clientUuid and imageBase64 are required"_s);
        QList<QJsonObject>& stickers = m_stickers[signedIn->first.id];
        // Posting a known UUID replaces the sticker. The old one is removed first and the new one
        // appended, so it moves to the end of the list with a new createdAt.
        stickers.removeIf([&](const QJsonObject& sticker) { return sticker.value(u"clientUuid"_s).toString() == id; });
        QJsonObject sticker{{u"clientUuid"_s, id}, {u"prompt"_s, body.value(u"prompt"_s).toString()},
                            {u"mimeType"_s, body.value(u"mimeType"_s).toString(u"image/png"_s)},
                            {u"imageBase64"_s, body.value(u"imageBase64"_s).toString()}, {u"createdAt"_s, localNow()}};
        stickers.append(sticker);
        // The answer is made from a copy without the image, which the caller has just sent; the
        // stored sticker keeps it.
        QJsonObject shown = sticker;
        shown.remove(u"imageBase64"_s);
        return localJson(200, QJsonObject{{u"sticker"_s, shown}});
    }).fallback();
    m_backend.on("GET", "/api/v1/stickers").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // Only the exact value 1 asks for the images; "true" or a missing item lists the stickers
        // without them.
        const bool withImages = request.queryItem(u"withImages"_s) == u"1"_s;
        QJsonArray stickers;
        // Each sticker is a copy, so the address added and the image removed below do not reach
        // the stored one.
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
        // The second segment from the end: in /api/v1/stickers/ID/image that is ID.
        const QString id = uuidKey(request.path.section(u'/', -2, -2));
        // No session names an account here, so the stickers of every account are searched and the
        // first with this id is sent. as_const keeps the loop from detaching the map.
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
