#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/imagestudio/ImageStudioView.h"
#include "tests/Wyvra/imagestudio/StudioFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QCoro/QCoroSignal>
#include <QPlainTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// A generator whose answer the test chooses and releases.
class FakeGenerator final : public ImageGenerationService {
    Q_OBJECT
public:
    struct Call {
        QString prompt;
        bool refine;
        std::optional<QString> ratio;
    };
    QCoro::Task<GenerationResult> generate(QString prompt, bool refine, std::optional<QString> ratio, QList<QByteArray>) override
    {
        calls.append({prompt, refine, ratio});
        if (gated)
            co_await qCoro(this, &FakeGenerator::release);
        co_return GenerationResult{answer, std::nullopt, false};
    }
    QString generationStatus() const override { return status; }

    QList<Call> calls;
    std::optional<QImage> answer;
    QString status;
    bool gated = false;

Q_SIGNALS:
    void release();
};

class ImageStudioViewTest : public StudioFixture {
protected:
    ImageStudioViewTest()
    {
        m_previousStore = ImageStudioStore::install(&store);
        m_previousGenerator = ImageGenerationService::install(&generator);
        view = std::make_unique<ImageStudioView>();
        view->resize(900, 700);
    }
    ~ImageStudioViewTest() override
    {
        view.reset();
        ImageGenerationService::install(m_previousGenerator);
        ImageStudioStore::install(m_previousStore);
    }

    void generate(const QString& prompt)
    {
        view->setPromptText(prompt);
        ASSERT_TRUE(view->canGenerate());
        view->startGeneration();
        ASSERT_NE(view->lastRun(), nullptr);
    }
    int cards(const char* name) const { return int(view->findChildren<QWidget*>(QString::fromLatin1(name)).size()); }

    FakeGenerator generator;
    std::unique_ptr<ImageStudioView> view;

private:
    ImageStudioStore* m_previousStore = nullptr;
    ImageGenerationService* m_previousGenerator = nullptr;
};

TEST_F(ImageStudioViewTest, AGenerationStartsASessionStoresTheImageAndShowsItsCard)
{
    await(store.ensureLoaded());
    view->setAspectRatio(u"4:5"_s);
    generator.answer = opaque(64, 80);
    generate(u"  a fox in the snow \n"_s);
    EXPECT_TRUE(view->promptText().isEmpty()) << "the field empties as soon as the run starts";
    EXPECT_TRUE(view->isGenerating());
    await(std::move(*view->lastRun()));
    ASSERT_EQ(generator.calls.size(), 1);
    EXPECT_EQ(generator.calls[0].prompt, u"a fox in the snow"_s);
    EXPECT_EQ(generator.calls[0].ratio, u"4:5"_s);
    EXPECT_FALSE(view->isGenerating());
    EXPECT_FALSE(view->errorText());
    ASSERT_EQ(store.sessions().size(), 1);
    ASSERT_TRUE(view->sessionID());
    EXPECT_EQ(*view->sessionID(), store.sessions().first().id);
    ASSERT_EQ(store.images().size(), 1);
    EXPECT_EQ(store.images().first().prompt, u"a fox in the snow"_s);
    ASSERT_TRUE(waitUntil([this] { return cards("resultCard") == 1; }));
    EXPECT_EQ(cards("studioIntro"), 0);

    // A second image joins the same session.
    generate(u"a fox at night"_s);
    await(std::move(*view->lastRun()));
    EXPECT_EQ(store.sessions().size(), 1);
    EXPECT_EQ(store.imagesInSession(*view->sessionID()).size(), 2);
    ASSERT_TRUE(waitUntil([this] { return cards("resultCard") == 2; }));
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

TEST_F(ImageStudioViewTest, AFailedGenerationShowsWhyAndGivesThePromptBack)
{
    struct Case {
        QString status;
        QString error;
    };
    const Case cases[] = {
        {u""_s, u"That image couldn't be created. Try again in a moment."_s},
        {u" Done "_s, u"That image couldn't be created. Try again in a moment."_s},
        {u"The image service is busy."_s, u"The image service is busy."_s},
    };
    await(store.ensureLoaded());
    for (const Case& c : cases) {
        generator.status = c.status;
        generate(u"a red kite"_s);
        await(std::move(*view->lastRun()));
        ASSERT_TRUE(view->errorText());
        EXPECT_EQ(*view->errorText(), c.error);
        EXPECT_EQ(view->promptText(), u"a red kite"_s);
        EXPECT_FALSE(view->isGenerating());
        EXPECT_EQ(cards("errorCard"), 1);
        EXPECT_EQ(cards("studioIntro"), 1) << "the new session has no image";
    }
    EXPECT_EQ(store.sessions().size(), 1) << "the session made for the first run stays current and empty";
    EXPECT_TRUE(store.images().isEmpty());
}

TEST_F(ImageStudioViewTest, AnImageThatArrivesAfterStopWaitingIsStoredSilently)
{
    await(store.ensureLoaded());
    generator.gated = true;
    generator.answer = opaque();
    generate(u"a lighthouse"_s);
    ASSERT_TRUE(waitUntil([this] { return generator.calls.size() == 1; }));
    view->stopWaiting();
    EXPECT_FALSE(view->isGenerating());
    EXPECT_FALSE(view->activeGenerationID());
    Q_EMIT generator.release();
    await(std::move(*view->lastRun()));
    EXPECT_EQ(store.images().size(), 1);
    EXPECT_FALSE(view->errorText());
    EXPECT_TRUE(view->promptText().isEmpty()) << "a given-up run does not give the prompt back";
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

TEST_F(ImageStudioViewTest, TheGenerateButtonFollowsThePromptAndTheGenerator)
{
    auto* button = view->findChild<QToolButton*>(u"generateImage"_s);
    ASSERT_NE(button, nullptr);
    for (const QString& prompt : {u""_s, u"  \n "_s}) {
        view->setPromptText(prompt);
        EXPECT_FALSE(view->canGenerate());
        EXPECT_FALSE(button->isEnabled());
        view->startGeneration();
        EXPECT_FALSE(view->isGenerating()) << "a blank prompt starts nothing";
    }
    view->setPromptText(u"a boat"_s);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->accessibleName(), u"Generate image"_s);
}

TEST_F(ImageStudioViewTest, SessionsSwitchStartAndDelete)
{
    await(store.ensureLoaded());
    const ImageSession older = await(store.createSession());
    const ImageSession newer = await(store.createSession());
    await(view->initialLoad());
    ASSERT_TRUE(view->didInitialLoad());
    EXPECT_EQ(view->sessionID(), store.sessions().first().id) << "the most recently updated session is current";

    view->setSegment(ImageStudioView::Segment::gallery);
    ASSERT_TRUE(waitUntil([this] { return cards("sessionFolder") == 2; }));
    EXPECT_FALSE(view->findChild<QWidget*>(u"galleryEmpty"_s)->isVisibleTo(view.get()));

    view->switchSession(older.id);
    EXPECT_EQ(view->sessionID(), older.id);
    EXPECT_EQ(view->segment(), ImageStudioView::Segment::create);

    await(view->deleteSession(newer.id));
    EXPECT_EQ(view->sessionID(), older.id) << "deleting another session keeps the current one";
    await(view->deleteSession(older.id));
    EXPECT_FALSE(view->sessionID());

    view->setPromptText(u"left over"_s);
    view->setSegment(ImageStudioView::Segment::gallery);
    view->startNewSession();
    EXPECT_FALSE(view->sessionID());
    EXPECT_TRUE(view->promptText().isEmpty());
    EXPECT_EQ(view->segment(), ImageStudioView::Segment::create);
    EXPECT_TRUE(view->promptFocused());
}

TEST_F(ImageStudioViewTest, ShapesFallBackToSquareButKeepTheStoredRatio)
{
    EXPECT_EQ(view->aspectRatio(), u"1:1"_s);
    view->setAspectRatio(u"2:1"_s);
    EXPECT_EQ(WyvraDataService::imageAspectRatio(), u"2:1"_s);
    EXPECT_EQ(ImageStudioView::shapeOption(u"2:1"_s).label, u"Square"_s);
    EXPECT_EQ(ImageStudioView::shapeOption(u"9:16"_s).label, u"Story / Reel"_s);
    auto* shape = view->findChild<QToolButton*>(u"imageShape"_s);
    EXPECT_EQ(shape->text(), u"2:1"_s);
    EXPECT_EQ(shape->accessibleName(), u"Image shape: Square"_s);
    ImageStudioView another;
    EXPECT_EQ(another.aspectRatio(), u"2:1"_s) << "a new screen starts from the stored shape";
}

} // namespace
} // namespace wyvra::testing

#include "ImageStudioViewTest.moc"
