/*
 * Drives an image store through its coroutine calls and checks the results in memory, in the index
 * read back from disk and in the image folder. The first tests add sessions and images to the
 * fixture's store. The later ones write an index and files first, load them into a second store
 * and run reconcileFiles, which matches records against a folder listing. Two subclasses delay
 * that listing, so a test can add an image, reset the store or delete it while a pass is
 * suspended. The order of starting, releasing and awaiting a task decides what such a test covers.
 */
#include "tests/Wyvra/imagestudio/StudioFixture.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

class StudioOperations : public testing::StudioFixture {};

TEST_F(StudioOperations, NewSessionsGoFirstWithoutTitles)
{
    const ImageSession first = await(store.createSession());
    const ImageSession second = await(store.createSession());
    ASSERT_EQ(store.sessions().size(), 2);
    EXPECT_EQ(store.sessions()[0].id, second.id);
    EXPECT_EQ(store.sessions()[1].id, first.id);
    EXPECT_TRUE(first.title.isEmpty() && second.title.isEmpty());
}

TEST_F(StudioOperations, RenamingCleansTheTitleAndKeepsTheOrder)
{
    const ImageSession older = await(store.createSession());
    await(store.createSession());
    // A title of 100 characters is cut to its first 80 plus an ellipsis, 81 in all.
    await(store.renameSession(older.id, QString(100, u'x')));
    EXPECT_EQ(store.sessions()[1].title, QString(80, u'x') + u"…"_s);
    // Renaming is not activity: the time stays as it was, and so does the session's place behind
    // the newer one.
    EXPECT_EQ(store.sessions()[1].updatedAt, older.updatedAt);
    await(store.renameSession(older.id, u"   "_s));
    EXPECT_EQ(store.sessions()[1].title, QString());
    EXPECT_EQ(storedIndex()->sessions[1].title, QString());
    // Comparing the raw bytes shows that renaming an unknown id leaves the stored index exactly as
    // it was.
    const QByteArray before = read(indexFile());
    await(store.renameSession(QUuid::createUuid(), u"nobody"_s));
    EXPECT_EQ(read(indexFile()), before);
}

TEST_F(StudioOperations, AnAddedImageNamesItsUntitledSessionAndMovesItFirst)
{
    const ImageSession untitled = await(store.createSession());
    const ImageSession titled = await(store.createSession());
    await(store.renameSession(titled.id, u"Kept"_s));
    // A third session puts the untitled one last of three, so the image has to move it from the
    // end to the front.
    await(store.createSession());

    const auto added = await(store.addImage(opaque(), u"  a red fox  "_s, u"a red fox, detailed"_s,
                                            GeneratedImage::Source::cloud, untitled.id, {}));
    ASSERT_TRUE(added);
    EXPECT_EQ(store.sessions().first().id, untitled.id);
    // The title comes from the trimmed first prompt, not from the detailed second one.
    EXPECT_EQ(store.sessions().first().title, u"a red fox"_s);
    // An empty list of references is recorded as no value, not as an empty list.
    EXPECT_EQ(added->referencePaths, std::nullopt);
    EXPECT_EQ(added->width, 64);
    EXPECT_TRUE(QFileInfo::exists(inFolder(added->imagePath)));
    EXPECT_TRUE(QFileInfo::exists(inFolder(added->thumbPath)));
    // Images are appended at the end, while sessions go to the front.
    EXPECT_EQ(store.images().last(), *added);
    EXPECT_EQ(storedIndex()->images.size(), 1);
    EXPECT_EQ(store.writesInFlight(), 0);

    await(store.addImage(opaque(), u"another"_s, std::nullopt, GeneratedImage::Source::onDevice, titled.id, {}));
    EXPECT_EQ(store.sessions().first().id, titled.id);
    EXPECT_EQ(store.sessions().first().title, u"Kept"_s);
    // Equality is allowed because both calls may read the same clock value.
    EXPECT_GE(store.sessions().first().updatedAt, titled.updatedAt);
}

TEST_F(StudioOperations, AnImageForAnUnknownSessionChangesNoSession)
{
    const ImageSession only = await(store.createSession());
    const auto added = await(store.addImage(opaque(), u"p"_s, std::nullopt, GeneratedImage::Source::cloud,
                                            QUuid::createUuid(), {}));
    ASSERT_TRUE(added);
    ASSERT_EQ(store.sessions().size(), 1);
    // The image itself is kept, but the whole session record is compared, so even a changed
    // updatedAt would fail here.
    EXPECT_EQ(store.sessions().first(), only);
}

TEST_F(StudioOperations, ReferenceImagesAreNamedAfterTheImage)
{
    const ImageSession session = await(store.createSession());
    const auto added = await(store.addImage(opaque(), u"p"_s, std::nullopt, GeneratedImage::Source::cloud, session.id,
                                            {QByteArray("ref a"), QByteArray("ref b")}));
    ASSERT_TRUE(added);
    // Everything before the first dot is the stem: an image a.jpg would have the references
    // a_ref0.jpg and a_ref1.jpg, numbered in the order given.
    const QString stem = added->imagePath.section(u'.', 0, 0);
    EXPECT_EQ(added->referencePaths, (QStringList{stem + u"_ref0.jpg"_s, stem + u"_ref1.jpg"_s}));
    EXPECT_EQ(read(inFolder(stem + u"_ref1.jpg"_s)), "ref b");
}

TEST_F(StudioOperations, ASignOutDuringTheWriteLeavesNothingBehind)
{
    await(store.ensureLoaded());
    const QUuid session = await(store.createSession()).id;
    QCoro::Task<std::optional<GeneratedImage>> adding =
        store.addImage(opaque(), u"p"_s, std::nullopt, GeneratedImage::Source::cloud, session, {QByteArray("r")});
    // The task starts running when it is called, so the write is already counted before anything
    // awaits it. That makes the reset below fall in the middle of the write.
    EXPECT_EQ(store.writesInFlight(), 1);
    store.reset();
    EXPECT_FALSE(await(std::move(adding)));
    EXPECT_TRUE(store.images().isEmpty());
    EXPECT_EQ(store.writesInFlight(), 0);
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
}

// Carries one signal for a coroutine to await. Q_OBJECT inside a .cpp file needs the .moc include
// at the end of that file, or the signal has no definition.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// A store whose folder listing (when held as it starts) waits until the test lets it go.
class HeldListing final : public ImageStudioStore {
public:
    QCoro::Task<std::optional<QSet<QString>>> listFolder(QString folder) override
    {
        // Read once at the start, so a test can clear hold right after starting a pass: that pass
        // still stops at the gate, and later listings run through.
        const bool held = hold;
        // The names are collected before the wait. Files written while the gate is shut are
        // therefore absent from the set the pass works with.
        std::optional<QSet<QString>> names = co_await ImageStudioStore::listFolder(folder);
        if (held) {
            // A signal emitted while nobody awaits it is lost, so tests open the gate only after
            // they have seen this flag.
            waiting = true;
            co_await qCoro(&gate, &Gate::opened);
            waiting = false;
        }
        co_return names;
    }
    void setWritesInFlight(qint64 count) { setWritesInFlightForTesting(count); }

    Gate gate;
    bool hold = false;
    bool waiting = false; // the listing is done and waits at the gate
};

class StudioReconcile : public testing::StudioFixture {
protected:
    // The index must be on disk before ensureLoaded reads it. The files hold just "x", as these
    // tests depend on names and not on picture content.
    void prepare(const ImageStudioIndex& index, const QStringList& files)
    {
        write(indexFile(), ImageStudioRecords::encode(index));
        for (const QString& name : files)
            write(inFolder(name), "x");
        await(studio.ensureLoaded());
    }
    QStringList files() const
    {
        // Hidden files are listed too, so a leftover .DS_Store would show up. Sorting makes the
        // result comparable with a fixed list. The index never appears here, as it is kept outside
        // this folder.
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    qint64 minutesAgo(int minutes) const { return QDateTime::currentSecsSinceEpoch() - minutes * 60; }

    HeldListing studio;
};

TEST_F(StudioReconcile, NothingHappensWhileAWriteIsInFlight)
{
    // The record has no file and the file has no record, so a pass that ran would change both. The
    // write in flight holds it back.
    prepare({{session(1, 0)}, {image(1, 1)}, {}}, {u"stray.jpg"_s});
    studio.setWritesInFlight(1);
    await(studio.reconcileFiles());
    EXPECT_EQ(studio.images().size(), 1);
    EXPECT_EQ(files(), QStringList{u"stray.jpg"_s});
}

TEST_F(StudioReconcile, MissingFilesAndIdleEmptySessionsLeaveTheIndex)
{
    GeneratedImage orphan = image(2, 2, 1000, u"gone.jpg"_s);
    orphan.thumbPath = u"gone_thumb.jpg"_s;
    orphan.referencePaths = QStringList{u"gone_ref0.jpg"_s};
    GeneratedImage sameName = image(3, 3, 1000, u"same.png"_s);
    // Image 2 loses its record because gone.jpg is missing, though its thumbnail and reference
    // exist; those two then belong to nobody and are deleted. Session 2 is empty from that moment
    // and 61 minutes idle, so it goes, as does session 4. Session 3 has the oldest time of all but
    // is kept by image 3.
    prepare({{session(1, minutesAgo(59)), session(2, minutesAgo(61)), session(3, 0), session(4, minutesAgo(120))},
             {orphan, sameName},
             {}},
            {u"gone_thumb.jpg"_s, u"gone_ref0.jpg"_s, u"same.png"_s, u".DS_Store"_s});
    await(studio.reconcileFiles());
    ASSERT_EQ(studio.images().size(), 1);
    EXPECT_EQ(studio.images().first().id, id(3));
    QList<QUuid> sessions;
    for (const ImageSession& s : studio.sessions())
        sessions << s.id;
    EXPECT_EQ(sessions, (QList<QUuid>{id(1), id(3)})) << "59 minutes idle stays, 61 goes";
    EXPECT_EQ(storedIndex()->images.size(), 1);
    EXPECT_EQ(files(), QStringList{u"same.png"_s}) << "the unclaimed thumbnail, reference and hidden file go";
}

TEST_F(StudioReconcile, AnEmptyFolderEmptiesTheIndexAndDeletesNothing)
{
    // Both records lack their files and are dropped, which leaves session 1 empty; at 90 minutes
    // idle it goes in the same pass.
    prepare({{session(1, minutesAgo(90))}, {image(1, 1), image(2, 1)}, {}}, {});
    await(studio.reconcileFiles());
    EXPECT_TRUE(studio.images().isEmpty());
    EXPECT_TRUE(studio.sessions().isEmpty());
    EXPECT_TRUE(storedIndex()->images.isEmpty());
}

TEST_F(StudioReconcile, AProtectedFolderIsPrunedButNotCleaned)
{
    write(indexFile() + u".corrupt-5"_s, "old");
    // Image 1 has no file and is still pruned, whereas stray.jpg stays on disk although no record
    // claims it.
    prepare({{session(1, 0)}, {image(1, 1), image(2, 1, 1000, u"there.jpg"_s)}, {}}, {u"there.jpg"_s, u"stray.jpg"_s});
    ASSERT_TRUE(studio.protectUnclaimedFiles());
    await(studio.reconcileFiles());
    EXPECT_EQ(studio.images().size(), 1);
    EXPECT_EQ(files(), (QStringList{u"stray.jpg"_s, u"there.jpg"_s}));
}

TEST_F(StudioReconcile, AnImageAddedWhileTheFolderIsListedKeepsItsRecord)
{
    prepare({{session(1, 0)}, {}, {}}, {});
    studio.hold = true;
    QCoro::Task<void> pass = studio.reconcileFiles();
    // Cleared at once so that the second pass below is not held as well.
    studio.hold = false;
    const auto added = await(studio.addImage(opaque(), u"new"_s, std::nullopt, GeneratedImage::Source::cloud, id(1), {}));
    ASSERT_TRUE(added);
    ASSERT_TRUE(testing::waitUntil([&] { return studio.waiting; }));
    Q_EMIT studio.gate.opened();
    await(std::move(pass));
    ASSERT_EQ(studio.images().size(), 1) << "its files came after the listing, yet they exist";
    EXPECT_TRUE(QFileInfo::exists(inFolder(added->imagePath)));
    await(studio.reconcileFiles());
    EXPECT_EQ(studio.images().size(), 1);
}

TEST_F(StudioReconcile, ASignOutDuringTheListingStopsThePass)
{
    // A completed pass would drop image 1 and delete stray.jpg; both surviving shows that it
    // stopped after the reset.
    prepare({{session(1, 0)}, {image(1, 1)}, {}}, {u"stray.jpg"_s});
    studio.hold = true;
    QCoro::Task<void> pass = studio.reconcileFiles();
    studio.reset();
    ASSERT_TRUE(testing::waitUntil([&] { return studio.waiting; }));
    Q_EMIT studio.gate.opened();
    await(std::move(pass));
    EXPECT_EQ(files(), QStringList{u"stray.jpg"_s});
    EXPECT_EQ(storedIndex()->images.size(), 1);
}

// A store whose listing answers only from the event loop, so it can go while the pass waits.
class LateListing final : public ImageStudioStore {
public:
    QCoro::Task<std::optional<QSet<QString>>> listFolder(QString folder) override
    {
        std::optional<QSet<QString>> names = co_await ImageStudioStore::listFolder(folder);
        // The store may be destroyed during this sleep. Afterwards only the local names is used,
        // which lives in the coroutine's frame and not in the store.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return names;
    }
};

TEST_F(StudioReconcile, AStoreDeletedWhileItWorksIsLeftAlone)
{
    prepare({{session(1, 0)}, {image(1, 1)}, {}}, {u"stray.jpg"_s, u"img1.jpg"_s});
    const struct {
        const char* name;
        std::function<QCoro::Task<void>(ImageStudioStore&)> work;
    } cases[] = {
        {"reconcile", [](ImageStudioStore& store) { return store.reconcileFiles(); }},
        {"delete image", [](ImageStudioStore& store) { return store.deleteImage(id(1)); }},
        {"delete session", [](ImageStudioStore& store) { return store.deleteSession(id(1)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gone = std::make_unique<LateListing>();
        // Loaded beforehand, so the work starts on a store that already has its records.
        await(gone->ensureLoaded());
        QCoro::Task<void> work = c.work(*gone);
        // Destroys the store while its coroutine is suspended. The task owns the frame, so it can
        // still be awaited and has to finish without touching the store.
        gone.reset();
        await(std::move(work));
        EXPECT_TRUE(files().contains(u"stray.jpg"_s));
    }
}

} // namespace
} // namespace wyvra

#include "StudioOperationsTest.moc"
