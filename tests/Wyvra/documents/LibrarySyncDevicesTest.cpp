// Two devices of one user against the local backend: each has its own library file and standard
// defaults, and they take turns, as two computers syncing through the same server do.
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/core/UsageApi.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/UnsentDocuments.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/folders/Folders.h"
#include "platform/network/Hosts.h"
#include "platform/time/Clock.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/BoldText.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeDrawing.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// A computer's clock, off from the server's by a set time.
class SkewedClock final : public platform::Clock {
public:
    QDateTime currentTime() const override { return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds); }
    qint64 offsetSeconds = 0;
};

struct Device {
    std::shared_ptr<SkewedClock> clock = std::make_shared<SkewedClock>();
    QTemporaryDir root;
    std::shared_ptr<platform::MemoryDefaults> standard = std::make_shared<platform::MemoryDefaults>();
    std::unique_ptr<DocumentDatabase> library;
    LibrarySyncService sync;
};

class LibrarySyncDevicesTest : public testing::AppGroupFixture {
protected:
    LibrarySyncDevicesTest()
    {
        m_previousDatabase = DocumentDatabase::install(nullptr);
        DocumentDatabase::install(m_previousDatabase);
        m_previousSync = LibrarySyncService::install(nullptr);
        LibrarySyncService::install(m_previousSync);
        token = local.signInForTesting(u"+15550100"_s, &account);
        WyvraDataService::setCurrentUserId(account);
        WyvraDataService::setAuthToken(token);
        scope = WyvraDataService::userScope();
        for (Device* device : {&a, &b}) {
            use(*device);
            // The same canvas on both, so a drawing comes back at the scale it left.
            device->standard->setDouble(QString::fromLatin1(LibrarySyncService::sketchCanvasWidthKey), 1000);
            device->standard->setDouble(QString::fromLatin1(LibrarySyncService::notebookCanvasWidthKey), 1000);
        }
        use(a);
    }
    ~LibrarySyncDevicesTest() override
    {
        settle();
        BackendReachability::resetForTesting();
        LibrarySync::clearUnanswered();
        platform::Clock::install(nullptr);
        LibrarySyncService::install(m_previousSync);
        DocumentDatabase::install(m_previousDatabase);
        platform::Defaults::setOpener({});
    }

    // Makes `device` the one running; what the other started has finished, unless it is left
    // waiting on purpose.
    void use(Device& device, bool settleFirst = true)
    {
        if (settleFirst)
            settle();
        qputenv(platform::Folders::dataRootVariable, device.root.path().toUtf8());
        auto suite = std::shared_ptr<platform::Defaults>(&suiteStore(), [](platform::Defaults*) {});
        platform::Defaults::setOpener([standard = device.standard, suite](const QString& name) -> std::shared_ptr<platform::Defaults> {
            return name.isEmpty() ? std::shared_ptr<platform::Defaults>(standard) : suite;
        });
        if (!device.library)
            device.library = std::make_unique<DocumentDatabase>();
        DocumentDatabase::install(device.library.get());
        LibrarySyncService::install(&device.sync);
        platform::Clock::install(device.clock);
        current = &device;
    }
    platform::Defaults& suiteStore() { return suite(); }
    void settle()
    {
        if (!current)
            return;
        // Uploads that a reply scheduled start on the next turn of the event loop.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
            testing::waitUntil([this] { return current->sync.backgroundTasks == 0 && current->sync.inkPushInFlight.isEmpty(); });
        }
    }
    void pass(Device& device)
    {
        use(device);
        testing::await(device.sync.syncOnLaunch(), std::chrono::seconds(30));
        settle();
    }
    DocumentDatabase& db() { return *current->library; }
    LibrarySyncService& sync() { return current->sync; }

    DocumentEntry note(const QString& title, const QString& text)
    {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.content = text;
        entry.type = u"note"_s;
        entry.createdAt = entry.updatedAt = platform::Clock::now().addSecs(-600);
        EXPECT_TRUE(db().save(entry));
        return entry;
    }
    DocumentEntry sketch(const QString& title, QRectF bounds)
    {
        DocumentEntry entry = note(title, {});
        entry.type = u"sketch"_s;
        entry.sketchInk = testing::fakeDrawingData(bounds);
        EXPECT_TRUE(db().update(entry));
        return entry;
    }
    // A save as an editor makes it, with its upload (a drawing editor's with the drawing).
    DocumentEntry edit(const QUuid& id, const std::function<void(DocumentEntry&)>& change)
    {
        DocumentEntry entry = *db().document(id);
        change(entry);
        entry.updatedAt = platform::Clock::now();
        EXPECT_TRUE(db().update(entry));
        testing::await(sync().pushInk(entry, true));
        return entry;
    }
    // The drawing as the sync reads it: what both devices must agree on.
    QString drawingOf(const DocumentEntry& entry)
    {
        const InkSyncState state = db().inkSyncState(entry.id);
        const auto drawn = LibrarySyncService::makeLocalDrawing(entry, entry.type == u"notebook"_s, state, 1000);
        return drawn ? QString::fromUtf8(InkCodec::encode(drawn->document)) : u"unreadable"_s;
    }
    // Every document as title, text and drawing, by id.
    QMap<QString, QString> library()
    {
        QMap<QString, QString> out;
        for (const DocumentEntry& entry : db().allDocuments()) {
            QString shown = entry.title + u" | "_s + entry.content;
            if (entry.type == u"sketch"_s || entry.type == u"notebook"_s)
                shown += u" | "_s + drawingOf(entry);
            out.insert(LibrarySync::uuidText(entry.id), shown);
        }
        return out;
    }
    QJsonObject onServer(const QUuid& id) { return local.libraryDocuments(account).value(LibrarySync::uuidText(id)); }
    // A text saved as the document editor saves it: stored, marked and its upload started.
    DocumentEntry save(const QUuid& id, const std::function<void(DocumentEntry&)>& change, bool settleAfter = true)
    {
        const std::optional<DocumentEntry> stored = db().document(id);
        if (!stored) {
            ADD_FAILURE() << "no such document here";
            return {};
        }
        DocumentEntry entry = *stored;
        change(entry);
        entry.updatedAt = platform::Clock::now();
        EXPECT_TRUE(db().update(entry));
        sync().startUploads({entry});
        if (settleAfter)
            settle();
        return entry;
    }
    // The backend as seen from a computer whose network is gone, and back.
    void goOffline() { qputenv(platform::Hosts::backendVariable, "http://127.0.0.1:9"); }
    void goOnline() { qputenv(platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded()); }
    // The conflict copy of `original` on the computer in use, if there is one.
    std::optional<DocumentEntry> copyOf(const DocumentEntry& original)
    {
        for (const DocumentEntry& entry : db().allDocuments())
            if (entry.id != original.id && entry.title.startsWith(original.title + u" (copy from "_s))
                return entry;
        return std::nullopt;
    }
    // How many conflict notices the computer in use has shown.
    qsizetype conflictNotices()
    {
        const QStringList shown = current->standard->stringArray(QString::fromLatin1(InkSyncNotices::shownKey)).value_or(QStringList());
        return std::count_if(shown.begin(), shown.end(), [](const QString& key) { return key.startsWith(u"conflict|"_s); });
    }
    // Every document's text on the computer in use, and on the server, one text.
    QString allTexts()
    {
        QString out;
        for (const DocumentEntry& entry : db().allDocuments())
            out += entry.content + u'\n';
        return out;
    }
    QString allServerTexts()
    {
        QString out;
        for (const QJsonObject& document : local.libraryDocuments(account))
            out += document.value(u"body"_s).toString() + u'\n';
        return out;
    }
    void forgetEverything()
    {
        for (Device* device : {&a, &b}) {
            use(*device);
            for (const DocumentEntry& entry : db().allDocuments())
                db().deleteDocument(entry.id);
        }
        local.libraryDocuments(account).clear();
        InkSyncNotices::shared().setMessage(std::nullopt);
    }
    qsizetype posts() { return local.backend().requests("POST", u"/api/v1/documents"_s).size(); }

    testing::LocalBackend local;
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded()};
    testing::ScopedSetting dataRoot{platform::Folders::dataRootVariable, std::nullopt};
    Device a, b;
    Device* current = nullptr;
    QString account, token, scope;

private:
    DocumentDatabase* m_previousDatabase = nullptr;
    LibrarySyncService* m_previousSync = nullptr;
};

TEST_F(LibrarySyncDevicesTest, TwoDevicesConvergeOnTheSameLibrary)
{
    const DocumentEntry letter = note(u"Letter"_s, u"Dear Sam"_s);
    const DocumentEntry plan = sketch(u"Plan"_s, QRectF(10, 10, 200, 40));
    pass(a); // the first pass: everything goes up, the drawing with its ink
    pass(b);
    EXPECT_EQ(library().size(), 2);
    const QMap<QString, QString> first = library();
    use(a);
    EXPECT_EQ(library(), first) << "B took A's library whole, the drawing included";

    // B writes and draws; A renames and writes a new note; each syncs in turn.
    use(b);
    edit(letter.id, [](DocumentEntry& e) { e.content = u"Dear Sam, see you soon"_s; });
    edit(plan.id, [](DocumentEntry& e) { e.sketchInk = testing::fakeDrawingData(QRectF(50, 60, 300, 10)); });
    pass(b);
    use(a);
    const DocumentEntry list = note(u"List"_s, u"Milk"_s);
    testing::await(sync().pushInk(list, true));
    pass(a);
    pass(b);
    pass(a);

    const QMap<QString, QString> onA = library();
    use(b);
    EXPECT_EQ(library(), onA);
    EXPECT_EQ(onA.size(), 3);
    EXPECT_TRUE(onA.value(LibrarySync::uuidText(letter.id)).contains(u"see you soon"_s));
    EXPECT_EQ(onServer(plan.id).value(u"inkRev"_s).toInt(), 2);
}

// Each way a drawing can meet a server change, from a synced sketch: what is stored, whether a
// conflict copy is made and announced, and what the server ends with.
TEST_F(LibrarySyncDevicesTest, EachDrawingConflictPathEndsWhereItShould)
{
    enum class Local { none, drew, drewSame };
    enum class Server { none, drew };
    struct Case {
        const char* name;
        Local local;
        Server server;
        bool editorOpen;
        bool storedIsServers; // the document shows the server's drawing afterwards
        bool copy;            // a conflict copy with this device's drawing
        int serverRev;        // of the document once things settle
    } cases[] = {
        {"local only", Local::drew, Server::none, false, false, false, 2},
        {"server only", Local::none, Server::drew, false, true, false, 2},
        {"both, the same strokes", Local::drewSame, Server::drew, false, true, false, 2},
        {"both differ", Local::drew, Server::drew, false, true, true, 2},
        {"both differ, editor open until after the pass", Local::drew, Server::drew, true, true, true, 2},
        {"server only, editor open until after the pass", Local::none, Server::drew, true, true, false, 2},
    };
    const QRectF mine(400, 400, 100, 8), theirs(20, 700, 250, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(a);
        const DocumentEntry plan = sketch(QString::fromLatin1(c.name), QRectF(10, 10, 200, 40));
        pass(a);
        pass(b);
        ASSERT_EQ(onServer(plan.id).value(u"inkRev"_s).toInt(), 1);
        InkSyncNotices::shared().setMessage(std::nullopt);
        const qsizetype documentsBefore = [&] { use(a); return db().allDocuments().size(); }();

        if (c.server == Server::drew) {
            use(b);
            edit(plan.id, [&](DocumentEntry& e) { e.sketchInk = testing::fakeDrawingData(theirs); });
            ASSERT_EQ(onServer(plan.id).value(u"inkRev"_s).toInt(), 2);
        }
        use(a);
        if (c.editorOpen)
            sync().openEditors.insert(plan.id);
        if (c.local != Local::none) {
            DocumentEntry entry = *db().document(plan.id);
            entry.sketchInk = testing::fakeDrawingData(c.local == Local::drewSame ? theirs : mine);
            entry.updatedAt = QDateTime::currentDateTimeUtc();
            ASSERT_TRUE(db().update(entry));
        }
        pass(a);
        if (c.editorOpen) {
            EXPECT_TRUE(sync().deferredDrawings.contains(plan.id)) << "parked for the editor";
            EXPECT_EQ(db().allDocuments().size(), documentsBefore) << "nothing written while it is open";
            sync().editorClosed(plan.id);
            settle();
        }

        const DocumentEntry stored = *db().document(plan.id);
        const Drawing shown = Drawing::fromBase64(stored.sketchInk).value_or(Drawing{});
        const QRectF expected = c.storedIsServers ? theirs : mine;
        EXPECT_NEAR(shown.bounds().left(), expected.left(), 1.5);
        EXPECT_NEAR(shown.bounds().top(), expected.top(), 1.5);
        const QList<DocumentEntry> all = db().allDocuments();
        EXPECT_EQ(all.size(), documentsBefore + (c.copy ? 1 : 0));
        if (c.copy) {
            const auto copy = std::find_if(all.begin(), all.end(), [&](const DocumentEntry& e) { return e.title.startsWith(plan.title + u" (copy from "_s); });
            ASSERT_NE(copy, all.end());
            const Drawing copied = Drawing::fromBase64(copy->sketchInk).value_or(Drawing{});
            EXPECT_NEAR(copied.bounds().left(), mine.left(), 1.5);
            ASSERT_TRUE(InkSyncNotices::shared().message());
            EXPECT_TRUE(InkSyncNotices::shared().message()->contains(u"was changed on another device too"_s));
            EXPECT_EQ(onServer(copy->id).value(u"inkRev"_s).toInt(), 1) << "the copy went up with its drawing";
        } else {
            EXPECT_FALSE(InkSyncNotices::shared().message());
        }
        EXPECT_EQ(onServer(plan.id).value(u"inkRev"_s).toInt(), c.serverRev);
        const InkSyncState state = db().inkSyncState(plan.id);
        EXPECT_EQ(state.syncedRev, c.serverRev);
        EXPECT_EQ(state.cleanRawHash, LibrarySyncService::rawInkHash(stored, false)) << "in step with the server";
    }
}

// One text saved on both computers, B's first: A's save never replaces words it has not seen.
TEST_F(LibrarySyncDevicesTest, ATextSavedOnBothComputersKeepsBothTexts)
{
    struct Case {
        const char* name;
        std::optional<QString> theirs; // B's text, saved first
        std::optional<QString> mine;   // A's text (none: A only renames)
        bool mineOffline;              // A saves while the backend cannot be reached
        QString stored;                // the document's text on both afterwards
        bool copy;                     // A's text kept as a conflict copy, with the notice
        QString title;                 // the document's title on both afterwards
        const char* theirTitle = nullptr; // B renames it in the same save
        bool theirBold = false;           // B makes its text bold in the same save
    } cases[] = {
        {"both wrote", u"Day 1: beach"_s, u"Day 1: museum"_s, false, u"Day 1: beach"_s, true, u"Trip plan"_s},
        {"both wrote, A offline", u"Day 1: beach"_s, u"Day 1: museum"_s, true, u"Day 1: beach"_s, true, u"Trip plan"_s},
        {"the same words on both", u"Day 1:  beach"_s, u"Day 1: beach"_s, false, u"Day 1: beach"_s, false, u"Trip plan"_s},
        {"B wrote, A renamed", u"Day 1: beach"_s, std::nullopt, false, u"Day 1: beach"_s, false, u"Trip plan (final)"_s},
        {"only A wrote", std::nullopt, u"Day 1: museum"_s, false, u"Day 1: museum"_s, false, u"Trip plan"_s},
        {"only A wrote, offline", std::nullopt, u"Day 1: museum"_s, true, u"Day 1: museum"_s, false, u"Trip plan"_s},
        {"B renamed, A wrote", u"Day 1"_s, u"Day 1: museum"_s, false, u"Day 1: museum"_s, false, u"Trip plan (final)"_s,
         "Trip plan (final)"},
        {"B renamed, A wrote offline", u"Day 1"_s, u"Day 1: museum"_s, true, u"Day 1: museum"_s, false, u"Trip plan (final)"_s,
         "Trip plan (final)"},
        {"B renamed and wrote, A wrote", u"Day 1: beach"_s, u"Day 1: museum"_s, false, u"Day 1: beach"_s, true,
         u"Trip plan (final)"_s, "Trip plan (final)"},
        {"B made it bold, A wrote", u"Day 1"_s, u"Day 1: museum"_s, false, u"Day 1"_s, true, u"Trip plan"_s, nullptr, true},
        {"B made it bold, A wrote offline", u"Day 1"_s, u"Day 1: museum"_s, true, u"Day 1"_s, true, u"Trip plan"_s, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(a);
        const DocumentEntry plan = note(u"Trip plan"_s, u"Day 1"_s);
        sync().startUploads({plan});
        pass(a);
        pass(b);
        InkSyncNotices::shared().setMessage(std::nullopt);
        if (c.theirs) {
            use(b);
            save(plan.id, [&](DocumentEntry& e) {
                e.content = *c.theirs;
                if (c.theirTitle)
                    e.title = QString::fromUtf8(c.theirTitle);
                if (c.theirBold)
                    e.contentRTF = testing::boldRtf(e.content);
            });
            ASSERT_EQ(onServer(plan.id).value(u"format"_s).toString(), c.theirBold ? u"rich"_s : u"plain"_s);
        }
        use(a);
        if (c.mineOffline)
            goOffline();
        save(plan.id, [&](DocumentEntry& e) {
            if (c.mine)
                e.content = *c.mine;
            else
                e.title = u"Trip plan (final)"_s;
        });
        if (c.mineOffline) {
            EXPECT_EQ(LibrarySync::unsentDocuments(), QStringList{LibrarySync::uuidText(plan.id)});
            EXPECT_EQ(db().document(plan.id)->content, *c.mine) << "kept here while it cannot go";
            goOnline();
            pass(a);
        }

        ASSERT_TRUE(db().document(plan.id));
        EXPECT_EQ(db().document(plan.id)->content, c.stored);
        EXPECT_EQ(db().document(plan.id)->title, c.title);
        EXPECT_EQ(onServer(plan.id).value(u"format"_s).toString(), c.theirBold ? u"rich"_s : u"plain"_s) << "B's bold line stays";
        EXPECT_TRUE(onServer(plan.id).value(u"body"_s).toString().contains(c.stored));
        EXPECT_EQ(onServer(plan.id).value(u"title"_s).toString(), c.title);
        EXPECT_TRUE(LibrarySync::unsentDocuments().isEmpty());
        const std::optional<DocumentEntry> copy = copyOf(plan);
        EXPECT_EQ(copy.has_value(), c.copy);
        if (copy) {
            EXPECT_EQ(copy->content, *c.mine);
            EXPECT_EQ(onServer(copy->id).value(u"body"_s).toString(), *c.mine) << "the copy went up";
            ASSERT_TRUE(InkSyncNotices::shared().message());
            EXPECT_EQ(*InkSyncNotices::shared().message(),
                      u"\u201CTrip plan\u201D was changed on another device too. This device's version was saved as \u201C"_s
                          + copy->title + u"\u201D."_s);
        } else {
            EXPECT_FALSE(InkSyncNotices::shared().message());
        }
        const QMap<QString, QString> onA = library();
        pass(b);
        EXPECT_EQ(library(), onA) << "B sees both texts too";
        for (Device* device : {&a, &b}) {
            use(*device);
            for (const DocumentEntry& entry : db().allDocuments())
                db().deleteDocument(entry.id);
        }
        local.libraryDocuments(account).clear();
    }
}

// Both computers save one document at the same moment: one computer's request waits in the server
// until the other's upload was answered. Every line stays on both computers and on the server, and
// each computer tells of the conflict at most once.
TEST_F(LibrarySyncDevicesTest, SavesAtTheSameMomentNeverLoseALine)
{
    enum class Waits { check, upload };
    struct Interleaving {
        const char* name;
        bool aWaits; // A's request is the one held; otherwise B's
        Waits waits;
    } interleavings[] = {
        {"A's upload waits for B's", true, Waits::upload},
        {"B's upload waits for A's", false, Waits::upload},
        {"A's check waits for B's upload", true, Waits::check},
        {"B's check waits for A's upload", false, Waits::check},
    };
    for (int round = 0; round < 5; ++round) {
        for (const Interleaving& c : interleavings) {
            SCOPED_TRACE(::testing::Message() << c.name << ", round " << round);
            use(a);
            const DocumentEntry minutes = note(u"Minutes"_s, u"Agenda"_s);
            sync().startUploads({minutes});
            pass(a);
            pass(b);
            const QString documentPath = u"/api/v1/documents/by-uuid/"_s + LibrarySync::uuidText(minutes.id);
            // The first request of its kind for the document is held; the other computer's pass.
            auto held = std::make_shared<bool>(false);
            local.backend().hold([&, held](const testing::FakeBackend::Request& request) {
                const bool kind = c.waits == Waits::upload
                                      ? request.method == "POST" && request.path == u"/api/v1/documents"_s
                                            && request.json().object().value(u"clientUuid"_s).toString() == LibrarySync::uuidText(minutes.id)
                                      : request.method == "GET" && request.path == documentPath;
                if (*held || !kind)
                    return false;
                *held = true;
                return true;
            });
            Device& waiting = c.aWaits ? a : b;
            Device& other = c.aWaits ? b : a;
            const QString waitingLine = QString::fromLatin1(c.aWaits ? "A wrote %1" : "B wrote %1").arg(round);
            const QString otherLine = QString::fromLatin1(c.aWaits ? "B wrote %1" : "A wrote %1").arg(round);
            const qsizetype noticesBefore[] = {[&] { use(a); return conflictNotices(); }(), [&] { use(b); return conflictNotices(); }()};

            use(waiting);
            save(minutes.id, [&](DocumentEntry& e) { e.content += u'\n' + waitingLine; }, false);
            ASSERT_TRUE(testing::waitUntil([&] { return local.backend().heldCount() == 1; }));
            use(other, false);
            save(minutes.id, [&](DocumentEntry& e) { e.content += u'\n' + otherLine; });
            ASSERT_EQ(onServer(minutes.id).value(u"body"_s).toString(), u"Agenda\n"_s + otherLine);
            use(waiting, false);
            local.backend().releaseHeld();
            settle();
            pass(waiting);
            pass(other);
            pass(waiting);

            for (const QString& line : {u"Agenda"_s, waitingLine, otherLine})
                EXPECT_TRUE(allServerTexts().contains(line)) << qPrintable(line) << " is on the server";
            for (Device* device : {&a, &b}) {
                use(*device);
                const char* name = device == &a ? "A" : "B";
                for (const QString& line : {waitingLine, otherLine})
                    EXPECT_TRUE(allTexts().contains(line)) << qPrintable(line) << " is on " << name;
                EXPECT_EQ(db().document(minutes.id)->content.toStdString(), (u"Agenda\n"_s + otherLine).toStdString()) << "the text that reached the server first stays in the document on " << name;
                EXPECT_LE(conflictNotices() - noticesBefore[device == &a ? 0 : 1], 1) << "notices on " << name;
                EXPECT_TRUE(LibrarySync::unsentDocuments().isEmpty()) << name;
            }
            use(waiting);
            ASSERT_TRUE(copyOf(minutes)) << "the held computer's text kept as a copy";
            EXPECT_EQ(copyOf(minutes)->content.toStdString(), (u"Agenda\n"_s + waitingLine).toStdString());
            forgetEverything();
        }
    }
}

// One computer's clock runs 10 minutes ahead of the server's or behind it: each computer's edits
// reach the other all the same, also one that waited for an editor to close.
TEST_F(LibrarySyncDevicesTest, EditsArriveWhateverTheClocksSay)
{
    for (const qint64 minutes : {10, -10}) {
        SCOPED_TRACE(::testing::Message() << "A's clock " << minutes << " minutes off");
        a.clock->offsetSeconds = minutes * 60;
        use(a);
        const DocumentEntry list = note(u"Shopping"_s, u"Milk"_s);
        sync().startUploads({list});
        pass(a);
        save(list.id, [](DocumentEntry& e) { e.content = u"Milk, butter"_s; });
        pass(b);

        use(b);
        save(list.id, [](DocumentEntry& e) { e.content = u"Milk, butter, eggs"_s; });
        pass(a);
        EXPECT_EQ(db().document(list.id)->content, u"Milk, butter, eggs"_s) << "B's edit reached A";
        save(list.id, [](DocumentEntry& e) { e.content = u"Milk, butter, eggs, bread"_s; });
        pass(b);
        EXPECT_EQ(db().document(list.id)->content, u"Milk, butter, eggs, bread"_s) << "A's edit reached B";

        // A has the document open while B's next edit comes in; it is shown once the editor closes.
        save(list.id, [](DocumentEntry& e) { e.title = u"Groceries"_s; });
        use(a);
        sync().openEditors.insert(list.id);
        pass(a);
        EXPECT_EQ(db().document(list.id)->title, u"Shopping"_s) << "held for the editor";
        sync().editorClosed(list.id);
        EXPECT_EQ(db().document(list.id)->title, u"Groceries"_s);
        EXPECT_EQ(db().document(list.id)->content, u"Milk, butter, eggs, bread"_s);

        for (Device* device : {&a, &b}) {
            use(*device);
            EXPECT_EQ(db().allDocuments().size(), 1) << "no conflict copies";
        }
        a.clock->offsetSeconds = 0;
        forgetEverything();
    }
}

// A document deleted on one computer goes from the other at its next pass whose list came whole,
// and stays gone after a restart; one changed there since stays and goes up again, with a notice;
// one never on the server is left alone.
TEST_F(LibrarySyncDevicesTest, ADocumentDeletedOnOneComputerGoesFromTheOther)
{
    const DocumentEntry draft = note(u"Old draft"_s, u"Scrap"_s);
    const DocumentEntry letter = note(u"Letter"_s, u"Dear Sam"_s);
    const DocumentEntry plan = sketch(u"Plan"_s, QRectF(10, 10, 200, 40));
    pass(a);
    pass(b);
    use(a);
    for (const DocumentEntry& entry : {draft, letter, plan}) {
        ASSERT_TRUE(db().deleteDocument(entry.id));
        testing::await(sync().deleteDocument(entry.id));
        ASSERT_TRUE(onServer(entry.id).isEmpty());
    }

    use(b);
    const DocumentEntry ideas = note(u"Ideas"_s, u"never sent"_s);
    goOffline();
    save(letter.id, [](DocumentEntry& e) { e.content = u"Dear Sam, thanks"_s; });
    goOnline();
    // A list that could not be read removes nothing (and the letter cannot go up either).
    local.backend().on("POST", "/api/v1/documents").reply(503, "{}").times(2);
    local.backend().on("GET", "/api/v1/documents").reply(503, "{}").times(1);
    pass(b);
    for (const DocumentEntry& entry : {draft, letter, plan, ideas})
        EXPECT_TRUE(db().document(entry.id)) << qPrintable(entry.title) << " kept while the list cannot be read";

    InkSyncNotices::shared().setMessage(std::nullopt);
    pass(b);
    EXPECT_FALSE(db().document(draft.id)) << "deleted on A";
    EXPECT_FALSE(db().document(plan.id)) << "deleted on A";
    EXPECT_TRUE(db().document(ideas.id)) << "never on the server";
    ASSERT_TRUE(db().document(letter.id)) << "changed here since";
    EXPECT_EQ(db().document(letter.id)->content, u"Dear Sam, thanks"_s);
    EXPECT_EQ(onServer(letter.id).value(u"body"_s).toString(), u"Dear Sam, thanks"_s) << "up again";
    ASSERT_TRUE(InkSyncNotices::shared().message());
    EXPECT_EQ(*InkSyncNotices::shared().message(),
              u"\u201CLetter\u201D was deleted on another device. The changes made on this device were kept."_s);

    // After a restart, and another pass, the deleted ones stay gone.
    b.library.reset();
    a.library.reset();
    pass(b);
    pass(a);
    for (Device* device : {&a, &b}) {
        use(*device);
        EXPECT_FALSE(db().document(draft.id));
        EXPECT_FALSE(db().document(plan.id));
        ASSERT_TRUE(db().document(letter.id));
        EXPECT_EQ(db().document(letter.id)->content, u"Dear Sam, thanks"_s);
    }
    EXPECT_TRUE(onServer(draft.id).isEmpty());
}

// A save that could not go up is never written over by a pull; it goes at the next pass that can
// send it, the marked texts in the order they were saved.
TEST_F(LibrarySyncDevicesTest, SavesThatCouldNotGoUpAreSentLaterInTheOrderTheyWereSaved)
{
    const DocumentEntry first = note(u"First"_s, u"one"_s);
    const DocumentEntry second = note(u"Second"_s, u"two"_s);
    pass(a);
    pass(b);
    use(b);
    save(first.id, [](DocumentEntry& e) { e.content = u"one, from B"_s; });

    use(a);
    goOffline();
    save(second.id, [](DocumentEntry& e) { e.content = u"two, offline"_s; });
    save(first.id, [](DocumentEntry& e) { e.content = u"one, offline"_s; });
    goOnline();
    EXPECT_EQ(LibrarySync::unsentDocuments(), (QStringList{LibrarySync::uuidText(second.id), LibrarySync::uuidText(first.id)}));
    // For one pass the server cannot say what it holds of each: its list still comes, and writes
    // over neither.
    local.backend().on("GET", QRegularExpression(u"^/api/v1/documents/by-uuid/"_s)).reply(503, "{}").times(2);
    local.backend().clearRequests();
    pass(a);
    EXPECT_EQ(db().document(first.id)->content, u"one, offline"_s);
    EXPECT_EQ(db().document(second.id)->content, u"two, offline"_s);
    EXPECT_EQ(LibrarySync::unsentDocuments().size(), 2);

    local.backend().clearRequests();
    pass(a);
    QStringList sent;
    for (const testing::FakeBackend::Request& request : local.backend().requests("POST", u"/api/v1/documents"_s))
        sent << request.json().object().value(u"clientUuid"_s).toString();
    ASSERT_GE(sent.size(), 2);
    EXPECT_EQ(sent.first(), LibrarySync::uuidText(second.id)) << "saved first, sent first";
    EXPECT_EQ(onServer(second.id).value(u"body"_s).toString(), u"two, offline"_s);
    EXPECT_EQ(onServer(first.id).value(u"body"_s).toString(), u"one, from B"_s) << "B's newer text stays";
    ASSERT_TRUE(copyOf(first));
    EXPECT_EQ(copyOf(first)->content, u"one, offline"_s);
    EXPECT_TRUE(LibrarySync::unsentDocuments().isEmpty());
}

// A save made while the backend was away goes up by itself once the backend answers again,
// without a window, tab or network event: another save reaches it, another part of the program
// does, or the back-off gate opens and the sync tries again. One pass, however many answers.
TEST_F(LibrarySyncDevicesTest, ASaveMadeWhileTheBackendWasAwayGoesUpOnceItAnswersAgain)
{
    enum class Answer { anotherSave, anotherCall, gateOpens };
    for (const Answer answer : {Answer::anotherSave, Answer::anotherCall, Answer::gateOpens}) {
        SCOPED_TRACE(::testing::Message() << "answer " << int(answer));
        use(a);
        const DocumentEntry minutes = note(u"Minutes"_s, u"Agenda"_s);
        const DocumentEntry other = note(u"Other"_s, u"Nothing yet"_s);
        sync().startUploads({minutes, other});
        pass(a);
        if (answer == Answer::gateOpens)
            BackendReachability::setFirstIntervalForTesting(std::chrono::milliseconds(300));

        local.backend().stopListening();
        save(minutes.id, [](DocumentEntry& e) { e.content = u"Agenda, written while the backend was away"_s; });
        ASSERT_EQ(onServer(minutes.id).value(u"body"_s).toString(), u"Agenda"_s);
        ASSERT_TRUE(local.backend().listenAgain());
        local.backend().clearRequests();

        if (answer == Answer::anotherSave) {
            save(other.id, [](DocumentEntry& e) { e.content = u"Saved once it was back"_s; }, false);
        } else if (answer == Answer::anotherCall) {
            EXPECT_TRUE(testing::await(BackendClient::requestUsage()).isSuccess());
        }
        EXPECT_TRUE(testing::waitUntil(
            [&] { return onServer(minutes.id).value(u"body"_s).toString() == u"Agenda, written while the backend was away"_s; },
            std::chrono::milliseconds(testing::generousMs)));
        settle();
        EXPECT_TRUE(LibrarySync::unsentDocuments().isEmpty());
        EXPECT_EQ(local.backend().requests("GET", u"/api/v1/documents"_s).size(), 1) << "one pass";
        if (answer == Answer::anotherSave) {
            EXPECT_EQ(onServer(other.id).value(u"body"_s).toString(), u"Saved once it was back"_s);
        }

        BackendReachability::resetForTesting();
        forgetEverything();
    }
}

// A notebook's typed text saved on both computers: other words on the same strokes are a
// conflict like other strokes.
TEST_F(LibrarySyncDevicesTest, ANotebooksTextWrittenOnBothComputersKeepsBothTexts)
{
    DocumentEntry notes = note(u"Lecture notes"_s, {});
    notes.type = u"notebook"_s;
    notes = LibrarySyncService::notebookEntryWithText(notes, u"Week 1."_s);
    ASSERT_TRUE(db().update(notes));
    pass(a);
    pass(b);
    pass(a);
    ASSERT_EQ(onServer(notes.id).value(u"inkRev"_s).toInt(), 1);
    InkSyncNotices::shared().setMessage(std::nullopt);

    use(b);
    edit(notes.id, [](DocumentEntry& e) { e = LibrarySyncService::notebookEntryWithText(e, u"Week 1. Cells divide."_s); });
    ASSERT_EQ(onServer(notes.id).value(u"inkRev"_s).toInt(), 2);
    use(a);
    edit(notes.id, [](DocumentEntry& e) { e = LibrarySyncService::notebookEntryWithText(e, u"Week 1. Bring the lab book."_s); });
    settle();

    EXPECT_EQ(db().document(notes.id)->content, u"Week 1. Cells divide."_s);
    const std::optional<DocumentEntry> copy = copyOf(notes);
    ASSERT_TRUE(copy) << "A's words kept apart";
    EXPECT_EQ(copy->content, u"Week 1. Bring the lab book."_s);
    ASSERT_TRUE(InkSyncNotices::shared().message());
    EXPECT_TRUE(InkSyncNotices::shared().message()->contains(u"was changed on another device too"_s));
    EXPECT_EQ(onServer(notes.id).value(u"body"_s).toString(), u"Week 1. Cells divide."_s);
    const QMap<QString, QString> onA = library();
    pass(b);
    EXPECT_EQ(library(), onA);
}

} // namespace
} // namespace wyvra
