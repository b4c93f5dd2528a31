// Speed of the review's diff view: a 20,000-line unified diff with 500 findings parsed, laid out
// and painted to its first frame in the review page's scroll area, and scrolled through a page at
// a time; each beside a plain QPlainTextEdit holding the same text in the same run.
#include "Wyvra/github/DiffView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

// Runs the work `runs` times and gives the middle time in milliseconds, so one slow run does not
// shift the result. With 7 runs it takes index 3 of the sorted times, with 5 index 2. `runs` must
// be at least 1, as the middle element is read without a check.
double median(const std::function<void()>& work, int runs = 7)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// 200 hunks of 100 lines: context, removals and additions of code-like text of varied length.
QString makePatch(QRandomGenerator& random)
{
    QString patch;
    qint64 line = 1;
    for (int hunk = 0; hunk < 200; ++hunk) {
        patch += u"@@ -%1,80 +%1,90 @@ void function%2()\n"_s.arg(line).arg(hunk);
        // With the header this makes 100 lines a hunk, so 200 hunks give 20,000 lines.
        for (int i = 0; i < 99; ++i) {
            // Of the ten values 0 to 5 give context, 6 and 7 an addition, 8 and 9 a removal: about
            // 60, 20 and 20 percent.
            const int kind = random.bounded(10);
            const QChar mark = kind < 6 ? u' ' : kind < 8 ? u'+' : u'-';
            patch += mark + QString(random.bounded(12), u' ') + u"auto value%1 = compute(%2, \"text %3\");"_s.arg(i).arg(
                                                                   random.bounded(1000)).arg(QString(random.bounded(60), u'x'))
                     + u'\n';
            // A removed line has no place in the new text, so it does not move the number the next
            // hunk header starts from.
            if (mark != u'-')
                ++line;
        }
    }
    return patch;
}

// Steps down by an eighth of the viewport's height, at least 1: a height of 680 gives steps of 85.
// It ends at the bar's maximum or after 600 frames. Value 0 is painted too, so an area with
// nothing to scroll still counts one frame.
double framesPerSecond(QAbstractScrollArea& area)
{
    QScrollBar* bar = area.verticalScrollBar();
    const int step = std::max(1, area.viewport()->height() / 8);
    int frames = 0;
    QElapsedTimer timer;
    timer.start();
    for (int value = 0; value <= bar->maximum() && frames < 600; value += step, ++frames) {
        bar->setValue(value);
        // repaint() paints at once, where update() would let several steps merge into one paint
        // and the count would be too high.
        area.viewport()->repaint();
    }
    return frames / (double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is made, which picks its platform plugin then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The fixed seed gives the same patch and findings in each run of the program, so results can
    // be compared.
    QRandomGenerator random(11);
    const QString patch = makePatch(random);
    QList<github::Finding> findings;
    const char* severities[] = {"security", "bug", "warning", "nit"};
    // Every 25th finding is on the old side, 20 of the 500, and the four severities get 125 each.
    for (int i = 0; i < 500; ++i)
        findings.append(github::Finding{u"src/big.cpp"_s, qint64(random.bounded(1, 18000)), i % 25 == 0 ? u"LEFT"_s : u"RIGHT"_s,
                                        QString::fromLatin1(severities[i % 4]),
                                        u"Finding %1: this call can fail when the value is empty; check it first."_s.arg(i),
                                        {}});
    std::printf("diff: %lld lines, %lld findings\n", qlonglong(patch.count(u'\n')), qlonglong(findings.size()));
    const QSize windowSize(860, 680);

    // Made, laid out and painted once: the first frame the window shows.
    const auto openDiff = [&](QScrollArea& area) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(new DiffView(patch, findings, page));
        area.setWidget(page);
        area.setWidgetResizable(true);
        area.resize(windowSize);
        area.show();
        QCoreApplication::processEvents();
        (void)area.grab();
    };
    const auto openPlain = [&](QPlainTextEdit& edit) {
        edit.setReadOnly(true);
        edit.setPlainText(patch);
        edit.resize(windowSize);
        edit.show();
        QCoreApplication::processEvents();
        (void)edit.grab();
    };
    // The area is made and destroyed inside the timed work, so taking it down counts in the time
    // as well.
    const double open = median([&] {
        QScrollArea area;
        openDiff(area);
    }, 5);
    const double openPlainMs = median([&] {
        QPlainTextEdit edit;
        openPlain(edit);
    }, 5);
    std::printf("first frame:  %8.2f ms   QPlainTextEdit: %.2f ms, ratio %.2f (goals: within 2x, under 200 ms)\n", open,
                openPlainMs, open / openPlainMs);

    // One view is kept for scrolling; its first pass warms up and its result is dropped.
    QScrollArea area;
    openDiff(area);
    (void)framesPerSecond(area);
    const double fps = framesPerSecond(area);
    QPlainTextEdit edit;
    openPlain(edit);
    (void)framesPerSecond(edit);
    const double plainFps = framesPerSecond(edit);
    std::printf("scroll:       %8.1f frames/s   QPlainTextEdit: %.1f frames/s (goal at least 60)\n", fps, plainFps);
    return 0;
}
