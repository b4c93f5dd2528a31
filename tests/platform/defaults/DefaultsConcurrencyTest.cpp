// Several processes and threads sharing one suite file.
#include "WyvraTestPaths.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/Folders.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using wyvra::platform::Defaults;

namespace {

// Checks that stores over one suite file neither lose writes nor hide them, whether the writer is
// another store, thread or process. Peer processes are started through the fixture with the test's
// own data root, so both sides resolve the suite name to the same file, and they answer on
// standard output. The writers use distinct key prefixes, which lets the final read tell whose
// writes went missing. Before reading what a peer changed, the tests call synchronize() on their
// own store.
const QString concurrencySuite = u"group.com.orvane.wyvra.concurrency"_s;
using wyvra::testing::generousMs;

// Writes <prefix>_<i> = i and counts every write in <prefix>_count (a read, then a write: only
// this writer touches its counter, so a lost or unseen write shows as a short count).
bool writeMany(Defaults& suite, const QString& prefix, int count)
{
    // With count 400 the keys run from _0 to _399 and the counter ends at 400. An unset counter
    // reads as 0, so the prefix must not have been used in this suite before.
    const QString counterKey = prefix + u"_count"_s;
    for (int i = 0; i < count; ++i) {
        if (!suite.setInteger(prefix + u'_' + QString::number(i), i))
            return false;
        if (!suite.setInteger(counterKey, suite.integer(counterKey) + 1))
            return false;
    }
    return true;
}

class DefaultsConcurrencyTest : public ::testing::Test {
protected:
    // An opener left in place would supply the store instead, and the suite file would not be
    // exercised.
    void SetUp() override { Defaults::setOpener({}); }

    // The caller owns the process. A failed start is recorded but not fatal here, so the returned
    // pointer is never null, though the process may not be running.
    std::unique_ptr<QProcess> startPeer(const QStringList& arguments)
    {
        auto peer = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set on the child's environment only; the rest is inherited from this process.
        environment.insert(QString::fromLatin1(wyvra::platform::Folders::dataRootVariable), root.path());
        peer->setProcessEnvironment(environment);
        // Error output goes to the test's own, which keeps it out of the text that readLine() and
        // runPeer() compare.
        peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer->start(QStringLiteral(WYVRA_TEST_PEER), QStringList{u"defaults"_s} + arguments);
        EXPECT_TRUE(peer->waitForStarted(generousMs));
        return peer;
    }

    // Gives a null string when no full line arrives in time or the peer ends first. The loop is
    // needed because one ready read may deliver just part of a line.
    static QString readLine(QProcess& peer)
    {
        while (!peer.canReadLine()) {
            if (!peer.waitForReadyRead(generousMs))
                return {};
        }
        return QString::fromUtf8(peer.readLine()).trimmed();
    }

    // Runs a short peer command to its end; its output without the final line break.
    QString runPeer(const QStringList& arguments)
    {
        const std::unique_ptr<QProcess> peer = startPeer(arguments);
        EXPECT_TRUE(peer->waitForFinished(generousMs));
        EXPECT_EQ(peer->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(peer->exitCode(), 0) << qPrintable(arguments.join(u' '));
        return QString::fromUtf8(peer->readAllStandardOutput()).trimmed();
    }

    wyvra::testing::ScopedDataRoot root;
};

TEST_F(DefaultsConcurrencyTest, ProcessesAndThreadsWritingAtOnceLoseNothing)
{
    constexpr int count = 400;
    const std::shared_ptr<Defaults> shared = Defaults::openSuite(concurrencySuite);
    ASSERT_TRUE(shared);

    const QStringList peerPrefixes{u"peerA"_s, u"peerB"_s};
    std::vector<std::unique_ptr<QProcess>> peers;
    for (const QString& prefix : peerPrefixes) {
        peers.push_back(startPeer({u"write"_s, concurrencySuite, prefix, QString::number(count)}));
        // Waiting for this line means the peer is up before it is sent "go".
        ASSERT_EQ(readLine(*peers.back()), u"ready"_s);
    }

    // Two threads share this process's store; two more open their own.
    const QStringList threadPrefixes{u"sharedA"_s, u"sharedB"_s, u"ownA"_s, u"ownB"_s};
    // Elements are char because vector<bool> packs its flags into shared words, and threads
    // setting neighbouring flags would then race.
    std::vector<char> succeeded(threadPrefixes.size(), 0);
    for (const auto& peer : peers)
        peer->write("go\n");
    std::vector<std::thread> threads;
    for (qsizetype t = 0; t < threadPrefixes.size(); ++t) {
        threads.emplace_back([&, t] {
            // Indexes 0 and 1 use the shared store; 2 and 3 open their own inside the thread.
            std::shared_ptr<Defaults> store = t < 2 ? shared : Defaults::openSuite(concurrencySuite);
            succeeded[t] = store && writeMany(*store, threadPrefixes[t], count);
        });
    }
    // Joined before the next ASSERT, since returning early with a joinable thread would terminate
    // the program. It also makes reading succeeded race-free.
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& peer : peers) {
        ASSERT_TRUE(peer->waitForFinished(generousMs));
        EXPECT_EQ(peer->exitCode(), 0);
        EXPECT_EQ(readLine(*peer), u"done"_s);
    }
    for (qsizetype t = 0; t < threadPrefixes.size(); ++t)
        EXPECT_TRUE(succeeded[t]) << qPrintable(threadPrefixes[t]);

    ASSERT_TRUE(shared->synchronize());
    for (const QString& prefix : peerPrefixes + threadPrefixes) {
        SCOPED_TRACE(qPrintable(prefix));
        EXPECT_EQ(shared->integer(prefix + u"_count"_s), count);
        int missing = 0;
        for (int i = 0; i < count; ++i) {
            // Read as a raw object, because integer() gives 0 for an unset key and would hide the
            // loss of value 0.
            const QVariant value = shared->object(prefix + u'_' + QString::number(i));
            missing += value != QVariant(qint64(i));
        }
        EXPECT_EQ(missing, 0);
    }
}

TEST_F(DefaultsConcurrencyTest, ChangesOfAnotherProcessAreSeenAfterSynchronize)
{
    const std::shared_ptr<Defaults> suite = Defaults::openSuite(concurrencySuite);
    ASSERT_TRUE(suite);
    // Read once before the peer writes, so the later reads also show that this already open store
    // does not stay at its first answer.
    EXPECT_EQ(suite->string(u"from peer"_s), std::nullopt);

    runPeer({u"set"_s, concurrencySuite, u"from peer"_s, u"hello"_s});
    ASSERT_TRUE(suite->synchronize());
    EXPECT_EQ(suite->string(u"from peer"_s), u"hello"_s);

    runPeer({u"set"_s, concurrencySuite, u"from peer"_s, u"again"_s});
    ASSERT_TRUE(suite->synchronize());
    EXPECT_EQ(suite->string(u"from peer"_s), u"again"_s);

    runPeer({u"remove"_s, concurrencySuite, u"from peer"_s});
    ASSERT_TRUE(suite->synchronize());
    EXPECT_EQ(suite->string(u"from peer"_s), std::nullopt);

    ASSERT_TRUE(suite->setString(u"from test"_s, u"hi there"_s));
    ASSERT_TRUE(suite->synchronize());
    // The peer prints the word "value" before a value it found, so the expected text is that word
    // plus the stored string.
    EXPECT_EQ(runPeer({u"get"_s, concurrencySuite, u"from test"_s}), u"value hi there"_s);
}

} // namespace
