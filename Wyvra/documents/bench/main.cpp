// Speed of the document store and the rich text: reading and writing a 1 MB rich document,
// parsing 1 MB of markdown, opening the list of 10,000 documents, a search keystroke over them, a
// 100-page document as PDF, and a web-like styled document of 10 KB to 5 MB opened, spelled, typed in and saved in the editor
// (again while long work runs). Each figure is printed with
// a baseline measured in the same run on the same machine, so that the ratios mean something on
// any machine.
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibraryView.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/richtext/MarkdownParsing.h"
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RichHTMLWriter.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "platform/folders/Folders.h"
#include "platform/tasks/LongWorkPool.h"

#include <QApplication>
#include <QClipboard>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <optional>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

// Best of several runs, in milliseconds.
double best(const std::function<void()>& work, int runs = 5)
{
    double fastest = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
    }
    return fastest;
}

QString richHtml(qsizetype bytes)
{
    QString html;
    int i = 0;
    while (html.size() < bytes) {
        html += u"<p style=\"text-align: center;\"><span style=\"font-size: 26.0px;\"><b>Section %1</b></span></p>"_s.arg(i);
        html += u"<p>Plain text with <b>bold</b>, <i>italic</i>, <u>underlined</u> and <code>code()</code> words, "
                u"a <a href=\"https://example.com/%1\" target=\"_blank\">link</a> &amp; an entity &eacute;.</p>"_s.arg(i);
        html += u"<ul><li>first item</li><ul><li>nested <span style=\"color: rgba(255, 0, 0, 1.0);\">red</span></li></ul>"
                u"<li><mark>marked</mark> item</li></ul><ol><li>one</li><li>two</li></ol>"_s;
        ++i;
    }
    return html;
}

QString markdown(qsizetype bytes)
{
    QString text;
    int i = 0;
    while (text.size() < bytes) {
        text += u"## Part %1\n\nSome **bold** text with `code` and a [link](https://example.com).\n"
                u"- item one\n  - nested *item*\n1. first\n2. second\n\n> a quote\n\n"
                u"| a | b |\n|---|--:|\n| 1 | 2 |\n\n```cpp\nint main() { return 0; }\n```\n\n---\n"_s.arg(i++);
    }
    return text;
}

// Markup that keeps elements open: `<b>` n times, then `</q>` n times (closing nothing).
QByteArray unmatchedTags(int n)
{
    return QByteArray("<b>").repeated(n) + QByteArray("</q>").repeated(n);
}

// Blocks and lists nested n deep, each with a line of its own.
QByteArray nestedBlocks(int n)
{
    return QByteArray("<div style=\"text-align: center\"><ol><li>x<br>").repeated(n);
}

// A document styled as text pasted from the web (headings, links, colours, lists, marks and code),
// read by our own HTML reader as a paste is; a word of each section is misspelt, as names and typos
// are, so the live check has marks to draw. At least `characters` long.
AttributedText webLikeDocument(qsizetype characters)
{
    const auto section = [](int i) {
        return u"<h2>Section %1 of the recieved notes</h2>"
               u"<p>Plain text with <b>bold</b>, <i>italic</i>, <u>underlined</u> and <code>code()</code> words, "
               u"a <a href=\"https://example.com/%1\">link</a>, <span style=\"color: #c0392b\">a red phrase</span> and "
               u"<span style=\"background-color: #fff3a0\">a marked one</span> in a paragraph that runs on long enough "
               u"to wrap over several lines of the editor, as paragraphs copied from a page do.</p>"
               u"<ul><li>first item of the list</li><li>second item with <b>bold</b> in it</li>"
               u"<li>third item, <a href=\"https://example.org\">linked</a></li></ul>"_s.arg(i);
    };
    const auto read = [](const QString& html) {
        return RichHTML::Builder(html.toUtf8(), true).build().attributed.value_or(AttributedText());
    };
    const qsizetype perSection = std::max(1, read(section(1000)).length());
    QString html;
    for (int i = 0; i < characters / perSection + 1; ++i)
        html += section(i);
    return read(html);
}

// The turns since the last take(): the longest on the clock (what the user waits for, a turn
// that blocks on a pool, a lock or a future included) and the longest in the main thread's
// processor time, each with what took it (receiver/event type), and the processor time of all.
struct Turns {
    double longestClock = 0;
    QByteArray clockWhat;
    double longestCpu = 0;
    QByteArray cpuWhat;
    double busy = 0;
    double busyClock = 0; // the turns' own time on the clock, without the waits between them
};

// The application, timing each event it delivers from the event loop: the longest is the longest
// turn the main thread took away from the user's input.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool done = QApplication::notify(receiver, event);
            --m_depth;
            return done;
        }
        // What was asked is noted first: the event may delete its receiver (and itself).
        const char* what = receiver->metaObject()->className();
        const int type = int(event->type());
        const double clockStart = clockMs();
        const double start = threadMs();
        const bool done = QApplication::notify(receiver, event);
        --m_depth;
        const double took = threadMs() - start;
        const double waited = clockMs() - clockStart;
        if (took > m_turns.longestCpu) {
            m_turns.longestCpu = took;
            m_turns.cpuWhat = QByteArray(what) + '/' + QByteArray::number(type);
        }
        if (waited > m_turns.longestClock) {
            m_turns.longestClock = waited;
            m_turns.clockWhat = QByteArray(what) + '/' + QByteArray::number(type);
        }
        m_turns.busy += took;
        m_turns.busyClock += waited;
        return done;
    }
    Turns take() { return std::exchange(m_turns, {}); }
    static double threadMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }
    static double clockMs()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

private:
    int m_depth = 0;
    Turns m_turns;
};

// A turn as printed: on the clock with what took it, and its processor time.
QByteArray turnText(const Turns& turns)
{
    return QByteArray::number(turns.longestClock, 'f', 1) + " ms on the clock (" + turns.clockWhat + "), processor "
           + QByteArray::number(turns.longestCpu, 'f', 1) + " ms (" + turns.cpuWhat + ")";
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// Long work as an image run or a model load does it, for as long as it lives: one thread of the
// long-work pool computing without a pause, and Qt's global pool at one thread, as on a one-core
// computer. A window that waited for either would show it in its turns on the clock.
class LongWorkRunning {
public:
    LongWorkRunning()
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        platform::longWorkPool().start([stop = m_stop] {
            volatile double sink = 1;
            while (!stop->load())
                for (int i = 0; i < 100'000; ++i)
                    sink = sink * 1.0000001 + 1e-9;
        });
    }
    LongWorkRunning(const LongWorkRunning&) = delete;
    LongWorkRunning& operator=(const LongWorkRunning&) = delete;
    ~LongWorkRunning()
    {
        m_stop->store(true);
        platform::longWorkPool().waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_globalThreads);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    int m_globalThreads = QThreadPool::globalInstance()->maxThreadCount();
};

TimedApplication* timedApp() { return static_cast<TimedApplication*>(QCoreApplication::instance()); }

// Runs the event loop for a while (or until `done`), as a user waiting would.
void runEvents(int ms, const std::function<bool()>& done = {})
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms && !(done && done())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Medians of keys at the top, the middle and the end: the main thread's processor time and the clock.
struct Keys {
    std::array<double, 3> cpu{};
    std::array<double, 3> clock{};
};

// Keys typed at the top, the middle and the end of an editor's text, each with its events run
// (its refresh, layout and paint): the median of each place.
Keys keysAt(QTextEdit& editor, const std::function<void()>& type, int count = 15)
{
    Keys medians;
    const int length = editor.document()->characterCount() - 1;
    const std::array<int, 3> places{0, length / 2, std::max(0, length - 1)};
    for (size_t place = 0; place < places.size(); ++place) {
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(places[place]);
        editor.setTextCursor(cursor);
        editor.ensureCursorVisible();
        runEvents(30);
        QList<double> keys, clocked;
        for (int i = 0; i < count; ++i) {
            const double clockStart = TimedApplication::clockMs();
            const double start = TimedApplication::threadMs();
            type();
            QCoreApplication::processEvents();
            keys << TimedApplication::threadMs() - start;
            clocked << TimedApplication::clockMs() - clockStart;
        }
        medians.cpu[place] = median(keys);
        medians.clock[place] = median(clocked);
    }
    return medians;
}

void report(const char* what, double ms, double megabytes, const char* baselineName, double baselineMs)
{
    std::printf("%-34s %8.1f ms  %7.1f ms/MB  %7.1f MB/s   %-28s %8.1f ms  ratio %.2f\n", what, ms, ms / megabytes,
                megabytes / (ms / 1000), baselineName, baselineMs, ms / baselineMs);
}

// The bare widget at one size: the same styled text written into a plain QTextEdit, to its first
// frame and keys at the top, the middle and the end.
struct Bare {
    double open = 0;
    double openClock = 0;
    Keys keys;
    Turns keyTurns;
};

Bare bareEditor(const AttributedText& body)
{
    Bare bare;
    timedApp()->take();
    QElapsedTimer clock;
    clock.start();
    const double start = TimedApplication::threadMs();
    QTextEdit editor;
    editor.resize(900, 700);
    body.writeTo(*editor.document(), false);
    editor.show();
    QCoreApplication::processEvents();
    bare.open = TimedApplication::threadMs() - start;
    bare.openClock = clock.nsecsElapsed() / 1e6;
    runEvents(2'000);
    editor.setFocus();
    runEvents(20);
    timedApp()->take();
    bare.keys = keysAt(editor, [&] { QTest::keyClick(&editor, Qt::Key_A); });
    bare.keyTurns = timedApp()->take();
    return bare;
}

// A web-like document of `kb` in the document editor, stored as the editor stores it (with its
// RTF): opened to its first frame and on until it is laid out and its spelling checked, keys at
// the top, the middle and the end (with the pause after them), and saved (the first save given
// apart, with the upload work it starts). The longest turn of each stage is given on the clock
// (what the user waits for, a turn that waits on a pool or a lock included) and in the main
// thread's processor time (a loaded machine stretches it least), each with what took it; the
// goals are judged on the clock. `bare`, when given, is the plain QTextEdit of the same text.
void editorStage(LLMService& model, qsizetype kb, const AttributedText& body, const std::optional<Bare>& bare)
{
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"Sized"_s;
    entry.content = body.text();
    entry.contentRTF = RtfCodec::toBase64(body);
    entry.createdAt = entry.updatedAt = QDateTime::currentDateTimeUtc();
    DocumentDatabase::shared().save(entry);
    runEvents(50);
    timedApp()->take();

    // Opened: its first frame is the turn that builds and shows it; then the layout's steps
    // and the spelling of the whole text once the pause after opening is over.
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = TimedApplication::threadMs();
    auto view = std::make_unique<DocumentEditorView>(DocumentEditorView::Arguments{entry, {}, {}}, model, [] {});
    view->resize(900, 700);
    // Showing it is a turn of its own (a click in the library opens it).
    view->show();
    const double showTurn = TimedApplication::threadMs() - cpuStart;
    const double showClock = clock.nsecsElapsed() / 1e6;
    timedApp()->take(); // the events sent while showing it are in that turn
    QCoreApplication::processEvents();
    // A body read on a worker shows once the frame after its arrival is drawn; it takes typing
    // once its text as published is in too.
    auto* shownEditor = view->findChild<RichTextEditor*>(u"bodyEditor"_s);
    runEvents(300'000, [&] { return !shownEditor->document()->isEmpty(); });
    QCoreApplication::processEvents();
    const double openClock = clock.nsecsElapsed() / 1e6;
    // The main thread's time in the turns of the open (not the waiting loop's own polling).
    Turns openTurns = timedApp()->take();
    const double open = showTurn + openTurns.busy;
    if (showClock >= openTurns.longestClock) {
        openTurns.longestClock = showClock;
        openTurns.clockWhat = "showing it";
    }
    if (showTurn >= openTurns.longestCpu) {
        openTurns.longestCpu = showTurn;
        openTurns.cpuWhat = "showing it";
    }
    runEvents(300'000, [&] { return !view->isBodyLoading(); });
    const double editableClock = clock.nsecsElapsed() / 1e6;
    auto* bodyEditor = shownEditor;
    auto* controller = bodyEditor->controller();
    runEvents(300'000, [&] { return !bodyEditor->isLayingOutInSteps(); });
    const double laidOutClock = clock.nsecsElapsed() / 1e6;
    runEvents(300'000, [&] { return !controller->isLiveCheckScheduled() && !controller->isSpellCheckRunning(); });
    runEvents(100);
    const Turns layoutTurns = timedApp()->take();
    // Printed at once: a profiler's run may stop here.
    std::printf("  %5lld KB  first frame on the clock %8.1f ms (processor %8.1f), typing taken on the clock %8.1f ms\n"
                "            longest turn of the open %s\n"
                "            laid out and spelled on the clock %8.1f ms, longest turn meanwhile %s\n",
                qlonglong(kb), openClock, open, editableClock, turnText(openTurns).constData(), laidOutClock,
                turnText(layoutTurns).constData());
    std::fflush(stdout);

    bodyEditor->setFocus();
    runEvents(20);
    timedApp()->take();
    const Keys keys = keysAt(*bodyEditor, [&] { QTest::keyClick(bodyEditor, Qt::Key_A); });
    // A pause in typing: the changed paragraphs are spelled and the marks come back.
    runEvents(1'000, [&] { return !controller->isLiveCheckScheduled() && !controller->isSpellCheckRunning(); });
    runEvents(100);
    const Turns keyTurns = timedApp()->take();

    // Saves of an edited text, the edit's own events run first. The first save is given apart:
    // it alone pays for the memory a save first takes; the upload it starts is waited for.
    double firstSave = 0, firstSaveClock = 0, save = 1e300;
    Turns saveTurns;
    for (int run = 0; run < 3; ++run) {
        QTest::keyClick(bodyEditor, Qt::Key_B);
        runEvents(600);
        timedApp()->take();
        const double clockBefore = TimedApplication::clockMs();
        const double before = TimedApplication::threadMs();
        view->save();
        const double took = TimedApplication::threadMs() - before;
        const double tookClock = TimedApplication::clockMs() - clockBefore;
        // A long body is stored once a worker has written its RTF; then its upload runs.
        runEvents(300'000, [&] { return !view->isSaving() && LibrarySyncService::shared().backgroundTasks == 0; });
        runEvents(20);
        Turns turns = timedApp()->take();
        if (tookClock > turns.longestClock) {
            turns.longestClock = tookClock;
            turns.clockWhat = "save()";
        }
        if (took > turns.longestCpu) {
            turns.longestCpu = took;
            turns.cpuWhat = "save()";
        }
        if (turns.longestClock > saveTurns.longestClock)
            saveTurns = turns;
        if (run == 0) {
            firstSave = took + turns.busy;
            firstSaveClock = tookClock + turns.busyClock;
        } else {
            save = std::min(save, took + turns.busy);
        }
    }
    view.reset();
    runEvents(50);

    std::printf("            keys top/middle/end on the clock %7.2f / %7.2f / %7.2f ms (processor %7.2f / %7.2f / %7.2f)\n"
                "            longest turn of the keys with the pause after %s\n"
                "            save %7.1f ms, first save with its upload work %7.1f ms; longest turn of the saves %s\n",
                keys.clock[0], keys.clock[1], keys.clock[2], keys.cpu[0], keys.cpu[1], keys.cpu[2],
                turnText(keyTurns).constData(), save, firstSave, turnText(saveTurns).constData());
    const double longest = std::max({openTurns.longestClock, layoutTurns.longestClock, keyTurns.longestClock, saveTurns.longestClock});
    const double slowestKey = *std::max_element(keys.clock.begin(), keys.clock.end());
    std::printf("            goals on the clock: no turn over 50 ms (%.1f) %s", longest, verdict(longest <= 50));
    if (kb >= 5 * 1024)
        std::printf("; first frame under 1.5 s (%.0f ms) %s", openClock, verdict(openClock < 1500));
    if (kb <= 1024)
        std::printf("; a key under 16 ms (%.2f) %s", slowestKey, verdict(slowestKey < 16));
    if (kb == 1024)
        std::printf("; first save with its upload work under 200 ms (%.1f) %s", firstSaveClock, verdict(firstSaveClock < 200));
    if (bare) {
        std::array<double, 3> ratios{};
        for (size_t i = 0; i < ratios.size(); ++i)
            ratios[i] = keys.clock[i] / bare->keys.clock[i];
        // Beyond 1 MB a key that takes more than a frame is held to the bare widget's time.
        bool within = true;
        for (size_t i = 0; i < ratios.size(); ++i)
            within = within && (keys.clock[i] < 16 || ratios[i] <= 1.1);
        if (kb > 1024)
            std::printf("; keys over a frame within 1.1x the bare QTextEdit (%.2f / %.2f / %.2f) %s", ratios[0], ratios[1], ratios[2],
                        verdict(within));
        std::printf("\n            bare styled QTextEdit: first frame on the clock %8.1f ms (processor %8.1f), keys on the clock "
                    "%7.2f / %7.2f / %7.2f ms (processor %7.2f / %7.2f / %7.2f), longest turn %s; key ratios on the clock %.2f / %.2f / %.2f",
                    bare->openClock, bare->open, bare->keys.clock[0], bare->keys.clock[1], bare->keys.clock[2], bare->keys.cpu[0],
                    bare->keys.cpu[1], bare->keys.cpu[2], turnText(bare->keyTurns).constData(), ratios[0], ratios[1], ratios[2]);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The document editor at sizes (KB), each size twice: as it is, beside the bare QTextEdit, and
// again while long work runs (LongWorkRunning).
void editorAtSizes(const QList<qsizetype>& sizes)
{
    LLMService model;
    std::printf("\ndocument editor, web-like styled text (goals on the clock: no turn over 50 ms; 5 MB first frame under 1.5 s; a key under 16 ms\n"
                "up to 1 MB and beyond it a key over a frame within 1.1x the bare QTextEdit; the first 1 MB save with its upload work under 200 ms)\n");
    for (const qsizetype kb : sizes) {
        const AttributedText body = webLikeDocument(kb * 1024);
        editorStage(model, kb, body, bareEditor(body));
        std::printf("          with long work running (one long-work thread computing, Qt's global pool at one thread):\n");
        const LongWorkRunning longWork;
        editorStage(model, kb, body, std::nullopt);
    }
}

// Plain text of `characters` as words, in one paragraph or in lines of about 80 characters.
QString plainWords(qsizetype characters, bool lines)
{
    static const QString words = u"plain words of a long text copied from somewhere else "_s;
    QString text;
    text.reserve(characters + 100);
    int line = 0;
    while (text.size() < characters) {
        text += words;
        if (lines && (++line % 2) == 0)
            text.back() = u'\n';
    }
    text.truncate(characters);
    return text;
}

// Pasted into `editor` from the clipboard, until the whole text is in and its events are run:
// the time on the clock and the longest turn meanwhile.
struct Pasted {
    double clock = 0;
    Turns turns;
};

Pasted pasteInto(QTextEdit& editor, const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data);
    const int expected = editor.document()->characterCount() - 1 + int(text.size());
    runEvents(50);
    timedApp()->take();
    const double start = TimedApplication::clockMs();
    // A key press is a turn of its own, as Ctrl+V is.
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    const double keyTurn = TimedApplication::clockMs() - start;
    runEvents(300'000, [&] { return editor.document()->characterCount() - 1 >= expected; });
    QCoreApplication::processEvents();
    Pasted pasted;
    pasted.clock = TimedApplication::clockMs() - start;
    pasted.turns = timedApp()->take();
    if (keyTurn > pasted.turns.longestClock) {
        pasted.turns.longestClock = keyTurn;
        pasted.turns.clockWhat = "the paste key";
    }
    return pasted;
}

// Plain text pasted into a new document's body, then keys typed at the top, the middle and the
// end of that one long paragraph; beside the same in a bare QTextEdit with the editor's font.
void pasteAndLongParagraphs(const QList<qsizetype>& sizes)
{
    LLMService model;
    std::printf("\nplain text pasted into a new document, then keys in its one long paragraph (goals on the clock: no turn of the "
                "paste over 50 ms; keys over a frame within 1.1x the bare QTextEdit)\n");
    for (const qsizetype kb : sizes) {
        for (const bool lines : {false, true}) {
            const QString text = plainWords(kb * 1024, lines);
            QTextEdit bare;
            bare.document()->setDefaultFont(RichTextController::baseQFont());
            bare.resize(900, 700);
            bare.show();
            bare.setFocus();
            runEvents(50);
            const Pasted barePaste = pasteInto(bare, text);
            Keys bareKeys;
            if (!lines)
                bareKeys = keysAt(bare, [&] { QTest::keyClick(&bare, Qt::Key_A); }, 5);

            DocumentEditorView view(DocumentEditorView::Arguments{}, model, [] {});
            view.resize(900, 700);
            view.show();
            auto* body = view.findChild<RichTextEditor*>(u"bodyEditor"_s);
            body->setFocus();
            runEvents(50);
            const Pasted ours = pasteInto(*body, text);
            std::printf("  %5lld KB %s  pasted on the clock %8.1f ms, longest turn %s\n"
                        "                  bare QTextEdit %8.1f ms, longest turn %s; ratio %.2f\n",
                        qlonglong(kb), lines ? "in lines  " : "one line  ", ours.clock, turnText(ours.turns).constData(),
                        barePaste.clock, turnText(barePaste.turns).constData(), ours.clock / barePaste.clock);
            if (!lines) {
                runEvents(1'000);
                const Keys keys = keysAt(*body, [&] { QTest::keyClick(body, Qt::Key_A); }, 5);
                std::printf("                  keys top/middle/end on the clock %8.2f / %8.2f / %8.2f ms, bare %8.2f / %8.2f / %8.2f ms; "
                            "ratios %.2f / %.2f / %.2f",
                            keys.clock[0], keys.clock[1], keys.clock[2], bareKeys.clock[0], bareKeys.clock[1], bareKeys.clock[2],
                            keys.clock[0] / bareKeys.clock[0], keys.clock[1] / bareKeys.clock[1], keys.clock[2] / bareKeys.clock[2]);
                bool within = true;
                for (size_t i = 0; i < keys.clock.size(); ++i)
                    within = within && (keys.clock[i] < 16 || keys.clock[i] <= 1.1 * bareKeys.clock[i]);
                std::printf(" %s\n", verdict(within));
            }
            std::printf("                  goal: no turn of the paste over 50 ms (%.1f) %s\n", ours.turns.longestClock,
                        verdict(ours.turns.longestClock <= 50));
            std::fflush(stdout);
            view.discardAndClose();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    qputenv(platform::Folders::dataRootVariable, root.path().toLocal8Bit());
    TimedApplication app(argc, argv);
    // "editor [KB ...]": only the document editor at those sizes (for a profiler).
    if (argc > 1 && qstrcmp(argv[1], "editor") == 0) {
        QList<qsizetype> sizes;
        for (int i = 2; i < argc; ++i)
            sizes << QByteArray(argv[i]).toLongLong();
        QGuiApplication::setFont(QFont(u"DejaVu Sans"_s)); // as in the whole run
        editorAtSizes(sizes.isEmpty() ? QList<qsizetype>{10, 100, 1024, 5 * 1024} : sizes);
        return 0;
    }

    // "paste [KB ...]": only plain text pasted and typed into in one long paragraph.
    if (argc > 1 && qstrcmp(argv[1], "paste") == 0) {
        QList<qsizetype> sizes;
        for (int i = 2; i < argc; ++i)
            sizes << QByteArray(argv[i]).toLongLong();
        QGuiApplication::setFont(QFont(u"DejaVu Sans"_s));
        pasteAndLongParagraphs(sizes.isEmpty() ? QList<qsizetype>{128, 512, 2048} : sizes);
        return 0;
    }

    // "html [KB ...]": only the rich HTML read, at those sizes (100 KB, 1 MB and 5 MB without), in
    // the main thread's processor time.
    if (argc > 1 && qstrcmp(argv[1], "html") == 0) {
        QList<qsizetype> sizes;
        for (int i = 2; i < argc; ++i)
            sizes << QByteArray(argv[i]).toLongLong();
        // The first read of each size takes its memory fresh from the system, and its page faults
        // are counted: a virtual machine may charge tens of microseconds for each, a desktop a
        // fraction of one. The best of the later reads keeps the heap between reads at every size:
        // glibc gives blocks over its threshold (32 MB at most) back at each free, so a 5 MB read
        // (about 50 MB of styled runs) would pay its faults every time and a 1 MB one never.
        const auto faults = [] {
            rusage usage{};
            getrusage(RUSAGE_THREAD, &usage);
            return usage.ru_minflt;
        };
        for (const qsizetype kb : sizes.isEmpty() ? QList<qsizetype>{100, 1024, 5 * 1024} : sizes) {
            const QString text = richHtml(kb * 1024);
            const QByteArray bytes = text.toUtf8();
            const double megabytes = bytes.size() / double(1 << 20);
            mallopt(M_MMAP_THRESHOLD, 32 << 20);
            mallopt(M_TRIM_THRESHOLD, 32 << 20);
            malloc_trim(0);
            const long faultsBefore = faults();
            const double coldStart = TimedApplication::threadMs();
            (void)RichHTML::Builder(bytes, true).build();
            const double cold = TimedApplication::threadMs() - coldStart;
            const long coldFaults = faults() - faultsBefore;
            if (!mallopt(M_MMAP_THRESHOLD, 1 << 30) || !mallopt(M_TRIM_THRESHOLD, 1 << 30))
                std::printf("  (the heap is not kept: later reads pay their page faults too)\n");
            // The main thread's processor time, best of several: a loaded machine stretches it least.
            const auto bestWork = [](const std::function<void()>& work, int runs) {
                double fastest = 1e300;
                for (int i = 0; i < runs; ++i) {
                    const double start = TimedApplication::threadMs();
                    work();
                    fastest = std::min(fastest, TimedApplication::threadMs() - start);
                }
                return fastest;
            };
            const double ours = bestWork([&] { (void)RichHTML::Builder(bytes, true).build(); }, 7);
            QTextDocument qt;
            const double theirs = bestWork([&] { qt.setHtml(text); }, 3);
            const QByteArray what = "read " + QByteArray::number(kb) + " KB rich HTML (styled)";
            report(what.constData(), ours, megabytes, "Qt's QTextDocument::setHtml", theirs);
            std::printf("  its first read, memory fresh: %.1f ms (%.1f ms/MB), %ld page faults\n", cold, cold / megabytes,
                        coldFaults);
        }
        return 0;
    }

    const QString html = richHtml(1 << 20);
    const QByteArray htmlBytes = html.toUtf8();
    const double htmlMB = htmlBytes.size() / double(1 << 20);
    AttributedText styled;
    const double read = best([&] { styled = RichHTML::Builder(htmlBytes, true).build().attributed.value(); });
    QTextDocument document;
    const double qtRead = best([&] { document.setHtml(html); }, 3);
    report("read 1 MB rich HTML (styled)", read, htmlMB, "Qt's QTextDocument::setHtml", qtRead);

    QString written;
    const double write = best([&] { written = RichHTML::Writer(styled).write().value_or(QString()); });
    const double qtWrite = best([&] { (void)document.toHtml(); }, 3);
    report("write it back as HTML", write, htmlMB, "Qt's QTextDocument::toHtml", qtWrite);

    QByteArray rtf;
    const double rtfWrite = best([&] { rtf = RtfCodec::write(styled); });
    const double rtfMB = rtf.size() / double(1 << 20);
    const double rtfRead = best([&] { (void)RtfCodec::read(rtf); });
    const double copy = best([&] { QByteArray copy = rtf; copy.detach(); });
    report("write it as RTF", rtfWrite, rtfMB, "copying the RTF bytes", copy);
    report("read that RTF", rtfRead, rtfMB, "copying the RTF bytes", copy);

    // The reader's cost per byte must not grow with the depth of open markup: the same shape at
    // eight times the size against eight times the small one (a ratio near 1: linear; near 8:
    // quadratic).
    for (const auto& [what, shape] : {std::pair{"read 280 KB of unmatched tags", &unmatchedTags},
                                      std::pair{"read 280 KB of nested blocks", &nestedBlocks}}) {
        const QByteArray probe = shape(1);
        const int small = int(35 * 1024 / probe.size());
        const QByteArray smallInput = shape(small);
        const QByteArray largeInput = shape(small * 8);
        const double smallMs = best([&] { (void)RichHTML::Builder(smallInput, true).build(); });
        const double largeMs = best([&] { (void)RichHTML::Builder(largeInput, true).build(); }, 3);
        report(what, largeMs, largeInput.size() / double(1 << 20), "8 x the same at 35 KB", 8 * smallMs);
    }

    const QString md = markdown(1 << 20);
    const double mdMB = md.toUtf8().size() / double(1 << 20);
    const double parse = best([&] { (void)MarkdownParsing::parseBlocks(md); });
    const double split = best([&] { (void)md.split(u'\n'); });
    report("parse 1 MB of markdown", parse, mdMB, "splitting it into lines", split);

    DocumentDatabase db;
    db.setSuppressAppGroupSync(true);
    for (int i = 0; i < 10'000; ++i) {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"Document %1"_s.arg(i);
        entry.content = u"Some words of document %1. "_s.arg(i).repeated(20);
        entry.contentRTF = RtfCodec::toBase64(AttributedText(entry.content)); // stored as the editor stores it
        entry.createdAt = entry.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
        db.save(entry);
    }
    QList<DocumentEntry> all;
    const double list = best([&] { all = db.allDocuments(); });
    const double summaries = best([&] { (void)db.summaries(); });
    std::printf("%-34s %8.1f ms  (%lld documents)           %-28s %8.1f ms  ratio %.2f\n", "open the list of documents", list,
                qlonglong(all.size()), "reading their summaries", summaries, list / summaries);

    // The library: a reload, then one keystroke typed into the shown library's search field, with
    // its events run and the frame drawn, beside a bare scan of the same texts.
    const QString query = u"document 7"_s;
    const double reload = best([&] { all = db.allDocuments(); });
    DocumentDatabase* previous = DocumentDatabase::install(&db);
    qsizetype matched = 0;
    double keystroke = 0;
    {
        LibraryView library(std::nullopt);
        library.resize(900, 700);
        library.show();
        QCoreApplication::processEvents();
        auto* field = library.findChild<QLineEdit*>(u"searchField"_s);
        keystroke = 1e300;
        for (int run = 0; run < 5; ++run) {
            field->setText(query.chopped(1));
            // Right after the reload the results wait for the texts' fold: the key is timed after it.
            while (library.searchPending())
                QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            library.repaint();
            keystroke = std::min(keystroke, best([&] {
                QTest::keyClick(field, query.back().toLatin1());
                QCoreApplication::processEvents();
                library.repaint();
            }, 1));
        }
        matched = LibraryView::searchResults(all, query, std::nullopt).size();
    }
    DocumentDatabase::install(previous);
    qsizetype bare = 0;
    const double scan = best([&] {
        bare = 0;
        for (const DocumentEntry& entry : std::as_const(all))
            bare += entry.title.contains(query, Qt::CaseInsensitive) || entry.content.contains(query, Qt::CaseInsensitive);
    });
    std::printf("%-34s %8.1f ms  (%lld documents)           %-28s %8.1f ms  ratio %.2f\n", "reload the library", reload,
                qlonglong(all.size()), "opening the list", list, reload / list);
    std::printf("%-34s %8.1f ms  (%lld matches)             %-28s %8.1f ms  ratio %.2f\n", "one search keystroke", keystroke,
                qlonglong(matched), "a bare contains loop", scan, keystroke / scan);

    // A document of about 100 pages as PDF, beside Qt's own printing of the same text.
    QGuiApplication::setFont(QFont(u"DejaVu Sans"_s));
    QString text;
    for (int i = 0; i < 1'400; ++i)
        text += u"Paragraph %1 of the long report, which goes on for a while so that its lines wrap on the page.\n"_s.arg(i);
    const AttributedText body(text);
    QByteArray pdf;
    const double ours = best([&] { pdf = LibraryExport::documentPDF(u"Long report"_s, body, LibraryExport::a4); }, 3);
    const double printed = best([&] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(LibraryExport::a4, QPageSize::Point));
        QTextDocument plain;
        plain.setDefaultFont(QGuiApplication::font());
        plain.setPlainText(text);
        plain.print(&writer);
    }, 3);
    std::printf("%-34s %8.1f ms  (%lld bytes)              %-28s %8.1f ms  ratio %.2f\n", "a 100-page document as PDF", ours,
                qlonglong(pdf.size()), "QTextDocument::print", printed, ours / printed);
    editorAtSizes({10, 100, 1024, 5 * 1024});
    pasteAndLongParagraphs({128, 512, 2048});

    std::printf("goals: under 50 ms per MB for each rich-text figure, under 100 ms for the list, ratios of the 280 KB "
                "figures under 1.5, the keystroke within 3x its scan, the PDF within 1.5x Qt's printing\n");
    return 0;
}
