// Speed of the notebook below its screen: notebooks of 10, 50 and 200 pages with 40 strokes of 200
// points on every page loaded into the editor, the change tracking after one more stroke (it runs on
// every change), and the save, the first, one after an earlier save and the first after closing and opening again; and one stroke of 500 points drawn on the canvas. Each figure is printed beside a
// baseline of the same run: parsing and writing the same pages JSON with nlohmann-json, and the same
// stroke drawn by a bare widget with a QPainterPath on a QImage. Then the editor's screen: opening the
// notebook to its first painted frame and scrolling through it, beside a plain scroll area of as
// many labels as pages.
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/ink/InkCanvas.h"
#include "Wyvra/notebookeditor/NoteEditorState.h"
#include "Wyvra/notebookeditor/NoteEditorView.h"
#include "Wyvra/notebooks/NoteBlockViews.h"
#include "Wyvra/notebooks/NotePageView.h"
#include "Wyvra/ondevice/LLMService.h"
#include "platform/folders/Folders.h"
#include "platform/sqlite/Database.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

// The processor and how busy the machine is: the figures mean little without them.
void printMachine()
{
    QFile cpuinfo(u"/proc/cpuinfo"_s);
    QByteArray model = "unknown processor";
    if (cpuinfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name")) {
                model = line.mid(line.indexOf(':') + 1).trimmed();
                break;
            }
    QFile loadavg(u"/proc/loadavg"_s);
    const QByteArray load = loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().trimmed() : QByteArray("unknown");
    std::printf("%s, %d threads; load average %s\n", model.constData(), QThread::idealThreadCount(), load.constData());
}

// Median of several runs, in milliseconds; `prepare` runs untimed before each.
double median(const std::function<void()>& work, int runs = 7, const std::function<void()>& prepare = {})
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

Stroke randomStroke(QRandomGenerator& random, int points)
{
    QList<InkPoint> samples;
    QPointF at(random.bounded(600.0) + 50, random.bounded(300.0) + 20);
    for (int i = 0; i < points; ++i) {
        InkPoint point;
        at += QPointF(random.bounded(6.0) - 3, random.bounded(6.0) - 3);
        point.location = at;
        const double force = 0.6 + random.bounded(0.8);
        point.size = QSizeF(3 * force, 3 * force);
        point.force = force;
        point.timeOffset = 0.008 * i;
        samples.append(point);
    }
    Stroke stroke;
    stroke.points = Stroke::controlPointsThrough(samples);
    return stroke;
}

// The bare drawing: each move lengthens a path and strokes the new piece onto an image.
class BarePad final : public QWidget {
public:
    BarePad()
        : m_image(800, 600, QImage::Format_ARGB32_Premultiplied)
    {
        m_image.fill(Qt::transparent);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { m_path = QPainterPath(event->position()); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QPointF last = m_path.currentPosition();
        m_path.lineTo(event->position());
        QPainter painter(&m_image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(last, event->position());
        update(QRectF(last, event->position()).normalized().adjusted(-5, -5, 5, 5).toAlignedRect());
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        m_image.fill(Qt::transparent);
        QPainter painter(&m_image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(m_path);
        update();
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, m_image); }

private:
    QImage m_image;
    QPainterPath m_path;
};

// One stroke of 500 points through the widget, painted as it goes.
void drawStroke(QWidget& target, const QList<QPointF>& points)
{
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, target.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&target, &event);
    };
    send(QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (qsizetype i = 1; i + 1 < points.size(); ++i) {
        send(QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
        if (i % 8 == 0)
            target.repaint(); // a frame every few moves, as a display would ask
    }
    send(QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
    target.repaint();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    qputenv(platform::Folders::dataRootVariable, root.path().toLocal8Bit());
    QApplication app(argc, argv);
    printMachine();
    WyvraDataService::setCurrentUserId(u"bench"_s);
    DocumentDatabase::shared().reopenForCurrentScope();

    // The notebook: 50 pages, each a line of text and an ink block of 40 strokes of 200 points.
    QRandomGenerator random(7);
    // A stored notebook of `count` pages, each a line of text and an ink block of 40 strokes of 200
    // points.
    auto makeNotebook = [&random](int count, QList<NotePage>& pages) {
        pages.clear();
        for (int p = 0; p < count; ++p) {
            Drawing drawing;
            for (int s = 0; s < 40; ++s)
                drawing.strokes.append(randomStroke(random, 200));
            NoteBlock text = NoteBlock::make(NoteBlockKind::text);
            text.text = u"Page %1"_s.arg(p);
            NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
            ink.inkData = drawing.base64();
            NotePage page = NotePage::make(p, PaperStyle::lined);
            page.blocks = QList<NoteBlock>{text, ink};
            NotePage::plainText(page);
            pages.append(page);
        }
        DocumentEntry document;
        document.id = QUuid::createUuid();
        document.title = u"Bench"_s;
        document.type = u"notebook"_s;
        document.createdAt = document.updatedAt = QDateTime::currentDateTimeUtc();
        document.pages = NotePage::encodePages(pages);
        DocumentDatabase::shared().save(document);
        return document;
    };
    QList<NotePage> pages;
    // `open N` opens an N-page notebook (50 without N).
    const int openCount = argc > 2 && qstrcmp(argv[1], "open") == 0 ? QByteArray(argv[2]).toInt() : 50;
    const DocumentEntry document = makeNotebook(openCount > 0 ? openCount : 50, pages);
    const QByteArray json = document.pages->toUtf8();
    std::printf("notebook: %d pages, 40 strokes of 200 points each; pages JSON %.1f MB\n", int(pages.size()), double(json.size()) / 1e6);
    // `screen` measures the screen alone, `open` only opens it, again and again (for a profiler),
    // `edit N M…` measures loading, change tracking and saving alone at N, M… pages.
    const bool screenOnly = argc > 1 && qstrcmp(argv[1], "screen") == 0;
    if (argc > 1 && qstrcmp(argv[1], "decode") == 0) {
        const std::optional<QString> ink = (*pages[3].blocks)[1].inkData;
        std::printf("decode one page's ink: %.2f ms, its bounds %.2f ms\n", median([&] { (void)Drawing::fromBase64(ink); }),
                    median([&, drawing = *Drawing::fromBase64(ink)] { (void)drawing.bounds(); }));
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], "open") == 0) {
        for (int i = 0; i < 30; ++i) {
            NoteInkBlockView::clearPreviewCache();
            NoteEditorView view(document, LLMService::shared(), [] {});
            view.resize(860, 680);
            view.show();
            QCoreApplication::processEvents();
            (void)view.grab();
            view.state().completeLoading();
            if (i == 0) {
                int materialized = 0;
                for (NotePageView* page : view.pageViews())
                    materialized += page->isMaterialized() ? 1 : 0;
                std::printf("pages with their blocks at the first frame: %d\n", materialized);
            }
        }
        return 0;
    }
    if (!screenOnly) {

    // Load, change tracking and save at several lengths, each beside nlohmann-json on the same JSON.
    std::vector<int> editingSizes;
    for (int i = 2; argc > 1 && qstrcmp(argv[1], "edit") == 0 && i < argc; ++i)
        if (const int size = QByteArray(argv[i]).toInt(); size > 0)
            editingSizes.push_back(size);
    if (editingSizes.empty())
        editingSizes = {10, 50, 200};
    // The save after a save and one stroke at each length: a stroke changes one page, so it should
    // cost about the same at every length.
    std::vector<std::pair<int, double>> savesAgain;
    for (const int count : editingSizes) {
        QList<NotePage> sized;
        const DocumentEntry notebook = count == openCount ? document : makeNotebook(count, sized);
        const QByteArray text = notebook.pages->toUtf8();
        std::printf("-- %d pages, pages JSON %.1f MB\n", count, double(text.size()) / 1e6);
        const double parse = median([&] {
            const auto parsed = nlohmann::json::parse(text.begin(), text.end());
            (void)parsed;
        });
        const double dump = median([&, parsed = nlohmann::json::parse(text.begin(), text.end())] { (void)parsed.dump(); });

        const double load = median([&] {
            NoteEditorState editor(notebook);
            editor.load();
            editor.completeLoading();
        });
        std::printf("load %3d, all in:  %8.2f ms   (nlohmann parse of the same JSON: %.2f ms)\n", count, load, parse);

        // One more stroke on the middle page, then the change tracking that runs on every change.
        const qsizetype middle = count / 2;
        std::unique_ptr<NoteEditorState> editor;
        QList<NotePage> changed;
        const auto oneMoreStroke = [&](QList<NotePage> pages) {
            NoteBlock& ink = (*pages[middle].blocks)[1];
            Drawing drawing = *Drawing::fromBase64(ink.inkData);
            drawing.strokes.append(randomStroke(random, 200));
            ink.inkData = drawing.base64();
            return pages;
        };
        const auto opened = [&] {
            editor = std::make_unique<NoteEditorState>(notebook);
            editor->load();
            editor->completeLoading();
        };
        const double tracking = median(
            [&] {
                editor->setPages(changed);
                (void)editor->needsSave();
            },
            7,
            [&] {
                opened();
                changed = oneMoreStroke(editor->pages());
            });
        std::printf("needsSave %3d:     %8.2f ms   after one stroke (goal under 2 ms)\n", count, tracking);

        const double save = median([&] { editor->save(); }, 5, [&] {
            opened();
            editor->setPages(oneMoreStroke(editor->pages()));
        });
        // What SQLite alone pays in a file like the library's: one page's bytes written, and the
        // whole pages text written (what every save paid when a notebook was one row).
        platform::sqlite::Database scratch;
        scratch.open(root.path() + u"/scratch-%1.sqlite"_s.arg(count), platform::sqlite::Database::OpenMode::readWriteCreate);
        scratch.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT);");
        const auto bareWrite = [&](const QByteArray& bytes) {
            int round = 0;
            return median([&] {
                auto write = scratch.prepare("INSERT OR REPLACE INTO t (id, body) VALUES (1, ?);");
                QByteArray changed = bytes;
                changed[changed.size() / 2] = char('a' + round++ % 26);
                write.bindUtf8(1, changed);
                (void)write.step();
            });
        };
        const QByteArray onePage = NotePage::pageElements(text).value_or(QList<QByteArrayView>{text}).value(middle).toByteArray();
        const double barePage = bareWrite(onePage);
        const double bareWhole = bareWrite(text);
        std::printf("save %3d pages:    %8.2f ms   (nlohmann dump of the same JSON: %.2f ms; bare SQLite write of one page "
                    "(%.0f KB) %.2f ms, of the whole text %.2f ms; goal under 100 ms at 50)\n",
                    count, save, dump, double(onePage.size()) / 1e3, barePage, bareWhole);
        // The stroke after a save, and the save after it: what a user drawing and saving pays each time.
        opened();
        const double again = median([&] { editor->save(); }, 5, [&] { editor->setPages(oneMoreStroke(editor->pages())); });
        const double trackingAgain = median([&] { editor->setPages(changed); (void)editor->needsSave(); }, 7, [&] {
            editor->save();
            changed = oneMoreStroke(editor->pages());
        });
        std::printf("save %3d again:    %8.2f ms   needsSave after a save and one stroke: %.2f ms\n", count, again,
                    trackingAgain);
        savesAgain.emplace_back(count, again);
        // The first save after reopening: closing folds the page rows back into the pages column.
        const double reopened = median([&] { editor->save(); }, 5, [&] {
            editor.reset();
            DocumentDatabase::shared().foldPagesLater(notebook.id);
            DocumentDatabase::shared().finishFolds();
            opened();
            editor->setPages(oneMoreStroke(editor->pages()));
            // Its pages go into rows on a worker while the user draws on.
            DocumentDatabase::shared().finishFolds();
            QCoreApplication::processEvents();
        });
        std::printf("save %3d reopened: %8.2f ms   (the first save after closing the notebook and opening it again)\n", count,
                    reopened);
    }
    std::sort(savesAgain.begin(), savesAgain.end());
    if (savesAgain.size() > 1)
        std::printf("save again at %d pages / at %d pages: %.2fx (goal: about the same, only the changed page is written)\n",
                    savesAgain.back().first, savesAgain.front().first, savesAgain.back().second / savesAgain.front().second);
    if (argc > 1 && qstrcmp(argv[1], "edit") == 0)
        return 0;

    // One stroke of 500 points: the canvas beside a bare QPainterPath on a QImage.
    QList<QPointF> stroke;
    for (int i = 0; i < 500; ++i)
        stroke.append(QPointF(100 + i * 1.2, 300 + 120 * std::sin(i / 40.0)));
    InkCanvas canvas;
    BarePad bare;
    for (QWidget* widget : {static_cast<QWidget*>(&canvas), static_cast<QWidget*>(&bare)}) {
        widget->resize(800, 600);
        widget->show();
    }
    QCoreApplication::processEvents();
    const double canvasMs = median([&] { drawStroke(canvas, stroke); }, 9, [&] { canvas.setDrawing({}); canvas.repaint(); });
    const double bareMs = median([&] { drawStroke(bare, stroke); }, 9, [&] { bare.repaint(); });
    std::printf("canvas stroke:     %8.2f ms   bare QPainterPath on a QImage: %.2f ms, ratio %.2f (goal 1.5)\n", canvasMs, bareMs,
                canvasMs / bareMs);

    }

    // The screen: opened to its first painted frame, then scrolled a page area at a time. Also
    // the time until every page is read and has its view (a long notebook's later pages are read
    // on workers after the first frame). Closing the screen is not timed.
    const QSize windowSize(860, 680);
    struct Opening {
        double firstFrame = 0;
        double allPages = 0;
    };
    auto opening = [&](const DocumentEntry& notebook) {
        std::vector<double> first, all;
        for (int run = 0; run < 5; ++run) {
            NoteInkBlockView::clearPreviewCache(); // a first open: no picture made yet
            QElapsedTimer timer;
            timer.start();
            auto view = std::make_unique<NoteEditorView>(notebook, LLMService::shared(), [] {});
            view->resize(windowSize);
            view->show();
            QCoreApplication::processEvents();
            (void)view->grab();
            first.push_back(double(timer.nsecsElapsed()) / 1e6);
            view->state().completeLoading();
            QCoreApplication::processEvents();
            all.push_back(double(timer.nsecsElapsed()) / 1e6);
            view.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        std::sort(first.begin(), first.end());
        std::sort(all.begin(), all.end());
        return Opening{first[first.size() / 2], all[all.size() / 2]};
    };
    const Opening open = opening(document);
    const double openLabels = median(
        [&] {
            QScrollArea area;
            auto* host = new QWidget;
            auto* column = new QVBoxLayout(host);
            for (int p = 0; p < 50; ++p) {
                auto* label = new QLabel(u"Page %1"_s.arg(p));
                label->setFixedHeight(680);
                column->addWidget(label);
            }
            area.setWidget(host);
            area.setWidgetResizable(true);
            area.resize(windowSize);
            area.show();
            QCoreApplication::processEvents();
            (void)area.grab();
        },
        5);
    std::printf("open 50 pages:     %8.2f ms   plain scroll area of 50 labels: %.2f ms (goal under 150 ms); every page in: %.2f ms\n",
                open.firstFrame, openLabels, open.allPages);
    // Other lengths, given after `screen` (wyvra-notebook-bench screen 10 200).
    for (int i = 2; screenOnly && i < argc; ++i) {
        const int count = QByteArray(argv[i]).toInt();
        if (count <= 0)
            continue;
        QList<NotePage> others;
        const DocumentEntry other = makeNotebook(count, others);
        const Opening timed = opening(other);
        std::printf("open %d pages:  %8.2f ms   (pages JSON %.1f MB); every page in: %.2f ms\n", count, timed.firstFrame,
                    double(other.pages->toUtf8().size()) / 1e6, timed.allPages);
    }

    auto framesPerSecond = [](QAbstractScrollArea& area) {
        QScrollBar* bar = area.verticalScrollBar();
        const int step = std::max(1, area.viewport()->height() / 8);
        int frames = 0;
        QElapsedTimer timer;
        timer.start();
        for (int value = 0; value <= bar->maximum() && frames < 400; value += step, ++frames) {
            bar->setValue(value);
            area.viewport()->repaint();
        }
        return frames / (double(timer.nsecsElapsed()) / 1e9);
    };
    NoteEditorView scrolled(document, LLMService::shared(), [] {});
    scrolled.resize(windowSize);
    scrolled.show();
    QCoreApplication::processEvents();
    scrolled.state().completeLoading();
    QCoreApplication::processEvents();
    (void)framesPerSecond(*scrolled.pageArea()); // every picture made once
    const double fps = framesPerSecond(*scrolled.pageArea());
    QScrollArea labels;
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    for (int p = 0; p < 50; ++p) {
        auto* label = new QLabel(u"Page %1"_s.arg(p));
        label->setFixedHeight(scrolled.pageViews().value(p) ? scrolled.pageViews()[p]->height() : 680);
        column->addWidget(label);
    }
    labels.setWidget(host);
    labels.setWidgetResizable(true);
    labels.resize(windowSize);
    labels.show();
    QCoreApplication::processEvents();
    const double labelFps = framesPerSecond(labels);
    std::printf("scroll:            %8.1f frames/s   plain scroll area of 50 labels: %.1f frames/s (goal at least 60)\n", fps,
                labelFps);
    return 0;
}
