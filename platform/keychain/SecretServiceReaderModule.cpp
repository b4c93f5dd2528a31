// Reads items from the Secret Service over QtDBus, in a module loaded on first use (see
// platform/modules/ProgramModule.h): a signed-in start reads its session this way, without
// libsecret, GIO and gcrypt, which the writes (wyvra-desktop-glib) still load when they happen.
// The secret crosses the bus encrypted: a "dh-ietf1024-sha256-aes128-cbc-pkcs7" session (the
// 1024-bit MODP group of RFC 2409, HKDF-SHA256 without salt or info to an AES-128 key, AES-128-CBC
// with PKCS#7 padding). A service without that algorithm is not read at all: never "plain".
#include "platform/keychain/OakleyGroup.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QMap>

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hkdf.h>
#include <nettle/hmac.h>
#include <nettle/sha2.h>

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

// Both exported functions set this, and the last one called decides. It is atomic because the
// connecting thread may report while another reader is being made.
std::atomic<SecretServiceKeychain::LogError> logError = nullptr;

void reportError(const QString& message)
{
    if (const auto log = logError.load())
        log(message);
}

const QString busName = u"org.freedesktop.secrets"_s;
const QString servicePath = u"/org/freedesktop/secrets"_s;
const QString serviceInterface = u"org.freedesktop.Secret.Service"_s;
const QString algorithm = u"dh-ietf1024-sha256-aes128-cbc-pkcs7"_s;
const QString connectionName = u"com.orvane.wyvra.keychain"_s;

// A service that could not be reached is tried again only after this long (as the writes do).
constexpr auto retryAfter = std::chrono::seconds(10);


// The wire form of a secret: (session, parameters, value, content type).
struct WireSecret {
    // The fields stand in the order in which operator>> takes them off the wire. For a session of
    // this algorithm, parameters holds the initialisation vector and value the ciphertext.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, WireSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// A plain memset just before a buffer's end of life may be dropped by the optimiser;
// explicit_bzero is not.
void wipe(void* data, size_t size)
{
    explicit_bzero(data, size);
}

// One encrypted session's key, agreed with the service by Diffie-Hellman.
class SessionKey final {
public:
    ~SessionKey()
    {
        wipe(m_key, sizeof m_key);
        wipe(m_exponent.data(), m_exponent.size());
    }

    // Our public value for OpenSession; keeps the private exponent until agree().
    std::optional<QByteArray> begin()
    {
        // A short count is treated like an error, so an exponent that is only partly random is
        // never used.
        if (getrandom(m_exponent.data(), m_exponent.size(), 0) != ssize_t(m_exponent.size()))
            return std::nullopt;
        OakleyGroup::Number generator{};
        // Numbers are big-endian, so the last byte is the lowest one and this sets the generator
        // to 2.
        generator.back() = 2;
        const OakleyGroup::Number ours = OakleyGroup::power(generator, m_exponent);
        return QByteArray(reinterpret_cast<const char*>(ours.data()), qsizetype(ours.size()));
    }

    // The key from the service's public value; false for a value outside 2 .. p - 2.
    bool agree(const QByteArray& theirs)
    {
        // A big-endian number of any length: leading zeros aside, it must fit the group's size.
        qsizetype first = 0;
        while (first < theirs.size() && theirs[first] == '\0')
            ++first;
        const qsizetype length = theirs.size() - first;
        if (length > qsizetype(OakleyGroup::bytes))
            return false;
        OakleyGroup::Number peer{};
        // Right-aligns the value in the 128 bytes. A 127-byte value is copied to offset 1, and a
        // 130-byte one with two leading zeros to offset 0. An empty value leaves the number zero,
        // which the next check refuses.
        std::memcpy(peer.data() + (OakleyGroup::bytes - size_t(length)), theirs.constData() + first, size_t(length));
        // With 0, 1 or p - 1 as the peer's value, the power could only be 0, 1 or p - 1 whatever
        // our exponent is, so the key would be no secret. The check also ensures the base below p
        // that power() requires.
        if (!OakleyGroup::isPublicValue(peer))
            return false;
        OakleyGroup::Number shared = OakleyGroup::power(peer, m_exponent);
        // All 128 bytes go into the key derivation, leading zeros included; dropping them would
        // give a different key from the same number. This is a second copy of the secret, hence
        // the two separate wipes.
        QByteArray secret(reinterpret_cast<const char*>(shared.data()), qsizetype(shared.size()));
        wipe(shared.data(), shared.size());

        // HKDF-SHA256 with no salt (a hash's length of zeros) and no info.
        hmac_sha256_ctx hmac;
        const unsigned char salt[SHA256_DIGEST_SIZE] = {};
        unsigned char pseudoRandomKey[SHA256_DIGEST_SIZE];
        hmac_sha256_set_key(&hmac, sizeof salt, salt);
        hkdf_extract(&hmac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                     reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE,
                     size_t(secret.size()), reinterpret_cast<const unsigned char*>(secret.constData()), pseudoRandomKey);
        // The same context is keyed a second time: extraction runs under the salt, expansion under
        // the pseudorandom key that extraction produced. The 16 bytes of the AES key fit in the
        // first 32-byte block of the expansion.
        hmac_sha256_set_key(&hmac, sizeof pseudoRandomKey, pseudoRandomKey);
        hkdf_expand(&hmac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                    reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE, 0, nullptr,
                    sizeof m_key, m_key);
        wipe(pseudoRandomKey, sizeof pseudoRandomKey);
        wipe(&hmac, sizeof hmac);
        wipe(secret.data(), size_t(secret.size()));
        return true;
    }

    // The clear text of a value the service encrypted with this session; nothing when its
    // initialisation vector, length or padding is wrong.
    std::optional<QByteArray> decrypt(const QByteArray& iv, const QByteArray& value) const
    {
        // CBC works on whole 16-byte blocks, and the padding adds at least one byte, so even an
        // empty secret arrives as 16 bytes. Refusing an empty value also ensures that clear.back()
        // below has a byte to read.
        if (iv.size() != AES_BLOCK_SIZE || value.isEmpty() || value.size() % AES_BLOCK_SIZE != 0)
            return std::nullopt;
        aes128_ctx cipher;
        aes128_set_decrypt_key(&cipher, m_key);
        // cbc_decrypt overwrites its vector with the last ciphertext block as it goes, so it gets
        // a copy and the caller's bytes stay as they are.
        unsigned char vector[AES_BLOCK_SIZE];
        std::memcpy(vector, iv.constData(), sizeof vector);
        QByteArray clear(value.size(), '\0');
        cbc_decrypt(&cipher, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), AES_BLOCK_SIZE, vector,
                    size_t(value.size()), reinterpret_cast<unsigned char*>(clear.data()),
                    reinterpret_cast<const unsigned char*>(value.constData()));
        wipe(&cipher, sizeof cipher);
        // The last byte tells how many bytes were added, and each of those must hold the same
        // number. A five-byte secret fills its block with eleven bytes of value 11; the loop
        // checks those eleven and chop leaves the five. A secret of exactly 16 bytes carries a
        // whole extra block of 16s.
        const int padding = static_cast<unsigned char>(clear.back());
        bool padded = padding >= 1 && padding <= AES_BLOCK_SIZE;
        for (int i = 1; padded && i <= padding; ++i)
            padded = static_cast<unsigned char>(clear[clear.size() - i]) == padding;
        if (!padded) {
            wipe(clear.data(), size_t(clear.size()));
            return std::nullopt;
        }
        clear.chop(padding);
        return clear;
    }

private:
    OakleyGroup::Number m_exponent{};
    unsigned char m_key[AES128_KEY_SIZE] = {};
};

// True for errors that mean nobody answered at the bus name, or that the bus could not start the
// service. Read::fail() then puts the backend into its waiting period, whereas an error about a
// single item leaves the session open.
bool isUnreachable(const QString& name)
{
    static const QStringList names{
        u"org.freedesktop.DBus.Error.ServiceUnknown"_s, u"org.freedesktop.DBus.Error.NameHasNoOwner"_s,
        u"org.freedesktop.DBus.Error.NoReply"_s,        u"org.freedesktop.DBus.Error.Timeout"_s,
        u"org.freedesktop.DBus.Error.TimedOut"_s,       u"org.freedesktop.DBus.Error.NoServer"_s,
    };
    return names.contains(name) || name.startsWith(u"org.freedesktop.DBus.Error.Spawn."_s);
}

// Our connection or our session ended (daemon restarted, bus closed): a fresh one may work.
bool needsReconnect(const QString& name)
{
    return name == u"org.freedesktop.Secret.Error.NoSession"_s || name == u"org.freedesktop.DBus.Error.Disconnected"_s;
}

// The process-wide connection and session, behind one lock.
class Backend final {
public:
    static Backend& instance()
    {
        static auto* backend = new Backend; // outlives static destructors that may still log
        return *backend;
    }

    // Backend takes no lock itself. Callers hold this one from open() until they have finished
    // with session() and key(), because drop() destroys what those references point to.
    std::mutex mutex;

    // The connection with an open session, or false (then unavailable() was called).
    bool open()
    {
        if (m_session)
            return true;
        const auto now = std::chrono::steady_clock::now();
        // A call 4 seconds after a failure returns here without touching the bus; one after 10
        // seconds tries again. The steady clock keeps the wait right when the system time is
        // changed.
        if (m_failedAt && now - *m_failedAt < retryAfter)
            return false;
        // A connection under a name of our own is separate from the one
        // QDBusConnection::sessionBus() shares across the process, so drop() can close it without
        // cutting off other users of the bus.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        if (!bus.isConnected()) {
            const QString reason = bus.lastError().message();
            unavailable(reason.isEmpty() ? u"no session bus"_s : reason);
            return false;
        }
        // The key stays local until the exchange has succeeded. Each early return below therefore
        // destroys it, which wipes the exponent, and m_session never stands without its key.
        auto key = std::make_unique<SessionKey>();
        const auto ours = key->begin();
        if (!ours) {
            unavailable(u"no random numbers for the session"_s);
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(busName, servicePath, serviceInterface, u"OpenSession"_s);
        // The method takes a variant as its second argument. Without the QDBusVariant wrapper the
        // bytes would go out as a plain byte array, and the call's signature would not match.
        call << algorithm << QVariant::fromValue(QDBusVariant(*ours));
        const QDBusMessage reply = bus.call(call);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            unavailable(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
            return false;
        }
        // value() gives an invalid QVariant for an index past the end, so a reply with too few
        // arguments turns into an empty key or path and is refused by the check below.
        const QByteArray theirs = reply.arguments().value(0).value<QDBusVariant>().variant().toByteArray();
        const QDBusObjectPath session = reply.arguments().value(1).value<QDBusObjectPath>();
        if (session.path().isEmpty() || !key->agree(theirs)) {
            unavailable(u"the service's session key is not valid"_s);
            return false;
        }
        m_key = std::move(key);
        m_session = session;
        m_failedAt.reset();
        return true;
    }

    // Looks the connection up by name on each use, so no handle is left over from before a drop().
    QDBusConnection bus() const { return QDBusConnection(connectionName); }
    // Like key(), may be called only after open() returned true and before the next drop(): the
    // optional is read unchecked.
    const QDBusObjectPath& session() const { return *m_session; }
    const SessionKey& key() const { return *m_key; }

    // Starts the waiting period that open() observes. The message goes out for the first failure
    // only; later ones just renew the time, even after a successful session in between.
    void unavailable(const QString& reason)
    {
        drop();
        m_failedAt = std::chrono::steady_clock::now();
        if (!m_unavailableLogged) {
            m_unavailableLogged = true;
            reportError(u"[Keychain] no Secret Service available: "_s + reason);
        }
    }

    // Forgets the session and the connection, so the next call makes both again.
    void drop()
    {
        if (m_session) {
            // Close needs the connection, so it goes out before the disconnect below. NoBlock
            // means no reply is awaited, so a service that has stopped answering can't hold up the
            // caller, who has the lock.
            bus().call(QDBusMessage::createMethodCall(busName, m_session->path(), u"org.freedesktop.Secret.Session"_s,
                                                      u"Close"_s),
                       QDBus::NoBlock);
        }
        m_session.reset();
        m_key.reset();
        QDBusConnection::disconnectFromBus(connectionName);
    }

private:
    // QtDBus can send a map of strings as a method argument only after its type is registered.
    // SearchItems needs this for its attributes.
    Backend() { qDBusRegisterMetaType<QMap<QString, QString>>(); }

    std::optional<QDBusObjectPath> m_session;
    std::unique_ptr<SessionKey> m_key;
    // Empty until a failure and again after a successful open(). drop() alone does not set it,
    // which lets a retry reconnect at once.
    std::optional<std::chrono::steady_clock::time_point> m_failedAt;
    bool m_unavailableLogged = false;
};

// Holds nothing but the default access group. Connection, session key and lock belong to Backend,
// so several readers share one session and take turns.
class SecretServiceReader final : public Keychain {
public:
    explicit SecretServiceReader(QString ownGroup) : m_ownGroup(std::move(ownGroup)) {}

    KeychainReadResult copyMatching(const KeychainItemQuery& query) override;
    // Writes go through libsecret (wyvra-desktop-glib); this module only reads.
    OSStatus store(const KeychainItemQuery&, const QByteArray&, KeychainAccessibility) override
    {
        return KeychainStatus::notAvailable;
    }
    OSStatus remove(const KeychainItemQuery&) override { return KeychainStatus::notAvailable; }

private:
    QString m_ownGroup;
};

// One read; a failure that needs a fresh connection is tried once more on one.
class Read final {
public:
    // Keeps references only, so the query and the group must outlive the object; copyMatching()
    // uses it as a temporary within one statement.
    Read(Backend& backend, const KeychainItemQuery& query, const QString& group)
        : m_backend(backend), m_query(query), m_group(group) {}

    // When the service has lost our session, the first attempt ends in fail(), which drops the
    // session and sets m_retry. The second attempt then opens a new one and searches again from
    // the start. Other outcomes, good or bad, return after the first attempt.
    KeychainReadResult run()
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_backend.open())
                return {KeychainStatus::notAvailable, std::nullopt};
            // Cleared for each attempt, while m_retried stays set for the whole read and so limits
            // it to one reconnection.
            m_retry = false;
            KeychainReadResult result = once();
            if (!m_retry)
                return result;
        }
        return {KeychainStatus::notAvailable, std::nullopt};
    }

private:
    KeychainReadResult once()
    {
        // The service returns items that match all four attributes. An item stored under another
        // schema name or group is therefore not found, even when service and account are the same.
        const QMap<QString, QString> attributes{{u"xdg:schema"_s, QString::fromLatin1(SecretServiceKeychain::schemaName)},
                                                {u"service"_s, m_query.service},
                                                {u"account"_s, m_query.account},
                                                {u"access_group"_s, m_group}};
        const QDBusMessage found = call(servicePath, serviceInterface, u"SearchItems"_s, {QVariant::fromValue(attributes)});
        if (found.type() != QDBusMessage::ReplyMessage)
            return {fail(found), std::nullopt};
        // SearchItems answers with two lists, unlocked items first and locked ones second. Both
        // empty is an ordinary result and is not logged.
        const QList<QDBusObjectPath> unlocked = paths(found.arguments().value(0));
        const QList<QDBusObjectPath> locked = paths(found.arguments().value(1));
        if (unlocked.isEmpty() && locked.isEmpty())
            return {KeychainStatus::itemNotFound, std::nullopt};

        const auto [item, isLocked] = choose(unlocked, locked);
        // Stops before GetSecret, so a locked item is reported to the caller and no unlocking is
        // asked for.
        if (isLocked)
            return {KeychainStatus::interactionNotAllowed, std::nullopt};
        // The session path tells the service which key to encrypt with; it must belong to the key
        // that decrypt() uses below.
        const QDBusMessage secret = call(item, u"org.freedesktop.Secret.Item"_s, u"GetSecret"_s,
                                         {QVariant::fromValue(m_backend.session())});
        if (secret.type() != QDBusMessage::ReplyMessage)
            return {fail(secret), std::nullopt};
        WireSecret wire;
        secret.arguments().value(0).value<QDBusArgument>() >> wire;
        auto clear = m_backend.key().decrypt(wire.parameters, wire.value);
        // Counts as a failure of this one item: the session is kept, and neither a retry nor a
        // waiting period follows.
        if (!clear) {
            reportError(u"[Keychain] read failed for %1/%2: the secret could not be decrypted (%3)"_s
                            .arg(m_query.service, m_query.account)
                            .arg(KeychainStatus::notAvailable));
            return {KeychainStatus::notAvailable, std::nullopt};
        }
        return {KeychainStatus::success, std::move(*clear)};
    }

    // Normally the only match. Duplicates (left by other tools in other collections) resolve to
    // the default collection's item, else any readable one.
    std::pair<QString, bool> choose(const QList<QDBusObjectPath>& unlocked, const QList<QDBusObjectPath>& locked)
    {
        // A single match skips the extra round trip. A failed ReadAlias is not an error of the
        // read either: the collection stays empty and the choice falls to the first unlocked item,
        // or to the first locked one.
        if (unlocked.size() + locked.size() > 1) {
            const QDBusMessage alias = call(servicePath, serviceInterface, u"ReadAlias"_s, {u"default"_s});
            const QString collection = alias.type() == QDBusMessage::ReplyMessage
                ? alias.arguments().value(0).value<QDBusObjectPath>().path() : QString();
            if (!collection.isEmpty() && collection != u"/"_s) {
                // Pairs of pointers, so the lists are not copied. A match in the default
                // collection wins even when it is locked and another collection has a readable
                // one; the read then answers interactionNotAllowed.
                for (const auto& [list, isLocked] : {std::pair{&unlocked, false}, std::pair{&locked, true}}) {
                    for (const QDBusObjectPath& path : *list) {
                        // The added slash keeps collections with a common beginning apart: an item
                        // under ".../login2/" does not count as one of ".../login".
                        if (path.path().startsWith(collection + u'/'))
                            return {path.path(), isLocked};
                    }
                }
            }
        }
        if (!unlocked.isEmpty())
            return {unlocked.first().path(), false};
        // Needs at least one item in the two lists; once() has returned itemNotFound before this
        // when both are empty.
        return {locked.first().path(), true};
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(busName, path, interface, method);
        message.setArguments(arguments);
        return m_backend.bus().call(message);
    }

    static QList<QDBusObjectPath> paths(const QVariant& list)
    {
        QList<QDBusObjectPath> out;
        list.value<QDBusArgument>() >> out;
        return out;
    }

    // Turns an error reply into a status and decides what becomes of the session. The order
    // matters: answers about the item come first and leave the session alone, then the one
    // reconnection, then the waiting period, and only what remains is logged as a failed read.
    OSStatus fail(const QDBusMessage& reply)
    {
        const QString name = reply.errorName();
        if (name == u"org.freedesktop.Secret.Error.IsLocked"_s)
            return KeychainStatus::interactionNotAllowed;
        // The item can vanish between SearchItems and GetSecret; that reads the same as never
        // having been there.
        if (name == u"org.freedesktop.Secret.Error.NoSuchObject"_s || name == u"org.freedesktop.DBus.Error.UnknownObject"_s)
            return KeychainStatus::itemNotFound;
        // A second NoSession or Disconnected within the same read fails this test and goes on to
        // the next one, which marks the service unavailable instead of reconnecting again.
        if (needsReconnect(name) && !m_retried) {
            m_backend.drop();
            m_retry = true;
            m_retried = true;
            return KeychainStatus::notAvailable;
        }
        if (isUnreachable(name) || needsReconnect(name)) {
            m_backend.unavailable(reply.errorMessage().isEmpty() ? name : reply.errorMessage());
            return KeychainStatus::notAvailable;
        }
        const OSStatus status = name == u"org.freedesktop.DBus.Error.InvalidArgs"_s ? KeychainStatus::param
                                                                                   : KeychainStatus::notAvailable;
        reportError(u"[Keychain] read failed for %1/%2: %3 (%4)"_s
                        .arg(m_query.service, m_query.account, reply.errorMessage())
                        .arg(status));
        return status;
    }

    Backend& m_backend;
    const KeychainItemQuery& m_query;
    const QString& m_group;
    bool m_retry = false;
    bool m_retried = false;
};

KeychainReadResult SecretServiceReader::copyMatching(const KeychainItemQuery& query)
{
    // Only a missing group is replaced by the program's own; one that is set is searched for as
    // given.
    const QString group = query.accessGroup.value_or(m_ownGroup);
    Backend& backend = Backend::instance();
    // Held for the whole read, including a retry, so no other thread can drop the session between
    // the search and the decryption. A read that comes while the connecting thread is in open()
    // waits here.
    std::lock_guard guard(backend.mutex);
    return Read(backend, query, group).run();
}

} // namespace

} // namespace wyvra::platform

using namespace wyvra::platform;

// C linkage keeps the symbol name unmangled, so it can be looked up by its plain name. The caller
// owns the returned object and must delete it.
extern "C" __attribute__((visibility("default"))) Keychain* wyvra_secret_service_reader(const QString& ownGroup,
                                                                                       SecretServiceKeychain::LogError log)
{
    logError = log;
    return new SecretServiceReader(ownGroup);
}

extern "C" __attribute__((visibility("default"))) void wyvra_secret_service_connect_ahead(SecretServiceKeychain::LogError log)
{
    logError = log;
    // The thread is detached and nobody learns its result directly. Success leaves the session in
    // Backend for the next read; failure starts the waiting period, so a read soon after answers
    // notAvailable without trying. Backend is never destroyed, so a thread that finishes late
    // still finds it.
    std::thread([] {
        Backend& backend = Backend::instance();
        std::lock_guard guard(backend.mutex);
        backend.open();
    }).detach();
}
