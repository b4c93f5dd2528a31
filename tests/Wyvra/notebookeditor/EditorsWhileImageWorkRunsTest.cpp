// The window goes on drawing while the image model loads or makes an image: Qt's raster engine
// splits large fills over its global pool and the paint waits for them, so long work must never
// hold that pool. The global pool has one thread here, as on a one-core computer.

#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/notebookeditor/NoteEditorView.h"
#include "Wyvra/notebooks/NotePage.h"
#include "tests/support/Await.h"
#include "tests/support/LibraryFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Holds whatever calls wait() until released, or for a few seconds at the most: a paint that
// waited behind it then ends too, late enough to fail.
struct Hold {
    void wait()
    {
        entered.release();
        if (!gate.tryAcquire(1, 4000))
            timedOut = true;
    }
    QSemaphore entered;
    QSemaphore gate;
    std::atomic<bool> timedOut{false};
};

// A loaded model whose run holds at its first step.
class HeldPipeline final : public ImagePipeline {
public:
    explicit HeldPipeline(std::shared_ptr<Hold> hold)
        : m_hold(std::move(hold))
    {
    }
    QList<std::optional<QImage>> generate(const ImageRunSettings&, const std::function<bool(int, int)>& progress) override
    {
        m_hold->wait();
        progress(1, 1);
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        return {picture};
    }

private:
    std::shared_ptr<Hold> m_hold;
};

// Counts paint events of one window and its children.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget& window)
        : m_window(window)
    {
        qApp->installEventFilter(this);
    }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && (watched == &m_window || m_window.isAncestorOf(static_cast<QWidget*>(watched))))
            ++painted;
        return false;
    }
    int painted = 0;

private:
    QWidget& m_window;
};

class EditorsWhileImageWorkRunsTest : public testing::LibraryFixture {
protected:
    EditorsWhileImageWorkRunsTest()
    {
        m_globalThreads = QThreadPool::globalInstance()->maxThreadCount();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    ~EditorsWhileImageWorkRunsTest() override { QThreadPool::globalInstance()->setMaxThreadCount(m_globalThreads); }

    ImageGenerationService::Dependencies heldLoad(std::shared_ptr<Hold> loading, std::shared_ptr<Hold> running)
    {
        ImageGenerationService::Dependencies dependencies;
        dependencies.modelFolder = QDir(root.path()).filePath(u"app/wyvra-sd/model"_s);
        dependencies.olderModelFolder = QDir(root.path()).filePath(u"cache/wyvra-sd/model"_s);
        dependencies.loader = [loading, running](const QString&, ImageComputeUnits) -> std::shared_ptr<ImagePipeline> {
            if (loading)
                loading->wait();
            return std::make_shared<HeldPipeline>(running);
        };
        for (const QString& file : ImageGenerationService::modelFiles()) {
            const QString path = QDir(dependencies.modelFolder).filePath(file);
            QDir().mkpath(QFileInfo(path).path());
            QFile(path).open(QIODevice::WriteOnly);
        }
        return dependencies;
    }

    DocumentEntry document()
    {
        QString body;
        for (int i = 0; i < 40; ++i)
            body += u"Paragraph %1 of a letter that goes on for a while, so that the editor has lines to lay out.\n"_s.arg(i);
        return stored(entry(u"Letter"_s, u"letter"_s, body));
    }
    DocumentEntry notebook()
    {
        DocumentEntry made = entry(u"Sketches"_s, u"notebook"_s);
        made.pages = NotePage::encodePages({NotePage::make(0, PaperStyle::lined), NotePage::make(1, PaperStyle::grid)});
        return stored(made);
    }

    // Milliseconds of the clock from making the window to the end of its first paint; none when
    // it has not painted within a few seconds.
    static std::optional<qint64> firstPaint(const std::function<std::unique_ptr<QWidget>()>& make)
    {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QWidget> window = make();
        PaintWatch watch(*window);
        window->resize(900, 700);
        window->show();
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        while (watch.painted == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 elapsed = clock.elapsed();
        window.reset();
        QCoreApplication::processEvents();
        if (watch.painted == 0)
            return std::nullopt;
        return elapsed;
    }
    // The clock is noisy on a loaded machine, so the best of three openings is judged; a window
    // that waits for the pool instead still shows, as the hold then runs out.
    static std::optional<qint64> bestOfThree(const std::function<std::optional<qint64>()>& paint)
    {
        std::optional<qint64> best;
        for (int i = 0; i < 3; ++i) {
            const std::optional<qint64> elapsed = paint();
            if (!elapsed)
                return std::nullopt;
            if (!best || *elapsed < *best)
                best = elapsed;
        }
        return best;
    }
    std::optional<qint64> documentPaint()
    {
        const DocumentEntry doc = document();
        return firstPaint([&] {
            return std::make_unique<DocumentEditorView>(DocumentEditorView::Arguments{doc, std::nullopt, std::nullopt}, model, [] {});
        });
    }
    std::optional<qint64> notebookPaint()
    {
        const DocumentEntry doc = notebook();
        return firstPaint([&] { return std::make_unique<NoteEditorView>(doc, model, [] {}); });
    }

    Model model;

private:
    int m_globalThreads = 0;
};

TEST_F(EditorsWhileImageWorkRunsTest, ADocumentAndANotebookOpenAndPaintWhileTheImageModelLoadsOrRuns)
{
    // The first of each also loads fonts, styles and icons; the timed ones draw what they show.
    ASSERT_TRUE(documentPaint());
    ASSERT_TRUE(notebookPaint());

    for (const bool whileLoading : {true, false}) {
        SCOPED_TRACE(whileLoading ? "while the model loads" : "while an image is made");
        auto loading = whileLoading ? std::make_shared<Hold>() : nullptr;
        auto running = std::make_shared<Hold>();
        ImageGenerationService service(heldLoad(loading, running));
        QCoro::Task<ImageGenerationService::GenerationResult> made = service.generate(u"a lighthouse at dusk"_s, false);
        Hold& held = whileLoading ? *loading : *running;
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.entered.available() > 0; }, 10'000));

        const std::optional<qint64> document = bestOfThree([&] { return documentPaint(); });
        const std::optional<qint64> notebook = bestOfThree([&] { return notebookPaint(); });
        const bool heldThroughout = !held.timedOut;
        held.gate.release();
        if (loading)
            running->gate.release();
        const ImageGenerationService::GenerationResult result = testing::await(std::move(made), std::chrono::seconds(20));

        ASSERT_TRUE(document) << "the document was never drawn";
        ASSERT_TRUE(notebook) << "the notebook was never drawn";
        EXPECT_LT(*document, 50) << "milliseconds to the document's first frame";
        EXPECT_LT(*notebook, 50) << "milliseconds to the notebook's first frame";
        EXPECT_TRUE(heldThroughout) << "the windows waited until the image work gave up";
        EXPECT_TRUE(result.image);
    }
}

} // namespace
} // namespace wyvra
