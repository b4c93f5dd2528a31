// The studio end to end: the real image service making pictures through the backend's image
// route on a local server, the studio storing and showing them, saving, deleting, and a new
// store finding them again as the next start of the program would.

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/imagestudio/ImageStudioView.h"
#include "Wyvra/imagestudio/PhotoLibrary.h"
#include "tests/Wyvra/cloudai/CloudAITestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LocalBackend.h"

#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using testing::waitUntil;

// Stands in for the user's photo library. Only the temporary directory exists at first; the Wyvra
// folder below it is not made here, so a save has to create it.
class PicturesFolder final : public PhotoLibrary {
public:
    QString folder() const override { return dir.filePath(u"Wyvra"_s); }
    QTemporaryDir dir;
};

// Puts a store, an image service and a photo library of its own in the process-wide slots for the
// length of one test, so the view under test reaches them the way it would in the program.
class StudioFlow : public testing::CloudAITestFixture {
protected:
    StudioFlow()
    {
        signIn(u"tok"_s);
        WyvraDataService::setCurrentUserId(u"42"_s);
        ImageStudioStore::imageCache().clear();
        backend.on("POST", "/api/v1/generated-images").reply(201, "{}");
        // Matched by prefix, so one rule covers the paths below it, such as by-uuid/ followed by
        // an image's id.
        backend.on("PATCH", QRegularExpression(u"^/api/v1/generated-images/"_s)).reply(200, "{}");
        backend.on("DELETE", QRegularExpression(u"^/api/v1/generated-images/"_s)).reply(200, "{}");
        backend.on("GET", "/api/v1/generated-images").reply(200, R"({"images":[]})");
        // Each install hands back what was there before, which the destructor needs to put it
        // back.
        m_previousStore = ImageStudioStore::install(store.get());
        m_previousService = ImageGenerationService::install(&service);
        m_previousPhotos = PhotoLibrary::install(&pictures);
    }
    // The body runs before the members are destroyed, so the slots are pointed away from the
    // store, service and pictures while those are still alive.
    ~StudioFlow() override
    {
        PhotoLibrary::install(m_previousPhotos);
        ImageGenerationService::install(m_previousService);
        ImageStudioStore::install(m_previousStore);
        ImageStudioStore::imageCache().clear();
    }

    // The backend's image route, answering after `delayMs`.
    void serveImages(int delayMs = 0)
    {
        // The picture is painted from the prompt at 48 by 60. The prompt is also spliced into the
        // JSON text without escaping, so prompts used here must hold no quotes or backslashes.
        backend.on("POST", "/api/v1/ai/proxy/image")
            .handle([](const testing::FakeBackend::Request& request) {
                const QJsonObject body = request.json().object();
                testing::FakeBackend::Response answer;
                answer.body = R"({"base64":")"
                              + testing::LocalBackend::paintedImage(body.value(u"prompt"_s).toString(), {48, 60}).toBase64()
                              + R"(","enhancedPrompt":"refined: )" + body.value(u"prompt"_s).toString().toUtf8() + R"("})";
                return answer;
            })
            .delay(delayMs);
    }

    // Nothing of the store still running: its writes, its restore and its uploads.
    void settle()
    {
        // Two waits are needed. The first lets the known work end and the expected uploads arrive;
        // delivering posted events can then start follow-up work, which the second wait sees
        // through. Without it a test could end with a write still running.
        ASSERT_TRUE(waitUntil([this] {
            return store->writesInFlight() == 0 && !store->isSyncingUp() && !store->isRestoring()
                && backend.requests("POST", "/api/v1/generated-images").size() >= uploadsExpected;
        }));
        testing::deliverPosted();
        ASSERT_TRUE(waitUntil([this] { return store->writesInFlight() == 0 && !store->isSyncingUp() && !store->isRestoring(); }));
    }
    // The least number of image uploads settle() waits for, counted from the start of the test and
    // not from the last call. At zero, settle() does not wait for an upload that has yet to start.
    qsizetype uploadsExpected = 0;

    // Held by pointer so that a test can replace it halfway and so play a restart of the program.
    std::unique_ptr<ImageStudioStore> store = std::make_unique<ImageStudioStore>();
    ImageGenerationService service;
    PicturesFolder pictures;

private:
    ImageStudioStore* m_previousStore = nullptr;
    ImageGenerationService* m_previousService = nullptr;
    PhotoLibrary* m_previousPhotos = nullptr;
};

TEST_F(StudioFlow, MakeSaveDeleteAndFindTheRestAgainAfterARestart)
{
    serveImages();
    auto view = std::make_unique<ImageStudioView>();
    view->resize(900, 700);
    await(view->initialLoad());
    EXPECT_FALSE(view->sessionID()) << "a user without images starts with no session";
    view->setAspectRatio(u"3:2"_s);

    // Each run is awaited to its end before the next prompt is set, since a run that is still busy
    // would refuse the second one. Both pictures land in one session, as the count of two below
    // shows.
    for (const QString& prompt : {u"a paper boat"_s, u"a paper plane"_s}) {
        view->setPromptText(prompt);
        view->startGeneration();
        ASSERT_NE(view->lastRun(), nullptr);
        await(std::move(*view->lastRun()));
        ASSERT_FALSE(view->errorText()) << view->errorText().value_or(QString()).toStdString();
    }
    const QJsonObject sent = backend.requests("POST", "/api/v1/ai/proxy/image").last().json().object();
    EXPECT_EQ(sent.value(u"prompt"_s).toString(), u"a paper plane"_s);
    EXPECT_EQ(sent.value(u"aspectRatio"_s).toString(), u"3:2"_s);
    ASSERT_TRUE(view->sessionID());
    QList<GeneratedImage> made = store->imagesInSession(*view->sessionID());
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0].prompt, u"a paper boat"_s);
    EXPECT_EQ(made[0].enhancedPrompt, u"refined: a paper boat"_s);
    EXPECT_EQ(made[0].source, GeneratedImage::Source::cloud);
    // The size is that of the picture received, 48 by 60, although the view asked for 3:2: the
    // record follows the pixels and not the request.
    EXPECT_EQ(QSize(made[0].width, made[0].height), QSize(48, 60));
    EXPECT_EQ(store->sessions().first().title, u"a paper boat"_s) << "the session is named after its first prompt";
    // Cards are widgets that may appear only once the event loop has run, so they are waited for
    // and not checked at once.
    ASSERT_TRUE(waitUntil([&] { return view->findChildren<QWidget*>(u"resultCard"_s).size() == 2; }));

    await(view->saveToPhotos(made[1]));
    EXPECT_EQ(view->saveToast(), u"Saved to Pictures/Wyvra"_s);
    const QStringList saved = QDir(pictures.folder()).entryList(QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(QImage(QDir(pictures.folder()).filePath(saved[0])).size(), QSize(48, 60));

    // Deleted from the viewer: the viewer closes, the image goes from the store and the server.
    view->setViewing(made[0]);
    await(view->deleteViewedImage(made[0]));
    EXPECT_FALSE(view->viewing());
    EXPECT_EQ(store->imagesInSession(*view->sessionID()).size(), 1);
    // The server is addressed by the client's own id for the image, so the delete needs no id from
    // the server's reply.
    const QString deletedPath = u"/api/v1/generated-images/by-uuid/"_s + ImageStudioRecords::uuidText(made[0].id);
    EXPECT_TRUE(waitUntil([&] { return !backend.requests("DELETE", deletedPath).isEmpty(); }));
    // Both pictures count, the deleted one too: its upload is still expected to have reached the
    // server.
    uploadsExpected = 2;
    settle();
    const QUuid session = *view->sessionID();
    view.reset();

    // The next start: a new store reads the index from disk, and the studio opens on that session.
    ImageStudioStore::install(nullptr);
    // This assignment destroys the old store. The view was dropped and the slot emptied
    // beforehand, so nothing is left pointing at it.
    store = std::make_unique<ImageStudioStore>();
    ImageStudioStore::install(store.get());
    // With the cache emptied, the loadImage call below has to get the picture from its file, which
    // proves the file outlived the first store.
    ImageStudioStore::imageCache().clear();
    auto again = std::make_unique<ImageStudioView>();
    again->resize(900, 700);
    await(again->initialLoad());
    ASSERT_EQ(again->sessionID(), session);
    made = store->imagesInSession(session);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made[0].prompt, u"a paper plane"_s);
    ASSERT_TRUE(waitUntil([&] { return again->findChildren<QWidget*>(u"resultCard"_s).size() == 1; }));
    EXPECT_TRUE(await(ImageStudioStore::loadImage(made[0].imagePath)));
    settle();
}

// The 600 ms delay keeps each generation open long enough to check the state in the middle of it.
// There is one service for the whole program, so a picture made for somebody else blocks the
// studio too.
TEST_F(StudioFlow, ABusyGeneratorHoldsTheStudioAndAStoppedRunStillKeepsItsImage)
{
    serveImages(600);
    auto view = std::make_unique<ImageStudioView>();
    view->resize(900, 700);
    await(view->initialLoad());
    auto* button = view->findChild<QToolButton*>(u"generateImage"_s);

    // The assistant is making a picture: the studio's prompt waits for it.
    auto elsewhere = service.generate(u"a picture for the chat"_s, false, std::nullopt, {});
    ASSERT_TRUE(waitUntil([this] { return service.isGenerating(); }));
    view->setPromptText(u"a kite"_s);
    EXPECT_FALSE(view->canGenerate());
    EXPECT_FALSE(button->isEnabled());
    // Started while the service is busy, this does nothing: no run begins, and the count of one
    // request further down confirms that nothing was queued for later. The prompt stays in the
    // field, and the second startGeneration uses it.
    view->startGeneration();
    EXPECT_FALSE(view->isGenerating());
    ASSERT_TRUE(await(std::move(elsewhere)).image);
    EXPECT_TRUE(button->isEnabled()) << "free again once the other picture is made";
    EXPECT_EQ(backend.requests("POST", "/api/v1/ai/proxy/image").size(), 1);

    // The studio's own run, given up while the backend is still drawing.
    view->startGeneration();
    ASSERT_TRUE(view->isGenerating());
    // Stopping only after the second request has arrived makes sure the backend is already at
    // work, so the picture really does come in after the stop.
    ASSERT_TRUE(waitUntil([this] { return backend.requests("POST", "/api/v1/ai/proxy/image").size() == 2; }));
    // Giving up frees the view at once but does not cancel the run. The task in lastRun() goes on,
    // and awaiting it below is what lets the late picture be stored.
    view->stopWaiting();
    EXPECT_FALSE(view->isGenerating());
    EXPECT_EQ(button->accessibleName(), u"Generate image"_s);
    await(std::move(*view->lastRun()));
    EXPECT_FALSE(view->errorText());
    EXPECT_TRUE(view->promptText().isEmpty());
    ASSERT_TRUE(view->sessionID());
    const QList<GeneratedImage> kept = store->imagesInSession(*view->sessionID());
    ASSERT_EQ(kept.size(), 1) << "the picture that came after the stop is stored in its session";
    EXPECT_EQ(kept[0].prompt, u"a kite"_s);
    // Only the kite was stored in the studio; the chat picture came straight from the service and
    // is not in this session.
    uploadsExpected = 1;
    settle();
}

} // namespace
} // namespace wyvra
