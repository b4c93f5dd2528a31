// Runs against the real gnome-keyring that scripts/test starts in a private session bus.
// Without WYVRA_TEST_SECRET_SERVICE the keyring tests skip (and fail under CI=true), so a
// developer's own keyring is never touched; the tests without any Secret Service need no keyring.
#include "WyvraTestPaths.h"
#include "platform/folders/AppIdentity.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/log/Log.h"
#include "tests/support/Requirement.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using wyvra::platform::KeychainAccessibility;
using wyvra::platform::KeychainItemQuery;
using wyvra::platform::SecretServiceKeychain;
namespace Status = wyvra::platform::KeychainStatus;
namespace AppIdentity = wyvra::platform::AppIdentity;

namespace {

// The wire form of a secret; the tests open a "plain" session, so the value is the clear text.
struct WireSecret {
    // The members stand in the order in which the structure goes over the bus, and the two
    // operators below follow it. parameters stays empty here, since a plain session has no use for
    // it.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Qt calls this when a WireSecret inside a QVariant is sent. The order has to match the reading
// operator, because the structure on the bus carries types but no names.
QDBusArgument& operator<<(QDBusArgument& argument, const WireSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// The tests send secrets and do not read any back, but registering the type with Qt's D-Bus
// support needs both directions.
const QDBusArgument& operator>>(const QDBusArgument& argument, WireSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

// Has to stand at global scope, which is why the unnamed namespace is closed above and opened
// again below.
Q_DECLARE_METATYPE(WireSecret)

namespace {

using Attributes = QMap<QString, QString>;

// Each program's own items are kept under its id as the group, so these two names also serve to
// count items and to tell the peer process whom to act as.
const QString appGroup = QString::fromLatin1(AppIdentity::applicationId);
const QString assistantGroup = QString::fromLatin1(AppIdentity::assistantId);
const QString sharedGroup = u"Q4TLX7MZ2R.com.orvane.wyvra.shared"_s;
const QString unavailablePrefix = u"[Keychain] no Secret Service available: "_s;

// The tests here are not about accessibility, so they pass this one value in every store.
constexpr auto accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

// Direct calls to the keyring daemon for what the keychain itself must never do: lock and
// unlock collections, move the default alias, count items.
class KeyringAdmin final {
public:
    // Both types must be registered before the first message that carries them is built; otherwise
    // Qt cannot work out their D-Bus signature and the call fails.
    KeyringAdmin()
    {
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<Attributes>();
    }

    // Gives the object path behind the "default" alias, or an empty string when the call fails.
    // Tests that lock the collection or move the alias need this path to put things back.
    QString defaultCollection() const
    {
        const QDBusMessage reply = service(u"ReadAlias"_s, {u"default"_s});
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).value<QDBusObjectPath>().path()
                                                          : QString();
    }

    // A reply is not proof of a lock, since the service may answer that it could not lock the
    // collection at once, so the state is read back as well.
    bool lock(const QString& collection) const
    {
        const auto paths = QList<QDBusObjectPath>{QDBusObjectPath(collection)};
        return service(u"Lock"_s, {QVariant::fromValue(paths)}).type() == QDBusMessage::ReplyMessage
            && isLocked(collection);
    }

    // Opens a plain session, wraps the password as a secret of that session and hands it to an
    // interface that gnome-keyring keeps for itself, which unlocks without a dialog. The standard
    // interface could ask for a prompt that nobody would answer in a test run. As in lock(), the
    // state is read back.
    bool unlock(const QString& collection, const QByteArray& password) const
    {
        const QDBusMessage session = service(u"OpenSession"_s, {u"plain"_s, QVariant::fromValue(QDBusVariant(QString()))});
        if (session.type() != QDBusMessage::ReplyMessage)
            return false;
        // OpenSession returns two values, the output of the negotiation and the path of the
        // session. The path is the second one, hence index 1.
        WireSecret secret{session.arguments().value(1).value<QDBusObjectPath>(), {}, password, u"text/plain"_s};
        QDBusMessage call = QDBusMessage::createMethodCall(
            u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
            u"org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"_s, u"UnlockWithMasterPassword"_s);
        call << QVariant::fromValue(QDBusObjectPath(collection)) << QVariant::fromValue(secret);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        return reply.type() == QDBusMessage::ReplyMessage && !isLocked(collection);
    }

    bool isLocked(const QString& collection) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, collection,
                                                           u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        call << u"org.freedesktop.Secret.Collection"_s << u"Locked"_s;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        // Properties.Get wraps its result in a variant, so the value is unpacked twice: first the
        // QDBusVariant, then the boolean in it.
        return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }

    // The path "/" stands for no collection, so passing it takes the alias away; passing the old
    // path again restores it.
    bool setDefault(const QString& collection) const
    {
        return service(u"SetAlias"_s, {u"default"_s, QVariant::fromValue(QDBusObjectPath(collection))}).type()
            == QDBusMessage::ReplyMessage;
    }

    // Items (locked or not) of our schema with exactly these key attributes.
    qsizetype count(const QString& service, const QString& account, const QString& group) const
    {
        // The search matches on these four attributes together, so the same service and account in
        // another group are not counted.
        const Attributes attributes{{u"xdg:schema"_s, QString::fromLatin1(SecretServiceKeychain::schemaName)},
                                    {u"service"_s, service},
                                    {u"account"_s, account},
                                    {u"access_group"_s, group}};
        const QDBusMessage reply = this->service(u"SearchItems"_s, {QVariant::fromValue(attributes)});
        // -1 cannot be mistaken for a count, so a failed search makes a test that expects 0 or 1
        // fail.
        if (reply.type() != QDBusMessage::ReplyMessage)
            return -1;
        qsizetype total = 0;
        // SearchItems returns two lists, the unlocked and the locked items. Adding them up keeps
        // the count the same whether or not the collection is locked. The lists arrive undecoded,
        // which is why they are streamed out of a QDBusArgument.
        for (const QVariant& list : reply.arguments()) {
            QList<QDBusObjectPath> paths;
            list.value<QDBusArgument>() >> paths;
            total += paths.size();
        }
        return total;
    }

private:
    QDBusMessage service(const QString& method, const QVariantList& arguments) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                                           u"org.freedesktop.Secret.Service"_s, method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call);
    }
};

// Makes every CreateItem call that this process sends fail at the service (as a call to a method
// it does not have), while every other call goes through: a store that fails in the creation
// itself. Our session-bus connection is the one libsecret shares within the process.
class ScopedRefusedItemCreation final {
public:
    // g_bus_get_sync() returns the shared connection of the process with a new reference, or null
    // when there is no bus. A private connection would not do, because the filter has to sit on
    // the one that libsecret sends through.
    ScopedRefusedItemCreation()
        : m_connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
    {
        if (m_connection)
            m_filter = g_dbus_connection_add_filter(m_connection, &refuse, nullptr, nullptr);
    }
    // The filter goes before the reference, since the connection has to be alive to take it off.
    // After this, calls pass unchanged again.
    ~ScopedRefusedItemCreation()
    {
        if (m_connection) {
            g_dbus_connection_remove_filter(m_connection, m_filter);
            g_object_unref(m_connection);
        }
    }
    // A copy would remove the same filter and drop the same reference a second time.
    ScopedRefusedItemCreation(const ScopedRefusedItemCreation&) = delete;
    ScopedRefusedItemCreation& operator=(const ScopedRefusedItemCreation&) = delete;

    bool isActive() const { return m_connection != nullptr; }

private:
    // GDBus hands the filter ownership of the message and takes ownership of what it returns. An
    // outgoing message may already be locked against changes, so the name is changed on a copy and
    // the original is released. Incoming messages and other calls go back as they came.
    static GDBusMessage* refuse(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer)
    {
        if (incoming || g_strcmp0(g_dbus_message_get_member(message), "CreateItem") != 0)
            return message;
        GDBusMessage* changed = g_dbus_message_copy(message, nullptr);
        g_object_unref(message);
        if (changed)
            g_dbus_message_set_member(changed, "CreateItemRefusedByTheTest");
        return changed;
    }

    GDBusConnection* m_connection = nullptr;
    guint m_filter = 0;
};

// What the peer process printed, in the order of its commands. Items without data add a status but
// nothing to data, so the two lists can differ in length.
struct PeerAnswer {
    bool finished = false;
    QList<int> statuses;
    QList<QByteArray> data;
    QStringList logs;
    bool loadedLibsecret = false;
};

// Runs wyvra-test-peer's keychain commands, optionally on another session bus.
PeerAnswer runPeer(const QStringList& arguments, const QString& busAddress = {})
{
    QProcess peer;
    // A null address, the default, means the bus of this process. Otherwise the environment starts
    // as a full copy, because setProcessEnvironment() replaces the whole of it and the peer still
    // needs the rest.
    if (!busAddress.isNull()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
        peer.setProcessEnvironment(environment);
    }
    peer.start(QStringLiteral(WYVRA_TEST_PEER), QStringList{u"keychain"_s} + arguments);
    PeerAnswer answer;
    // True only if the peer ended within two minutes, did not crash and returned 0. Tests check
    // this first, because after a crash or a hang the parsed lists may be incomplete.
    answer.finished = peer.waitForFinished(120'000) && peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0;
    // The prefix tells what a line carries: "status 0" yields the number after the seven
    // characters of "status ". Data comes as hex, so secrets with line breaks or zero bytes still
    // fit on one line. Lines of another form are passed over.
    for (const QByteArray& line : peer.readAllStandardOutput().split('\n')) {
        if (line.startsWith("status "))
            answer.statuses.append(line.mid(7).toInt());
        else if (line.startsWith("data "))
            answer.data.append(QByteArray::fromHex(line.mid(5)));
        else if (line.startsWith("log "))
            answer.logs.append(QString::fromUtf8(line.mid(4)));
        else if (line == "libsecret loaded")
            answer.loadedLibsecret = true;
    }
    return answer;
}

bool secretServiceUnderTest()
{
    return qEnvironmentVariableIsSet("WYVRA_TEST_SECRET_SERVICE");
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WYVRA_REQUIRE(secretServiceUnderTest(), "needs the private gnome-keyring of scripts/test (WYVRA_TEST_SECRET_SERVICE)");
    }

    // GoogleTest calls this even when SetUp() skipped the test, so the check has to be repeated
    // here; without it the removals would run against the developer's own keyring.
    void TearDown() override
    {
        if (!secretServiceUnderTest())
            return;
        // Covers the two account names that the tests share. Most of these items do not exist by
        // then, so the results are not looked at. A test that uses other accounts has to remove
        // them itself.
        for (SecretServiceKeychain* keychain : {&app, &assistant}) {
            for (const QString& account : {u"a"_s, u"b"_s}) {
                keychain->remove(own(account));
                keychain->remove(shared(account));
            }
        }
    }

    // Names no group, so the keychain falls back on its own; the same query therefore means
    // different items for app and for assistant.
    KeychainItemQuery own(const QString& account) const { return {service, account}; }
    KeychainItemQuery shared(const QString& account) const { return {service, account, sharedGroup, true}; }

    QByteArray readData(SecretServiceKeychain& keychain, const KeychainItemQuery& query)
    {
        const auto result = keychain.copyMatching(query);
        EXPECT_EQ(result.status, Status::success);
        return result.data.value_or("<no data>"_ba);
    }

    // GoogleTest makes a new fixture for each test, so each gets a service name of its own and
    // cannot see what an earlier test or an aborted run left behind.
    const QString service = u"wyvra.test."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretServiceKeychain app{appGroup};
    SecretServiceKeychain assistant{assistantGroup};
    KeyringAdmin keyring;
    // Collects log lines for the length of a test. Several tests expect it to stay empty, because
    // a missing item or a locked collection is an ordinary answer and not worth a line.
    wyvra::log::Capture logs;
};

// Reading back the second value would also work with two items in the keyring, so the count is
// taken from the daemon itself.
TEST_F(SecretServiceKeychainTest, StoreAddsThenReplacesTheOneItem)
{
    ASSERT_EQ(app.store(own(u"a"_s), "first"_ba, accessibility), Status::success);
    EXPECT_EQ(readData(app, own(u"a"_s)), "first"_ba);

    ASSERT_EQ(app.store(own(u"a"_s), "second"_ba, accessibility), Status::success);
    EXPECT_EQ(readData(app, own(u"a"_s)), "second"_ba);
    EXPECT_EQ(keyring.count(service, u"a"_s, appGroup), 1);
    EXPECT_TRUE(logs.lines().isEmpty()) << logs.lines().join(u'\n').toStdString();
}

TEST_F(SecretServiceKeychainTest, MissingItemsAreNotFound)
{
    const auto read = app.copyMatching(own(u"a"_s));
    EXPECT_EQ(read.status, Status::itemNotFound);
    EXPECT_FALSE(read.data.has_value());
    EXPECT_EQ(app.remove(own(u"a"_s)), Status::itemNotFound);
    EXPECT_TRUE(logs.lines().isEmpty()) << logs.lines().join(u'\n').toStdString();
}

// The calls follow connectAhead() directly, while its work may still be going on. Later rounds ask
// for a connection that may already exist. Both a present and an absent item are read, so a wait
// that ended too early could not pass as "not found".
TEST_F(SecretServiceKeychainTest, CallsMadeWhileTheConnectionIsMadeAheadWaitForItAndWork)
{
    ASSERT_EQ(app.store(own(u"a"_s), "kept"_ba, accessibility), Status::success);
    for (int i = 0; i < 3; ++i) {
        SecretServiceKeychain::connectAhead();
        EXPECT_EQ(readData(app, own(u"a"_s)), "kept"_ba);
        EXPECT_EQ(app.copyMatching(own(u"b"_s)).status, Status::itemNotFound);
    }
    EXPECT_TRUE(logs.lines().isEmpty()) << logs.lines().join(u'\n').toStdString();
}

// The second removal has to say that the item is not found, which shows that the first took
// effect. Account b has the same service and group, so it would go too if the account were left
// out of the match.
TEST_F(SecretServiceKeychainTest, RemoveDeletesOnlyTheMatchingItem)
{
    ASSERT_EQ(app.store(own(u"a"_s), "one"_ba, accessibility), Status::success);
    ASSERT_EQ(app.store(own(u"b"_s), "two"_ba, accessibility), Status::success);

    EXPECT_EQ(app.remove(own(u"a"_s)), Status::success);
    EXPECT_EQ(app.copyMatching(own(u"a"_s)).status, Status::itemNotFound);
    EXPECT_EQ(app.remove(own(u"a"_s)), Status::itemNotFound);
    EXPECT_EQ(readData(app, own(u"b"_s)), "two"_ba);
    EXPECT_EQ(keyring.count(service, u"a"_s, appGroup), 0);
}

// Service and account are the same for both programs; the group alone keeps the items apart. The
// foreign read and removal come before assistant stores anything, so a success there could only
// come from app's item.
TEST_F(SecretServiceKeychainTest, OwnItemsOfTwoProgramsStayApart)
{
    ASSERT_EQ(app.store(own(u"a"_s), "app"_ba, accessibility), Status::success);
    EXPECT_EQ(assistant.copyMatching(own(u"a"_s)).status, Status::itemNotFound);
    EXPECT_EQ(assistant.remove(own(u"a"_s)), Status::itemNotFound);

    ASSERT_EQ(assistant.store(own(u"a"_s), "assistant"_ba, accessibility), Status::success);
    EXPECT_EQ(readData(app, own(u"a"_s)), "app"_ba);
    EXPECT_EQ(readData(assistant, own(u"a"_s)), "assistant"_ba);

    EXPECT_EQ(app.remove(own(u"a"_s)), Status::success);
    EXPECT_EQ(readData(assistant, own(u"a"_s)), "assistant"_ba);
}

// The item is stored by app and read by assistant, through queries that name the shared group. An
// own item with the same service and account then has to exist beside it, and neither may stand in
// for the other in reads or removals.
TEST_F(SecretServiceKeychainTest, AccessGroupItemsAreSharedAndApartFromOwnItems)
{
    ASSERT_EQ(app.store(shared(u"a"_s), "group"_ba, accessibility), Status::success);
    EXPECT_EQ(app.copyMatching(own(u"a"_s)).status, Status::itemNotFound);
    EXPECT_EQ(readData(assistant, shared(u"a"_s)), "group"_ba);

    ASSERT_EQ(app.store(own(u"a"_s), "own"_ba, accessibility), Status::success);
    EXPECT_EQ(readData(app, shared(u"a"_s)), "group"_ba);
    EXPECT_EQ(readData(app, own(u"a"_s)), "own"_ba);

    // Removing the own copy leaves the group's, and the other way round.
    EXPECT_EQ(app.remove(own(u"a"_s)), Status::success);
    EXPECT_EQ(readData(assistant, shared(u"a"_s)), "group"_ba);
    EXPECT_EQ(assistant.remove(shared(u"a"_s)), Status::success);
    EXPECT_EQ(app.copyMatching(shared(u"a"_s)).status, Status::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, DataRoundTripsByteForByte)
{
    QByteArray everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte.append(char(byte));
    // The cases with bytes that are not valid UTF-8, zero bytes included, would be damaged by a
    // trip through text or a C string. The large one is 65792 bytes: 65536 letters followed by the
    // 256 byte values.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray("")},
        {"utf8", u"Grüße, 世界 🦊 ✓"_s.toUtf8()},
        {"not utf8", "\xff\xfe\x00\x01"_ba},
        {"every byte", everyByte},
        {"large", QByteArray(64 * 1024, 'x') + everyByte},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        ASSERT_EQ(app.store(own(u"a"_s), item.data, accessibility), Status::success);
        const auto read = app.copyMatching(own(u"a"_s));
        EXPECT_EQ(read.status, Status::success);
        ASSERT_TRUE(read.data.has_value());
        EXPECT_EQ(*read.data, item.data);
    }
}

TEST_F(SecretServiceKeychainTest, LockedCollectionAnswersInteractionNotAllowed)
{
    // Asked for before anything is locked: without the password the collection could not be opened
    // again and the tests after this one would fail.
    const QByteArray password = qgetenv("WYVRA_TEST_KEYRING_PASSWORD");
    WYVRA_REQUIRE(!password.isEmpty(), "needs the keyring password of scripts/test (WYVRA_TEST_KEYRING_PASSWORD)");
    ASSERT_EQ(app.store(own(u"a"_s), "old"_ba, accessibility), Status::success);
    const QString collection = keyring.defaultCollection();
    ASSERT_FALSE(collection.isEmpty());

    ASSERT_TRUE(keyring.lock(collection));
    // While the collection is locked the results are only gathered. An ASSERT that failed here
    // would leave the test with the collection still locked, so the checks wait until it has been
    // unlocked. Storing b as well covers an item that does not exist yet.
    const auto read = app.copyMatching(own(u"a"_s));
    const auto store = app.store(own(u"a"_s), "new"_ba, accessibility);
    const auto storeOther = app.store(own(u"b"_s), "other"_ba, accessibility);
    const auto remove = app.remove(own(u"a"_s));
    // Has to be read before the test itself unlocks the collection; it shows whether one of the
    // four calls did so on its own.
    const bool stillLocked = keyring.isLocked(collection);
    ASSERT_TRUE(keyring.unlock(collection, password)) << "the login collection stays locked; later tests fail";

    EXPECT_TRUE(stillLocked) << "the keychain unlocked the collection";
    EXPECT_EQ(read.status, Status::interactionNotAllowed);
    EXPECT_FALSE(read.data.has_value());
    EXPECT_EQ(store, Status::interactionNotAllowed);
    EXPECT_EQ(storeOther, Status::interactionNotAllowed);
    EXPECT_EQ(remove, Status::interactionNotAllowed);
    // The failed store and remove left the old secret, and added nothing.
    EXPECT_EQ(readData(app, own(u"a"_s)), "old"_ba);
    EXPECT_EQ(app.copyMatching(own(u"b"_s)).status, Status::itemNotFound);
    EXPECT_TRUE(logs.lines().isEmpty()) << logs.lines().join(u'\n').toStdString();
}

TEST_F(SecretServiceKeychainTest, StoreWithoutDefaultCollectionIsNotAvailable)
{
    const QString collection = keyring.defaultCollection();
    ASSERT_FALSE(collection.isEmpty());
    ASSERT_EQ(app.store(own(u"a"_s), "kept"_ba, accessibility), Status::success);

    // New secrets go to the default collection, so without one a store has nowhere to write, while
    // a read searches the collections and still finds the item. As in the locked test, the alias
    // is restored before the results are checked.
    ASSERT_TRUE(keyring.setDefault(u"/"_s));
    const auto store = app.store(own(u"a"_s), "new"_ba, accessibility);
    const auto read = app.copyMatching(own(u"a"_s));
    ASSERT_TRUE(keyring.setDefault(collection)) << "the default alias stays unset; later tests fail";

    EXPECT_EQ(store, Status::notAvailable);
    EXPECT_EQ(read.status, Status::success); // items stay readable where they are
    EXPECT_EQ(readData(app, own(u"a"_s)), "kept"_ba);
}

TEST_F(SecretServiceKeychainTest, AStoreWhoseItemCreationFailsKeepsTheOldSecret)
{
    ASSERT_EQ(app.store(own(u"a"_s), "old"_ba, accessibility), Status::success);
    // Declared outside the block so that the result outlives the filter. The block has to end
    // before the item is read and counted, so that the keyring is looked at under normal
    // conditions.
    wyvra::platform::OSStatus store = Status::success;
    {
        const ScopedRefusedItemCreation refused;
        ASSERT_TRUE(refused.isActive());
        store = app.store(own(u"a"_s), "new"_ba, accessibility);
    }
    EXPECT_EQ(store, Status::notAvailable);
    EXPECT_EQ(readData(app, own(u"a"_s)), "old"_ba);
    EXPECT_EQ(keyring.count(service, u"a"_s, appGroup), 1);
    // The failure is logged once. The old secret and the count of one show that the old item is
    // not removed ahead of the new one's creation.
    EXPECT_EQ(logs.countContaining(u"[Keychain] store failed for "_s), 1) << logs.lines().join(u'\n').toStdString();
}

TEST_F(SecretServiceKeychainTest, ConcurrentCallsFromManyThreads)
{
    constexpr int threads = 8;
    constexpr int rounds = 10;
    std::vector<std::thread> workers;
    // One counter per thread, so the workers share nothing that needs a lock; the counters are
    // read after the joins.
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Worker threads have no event loop: the keychain must not need one.
            const KeychainItemQuery query{service, u"thread-%1"_s.arg(t)};
            for (int round = 0; round < rounds; ++round) {
                // The value names thread and round, for example 3007 for thread 3 in round 7. An
                // answer that reached the wrong thread or came from an earlier round would
                // therefore differ.
                const QByteArray data = QByteArray::number(t * 1000 + round);
                if (app.store(query, data, accessibility) != Status::success)
                    ++failures[t];
                const auto read = app.copyMatching(query);
                if (read.status != Status::success || read.data != data)
                    ++failures[t];
            }
            // TearDown() clears accounts a and b only, so each thread removes its own item here.
            if (app.remove(query) != Status::success)
                ++failures[t];
        });
    }
    for (auto& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST_F(SecretServiceKeychainTest, AnotherProcessSeesTheGroupAndItsOwnItemsOnly)
{
    ASSERT_EQ(app.store(shared(u"a"_s), "shared token"_ba, accessibility), Status::success);
    ASSERT_EQ(app.store(own(u"b"_s), "app only"_ba, accessibility), Status::success);

    // The arguments are the command, the group the peer acts as, the service, the account and, if
    // wanted, an access group. Leaving the last one out makes the peer look among its own items.
    const PeerAnswer group = runPeer({u"read"_s, assistantGroup, service, u"a"_s, sharedGroup});
    ASSERT_TRUE(group.finished);
    EXPECT_EQ(group.statuses, QList<int>{Status::success});
    EXPECT_EQ(group.data, QList<QByteArray>{"shared token"_ba});

    const PeerAnswer foreign = runPeer({u"read"_s, assistantGroup, service, u"b"_s});
    EXPECT_EQ(foreign.statuses, QList<int>{Status::itemNotFound});
    // The item belongs to the group and not to the process that stored it: a peer that acts as the
    // app can read it, while the same peer acting as the assistant, just above, cannot.
    const PeerAnswer same = runPeer({u"read"_s, appGroup, service, u"b"_s});
    EXPECT_EQ(same.data, QList<QByteArray>{"app only"_ba});

    // A store by the other process replaces the group item for everyone.
    const PeerAnswer replaced = runPeer({u"store"_s, assistantGroup, service, u"a"_s,
                                         QString::fromLatin1("new token"_ba.toHex()), sharedGroup});
    EXPECT_EQ(replaced.statuses, QList<int>{Status::success});
    EXPECT_EQ(readData(app, shared(u"a"_s)), "new token"_ba);
    EXPECT_EQ(keyring.count(service, u"a"_s, sharedGroup), 1);
}

// No keyring needed: these start the peer on a bus where no Secret Service can answer.
class SecretServiceUnavailableTest : public ::testing::Test {
protected:
    // Has the peer run its five operations on the given bus. Each has to answer notAvailable, yet
    // the reason is logged just once, and the line must not contain the secret that the peer was
    // given to store.
    void expectNotAvailable(const QString& busAddress)
    {
        const QString secret = u"do-not-log-me"_s;
        const PeerAnswer answer = runPeer({u"round"_s, appGroup, u"wyvra.test.unavailable"_s, u"a"_s,
                                           QString::fromLatin1(secret.toUtf8().toHex())},
                                          busAddress);
        ASSERT_TRUE(answer.finished) << "the peer crashed or hung";
        // The parentheses matter: they make a list of five equal entries, while braces would make
        // a list of the two numbers.
        EXPECT_EQ(answer.statuses, QList<int>(5, Status::notAvailable));
        EXPECT_TRUE(answer.data.isEmpty());
        // An ASSERT, because the checks below take the first line and need it to exist.
        ASSERT_EQ(answer.logs.size(), 1) << answer.logs.join(u'\n').toStdString();
        EXPECT_TRUE(answer.logs.first().startsWith(unavailablePrefix)) << answer.logs.first().toStdString();
        EXPECT_GT(answer.logs.first().size(), unavailablePrefix.size()) << "the line names no reason";
        EXPECT_FALSE(answer.logs.first().contains(secret));
    }

    // A bus of the test's own with no service files, so nothing can be started on it for
    // org.freedesktop.secrets; its address, empty when it did not start.
    QString startPrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        if (daemon.isEmpty())
            return {};
        QFile config(dir.filePath(u"bus.conf"_s));
        if (!config.open(QIODevice::WriteOnly))
            return {};
        config.write("<busconfig><type>session</type><listen>unix:dir=" + dir.path().toUtf8()
                     + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        // With --nofork the daemon stays the process that was started, so it can be stopped later.
        // It prints its address to standard output, since the socket's name in the directory is
        // not known beforehand.
        m_bus.start(daemon, {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--print-address=1"_s});
        if (!m_bus.waitForStarted())
            return {};
        QByteArray address;
        // The output may arrive in pieces, so it is collected up to the line end; an address
        // without one counts as incomplete. Each wait lasts at most 30 seconds, and a daemon that
        // exits ends the loop.
        while (!address.contains('\n') && m_bus.waitForReadyRead(30'000))
            address += m_bus.readAllStandardOutput();
        return address.contains('\n') ? QString::fromUtf8(address.trimmed()) : QString();
    }

    // May be called again after the bus has stopped: the session test calls it for each offer and
    // TearDown() calls it once more. Waiting for the end leaves the process object ready for the
    // next start.
    void stopPrivateBus()
    {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished();
        }
    }

    // Also runs when an ASSERT has left the test early, so the daemon does not stay behind.
    void TearDown() override { stopPrivateBus(); }

    // Holds the bus configuration and the socket. It is declared before the process, so it is
    // destroyed after it and the files outlast the daemon.
    QTemporaryDir dir;

private:
    QProcess m_bus;
};

TEST_F(SecretServiceUnavailableTest, NoSessionBus)
{
    // Nothing listens at this path, so the connection to the bus itself fails; the next test has a
    // working bus on which nobody owns the name.
    expectNotAvailable(u"unix:path="_s + dir.filePath(u"no-bus"_s));
}

TEST_F(SecretServiceUnavailableTest, SessionBusWithoutSecretService)
{
    const QString address = startPrivateBus();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon printed no address";
    expectNotAvailable(address);
}

// Reads and stores take one path: whichever session the service offers, what a store wrote a
// read gives back (a service that offers only "plain" once stored the sign-in and never read it).
TEST_F(SecretServiceUnavailableTest, ReadsAndStoresAgreeOnEverySessionTheServiceOffers)
{
    constexpr auto dh = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
    // offered is what the fake service supports and opened is what the peer should have
    // negotiated. With both on offer it has to take the encrypted session and not fall back on
    // "plain"; the single entry also means that one session served the whole run.
    const struct {
        const char* name;
        QStringList offered;
        QStringList opened;
    } cases[] = {
        {"plain only", {u"plain"_s}, {u"plain"_s}},
        {"dh and plain", {QString::fromLatin1(dh), u"plain"_s}, {QString::fromLatin1(dh)}},
    };
    const QByteArray secret = "{\"token\":\"t\u00e9st\"}"_ba;
    for (const auto& offer : cases) {
        SCOPED_TRACE(offer.name);
        const QString address = startPrivateBus();
        ASSERT_FALSE(address.isEmpty()) << "dbus-daemon printed no address";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
        QProcess fake;
        fake.setProcessEnvironment(environment);
        // Passes the fake service's errors on to the test output, where they explain a failed
        // start.
        fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QJsonObject parameters{{u"algorithms"_s, QJsonArray::fromStringList(offer.offered)}};
        fake.start(u"/usr/bin/python3"_s, {u"-m"_s, u"dbusmock"_s, u"-t"_s, QStringLiteral(WYVRA_TEST_SUPPORT_DIR "/FakeSecretService.py"),
                                          u"-p"_s, QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
        ASSERT_TRUE(fake.waitForStarted());
        // A separate connection, because sessionBus() belongs to the bus of this process. The case
        // name keeps the two cases from sharing a connection, as each has a bus of its own.
        QDBusConnection bus = QDBusConnection::connectToBus(address, QString::fromLatin1(offer.name));
        const auto registered = [&bus] { return bus.interface()->isServiceRegistered(u"org.freedesktop.secrets"_s).value(); };
        // Looks every 20 ms, at most 300 times, so it waits about six seconds. The peer must not
        // start earlier, or it would find no service under the name.
        for (int i = 0; i < 300 && !registered(); ++i)
            QThread::msleep(20);
        ASSERT_TRUE(registered()) << "python-dbusmock did not start";

        const PeerAnswer answer = runPeer({u"round"_s, appGroup, u"wyvra.test.sessions"_s, u"a"_s,
                                           QString::fromLatin1(secret.toHex())}, address);
        // The fake service holds the list of opened sessions in its own process, so it has to be
        // asked before it is stopped.
        const QDBusMessage opened = bus.call(QDBusMessage::createMethodCall(
            u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service"_s, u"OpenedSessions"_s));
        // Everything is shut down before the results are checked, so an ASSERT that fails below
        // leaves no process running. The service goes first and its bus last.
        fake.terminate();
        fake.waitForFinished();
        QDBusConnection::disconnectFromBus(QString::fromLatin1(offer.name));
        stopPrivateBus();

        ASSERT_TRUE(answer.finished) << "the peer crashed or hung";
        // read, store, read, remove, store
        EXPECT_EQ(answer.statuses, (QList<int>{Status::itemNotFound, Status::success, Status::success, Status::success,
                                               Status::success}));
        // Two of the five operations are reads, but the first comes before the store and finds
        // nothing, so the secret appears once.
        EXPECT_EQ(answer.data, QList<QByteArray>{secret});
        EXPECT_TRUE(answer.logs.isEmpty()) << answer.logs.join(u'\n').toStdString();
        ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
        EXPECT_EQ(opened.arguments().value(0).toStringList(), offer.opened);
    }
}

} // namespace
