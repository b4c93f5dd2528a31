// The assistant's transcript with 2,000 messages of mixed markdown above: opening the chat at its
// end, the cost of one streamed piece at the bottom (the piece taken in and what it marked drawn,
// as the event loop would), and a full scroll from top to bottom drawing every frame whole, each
// beside a plain QListView of the same texts without markdown measured in the same run. The
// transcript is measured again with 500 and 8,000 messages, so that growth shows; the piece's
// figures are the median, the 99th percentile and the worst of 400 pieces.
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/TranscriptView.h"
#include "tests/support/AssistantScreens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

constexpr int messageCount = 2000;
constexpr int deltas = 400;
constexpr int otherCounts[] = {500, 8000};
const QSize paneSize(820, 640);

QList<AssistantMessage> conversation(int count)
{
    const QStringList replies = testing::sampleReplies();
    QList<AssistantMessage> messages;
    for (int i = 0; i < count; ++i) {
        AssistantMessage message;
        message.id = QUuid::createUuid();
        message.role = i % 2 == 0 ? AssistantMessage::Role::user : AssistantMessage::Role::assistant;
        message.content = i % 2 == 0 ? u"Question %1: how would you go about it, step by step?"_s.arg(i)
                                     : replies[(i / 2) % replies.size()];
        messages.append(message);
    }
    return messages;
}

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

// The main thread's processor time, in ms: what a loaded machine stretches least.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Figures {
    double open = 0;
    double deltaMedian = 0;
    double deltaP99 = 0;
    double deltaWorst = 0;
    double cpuMedian = 0; // the same pieces in the main thread's processor time
    double cpuP99 = 0;
    double cpuWorst = 0;
    double scrollFps = 0;
};

// What the event loop does after a piece arrives: pending layouts and the parts marked for drawing.
void paintPending()
{
    QCoreApplication::processEvents();
}

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

std::pair<double, double> percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

Figures measureTranscript(const QList<AssistantMessage>& messages)
{
    Figures figures;
    AIAssistantTab tab;
    tab.messages = messages;
    tab.currentSessionId = 1;
    QElapsedTimer timer;
    timer.start();
    auto* view = new TranscriptView(tab);
    view->resize(paneSize);
    view->show();
    view->scrollToTail();
    view->viewport()->repaint();
    figures.open = ms(timer.nsecsElapsed());
    settle();

    // One streamed piece: its text moves into the live bubble and the bubble is drawn again.
    tab.isStreaming = true;
    tab.stream.reset();
    view->sync();
    std::vector<double> costs, cpu;
    QString text;
    const QString piece = u"word "_s;
    for (int i = 0; i < deltas; ++i) {
        text += (i % 40 == 39) ? u"\n\n"_s : piece;
        tab.stream.setText(text);
        const double cpuBefore = threadMs();
        timer.restart();
        view->streamGrew();
        paintPending();
        costs.push_back(ms(timer.nsecsElapsed()));
        cpu.push_back(threadMs() - cpuBefore);
    }
    std::tie(figures.deltaMedian, figures.deltaP99) = percentiles(costs);
    figures.deltaWorst = *std::max_element(costs.begin(), costs.end());
    std::tie(figures.cpuMedian, figures.cpuP99) = percentiles(cpu);
    figures.cpuWorst = *std::max_element(cpu.begin(), cpu.end());
    tab.isStreaming = false;
    tab.stream.reset();
    view->sync();

    // A full scroll from the top to the end, one frame per 40 points.
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(0);
    settle();
    int frames = 0;
    timer.restart();
    for (int value = 0; value <= bar->maximum(); value += 40) {
        bar->setValue(value);
        view->viewport()->repaint();
        ++frames;
    }
    figures.scrollFps = frames / (double(timer.nsecsElapsed()) / 1e9);
    delete view;
    return figures;
}

Figures measureBaseline(const QList<AssistantMessage>& messages)
{
    Figures figures;
    QStringList texts;
    for (const AssistantMessage& message : messages)
        texts << message.content;
    QElapsedTimer timer;
    timer.start();
    QStringListModel model(texts);
    auto* view = new QListView;
    view->setWordWrap(true);
    view->setUniformItemSizes(false);
    view->setModel(&model);
    view->resize(paneSize);
    view->show();
    view->scrollToBottom();
    view->viewport()->repaint();
    figures.open = ms(timer.nsecsElapsed());
    settle();

    model.insertRow(model.rowCount());
    const QModelIndex last = model.index(model.rowCount() - 1);
    std::vector<double> costs;
    QString text;
    for (int i = 0; i < deltas; ++i) {
        text += (i % 40 == 39) ? u"\n\n"_s : u"word "_s;
        timer.restart();
        model.setData(last, text);
        view->scrollToBottom();
        paintPending();
        costs.push_back(ms(timer.nsecsElapsed()));
    }
    std::tie(figures.deltaMedian, figures.deltaP99) = percentiles(costs);
    figures.deltaWorst = *std::max_element(costs.begin(), costs.end());

    QScrollBar* bar = view->verticalScrollBar();
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    bar->setValue(0);
    settle();
    int frames = 0;
    timer.restart();
    for (int value = 0; value <= bar->maximum(); value += 40) {
        bar->setValue(value);
        view->viewport()->repaint();
        ++frames;
    }
    figures.scrollFps = frames / (double(timer.nsecsElapsed()) / 1e9);
    delete view;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "transcript [COUNT...]": the transcript alone at those sizes (1,000, 2,000 and 10,000 by
    // default), without the list, which takes minutes; for before-and-after runs and a profiler.
    if (argc > 1 && qstrcmp(argv[1], "transcript") == 0) {
        std::vector<int> counts;
        for (int i = 2; i < argc; ++i)
            if (const int count = QString::fromLocal8Bit(argv[i]).toInt(); count > 0)
                counts.push_back(count);
        if (counts.empty())
            counts = {1000, 2000, 10000};
        measureTranscript(conversation(50));
        std::printf("%-10s %10s %10s %10s %10s %26s %10s\n", "messages", "open", "median", "99th pct", "worst",
                    "processor: median/p99/worst", "scroll");
        for (const int count : counts) {
            const Figures figures = measureTranscript(conversation(count));
            std::printf("%-10d %10.3f %10.3f %10.3f %10.3f %10.3f/%.3f/%.3f %10.1f\n", count, figures.open,
                        figures.deltaMedian, figures.deltaP99, figures.deltaWorst, figures.cpuMedian, figures.cpuP99,
                        figures.cpuWorst, figures.scrollFps);
            std::fflush(stdout);
        }
        return 0;
    }
    const QList<AssistantMessage> messages = conversation(messageCount);
    // A warm-up of each, so fonts and caches are loaded before anything is timed.
    measureBaseline(messages.mid(0, 50));
    measureTranscript(messages.mid(0, 50));
    const Figures baseline = measureBaseline(messages);
    const Figures transcript = measureTranscript(messages);

    std::printf("transcript of %d messages, pane %dx%d, offscreen\n", messageCount, paneSize.width(), paneSize.height());
    std::printf("%-34s %12s %12s %8s\n", "", "transcript", "QListView", "ratio");
    auto row = [](const char* name, double ours, double base) {
        std::printf("%-34s %12.3f %12.3f %8.2f\n", name, ours, base, base > 0 ? ours / base : 0.0);
    };
    row("open at the end (ms)", transcript.open, baseline.open);
    row("streamed piece, median (ms)", transcript.deltaMedian, baseline.deltaMedian);
    row("streamed piece, 99th pct (ms)", transcript.deltaP99, baseline.deltaP99);
    row("streamed piece, worst (ms)", transcript.deltaWorst, baseline.deltaWorst);
    std::printf("%-34s %12.3f / %.3f / %.3f (median / 99th pct / worst)\n", "  main thread's processor time (ms)",
                transcript.cpuMedian, transcript.cpuP99, transcript.cpuWorst);
    row("full scroll (frames per second)", transcript.scrollFps, baseline.scrollFps);
    std::printf("the transcript at other sizes (the list only at %d: it takes minutes at more)\n", messageCount);
    std::printf("%-10s %10s %10s %10s %10s %26s %10s\n", "messages", "open", "median", "99th pct", "worst",
                "processor: median/p99/worst", "scroll");
    for (const int count : otherCounts) {
        const Figures figures = measureTranscript(conversation(count));
        std::printf("%-10d %10.3f %10.3f %10.3f %10.3f %10.3f/%.3f/%.3f %10.1f\n", count, figures.open, figures.deltaMedian,
                    figures.deltaP99, figures.deltaWorst, figures.cpuMedian, figures.cpuP99, figures.cpuWorst,
                    figures.scrollFps);
    }
    std::printf("goals: open under 150 ms, a piece under 1 ms, scrolling above 60 frames per second\n");
    return 0;
}
