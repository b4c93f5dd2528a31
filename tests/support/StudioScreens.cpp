/*
 * Builds the image studio, the image viewer and the session history over a real store filled with
 * drawn pictures. Each maker takes a store from freshStore(), adds samples where the state wants
 * them, drives the widget and ends in settleWithThumbnails(). Store and view calls are coroutines;
 * finish() runs a local event loop until one is done, so the makers read as straight-line code.
 * The store is owned by a static, not by the widget: the next maker destroys it, so a history
 * sheet, whose callbacks point to it, must not be used after that.
 */
#include "tests/support/StudioScreens.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/imagestudio/ImageSessionHistorySheet.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/imagestudio/ImageStudioView.h"
#include "Wyvra/imagestudio/ImageViewerScreen.h"
#include "Wyvra/imagestudio/StudioStickers.h"
#include "Wyvra/stickers/StickersView.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QEventLoop>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// Waits for the task while this thread goes on serving events, then returns its value. A task that
// completes without suspending may deliver during connect, when quit() has no running loop to
// stop, so exec() is entered only if the result is still missing. A task that never completes
// keeps this from returning.
template <typename T>
T finish(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    QCoro::connect(std::move(task), &loop, [&](T value) {
        result = std::move(value);
        loop.quit();
    });
    if (!result)
        loop.exec();
    return std::move(*result);
}

// The same wait for a task without a value; the flag takes the place of the filled optional.
void finish(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    QCoro::connect(std::move(task), &loop, [&] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

// A generator that never answers: the studio waits with its progress card.
class WaitingGenerator final : public ImageGenerationService {
public:
    QCoro::Task<GenerationResult> generate(QString, bool, std::optional<QString>, QList<QByteArray>) override
    {
        // The timer lives in the coroutine's frame and fires after a day. Awaiting it suspends the
        // run without blocking the thread, so the progress card can still be laid out and painted.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::hours(24));
        co_await timer;
        co_return GenerationResult{};
    }
    QString generationStatus() const override { return {}; }
};

// A picture that reads as one: a sky, a sun and two hills in the colours of `hue`.
QImage samplePicture(int hue, QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    // Hues are degrees on a circle, and the remainder keeps derived ones below 360: hue 300 gives
    // 340 here, 120 for the sun (480 - 360) and 30 for the first hill. The hue passed in is also
    // used as it is, so it has to lie between 0 and 359.
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 180, 200));
    // Covers the whole image, whose pixels are undefined until now.
    painter.fillRect(picture.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 255));
    // Both radii come from the width, which keeps the sun round at any aspect ratio.
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.3), size.width() * 0.12, size.width() * 0.12);
    painter.setBrush(QColor::fromHsv((hue + 90) % 360, 150, 120));
    // The centre lies below the lower edge, so only the top of the ellipse shows as a hill. At a
    // height of 800 the centre is at 840 and the vertical radius 360, which puts the hilltop at
    // 480.
    painter.drawEllipse(QPointF(size.width() * 0.25, size.height() * 1.05), size.width() * 0.6, size.height() * 0.45);
    painter.setBrush(QColor::fromHsv((hue + 110) % 360, 170, 90));
    painter.drawEllipse(QPointF(size.width() * 0.85, size.height() * 1.1), size.width() * 0.55, size.height() * 0.4);
    return picture;
}

// addReference() is given the bytes of an encoded image rather than a QImage, so the picture is
// compressed in memory, at quality 85 of 100.
QByteArray jpeg(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
    return bytes;
}

// A fresh user with a studio store of its own (a new user id each time: nothing left over).
ImageStudioStore& freshStore()
{
    static int user = 0;
    static std::unique_ptr<ImageStudioStore> store;
    WyvraDataService::setCurrentUserId(u"pictures%1"_s.arg(++user));
    // The cache is shared by all stores, so the previous user's pictures are dropped from it.
    ImageStudioStore::imageCache().clear();
    auto next = std::make_unique<ImageStudioStore>();
    // The new store is installed before the assignment below destroys the old one, so the switch
    // leaves no moment when the installed pointer refers to a deleted store.
    ImageStudioStore::install(next.get());
    store = std::move(next);
    // Loaded last, with the user set and the store installed, so callers can add sessions straight
    // away.
    finish(store->ensureLoaded());
    return *store;
}

const QString longPrompt = u"A cosy reading corner by a rainy window at dusk, warm lamp light, a sleeping cat on a knitted blanket, "
                           "shelves of worn books, soft film grain"_s;

// Three sessions; the newest holds two images (one with a refined prompt).
QList<GeneratedImage> fillSamples(ImageStudioStore& store)
{
    QList<GeneratedImage> newest;
    const ImageSession poster = finish(store.createSession());
    finish(store.addImage(samplePicture(200, {640, 800}), u"Poster for a jazz night on the river, deep blues"_s, std::nullopt,
                          GeneratedImage::Source::cloud, poster.id, {}));
    // Created and left without images, so that the samples include an empty session.
    const ImageSession empty = finish(store.createSession());
    Q_UNUSED(empty);
    const ImageSession corner = finish(store.createSession());
    newest.append(*finish(store.addImage(samplePicture(30, {768, 768}), longPrompt,
                                         u"Cozy reading nook beside a rain-streaked window at blue hour, warm tungsten lamp glow, "
                                         "tabby cat curled on a chunky knit blanket, overflowing bookshelves, 35mm film look"_s,
                                         GeneratedImage::Source::cloud, corner.id, {})));
    newest.append(*finish(store.addImage(samplePicture(300, {768, 432}), u"The same corner, wide"_s, std::nullopt,
                                         GeneratedImage::Source::onDevice, corner.id, {})));
    // In order of creation: the square picture with the refined prompt comes first, and
    // makeImageViewer opens that one.
    return newest;
}

void settleWithThumbnails(QWidget& view, QSize size)
{
    view.resize(size);
    view.show();
    // Thumbnails decode off the main thread; give them a moment.
    for (int pass = 0; pass < 20; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The sleep leaves time to the decoding threads. Twenty passes, each with up to 20 ms of
        // events and 5 ms of sleep, come to about half a second at most.
        QThread::msleep(5);
    }
}

} // namespace

std::unique_ptr<QWidget> makeImageStudio(const QString& state, QSize size)
{
    ImageStudioStore& store = freshStore();
    static WaitingGenerator* waiting = new WaitingGenerator; // kept for the process
    // Set on each call because the installed service is shared by the process; nullptr takes the
    // waiting generator away again for the other states.
    ImageGenerationService::install(state == u"generating"_s ? waiting : nullptr);
    // Both empty states go without samples; "gallery-empty" still opens the gallery further down,
    // where the state is matched by its prefix.
    if (state != u"empty"_s && state != u"gallery-empty"_s)
        fillSamples(store);
    // The studio as the program shows it: with its Stickers button.
    if (!StudioStickers::stickersView)
        StudioStickers::stickersView = [](QWidget* parent) { return new StickersView(true, parent); };
    auto view = std::make_unique<ImageStudioView>();
    // Run to its end before the state is applied, so that loading cannot change the prompt,
    // session or segment chosen below.
    finish(view->initialLoad());
    if (state == u"generating"_s) {
        view->setPromptText(u"A lighthouse in a storm"_s);
        // Not waited for: the waiting generator keeps this run suspended, and finish() would block
        // on it.
        view->startGeneration();
    } else if (state == u"error"_s) {
        view->startNewSession();
        view->setPromptText(u"A lighthouse in a storm"_s);
        view->startGeneration();
        // This run is waited for, so its outcome is on view before the picture is taken. Moving
        // the task out of lastRun() means it can be awaited only here.
        finish(std::move(*view->lastRun()));
    } else if (state == u"references"_s) {
        view->setPromptText(u"Our logo on a paper coffee cup"_s);
        // Each reference is finished before the next begins, so they are added in the order of the
        // list.
        for (int hue : {10, 140, 260})
            finish(view->addReference(jpeg(samplePicture(hue, {600, 400}))));
    } else if (state == u"refined-open"_s) {
        // Settled first so that the toggle is there to be found; the call at the end lays out the
        // opened text.
        settleWithThumbnails(*view, size);
        if (auto* toggle = view->findChild<QToolButton*>(u"refinedPromptToggle"_s))
            toggle->click();
    } else if (state.startsWith(u"gallery"_s)) {
        view->setSegment(ImageStudioView::Segment::gallery);
    } else if (state == u"folder"_s) {
        view->setSegment(ImageStudioView::Segment::gallery);
        // The grid needs its items before the first one can be opened. Emitting clicked with that
        // item's index stands in for the mouse and needs no position.
        settleWithThumbnails(*view, size);
        if (auto* grid = view->findChild<QListView*>(u"galleryGrid"_s))
            Q_EMIT grid->clicked(grid->model()->index(0, 0));
    }
    settleWithThumbnails(*view, size);
    return view;
}

std::unique_ptr<QWidget> makeImageViewer(const QString& state, QSize size)
{
    ImageStudioStore& store = freshStore();
    const QList<GeneratedImage> images = fillSamples(store);
    // Of the two callbacks, the first reports success without doing anything and the second does
    // nothing.
    auto viewer = std::make_unique<ImageViewerScreen>(
        images, images.first(), [](GeneratedImage) -> QCoro::Task<bool> { co_return true; }, [](const GeneratedImage&) {});
    // Waited for so that the states below act on a viewer whose first load is over.
    finish(std::move(*viewer->lastLoad()));
    if (state == u"expanded"_s)
        viewer->togglePrompt();
    else if (state == u"zoomed"_s)
        viewer->toggleZoom();
    else if (state == u"toast"_s)
        viewer->showToast(QObject::tr("Saved to Pictures/Wyvra"));
    settleWithThumbnails(*viewer, size);
    return viewer;
}

std::unique_ptr<QWidget> makeImageHistory(const QString& state, QSize size)
{
    ImageStudioStore& store = freshStore();
    if (state != u"empty"_s)
        fillSamples(store);
    // The callbacks can run after this function has returned, so they copy a pointer to the store,
    // which lives on in freshStore().
    ImageStudioStore* shown = &store;
    auto sheet = std::make_unique<ImageSessionHistorySheet>(
        store.sessions(),
        [shown](const ImageSession& session) -> std::optional<QString> {
            // A session without a cover yields nullopt rather than an empty path.
            const std::optional<GeneratedImage> cover = shown->coverImage(session.id);
            return cover ? std::optional<QString>(cover->thumbPath) : std::nullopt;
        },
        [shown](const ImageSession& session) { return shown->imageCountInSession(session.id); }, [](const ImageSession&) {},
        [](const ImageSession&) {});
    settleWithThumbnails(*sheet, size);
    return sheet;
}

} // namespace wyvra::testing
