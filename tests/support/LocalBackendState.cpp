// The local backend's state file: everything it keeps, as one JSON document in its data folder,
// written whole (QSaveFile) so that a stop at any moment leaves the old or the new state.

#include "tests/support/LocalBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// loadState accepts exactly this number and sets aside a file with another one; there is no
// migration step. A missing "version" reads as 0, so this constant must not be 0. A new key that
// restoreState can default needs no new number, but a changed meaning of an old key does.
constexpr int stateVersion = 1;

QJsonArray stateStrings(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

// Anything but an array gives an empty list, and an item that isn't a string becomes an empty
// string instead of being dropped.
QStringList stateStringList(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list.append(item.toString());
    return list;
}

// The encoder must return something that converts to QJsonValue. QJsonObject orders its entries by
// key, so the arbitrary order of the hash doesn't reach the file.
template <typename T, typename Encode>
QJsonObject stateMap(const QHash<QString, T>& map, Encode encode)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), encode(it.value()));
    return object;
}

// JSON has no byte strings, so bytes are stored as URL-safe Base64 without padding: the bytes FB
// FF become "-_8", where the standard alphabet would give "+/8=".
QString stateB64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Takes the same alphabet as stateB64 and needs no padding. Decoding skips characters outside that
// alphabet, and a missing value gives an empty array.
QByteArray stateBytes(const QJsonValue& value)
{
    return QByteArray::fromBase64(value.toString().toLatin1(), QByteArray::Base64UrlEncoding);
}

} // namespace

// Without a data folder the path is empty and the state lives in memory alone: loadState finds no
// file of that name and save returns early.
QString LocalBackend::stateFile() const
{
    return m_dataFolder.isEmpty() ? QString() : m_dataFolder + u"/state.json"_s;
}

// Each key here is read back under the same text in restoreState. A key renamed on one side raises
// no error: the other side sees it as missing and falls back to a default, so change both
// together.
QJsonObject LocalBackend::stateJson() const
{
    QJsonArray accounts;
    for (const Account& account : m_accounts)
        accounts.append(QJsonObject{{u"id"_s, account.id}, {u"phone"_s, account.phone}, {u"email"_s, account.email},
                                    {u"displayName"_s, account.displayName}, {u"provider"_s, account.provider}});
    QJsonArray sessions;
    for (const DeviceSession& session : m_sessions)
        sessions.append(QJsonObject{{u"id"_s, session.id}, {u"userId"_s, session.userId}, {u"deviceName"_s, session.deviceName},
                                    {u"platform"_s, session.platform}, {u"appVersion"_s, session.appVersion},
                                    {u"createdAt"_s, session.createdAt}, {u"passkeyId"_s, session.passkeyId}});
    QJsonArray chats;
    for (const ChatSession& chat : m_chats) {
        // Messages are nested in their chat, so their order and their owner need no fields of
        // their own.
        QJsonArray messages;
        for (const QJsonObject& message : chat.messages)
            messages.append(message);
        chats.append(QJsonObject{{u"id"_s, chat.id}, {u"userId"_s, chat.userId}, {u"title"_s, chat.title},
                                 {u"createdAt"_s, chat.createdAt}, {u"updatedAt"_s, chat.updatedAt}, {u"messages"_s, messages}});
    }
    QJsonArray passkeys;
    for (const StoredPasskey& passkey : m_passkeys)
        passkeys.append(QJsonObject{{u"id"_s, passkey.id}, {u"userId"_s, passkey.userId}, {u"name"_s, passkey.name},
                                    {u"platform"_s, passkey.platform}, {u"createdAt"_s, passkey.createdAt},
                                    {u"lastUsedAt"_s, passkey.lastUsedAt}, {u"addedFromDevice"_s, passkey.addedFromDevice}});
    QJsonArray credentials;
    // The id and public key are raw bytes and go through stateB64. The counter is unsigned 32-bit,
    // which a plain int can't hold in full, so it is widened to qint64 here and narrowed again in
    // restoreState.
    for (const FakeRelyingParty::Credential& credential : m_relyingParty.allCredentials())
        credentials.append(QJsonObject{{u"id"_s, stateB64(credential.id)}, {u"userId"_s, credential.userId},
                                       {u"publicKey"_s, stateB64(credential.publicKey)},
                                       {u"signCount"_s, qint64(credential.signCount)}});
    QJsonArray attachments;
    for (const Attachment& attachment : m_attachments)
        attachments.append(QJsonObject{{u"id"_s, attachment.id}, {u"userId"_s, attachment.userId}, {u"name"_s, attachment.name},
                                       {u"mime"_s, attachment.mime}, {u"kind"_s, attachment.kind},
                                       {u"declaredSize"_s, attachment.declaredSize}, {u"receivedSize"_s, attachment.receivedSize},
                                       {u"purpose"_s, attachment.purpose}, {u"uploadKey"_s, attachment.uploadKey},
                                       {u"ingested"_s, attachment.ingested}, {u"createdAt"_s, attachment.createdAt}});
    QJsonArray usage;
    for (const UsageCount& count : m_usage)
        usage.append(QJsonObject{{u"userId"_s, count.userId}, {u"day"_s, count.day}, {u"provider"_s, count.provider},
                                 {u"model"_s, count.model}, {u"requests"_s, count.requests}, {u"tokens"_s, count.tokens}});
    // stateMap needs an encoder even where the values are JSON objects already; this one hands
    // them through unchanged.
    const auto identity = [](const QJsonObject& object) { return object; };
    return QJsonObject{
        {u"version"_s, stateVersion},
        {u"accounts"_s, accounts},
        {u"sessions"_s, sessions},
        {u"endedSessions"_s, stateStrings(QStringList(m_endedSessions.cbegin(), m_endedSessions.cend()))},
        {u"chats"_s, chats},
        {u"nextChatId"_s, m_nextChatId},
        {u"passkeys"_s, passkeys},
        {u"credentials"_s, credentials},
        {u"profileDetails"_s, stateMap(m_profileDetails, identity)},
        {u"information"_s, stateMap(m_information, identity)},
        {u"preferences"_s, stateMap(m_preferences, identity)},
        {u"hiddenValues"_s, stateMap(m_hiddenValues, stateStrings)},
        {u"notifications"_s, stateMap(m_notifications, [](const QList<QJsonObject>& list) {
             QJsonArray array;
             for (const QJsonObject& item : list)
                 array.append(item);
             return array;
         })},
        {u"attachments"_s, attachments},
        {u"nextAttachmentId"_s, m_nextAttachmentId},
        {u"usage"_s, usage},
        {u"activityEvents"_s, m_activityEvents},
        {u"documents"_s, stateMap(m_documents, [](const QMap<QString, QJsonObject>& documents) {
             // Documents are two levels deep: the outer key comes from stateMap, the inner one is
             // the document's own key in the map. restoreState walks the same two levels.
             QJsonObject byId;
             for (auto it = documents.constBegin(); it != documents.constEnd(); ++it)
                 byId.insert(it.key(), *it);
             return byId;
         })},
        {u"stickers"_s, stateMap(m_stickers, [](const QList<QJsonObject>& list) {
             QJsonArray array;
             for (const QJsonObject& item : list)
                 array.append(item);
             return array;
         })},
    };
}

// Adds to the members without clearing them, so it has to run once, on a fresh backend; a second
// run would double the sessions, chats and other lists. The version must have been checked before.
// Records are filled by position, and since many neighbouring fields are strings, a changed field
// order in a struct would still compile and silently mix up values.
void LocalBackend::restoreState(const QJsonObject& state)
{
    for (const QJsonValue& value : state.value(u"accounts"_s).toArray()) {
        const QJsonObject o = value.toObject();
        const Account account{o.value(u"id"_s).toString(), o.value(u"phone"_s).toString(), o.value(u"email"_s).toString(),
                              o.value(u"displayName"_s).toString(), o.value(u"provider"_s).toString()};
        // An entry without an id is dropped, as it would otherwise be filed under the empty key.
        if (!account.id.isEmpty())
            m_accounts.insert(account.id, account);
    }
    for (const QJsonValue& value : state.value(u"sessions"_s).toArray()) {
        const QJsonObject o = value.toObject();
        m_sessions.append(DeviceSession{o.value(u"id"_s).toString(), o.value(u"userId"_s).toString(),
                                        o.value(u"deviceName"_s).toString(), o.value(u"platform"_s).toString(),
                                        o.value(u"appVersion"_s).toString(), o.value(u"createdAt"_s).toString(),
                                        o.value(u"passkeyId"_s).toString()});
    }
    for (const QString& id : stateStringList(state.value(u"endedSessions"_s)))
        m_endedSessions.insert(id);
    for (const QJsonValue& value : state.value(u"chats"_s).toArray()) {
        const QJsonObject o = value.toObject();
        // toInteger keeps 64-bit ids exact. The last initializer leaves the messages empty for the
        // loop below to fill.
        ChatSession chat{o.value(u"id"_s).toInteger(), o.value(u"userId"_s).toString(), o.value(u"title"_s).toString(),
                         o.value(u"createdAt"_s).toString(), o.value(u"updatedAt"_s).toString(), {}};
        for (const QJsonValue& message : o.value(u"messages"_s).toArray())
            chat.messages.append(message.toObject());
        m_chats.append(chat);
        // Keeps the next id above those of the restored chats even if the stored counter is
        // missing or too low. Starting from 1, chats 3 and 7 raise it to 4 and then 8.
        m_nextChatId = std::max(m_nextChatId, chat.id + 1);
    }
    // The stored counter wins when it is higher: with 8 from the chats and 12 in the file the
    // result is 12, so the id of a chat that is gone isn't handed out again. std::max needs both
    // sides to be of one type, so the member has to stay qint64.
    m_nextChatId = std::max(m_nextChatId, state.value(u"nextChatId"_s).toInteger(1));
    for (const QJsonValue& value : state.value(u"passkeys"_s).toArray()) {
        const QJsonObject o = value.toObject();
        m_passkeys.append(StoredPasskey{o.value(u"id"_s).toString(), o.value(u"userId"_s).toString(), o.value(u"name"_s).toString(),
                                        o.value(u"platform"_s).toString(), o.value(u"createdAt"_s).toString(),
                                        o.value(u"lastUsedAt"_s).toString(), o.value(u"addedFromDevice"_s).toString()});
    }
    for (const QJsonValue& value : state.value(u"credentials"_s).toArray()) {
        const QJsonObject o = value.toObject();
        // Credentials belong to the relying party and not to this class, so they are handed over
        // one by one. The ids and keys must come back byte for byte, hence stateBytes.
        m_relyingParty.restore(FakeRelyingParty::Credential{stateBytes(o.value(u"id"_s)), o.value(u"userId"_s).toString(),
                                                            stateBytes(o.value(u"publicKey"_s)),
                                                            quint32(o.value(u"signCount"_s).toInteger())});
    }
    const QJsonObject details = state.value(u"profileDetails"_s).toObject();
    for (auto it = details.constBegin(); it != details.constEnd(); ++it)
        m_profileDetails.insert(it.key(), it->toObject());
    const QJsonObject information = state.value(u"information"_s).toObject();
    for (auto it = information.constBegin(); it != information.constEnd(); ++it)
        m_information.insert(it.key(), it->toObject());
    const QJsonObject preferences = state.value(u"preferences"_s).toObject();
    for (auto it = preferences.constBegin(); it != preferences.constEnd(); ++it)
        m_preferences.insert(it.key(), it->toObject());
    const QJsonObject hidden = state.value(u"hiddenValues"_s).toObject();
    for (auto it = hidden.constBegin(); it != hidden.constEnd(); ++it)
        m_hiddenValues.insert(it.key(), stateStringList(*it));
    const QJsonObject documents = state.value(u"documents"_s).toObject();
    for (auto it = documents.constBegin(); it != documents.constEnd(); ++it) {
        const QJsonObject byId = it->toObject();
        // The outer entry comes into being with its first document, so a key whose object is empty
        // in the file isn't recreated.
        for (auto document = byId.constBegin(); document != byId.constEnd(); ++document)
            m_documents[it.key()].insert(document.key(), document->toObject());
    }
    const QJsonObject stickers = state.value(u"stickers"_s).toObject();
    for (auto it = stickers.constBegin(); it != stickers.constEnd(); ++it) {
        for (const QJsonValue& item : it->toArray())
            m_stickers[it.key()].append(item.toObject());
    }
    const QJsonObject notifications = state.value(u"notifications"_s).toObject();
    for (auto it = notifications.constBegin(); it != notifications.constEnd(); ++it) {
        // Unlike the stickers above, this creates the entry even for an empty array. The reference
        // stays valid because nothing else is inserted into m_notifications while it is in use.
        QList<QJsonObject>& list = m_notifications[it.key()];
        for (const QJsonValue& item : it->toArray())
            list.append(item.toObject());
    }
    for (const QJsonValue& value : state.value(u"attachments"_s).toArray()) {
        const QJsonObject o = value.toObject();
        // receivedSize falls back to -1 where the other numbers fall back to 0, so a size missing
        // from the file stays distinct from a stored size of zero.
        Attachment attachment{o.value(u"id"_s).toInteger(), o.value(u"userId"_s).toString(), o.value(u"name"_s).toString(),
                              o.value(u"mime"_s).toString(), o.value(u"kind"_s).toString(),
                              o.value(u"declaredSize"_s).toInteger(), o.value(u"receivedSize"_s).toInteger(-1),
                              o.value(u"purpose"_s).toString(), o.value(u"uploadKey"_s).toString(),
                              o.value(u"ingested"_s).toBool(), o.value(u"createdAt"_s).toString()};
        m_attachments.append(attachment);
        // Same rule as for the chat ids: first above the highest restored id, then, after the
        // loop, at least the stored counter.
        m_nextAttachmentId = std::max(m_nextAttachmentId, attachment.id + 1);
    }
    m_nextAttachmentId = std::max(m_nextAttachmentId, state.value(u"nextAttachmentId"_s).toInteger(1));
    for (const QJsonValue& value : state.value(u"usage"_s).toArray()) {
        const QJsonObject o = value.toObject();
        m_usage.append(UsageCount{o.value(u"userId"_s).toString(), o.value(u"day"_s).toString(), o.value(u"provider"_s).toString(),
                                  o.value(u"model"_s).toString(), o.value(u"requests"_s).toInteger(),
                                  o.value(u"tokens"_s).toInteger()});
    }
    // Replaced, not added to; a missing value resets it to 0.
    m_activityEvents = state.value(u"activityEvents"_s).toInteger();
}

// Has three outcomes: no file leaves the backend as it is, a readable file of the right version is
// restored, and whatever else is moved aside with m_stateUnreadable set and nothing restored.
void LocalBackend::loadState()
{
    QFile file(stateFile());
    if (!file.exists())
        return;
    QJsonParseError error;
    // A file that can't be opened yields a null document, which then fails isObject below and is
    // treated like broken JSON.
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    // Closed before the rename below, which Windows can refuse while the file is open.
    file.close();
    if (!document.isObject() || document.object().value(u"version"_s).toInt() != stateVersion) {
        // Kept aside rather than overwritten by the next save.
        m_stateUnreadable = true;
        // QFile::rename doesn't replace an existing file, so an earlier copy has to go first. The
        // folder therefore holds at most one such copy, the latest.
        QFile::remove(stateFile() + u".unreadable"_s);
        QFile::rename(stateFile(), stateFile() + u".unreadable"_s);
        return;
    }
    restoreState(document.object());
}

// Starting a running timer begins its interval again, so a burst of changes leads to one timeout
// after the last of them instead of one write per change.
void LocalBackend::scheduleSave()
{
    m_saveTimer.start();
}

// Writes at once. The pending timer is stopped first because its write would repeat this one.
void LocalBackend::save()
{
    m_saveTimer.stop();
    if (m_dataFolder.isEmpty())
        return;
    // Permissions are narrowed just for a folder created here; one that exists keeps what its
    // owner chose. If it can't be created, the open below fails and the warning reports it.
    if (!QFileInfo::exists(m_dataFolder) && QDir().mkpath(m_dataFolder)) // it holds phone numbers and chats
        QFile::setPermissions(m_dataFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(stateFile());
    const QByteArray bytes = QJsonDocument(stateJson()).toJson(QJsonDocument::Indented);
    // The order matters: commit is reached after a successful open and a complete write. On a
    // failure before it, QSaveFile drops its temporary file and the previous state file stays. The
    // state in memory is untouched, so a later save can try again.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qWarning("wyvra-fake-backend: cannot write %s", qPrintable(stateFile()));
}

} // namespace wyvra::testing
