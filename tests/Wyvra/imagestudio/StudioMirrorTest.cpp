/*
 * Checks how the studio's store keeps the server's copy of a user's images in step with the
 * device, over a fake backend that records each request. Storing an image starts an upload pass,
 * syncUp() runs one by hand and sends what is still owed, and restore() fetches the list and then
 * the files the device lacks. Deletions are remembered locally, so that neither a restore nor a
 * replayed journal brings an image back. Sign-in comes first in tests that expect traffic, since
 * without a token nothing is sent.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/LocalBackend.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

// Canned replies are set per test, because the cases differ mostly in what the server answers and
// when.
class StudioMirror : public testing::BackendTestFixture {
protected:
    StudioMirror()
    {
        WyvraDataService::setCurrentUserId(u"42"_s);
        ImageStudioStore::imageCache().clear();
    }

    // A stored image in a fresh session (the upload that follows is awaited too).
    GeneratedImage addImage(const QString& prompt, const QString& title = {})
    {
        // The title is set before the image is added, because the upload starts with the image and
        // carries the session's title as it is then.
        const ImageSession session = await(store.createSession());
        if (!title.isEmpty())
            await(store.renameSession(session.id, title));
        QImage picture(20, 10, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        const auto added = await(store.addImage(picture, prompt, std::nullopt, GeneratedImage::Source::onDevice, session.id, {}));
        EXPECT_TRUE(added);
        // addImage() returns before its upload has ended. Waiting here lets callers look at the
        // requests and at uploadedAt straight away.
        testing::waitUntil([this] { return !store.isSyncingUp(); });
        return *added;
    }
    // Entries in extra replace the defaults of the same name. The two server times are no dates at
    // all, so a test that checks a creation time has to supply clientCreatedAt.
    QJsonObject record(const QString& id, const QString& clientUuid, const QString& sessionId, const QJsonObject& extra = {})
    {
        QJsonObject object{{u"id"_s, id},          {u"clientUuid"_s, clientUuid}, {u"sessionId"_s, sessionId},
                           {u"source"_s, u"on_device"_s}, {u"mimeType"_s, u"image/png"_s}, {u"createdAt"_s, u"x"_s},
                           {u"updatedAt"_s, u"y"_s}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), it.value());
        return object;
    }
    // The pattern allows exactly one path segment before /file, so any record id is served, and
    // every file is the same 30 by 20 picture.
    void serveList(const QList<QJsonObject>& records)
    {
        QJsonArray list;
        for (const QJsonObject& r : records)
            list.append(r);
        backend.on("GET", "/api/v1/generated-images").reply(200, QJsonDocument(QJsonObject{{u"images"_s, list}}).toJson());
        backend.on("GET", QRegularExpression(u"^/api/v1/generated-images/[^/]+/file$"_s))
            .reply(200, testing::LocalBackend::paintedImage(u"restored"_s, {30, 20}));
    }

    // Destroyed before the backend, which belongs to the base fixture, so the server outlives the
    // store that talks to it.
    ImageStudioStore store;
};

TEST_F(StudioMirror, AStoredImageIsSentOnceWithItsFields)
{
    signIn(u"tok"_s);
    backend.on("POST", "/api/v1/generated-images").reply(201, "{}");
    // Renaming the session sends a PATCH of its own, which needs an answer although the test does
    // not count it.
    backend.on("PATCH", QRegularExpression(u"^/api/v1/generated-images/sessions/"_s)).reply(200, "{}");
    const GeneratedImage image = addImage(u"a fox"_s, u"Foxes"_s);
    const auto uploads = backend.requests("POST", "/api/v1/generated-images");
    ASSERT_EQ(uploads.size(), 1);
    const QJsonObject body = uploads.first().json().object();
    EXPECT_EQ(body.value(u"clientUuid"_s).toString(), ImageStudioRecords::uuidText(image.id));
    EXPECT_EQ(body.value(u"sessionId"_s).toString(), ImageStudioRecords::uuidText(image.sessionId));
    EXPECT_EQ(body.value(u"source"_s).toString(), u"on_device"_s);
    EXPECT_EQ(body.value(u"mimeType"_s).toString(), u"image/jpeg"_s);
    EXPECT_EQ(body.value(u"sessionTitle"_s).toString(), u"Foxes"_s);
    EXPECT_EQ(body.value(u"prompt"_s).toString(), u"a fox"_s);
    // The image was added without an enhanced prompt, and the key is left out altogether, not sent
    // as null or empty.
    EXPECT_FALSE(body.contains(u"enhancedPrompt"_s));
    EXPECT_EQ(body.value(u"width"_s).toInt(), 20);
    EXPECT_EQ(body.value(u"clientCreatedAt"_s).toInteger(), image.createdAt.toMSecsSinceEpoch());
    QFile file(QDir(*ImageStudioStore::folderPath()).filePath(image.imagePath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The upload carries the stored file byte for byte. Encoding the picture anew for the server
    // could give different bytes from those on disk.
    EXPECT_EQ(QByteArray::fromBase64(body.value(u"imageBase64"_s).toString().toLatin1()), file.readAll());
    // This mark is what keeps the next pass from sending the image again.
    EXPECT_TRUE(store.images().first().uploadedAt);

    await(store.syncUp());
    EXPECT_EQ(backend.requests("POST", "/api/v1/generated-images").size(), 1) << "never sent again";
}

TEST_F(StudioMirror, ARefusedUploadStaysPendingForTheNextPass)
{
    signIn(u"tok"_s);
    // Good for one request only, after which the rule below answers. The first upload thus fails
    // and the retry succeeds.
    backend.on("POST", "/api/v1/generated-images").reply(500, "{}").times(1);
    backend.on("POST", "/api/v1/generated-images").reply(201, "{}");
    addImage(u"a fox"_s);
    // addImage() has already waited for the pass to end, so the refusal has been handled by now
    // and the missing mark means the image is still owed.
    EXPECT_FALSE(store.images().first().uploadedAt);
    await(store.syncUp());
    EXPECT_TRUE(store.images().first().uploadedAt);
}

TEST_F(StudioMirror, AnImageStoredWhileAPassUploadsGoesUpAfterIt)
{
    signIn(u"tok"_s);
    // The 400 ms delay holds the first upload open while the second image is stored.
    backend.on("POST", "/api/v1/generated-images").reply(201, "{}").delay(400);
    const ImageSession session = await(store.createSession());
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(await(store.addImage(picture, u"a fox"_s, std::nullopt, GeneratedImage::Source::onDevice, session.id, {})));
    ASSERT_TRUE(testing::waitUntil([this] { return backend.requests("POST", "/api/v1/generated-images").size() == 1; }));
    ASSERT_TRUE(store.isSyncingUp());
    // No syncUp() is called for this image. A pass is already running and may have picked its
    // images before this one existed, so the store itself must see to it that another round
    // follows.
    ASSERT_TRUE(await(store.addImage(picture, u"a hare"_s, std::nullopt, GeneratedImage::Source::onDevice, session.id, {})));
    // The request count is read right after this wait, so isSyncingUp() must not fall to false
    // between the first upload and the second.
    ASSERT_TRUE(testing::waitUntil([this] { return !store.isSyncingUp(); }));
    EXPECT_EQ(backend.requests("POST", "/api/v1/generated-images").size(), 2);
    for (const GeneratedImage& image : store.images())
        EXPECT_TRUE(image.uploadedAt) << image.prompt.toStdString();
}

TEST_F(StudioMirror, WithoutATokenNothingMoves)
{
    addImage(u"a fox"_s);
    // Forced, so the once-a-minute limit cannot be the reason that nothing is sent. The time of
    // the last restore also stays unset, so the attempt does not hold back a restore after
    // sign-in.
    await(store.restore(true));
    EXPECT_EQ(backend.requestCount(), 0);
    EXPECT_EQ(store.lastRestoredAt(), std::nullopt);
}

TEST_F(StudioMirror, TheRestoreBringsWhatTheDeviceLacks)
{
    signIn(u"tok"_s);
    const QString session = u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
    const QString image = u"11111111-2222-3333-4444-555555555555"_s;
    // The first two records carry the same client id, once in lower and once in upper case, and
    // must count as one image. The first is taken, so the file of s2 is never fetched; the third
    // has an id that does not parse and is passed over.
    serveList({record(u"s1"_s, image.toLower(), session, {{u"prompt"_s, QString(100, u'p')}, {u"clientCreatedAt"_s, 1500}}),
               record(u"s2"_s, image, session), record(u"s3"_s, u"not-a-uuid"_s, session)});
    await(store.restore());
    ASSERT_EQ(store.images().size(), 1) << "one image per client id; malformed ids skipped";
    const GeneratedImage restored = store.images().first();
    // Read as milliseconds, as the upload sends it, so 1500 is one and a half seconds after the
    // epoch.
    EXPECT_EQ(restored.createdAt.toMSecsSinceEpoch(), 1500);
    EXPECT_EQ(restored.source, GeneratedImage::Source::onDevice);
    EXPECT_EQ(restored.width, 30) << "the file's size when the record has none";
    EXPECT_TRUE(restored.uploadedAt);
    ASSERT_EQ(store.sessions().size(), 1);
    // The record has no session title, so the title is made from the prompt: 100 letters are cut
    // to 80 and an ellipsis is added.
    EXPECT_EQ(store.sessions().first().title, QString(80, u'p') + u"…"_s);
    EXPECT_EQ(backend.requests("GET", "/api/v1/generated-images/s1/file").size(), 1);
    EXPECT_TRUE(backend.requests("GET", "/api/v1/generated-images/s2/file").isEmpty());

    await(store.restore());
    EXPECT_EQ(backend.requests("GET", "/api/v1/generated-images").size(), 1) << "once a minute unless forced";
    // Forcing skips the time limit and asks for the list again, but the image is already on the
    // device, so the count stays at one.
    await(store.restore(true));
    EXPECT_EQ(backend.requests("GET", "/api/v1/generated-images").size(), 2);
    EXPECT_EQ(store.images().size(), 1);
    await(store.syncUp());
    EXPECT_TRUE(backend.requests("POST", "/api/v1/generated-images").isEmpty()) << "restored images are not sent back";
}

TEST_F(StudioMirror, DeletionsAreRememberedUntilTheServerTakesThem)
{
    signIn(u"tok"_s);
    backend.on("POST", "/api/v1/generated-images").reply(201, "{}");
    const GeneratedImage kept = addImage(u"kept"_s);
    const GeneratedImage gone = addImage(u"gone"_s);
    const QString imagePath = u"/api/v1/generated-images/by-uuid/"_s + ImageStudioRecords::uuidText(gone.id);
    // The first delete is refused and later ones are accepted, which splits the test into a time
    // when the deletion is owed and a time when it is settled.
    backend.on("DELETE", imagePath).reply(503, "{}").times(1);
    backend.on("DELETE", imagePath).reply(200, "{}");
    await(store.deleteImage(gone.id));
    // The local deletion does not wait for the server, so the request is waited for before its
    // refusal can matter.
    ASSERT_TRUE(testing::waitUntil([&] { return backend.requests("DELETE", imagePath).size() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(QDir(*ImageStudioStore::folderPath()).filePath(gone.imagePath)));

    // The server still lists it: the restore leaves it deleted.
    serveList({record(u"g"_s, ImageStudioRecords::uuidText(gone.id), ImageStudioRecords::uuidText(gone.sessionId))});
    // Local state has to win here: the delete has failed, the server offers the image, and only
    // the remembered deletion keeps it away.
    await(store.restore(true));
    EXPECT_EQ(store.images().size(), 1);
    EXPECT_EQ(store.images().first().id, kept.id);

    // The next pass sends the delete again, and a later start still remembers it.
    await(store.syncUp());
    EXPECT_EQ(backend.requests("DELETE", imagePath).size(), 2);
    ASSERT_EQ(store.tombstones().size(), 1);
    // The entry is kept and marked as sent, not dropped. That stops further deletes, while a list
    // that still names the image goes on being ignored.
    EXPECT_TRUE(store.tombstones().first().sent);
    await(store.syncUp());
    EXPECT_EQ(backend.requests("DELETE", imagePath).size(), 2);
    ImageStudioStore later;
    await(later.ensureLoaded());
    EXPECT_EQ(later.tombstones(), store.tombstones());
    // The server's list has not changed, so this checks that a deletion read back from disk blocks
    // a restore just as one made in the same run does.
    await(later.restore(true));
    EXPECT_EQ(later.images().size(), 1);

    // Deleting an image that is not there sends nothing; a session is deleted on the server anyway.
    const qsizetype before = backend.requestCount();
    // An unknown image leaves nothing to undo, so the request count must not move.
    await(store.deleteImage(QUuid::createUuid()));
    EXPECT_EQ(backend.requestCount(), before);
    const QUuid unknown = QUuid::createUuid();
    backend.on("DELETE", QRegularExpression(u"^/api/v1/generated-images/sessions/"_s)).reply(200, "{}");
    // A session missing on this device may still exist on the server, so its deletion is sent even
    // though there is nothing local to remove.
    await(store.deleteSession(unknown));
    ASSERT_TRUE(testing::waitUntil([&] {
        return backend.requests("DELETE", u"/api/v1/generated-images/sessions/"_s + ImageStudioRecords::uuidText(unknown)).size() == 1;
    }));
}

TEST_F(StudioMirror, AJournalDoesNotBringADeletedSessionBack)
{
    signIn(u"tok"_s);
    backend.on("POST", "/api/v1/generated-images").reply(201, "{}");
    // The server refuses the session's deletion, so the store cannot count on the server having
    // forgotten it.
    backend.on("DELETE", QRegularExpression(u"^/api/v1/generated-images/sessions/"_s)).reply(500, "{}");
    const GeneratedImage image = addImage(u"a fox"_s);
    // Written while the index could not be: the journal still holds the session and its image.
    const QString journal = *ImageStudioStore::indexPath() + u".pending"_s;
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The journal names the session and its image and nothing about a deletion. What is known of
    // that must come from the index written by deleteSession().
    file.write(ImageStudioRecords::encode(ImageStudioIndex{store.sessions(), store.images(), {}}));
    // Closing flushes the bytes, so the store finds a complete journal from here on.
    file.close();
    await(store.deleteSession(image.sessionId));
    EXPECT_TRUE(store.sessions().isEmpty());

    ImageStudioStore later;
    await(later.ensureLoaded());
    EXPECT_TRUE(later.sessions().isEmpty());
    EXPECT_TRUE(later.images().isEmpty());
    // The journal goes although none of its entries were wanted; left in place, it would be
    // weighed again at every start.
    EXPECT_FALSE(QFileInfo::exists(journal));
}

TEST_F(StudioMirror, ASignOutDuringTheListEndsTheRestore)
{
    signIn(u"tok"_s);
    backend.on("GET", "/api/v1/generated-images").reply(200, R"({"images":[]})").delay(200);
    QCoro::Task<void> restoring = store.restore(true);
    // Waiting for the index as well makes sure the reset falls while the list is being fetched,
    // 200 ms long, and not during the load that comes before it.
    ASSERT_TRUE(testing::waitUntil([this] { return store.isRestoring() && store.indexReady(); }));
    store.reset();
    // The task must finish by itself after the reset. It also must not record a restore time, or
    // the next user's first restore could be held back by the one-minute limit.
    await(std::move(restoring));
    EXPECT_FALSE(store.isRestoring());
    EXPECT_EQ(store.lastRestoredAt(), std::nullopt);
}

} // namespace
} // namespace wyvra
