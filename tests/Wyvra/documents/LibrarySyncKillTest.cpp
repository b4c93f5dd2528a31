// A pass killed in the middle (kill -9 of the program running it) loses nothing and the next pass
// makes no duplicate.
#include "WyvraTestPaths.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/sync/SyncRequests.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/Folders.h"
#include "platform/network/Hosts.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeDrawing.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

// The pass under test runs in a second process, while the backend it talks to lives in this one.
// The fixture therefore keeps its settings and library in real stores that both processes can
// open, and installs its own database and service for the pass that follows the kill.
class LibrarySyncKillTest : public testing::AppGroupFixture {
protected:
    LibrarySyncKillTest()
    {
        // The real stores in this test's data root: the program in the other process reads them.
        platform::Defaults::setOpener({});
        // Signing in fills both the account and the token, so it has to come before the lines that
        // store them and before the database switches to that user.
        token = local.signInForTesting(u"+15550177"_s, &account);
        WyvraDataService::setCurrentUserId(account);
        WyvraDataService::setAuthToken(token);
        platform::Defaults::standard()->setDouble(QString::fromLatin1(LibrarySyncService::sketchCanvasWidthKey), 1000);
        database.switchToCurrentUser();
        m_previousDatabase = DocumentDatabase::install(&database);
        m_previousSync = LibrarySyncService::install(&sync);
    }
    ~LibrarySyncKillTest() override
    {
        // The body of a destructor runs before the members are destroyed, so the shared pointers
        // are put back while the database and the service still exist.
        LibrarySyncService::install(m_previousSync);
        DocumentDatabase::install(m_previousDatabase);
    }

    testing::LocalBackend local;
    // Members are built in the order they are declared: the backend above must already exist when
    // its address is read here.
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded()};
    DocumentDatabase database;
    LibrarySyncService sync;
    QString account, token;

private:
    DocumentDatabase* m_previousDatabase = nullptr;
    LibrarySyncService* m_previousSync = nullptr;
};

TEST_F(LibrarySyncKillTest, APassKilledHalfwayLosesNothingAndTheNextMakesNoDuplicate)
{
    QList<DocumentEntry> saved;
    for (int i = 0; i < 30; ++i) {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"Doc %1"_s.arg(i);
        // Every sixth entry is a drawing: 0, 6, 12, 18 and 24, which makes 5 sketches among 25
        // notes. Their ink bounds shift with the index, so ink stored under the wrong document
        // would show.
        entry.type = i % 6 == 0 ? u"sketch"_s : u"note"_s;
        entry.content = entry.type == u"note"_s ? u"Text %1"_s.arg(i) : QString();
        if (entry.type == u"sketch"_s)
            entry.sketchInk = testing::fakeDrawingData(QRectF(10 + i, 10, 100, 4));
        entry.createdAt = entry.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-60 - i);
        ASSERT_TRUE(database.save(entry));
        saved.append(entry);
    }
    // The delay keeps the pass busy long enough to be caught between its eighth and its last
    // upload.
    local.setLibraryDelay(40ms);

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(WYVRA_TEST_PEER), {u"sync"_s, u"pass"_s, account, token});
    ASSERT_TRUE(program.waitForStarted());
    QMap<QString, QJsonObject>& server = local.libraryDocuments(account);
    // The wait also ends when the program does, so a pass that stops early fails at the next check
    // and not after a minute.
    ASSERT_TRUE(testing::waitUntil([&] { return server.size() >= 8 || program.state() == QProcess::NotRunning; }, 60s));
    ASSERT_EQ(program.state(), QProcess::Running) << "the pass ended before it could be killed";
    program.kill(); // SIGKILL: nothing of the program runs after it
    ASSERT_TRUE(program.waitForFinished());
    const qsizetype uploadedBeforeKill = server.size();
    EXPECT_LT(uploadedBeforeKill, saved.size());

    // Every local row is as it was.
    for (const DocumentEntry& entry : saved)
        EXPECT_EQ(database.document(entry.id), entry) << entry.title.toStdString();

    // The next start's pass finishes the job, once.
    local.setLibraryDelay(0ms);
    testing::await(sync.syncOnLaunch(), 60s);
    EXPECT_EQ(server.size(), saved.size());
    const QList<DocumentEntry> after = database.allDocuments();
    EXPECT_EQ(after.size(), saved.size()) << "no document came back twice";
    for (const DocumentEntry& entry : saved) {
        const QJsonObject held = server.value(LibrarySync::uuidText(entry.id));
        EXPECT_EQ(held.value(u"title"_s).toString(), entry.title);
        EXPECT_EQ(held.value(u"body"_s).toString(), entry.content);
        const std::optional<DocumentEntry> row = database.document(entry.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->content, entry.content);
        EXPECT_EQ(row->sketchInk, entry.sketchInk);
        if (entry.type == u"sketch"_s) {
            // A second upload of the same ink would raise the revision to 2.
            EXPECT_EQ(held.value(u"inkRev"_s).toInt(), 1) << "each drawing's ink went up once";
        }
    }
}

} // namespace
} // namespace wyvra
