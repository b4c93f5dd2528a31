// The rich text editor's speed, each figure beside a baseline measured in the same run:
//   a key press until its refresh, layout and paint are done, beside the same in a bare QTextEdit;
//   a whole spell pass, beside Hunspell's own spell() over the same words;
//   importing a 50 KB markdown answer, beside parsing its blocks.
// Then growth at sizes: markdown shapes (a sparse wide table, thousands of spans and runs, backtick
// spans, bold-italic runs, many short blocks, emoji, many scripts) at 1 KB to 1 MB laid out in the transcript and in a
// shown answer, with what a layout holds (wyvra-documents-bench times a document at sizes in the
// editor).
#include "Wyvra/richtext/MarkdownLayout.h"
#include "Wyvra/richtext/MarkdownParsing.h"
#include "Wyvra/richtext/MarkdownText.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/SpellChecker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextEdit>

#include <hunspell.hxx>

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

const QStringList vocabulary = u"the of and to in is that for it as was with be by on not he this are or his from at which but have an they you were her she there been one all we their has would when if so no will can more who what up out about said them into time could some other than then its now only two may like first over these also new any very after most made such where through back years much before must how way even because same well here our both those make people good world life day part against while under never take again still write read notes plan team"_s.split(u' ');
const QStringList misspellings = u"teh recieve tomorow seperate definately wierd occured untill"_s.split(u' ');

QString words(int count, bool withMistakes)
{
    QRandomGenerator random(7);
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += (i % 120 == 0) ? u'\n' : u' ';
        const bool wrong = withMistakes && random.bounded(50) == 0;
        text += wrong ? misspellings[random.bounded(misspellings.size())] : vocabulary[random.bounded(vocabulary.size())];
    }
    return text;
}

double secondsOf(const std::function<void()>& work, int repeats)
{
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

// The main thread's processor time of the fastest of some runs, in seconds: a loaded machine
// stretches it least (the shapes are laid out on the main thread alone).
double processorSecondsOf(const std::function<void()>& work, int repeats)
{
    const auto now = [] {
        timespec spent{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
    };
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
        const double start = now();
        work();
        best = std::min(best, now() - start);
    }
    return best;
}

void report(const char* what, double measured, double baseline, double goal)
{
    const double ratio = measured / baseline;
    std::printf("%-44s %10.3f ms  baseline %10.3f ms  ratio %5.2f  (goal %.1f) %s\n", what, measured * 1e3, baseline * 1e3,
                ratio, goal, ratio <= goal ? "ok" : "SLOWER");
}

QString markdownAnswer(int bytes)
{
    QString answer;
    int section = 0;
    while (answer.size() < bytes) {
        ++section;
        answer += u"## Section %1\n\nThe plan covers **bold steps**, `code spans` and [a link](https://example.com) in "
                  "one paragraph that runs on for a while to look like a real answer.\n\n"
                  "- first point with *emphasis*\n- second point\n  - nested point\n\n"
                  "1. one\n2. two\n3. three\n\n> a quoted remark\n\n```\nlet x = %1\nprint(x)\n```\n\n"
                  "| Name | Value | Note |\n|---|:---:|---:|\n| a | 1 | first |\n| b | 2 | second |\n\n"_s.arg(section);
    }
    return answer;
}

// Markdown shapes that once grew faster than their size.
QString sparseWideTable(int bytes)
{
    // One long row of bare bars under a two-column header, over many short rows.
    QString text = u"| name | value |\n|---|---|\n"_s + QString(bytes / 4, u'|') + u'\n';
    for (int i = 0; text.size() < bytes; ++i)
        text += u"| %1 | x |\n"_s.arg(i);
    return text;
}

QString manySpans(int bytes)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += i % 2 ? u"`code%1` "_s.arg(i) : u"[link %1](https://example.com/%1) "_s.arg(i);
    return text;
}

QString manyRuns(int bytes)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += i % 3 == 0 ? u"**bold** plain "_s : i % 3 == 1 ? u"*star* text "_s : u"~~gone~~ word "_s;
    return text;
}

QString backtickSpans(int bytes)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += u"`span%1` and "_s.arg(i);
    return text;
}

QString boldItalicRuns(int bytes)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += i % 2 ? u"***both %1*** then "_s.arg(i) : u"**_mixed %1_** and "_s.arg(i);
    return text;
}

// An answer of many short blocks: headings, one-line paragraphs, items and quotes.
QString shortBlocks(int bytes)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += u"### Step %1\n\nDo this.\n\n- one\n- two\n\n> Note %1.\n\n"_s.arg(i);
    return text;
}

// A piece of markdown numbered (%1) and repeated to `bytes`.
QString numbered(int bytes, const QString& piece)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += piece.arg(i);
    return text;
}

// An answer that uses many emoji, as chat answers do: in headings, items, sentences and tables.
QString emojiHeavy(int bytes)
{
    return numbered(bytes, u"## \U0001F389 Step %1 \U0001F680\n\n"
                           "Great work \U0001F600\U0001F44D on the plan \u2728, here is what comes next \U0001F525\U0001F4A1 and "
                           "why it matters \U0001F914\U0001F4AF.\n\n- \u2705 first point \U0001F642\n- \U0001F4CC second point \U0001F3AF\n"
                           "- \U0001F6A8 mind this \u26A0\uFE0F \U0001F44B\U0001F3FD\n\n"
                           "| Task | Done | Note |\n|---|:---:|---|\n| \U0001F680 launch | \u2705 | fast \U0001F525 |\n"
                           "| \U0001F4CC pin %1 | \u274C | mind \U0001F44B\U0001F3FD |\n\n"_s);
}

// Sentences of many scripts side by side (right-to-left ones among them) with some emoji.
QString mixedScripts(int bytes)
{
    return numbered(bytes, u"Paragraph %1 in English, Ελληνικά κείμενα, русский текст, \u0627\u0644\u0646\u0635 \u0627\u0644\u0639\u0631\u0628\u064A, "
                           "\u05E2\u05D1\u05E8\u05D9\u05EA, \u4E2D\u6587\u6587\u672C, \u0939\u093F\u0928\u094D\u0926\u0940 \u092A\u093E\u0920, "
                           "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 \U0001F30D and **bold \u0395\u03BB\u03BB\u03AC\u03B4\u03B1**.\n\n"_s);
}

// Bytes the allocator holds for the program (what a layout keeps alive shows as its growth).
double heldMegabytes()
{
    return double(mallinfo2().uordblks) / (1 << 20);
}

// An answer shown in a scrolling column, as answers are: only what is in sight is painted.
struct ShownAnswer {
    QScrollArea area;
    MarkdownText* view = new MarkdownText;
    explicit ShownAnswer(const QString& text)
    {
        area.setWidgetResizable(true);
        area.resize(600, 800);
        view->setMarkdown(text);
        area.setWidget(view);
        area.show();
        QCoreApplication::processEvents();
    }
};

// Markdown shapes at sizes. Each run lays out a text of its own (the memos would answer a
// repeat): in the transcript as a chat bubble lays it out (the width its text needs, then its
// height at that width) and paints it, and as a shown answer with its events run; then what one
// laid-out copy holds. The emoji and mixed-script shapes are also shown in Qt's QTextBrowser as
// the baseline (goal for emoji at 100 KB: under 100 ms and at most half of QTextBrowser's time).
// Each figure is the fastest of some runs, more of them up to 100 KB: on a machine shared with
// other work a run's processor time stretches with what its neighbours on the core do.
void markdownShapes(const QString& only = {})
{
    std::printf("\nmarkdown shapes (goals: linear, 100 KB under 100 ms, at most 10 MB held per 100 KB; main-thread processor time)\n"
                "  %-20s %7s  %-28s %-28s %s\n", "shape", "size", "transcript layout+paint", "shown answer", "held by the layout");
    int unique = 0;
    for (const auto& [name, shape] : {std::pair{"sparse wide table", &sparseWideTable}, std::pair{"thousands of spans", &manySpans},
                                      std::pair{"thousands of runs", &manyRuns}, std::pair{"backtick spans", &backtickSpans},
                                      std::pair{"bold-italic runs", &boldItalicRuns}, std::pair{"many short blocks", &shortBlocks},
                                      std::pair{"emoji-heavy", &emojiHeavy}, std::pair{"mixed scripts", &mixedScripts}}) {
        const bool againstBrowser = shape == &emojiHeavy || shape == &mixedScripts;
        if (!only.isEmpty() && !QString::fromLatin1(name).contains(only))
            continue;
        for (const int kb : {1, 10, 100, 300, 1024}) {
            const QString text = shape(kb * 1024);
            MarkdownLayout::Style style;
            style.text = Qt::black;
            style.secondary = Qt::gray;
            const auto layOut = [&](MarkdownLayout& layout) {
                layout.setMarkdown(u"r%1 "_s.arg(++unique) + text, style);
                const qreal width = layout.naturalWidth(560);
                const qreal height = layout.heightForWidth(width);
                QImage image(int(width) + 1, int(std::min<qreal>(height, 2000)) + 1, QImage::Format_ARGB32_Premultiplied);
                QPainter painter(&image);
                layout.paint(painter, QPointF(0, 0), QRectF(image.rect()));
            };
            const int runs = kb <= 100 ? 5 : 3;
            const double transcript = processorSecondsOf([&] {
                MarkdownLayout layout;
                layOut(layout);
            }, runs);
            const double shown = processorSecondsOf([&] { ShownAnswer(u"r%1 "_s.arg(++unique) + text); }, runs);
            const double before = heldMegabytes();
            double held = 0;
            {
                MarkdownLayout layout;
                layOut(layout);
                held = heldMegabytes() - before;
            }
            std::printf("  %-20s %4d KB  %9.2f ms (%6.3f ms/KB)  %9.2f ms (%6.3f ms/KB)  %7.2f MB (%5.2f MB per 100 KB)", name, kb,
                        transcript * 1e3, transcript * 1e3 / kb, shown * 1e3, shown * 1e3 / kb, held, held * 100 / kb);
            if (againstBrowser && kb <= 300) {
                const double browser = processorSecondsOf([&] {
                    QTextBrowser view;
                    view.resize(600, 800);
                    view.setMarkdown(u"r%1 "_s.arg(++unique) + text);
                    view.show();
                    QCoreApplication::processEvents();
                }, runs);
                const double slower = std::max(transcript, shown);
                std::printf("  QTextBrowser %9.2f ms, ratio %.2f", browser * 1e3, slower / browser);
                if (shape == &emojiHeavy && kb == 100)
                    std::printf(" (goal under 100 ms and at most 0.5: %s)", slower < 0.1 && slower <= browser / 2 ? "met" : "MISSED");
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

// The first frame of a long answer shown in a scrolling column, beside laying the whole answer out
// at the shown width and painting its first screen, as that frame once did (goal: a tenth); then
// the time until the rest is laid out behind it, a step per turn of the event loop.
void firstPaint()
{
    const QString text = markdownAnswer(1000 * 1024);
    int unique = 0;
    int width = 0;
    double settled = 0;
    processorSecondsOf([&] {
        const ShownAnswer shown(u"f%1 "_s.arg(++unique) + text);
        width = shown.view->width();
        QElapsedTimer rest;
        rest.start();
        while (!shown.view->layout().isLaidOut())
            QCoreApplication::processEvents();
        settled = rest.nsecsElapsed() / 1e9;
    }, 1);
    const double shown = processorSecondsOf([&] { ShownAnswer(u"f%1 "_s.arg(++unique) + text); }, 3);
    const double whole = processorSecondsOf([&] {
        MarkdownLayout::Style style;
        style.text = Qt::black;
        style.secondary = Qt::gray;
        MarkdownLayout layout;
        layout.setMarkdown(u"f%1 "_s.arg(++unique) + text, style);
        layout.heightForWidth(width);
        QImage image(width, 800, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        layout.paint(painter, QPointF(0, 0), QRectF(image.rect()));
    }, 3);
    std::printf("\n");
    report("first paint of a 1,000 KB shown answer", shown, whole, 0.1);
    std::printf("  (the rest laid out behind it in %.1f ms of turns of the event loop)\n", settled * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "shapes [WORD]": only the markdown shapes at sizes, or those whose name has the word (for a
    // profiler).
    if (argc > 1 && qstrcmp(argv[1], "paint") == 0) {
        firstPaint();
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], "shapes") == 0) {
        markdownShapes(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
        return 0;
    }
    const int keys = 200;

    // A key press to its published text, in a 20,000-word document.
    const QString document = words(20000, false);
    RichTextController controller;
    RichTextEditor editor(&controller);
    editor.resize(900, 700);
    editor.show();
    controller.loadAttributed(AttributedText(document));
    QTextEdit bare;
    bare.resize(900, 700);
    bare.show();
    bare.setPlainText(document);
    bare.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    // Each key is timed until the event loop has run what it queued: the refreshes, the layout
    // and the paint.
    const double ours = secondsOf([&] {
        for (int i = 0; i < keys; ++i) {
            QTest::keyClick(&editor, Qt::Key_A);
            QCoreApplication::processEvents();
        }
    }, 3) / keys;
    const double plain = secondsOf([&] {
        for (int i = 0; i < keys; ++i) {
            QTest::keyClick(&bare, Qt::Key_A);
            QCoreApplication::processEvents();
        }
    }, 3) / keys;
    if (!controller.attributed().text().endsWith(u"aaaa"_s))
        std::printf("the published text missed the keys\n");
    report("key press, refreshed and painted (per key)", ours, plain, 4);

    // A whole spell pass over the same document with some mistakes in it.
    const QString checked = words(20000, true);
    std::vector<std::string> split;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, checked);
    for (qsizetype start = 0, end = finder.toNextBoundary(); end >= 0; start = end, end = finder.toNextBoundary()) {
        if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem)
            split.push_back(checked.mid(start, end - start).toStdString());
    }
    if (!SpellChecker::isAvailable()) {
        std::printf("no en_US dictionary: the spell pass is not measured\n");
    } else {
        const std::string folder = SpellChecker::dictionaryFolder;
        Hunspell hunspell((folder + "/en_US.aff").c_str(), (folder + "/en_US.dic").c_str());
        int flagged = 0;
        const double pass = secondsOf([&] { flagged = int(RichTextController::misspelledRanges(checked).size()); }, 3);
        int wrong = 0;
        const double raw = secondsOf([&] {
            wrong = 0;
            for (const std::string& word : split)
                wrong += hunspell.spell(word) ? 0 : 1;
        }, 3);
        std::printf("(%d words, %d flagged by the check, %d by Hunspell)\n", int(split.size()), flagged, wrong);
        report("spell pass over 20,000 words", pass, raw, 1.5);
    }

    // Importing a 50 KB markdown answer.
    const QString answer = markdownAnswer(50 * 1024);
    const double imported = secondsOf([&] { RichTextController::importMarkdown(answer, RichTextController::baseFont()); }, 5);
    const double parsed = secondsOf([&] { MarkdownParsing::parseBlocks(answer); }, 5);
    report("importing a 50 KB markdown answer", imported, parsed, 3);

    firstPaint();

    markdownShapes();

    return 0;
}
