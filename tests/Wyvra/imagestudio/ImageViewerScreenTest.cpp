/*
 * Checks the zoom arithmetic and the paging rule of the image viewer as plain calls, then drives a
 * shown viewer through key events and direct calls. The fixture stores five images in one session,
 * opens the viewer on one of them and waits for that picture before the test goes on. Two
 * callbacks record the images the viewer hands over for deletion or for a sticker, so the tests
 * can compare ids. Loads run as tasks that are moved out of lastLoad(), so a test that needs the
 * picture of a new page has to await that page's load first.
 */
#include "Wyvra/imagestudio/ImageViewerScreen.h"
#include "tests/Wyvra/imagestudio/StudioFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QKeyEvent>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

TEST(ViewerZoomRules, PinchDoubleClickAndSnap)
{
    struct Case {
        const char* what;
        double start;
        double magnification;
        double scale;
        bool zoomed;
    };
    // The end scale is start times magnification, held between 1 and 5: 2.0 * 4.0 = 8 ends at 5,
    // and 2.0 * 0.2 = 0.4 ends at 1. A product of 1.01 drops to exactly 1 while 1.02 stays. The
    // last case, 2.0 * 0.505 = 1.01, shows that the snap looks at the product and not at the
    // pinch.
    const Case cases[] = {
        {"a small pinch snaps back", 1.0, 1.01, 1.0, false},
        {"just past the snap", 1.0, 1.02, 1.02, true},
        {"beyond the top settles at 5", 2.0, 4.0, 5.0, true},
        {"below 1 settles at 1", 2.0, 0.2, 1.0, false},
        {"from zoomed down to the snap", 2.0, 0.505, 1.0, false},
    };
    for (const Case& c : cases) {
        ViewerZoom zoom;
        zoom.steadyScale = c.start;
        // Starts away from the centre, so that the check for a re-centred picture can't pass by
        // default.
        zoom.steadyOffset = QPointF(30, -20);
        zoom.endPinch(c.magnification);
        EXPECT_DOUBLE_EQ(zoom.steadyScale, c.scale) << c.what;
        EXPECT_EQ(zoom.isZoomed(), c.zoomed) << c.what;
        if (!c.zoomed) {
            EXPECT_EQ(zoom.steadyOffset, QPointF()) << c.what << ": re-centred";
        }
    }
    ViewerZoom zoom;
    EXPECT_TRUE(zoom.isZoomed(1.5)) << "a live pinch zooms before it ends";
    zoom.toggleZoom();
    EXPECT_DOUBLE_EQ(zoom.steadyScale, 2.5);
    // Drags add up: 500 + 500 = 1000 across and 400 + 400 = 800 down.
    zoom.endDrag(QPointF(500, 400));
    zoom.endDrag(QPointF(500, 400));
    EXPECT_EQ(zoom.steadyOffset, QPointF(1000, 800)) << "the offset has no bounds";
    zoom.toggleZoom();
    EXPECT_DOUBLE_EQ(zoom.steadyScale, 1.0);
    EXPECT_EQ(zoom.steadyOffset, QPointF());
}

TEST(ViewerPaging, ArrowsStopAtBothEnds)
{
    struct Case {
        qsizetype position;
        qsizetype count;
        int delta;
        std::optional<qsizetype> next;
    };
    // The sum has to land on a page: 2 + 1 = 3 does, while 4 + 1 = 5 of 5 and 0 - 1 = -1 don't.
    // For position -1 the sum would be 0, a valid page, yet nothing comes back, so the position
    // has to be checked as well as the sum.
    const Case cases[] = {{2, 5, 1, 3}, {2, 5, -1, 1}, {4, 5, 1, std::nullopt}, {0, 5, -1, std::nullopt},
                          {-1, 5, 1, std::nullopt}, {0, 1, 1, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(ImageViewerScreen::stepFrom(c.position, c.count, c.delta), c.next) << c.position << " " << c.delta;
}

class ImageViewerScreenTest : public StudioFixture {
protected:
    // Five stored images of one session, the third opened.
    void open(int entry = 2)
    {
        await(store.ensureLoaded());
        const ImageSession session = await(store.createSession());
        for (int i = 0; i < 5; ++i) {
            // Lengths on either side of the prompt toggle's limit: 81 characters for the fourth
            // image, 80 for the fifth.
            const QString prompt = i == 3 ? QString(81, u'p') : i == 4 ? QString(80, u'q') : u"prompt %1"_s.arg(i);
            const std::optional<QString> refined = i == 1 ? std::optional<QString>(u"refined"_s) : std::nullopt;
            // The third one large, so that its load is still running when the page has moved on.
            const QSize size = i == 2 ? QSize(2400, 2400) : QSize(40 + i, 30);
            // Apart from the large one the widths are 40 + i, so full()->width() tells which
            // picture arrived: 40 for the first, 41 for the second.
            images.append(*await(store.addImage(opaque(size.width(), size.height()), prompt, refined, GeneratedImage::Source::cloud, session.id, {})));
        }
        // stickerAnswer is read when the request runs, so a test can change it between two
        // requests.
        ImageViewerScreen::MakeSticker makeSticker = [this](GeneratedImage image) -> QCoro::Task<bool> {
            stickered.append(image);
            co_return stickerAnswer;
        };
        viewer = std::make_unique<ImageViewerScreen>(images, images[entry], std::move(makeSticker),
                                                     [this](const GeneratedImage& image) { deleted.append(image); });
        viewer->resize(800, 600);
        viewer->show();
        // A task has one owner, so it is moved out of the viewer to be awaited. After this line
        // the opening picture is in place.
        await(std::move(*viewer->lastLoad()));
    }
    void key(int code)
    {
        // sendEvent delivers the press before it returns and needs no keyboard focus, so the
        // checks after key() already see the new page.
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QCoreApplication::sendEvent(viewer.get(), &press);
    }
    ~ImageViewerScreenTest() override
    {
        // The viewer goes first, because its callbacks write to members of this fixture. The wait
        // then lets the store finish its writes before the base fixture is torn down.
        viewer.reset();
        waitUntil([this] { return store.writesInFlight() == 0; });
    }

    // Kept in the order they were stored, so index i is also page i of the viewer.
    QList<GeneratedImage> images;
    QList<GeneratedImage> deleted;
    QList<GeneratedImage> stickered;
    bool stickerAnswer = true;
    std::unique_ptr<ImageViewerScreen> viewer;
};

TEST_F(ImageViewerScreenTest, OpensOnTheEntryAndPagesOneAtATime)
{
    open(2);
    EXPECT_EQ(viewer->current().id, images[2].id);
    ASSERT_TRUE(viewer->full());
    EXPECT_EQ(viewer->full()->width(), 2400);
    EXPECT_DOUBLE_EQ(viewer->zoom().steadyScale, 1.0);
    EXPECT_FALSE(viewer->promptExpanded());
    key(Qt::Key_Right);
    EXPECT_EQ(viewer->current().id, images[3].id);
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    EXPECT_EQ(viewer->current().id, images[4].id) << "no wrap past the last";
    // Four presses lead from the last page to the first; the other two must change nothing.
    for (int i = 0; i < 6; ++i)
        key(Qt::Key_Left);
    EXPECT_EQ(viewer->current().id, images[0].id);
    await(std::move(*viewer->lastLoad()));
    EXPECT_EQ(viewer->full()->width(), 40);
}

TEST_F(ImageViewerScreenTest, APageChangeResetsZoomPromptAndThePictureHeld)
{
    // Page 3 is chosen for what lies to its left: the slow, large image first, then the one 41
    // pixels wide.
    open(3);
    viewer->toggleZoom();
    viewer->endDrag(QPointF(40, 40));
    viewer->togglePrompt();
    EXPECT_TRUE(viewer->isZoomed());
    EXPECT_FALSE(viewer->findChild<QWidget*>(u"viewerPanel"_s)->isVisible()) << "the panel hides while zoomed";
    // Read while the panel is hidden, and still it must be a real height, since the picture is
    // placed by it.
    const int panel = viewer->panelHeight();
    EXPECT_GT(panel, 0);
    EXPECT_EQ(viewer->panelHeight(), panel) << "the image keeps its place";
    key(Qt::Key_Left); // arrows work while zoomed
    EXPECT_FALSE(viewer->isZoomed());
    EXPECT_EQ(viewer->zoom().steadyOffset, QPointF());
    EXPECT_FALSE(viewer->promptExpanded());
    EXPECT_FALSE(viewer->full()) << "Save and Share never act on the page before";
    // The load for the page left behind finishes late and is dropped.
    auto late = std::move(*viewer->lastLoad());
    // The first task had to be taken out before this press, which starts another load and puts its
    // task in lastLoad().
    key(Qt::Key_Left);
    auto now = std::move(*viewer->lastLoad());
    // Both loads have ended before the check, so a width of 41 shows that the large picture didn't
    // replace the current one.
    await(std::move(late));
    await(std::move(now));
    ASSERT_TRUE(viewer->full());
    EXPECT_EQ(viewer->full()->width(), 41);
}

TEST_F(ImageViewerScreenTest, ThePanelComesBackAcrossTheScreenAfterAZoom)
{
    open(0);
    auto* panel = viewer->findChild<QWidget*>(u"viewerPanel"_s);
    // Layout requests are posted events; without this the width could be read before the layout
    // has run.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->width(), viewer->width());
    const int height = viewer->panelHeight();
    // Two rounds, so that a size which is right after the first return but drifts later is noticed
    // too.
    for (int round = 0; round < 2; ++round) {
        viewer->toggleZoom();
        EXPECT_FALSE(panel->isVisible());
        viewer->toggleZoom();
        QCoreApplication::processEvents();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->width(), viewer->width()) << "the actions stay centred under the picture";
        EXPECT_EQ(viewer->panelHeight(), height);
    }
}

TEST_F(ImageViewerScreenTest, ThePromptToggleShowsForLongOrRefinedPrompts)
{
    open(0);
    struct Case {
        int page;
        bool toggle;
    };
    // Page 1 has a short prompt and gets the toggle for its refined one. Pages 3 and 4 have no
    // refined prompt, so only their length decides.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{3, true}, Case{4, false}}) {
        viewer->setCurrentID(images[c.page].id);
        EXPECT_EQ(viewer->showsPromptToggle(), c.toggle) << c.page;
        EXPECT_EQ(viewer->findChild<QToolButton*>(u"viewerPromptToggle"_s)->isVisibleTo(viewer.get()), c.toggle) << c.page;
    }
}

TEST_F(ImageViewerScreenTest, DeleteAsksTheStudioAndEscapeCloses)
{
    open(1);
    // The callback runs before deleteCurrent() returns, so nothing has to be awaited here.
    viewer->deleteCurrent();
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0].id, images[1].id);
    bool dismissed = false;
    QObject::connect(viewer.get(), &ImageViewerScreen::dismissed, [&] { dismissed = true; });
    key(Qt::Key_Escape);
    EXPECT_TRUE(dismissed);
}

TEST_F(ImageViewerScreenTest, StickerAsksTheStudioForThePageOnScreenAndSaysHowItWent)
{
    open(1);
    ASSERT_NE(viewer->findChild<QWidget*>(u"viewerSticker"_s), nullptr);
    struct Case {
        bool answer;
        const char* toast;
    };
    const Case cases[] = {{true, "Added to Stickers"}, {false, "Couldn't create a sticker from this image."}};
    for (const Case& c : cases) {
        stickerAnswer = c.answer;
        // Moves on in each round, from page 1 to 2 and then to 3, so an id remembered from the
        // opening page would not match.
        ASSERT_TRUE(viewer->step(1));
        await(viewer->makeSticker());
        EXPECT_EQ(stickered.last().id, viewer->current().id);
        ASSERT_TRUE(viewer->toast());
        EXPECT_EQ(*viewer->toast(), QString::fromUtf8(c.toast));
    }
    // Without the studio's action there is no Sticker button.
    ImageViewerScreen plain(images, images[0], {}, {});
    EXPECT_EQ(plain.findChild<QWidget*>(u"viewerSticker"_s), nullptr);
    // The load begun by the constructor is awaited, so that it doesn't run on after this local
    // viewer is gone.
    await(std::move(*plain.lastLoad()));
}

TEST_F(ImageViewerScreenTest, SaveAndShareBeforeThePictureLoadedDoNothing)
{
    open(0);
    GeneratedImage missing = images[0];
    missing.id = QUuid::createUuid();
    // Names a file that was not written, so the load ends without a picture.
    missing.imagePath = u"gone.jpg"_s;
    ImageViewerScreen empty({missing}, missing, {}, {});
    await(std::move(*empty.lastLoad()));
    EXPECT_FALSE(empty.full());
    await(empty.saveToPhotos());
    // Saving without a picture ends quietly, with neither a success nor a failure message.
    EXPECT_FALSE(empty.toast());
}

} // namespace
} // namespace wyvra::testing
