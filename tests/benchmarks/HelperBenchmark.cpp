// The writing helper's cost (see docs/benchmarks.md): the poll tick with a focused 5,000-character field of
// a Qt and of a GTK program, beside one bare read of the same text; a spell pass over 5,000 words
// beside Hunspell's own check of the same words; the time from the last keystroke in a Qt and a GTK
// program to the underline of the word it ended, beyond the helper's own waits (the tick's period
// and the 0.12 s before the check), told apart into the tick, the timer's lateness (beside a bare
// timer's and the time spent waiting for a processor) and the check pass, each with its time
// waiting for the other program; the time from a selection made in a Qt and a GTK program to the
// action bar shown under it, beyond the tick's period, beside one bare read of the selection; and
// the helper's processor time over a stretch of idle with a
// focused field and with none, beside the GTK program's own.
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/DesktopParts.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "Wyvra_Assistant/SelectionActionBar.h"
#include "Wyvra_Assistant/SelectionActions.h"
#include "Wyvra_Assistant/SpellingChecks.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "Wyvra_Assistant/WritingChecks.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/folders/Folders.h"
#include "tests/support/AssistantDesktop.h"
#include "tests/support/EventLoopWait.h"

#include "WyvraTestPaths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::TargetProgram;
using wyvra::testing::waitUntil;

namespace {

constexpr int ticks = 400;

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(share * double(values.size() - 1) + 0.5));
    return values[at];
}

void report(const char* name, const std::vector<double>& values, double goal)
{
    const double p99 = percentile(values, 0.99);
    std::printf("%-46s median %7.3f ms   p99 %7.3f ms%s\n", name, percentile(values, 0.5), p99,
                goal > 0 ? (p99 < goal ? "   within the goal" : "   OVER THE GOAL") : "");
}

// A process's time on a processor (all its threads, in seconds) and how often its main thread
// was woken, from the scheduler's own counts (nanoseconds, not the 10 ms of /proc/PID/stat).
struct Schedule {
    double seconds = 0;
    qint64 mainThreadWakeups = 0;
};
Schedule scheduleOf(qint64 pid)
{
    Schedule schedule;
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + u"/schedstat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
        schedule.seconds += fields.value(0).toDouble() / 1e9;
        if (task.toLongLong() == pid)
            schedule.mainThreadWakeups = fields.value(2).toLongLong();
    }
    return schedule;
}

// Milliseconds this thread has waited for a processor so far (runnable but not running).
double runQueueWaitMs()
{
    QFile stat(u"/proc/thread-self/schedstat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    return stat.readAll().split(' ').value(1).toDouble() / 1e6;
}

// An underline that notes when it was first shown (the offscreen platform shows no window).
class TimedUnderline final : public UnderlinePanel {
public:
    explicit TimedUnderline(std::optional<qint64>* shownAt, const QElapsedTimer* clock) : m_shownAt(shownAt), m_clock(clock) {}
    void setFrame(QRect frame) override { m_frame = frame; }
    QRect frame() const override { return m_frame; }
    void show() override
    {
        if (!*m_shownAt)
            *m_shownAt = m_clock->nsecsElapsed();
        m_visible = true;
    }
    void hide() override { m_visible = false; }
    bool isVisible() const override { return m_visible; }

private:
    std::optional<qint64>* m_shownAt;
    const QElapsedTimer* m_clock;
    QRect m_frame;
    bool m_visible = false;
};

// The real action bar, noting when it was last shown.
class TimedBar final : public SelectionBar {
public:
    TimedBar(std::optional<qint64>* shownAt, const QElapsedTimer* clock) : m_shownAt(shownAt), m_clock(clock) {}
    void show(QRect anchor) override
    {
        m_bar->show(anchor);
        *m_shownAt = m_clock->nsecsElapsed();
    }
    void close() override { m_bar->close(); }
    bool isVisible() const override { return m_bar->isVisible(); }

private:
    std::shared_ptr<SelectionActionBar> m_bar = SelectionActionBar::make();
    std::optional<qint64>* m_shownAt;
    const QElapsedTimer* m_clock;
};

// The bus reader with a stopwatch: the time spent waiting for other programs, added up.
class TimedReader final : public platform::accessibility::Reader {
public:
    explicit TimedReader(platform::accessibility::Reader& inner) : m_inner(inner) {}
    double takeMilliseconds()
    {
        return std::exchange(m_nanoseconds, 0) / 1e6;
    }
    int takeCalls() { return std::exchange(m_calls, 0); }

    template<typename F>
    auto timed(F&& call)
    {
        QElapsedTimer clock;
        clock.start();
        auto result = call();
        m_nanoseconds += clock.nsecsElapsed();
        ++m_calls;
        return result;
    }

    std::optional<Element> focusedElement() override { return timed([&] { return m_inner.focusedElement(); }); }
    platform::accessibility::Role role(const Element& e) override { return timed([&] { return m_inner.role(e); }); }
    std::optional<QString> roleName(const Element& e) override { return timed([&] { return m_inner.roleName(e); }); }
    std::optional<QString> name(const Element& e) override { return timed([&] { return m_inner.name(e); }); }
    std::optional<QString> description(const Element& e) override { return timed([&] { return m_inner.description(e); }); }
    std::optional<QString> attribute(const Element& e, const QString& n) override { return timed([&] { return m_inner.attribute(e, n); }); }
    platform::accessibility::States states(const Element& e) override { return timed([&] { return m_inner.states(e); }); }
    platform::accessibility::OffsetUnit offsetUnit(const Element& e) override { return timed([&] { return m_inner.offsetUnit(e); }); }
    bool hasEditableText(const Element& e) override { return timed([&] { return m_inner.hasEditableText(e); }); }
    std::optional<QString> text(const Element& e) override { return timed([&] { return m_inner.text(e); }); }
    std::optional<platform::accessibility::Span> selection(const Element& e) override { return timed([&] { return m_inner.selection(e); }); }
    std::optional<int> caretOffset(const Element& e) override { return timed([&] { return m_inner.caretOffset(e); }); }
    std::optional<QRect> extents(const Element& e) override { return timed([&] { return m_inner.extents(e); }); }
    std::optional<QRect> rangeExtents(const Element& e, platform::accessibility::Span r) override
    {
        return timed([&] { return m_inner.rangeExtents(e, r); });
    }
    bool setText(const Element& e, const QString& t) override { return timed([&] { return m_inner.setText(e, t); }); }
    bool setSelection(const Element& e, platform::accessibility::Span r) override { return timed([&] { return m_inner.setSelection(e, r); }); }
    bool replaceText(const Element& e, platform::accessibility::Span r, const QString& t) override
    {
        return timed([&] { return m_inner.replaceText(e, r, t); });
    }
    std::optional<Element> elementAtPoint(QPoint p) override { return timed([&] { return m_inner.elementAtPoint(p); }); }
    std::optional<qint64> processId(const Element& e) override { return timed([&] { return m_inner.processId(e); }); }
    std::optional<QString> applicationName(const Element& e) override { return timed([&] { return m_inner.applicationName(e); }); }
    std::optional<qint64> frontmostProcessId() override { return timed([&] { return m_inner.frontmostProcessId(); }); }

private:
    platform::accessibility::Reader& m_inner;
    qint64 m_nanoseconds = 0;
    int m_calls = 0;
};

class NoClipboard final : public Clipboard {
public:
    Snapshot snapshot() override { return {}; }
    void restore(const Snapshot&) override {}
    void putPrivateText(const QString&) override {}
    quint64 changeCount() override { return 0; }
};

class NoKeys final : public KeySender {
public:
    void post(Key) override {}
};

// 5,000 words, one in fifty misspelt (100 underlines, under the 200 a pass stops at).
QString fiveThousandWords()
{
    const QStringList sentence = u"The quick brown fox jumps over the lazy dog again and again"_s.split(u' ');
    QStringList words;
    for (int i = 0; words.size() < 5000; ++i)
        words << (i % 50 == 49 ? u"recieve"_s : sentence[i % sentence.size()]);
    return words.join(u' ') + u'.';
}

QString fiveThousandCharacters()
{
    const QString sentence = u"The quick brown fox jumps over the lazy dog again and again. "_s;
    return sentence.repeated(5000 / sentence.size() + 1).first(5000);
}

// The helper's shared state with the checks switched on and no consent given.
HelperSharedState checksSwitchedOn(HelperSharedState::TokenReader token)
{
    auto suite = std::make_shared<platform::MemoryDefaults>();
    suite->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true);
    return HelperSharedState(suite, std::make_shared<platform::MemoryDefaults>(), [] { return std::optional(false); },
                             std::move(token));
}

} // namespace

int main(int argc, char** argv)
{
    // Always a private session bus: switching the accessibility bus on must not touch the desktop's.
    if (qEnvironmentVariableIsEmpty("WYVRA_HELPER_BENCH_BUS")) {
        qputenv("WYVRA_HELPER_BENCH_BUS", "1");
        std::vector<char*> again{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            again.push_back(argv[i]);
        again.push_back(nullptr);
        execvp("dbus-run-session", again.data());
        std::fprintf(stderr, "dbus-run-session could not be started\n");
        return 1;
    }
    QTemporaryDir root;
    qputenv(platform::Folders::dataRootVariable, root.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 60;

    QString problem;
    auto desktop = wyvra::testing::AssistantDesktop::start(&problem);
    BusReader reader;
    const bool connected = desktop && waitUntil([&] { return reader.ensureConnected(); }, std::chrono::seconds(60));
    auto qt = connected ? TargetProgram::start(TargetProgram::Toolkit::qt, &problem) : nullptr;
    auto gtk = qt ? TargetProgram::start(TargetProgram::Toolkit::gtk, &problem) : nullptr;
    if (!gtk) {
        std::fprintf(stderr, "cannot set up the desktop: %s\n", qPrintable(problem));
        return 1;
    }
    AXElementHelpers ax(reader, QCoreApplication::applicationPid());
    const QString text = fiveThousandCharacters();
    // The target's field holding `content`, focused, once the bus shows it so; none (said why) when
    // it never does.
    const auto focusField = [&](TargetProgram& target, const QString& content) {
        target.setText(u"notes"_s, content);
        desktop->activate(target.windowId());
        target.focus(u"notes"_s);
        std::optional<Element> element;
        waitUntil([&] {
            element = ax.focusedElement();
            return element && reader.processId(*element) == target.processId() && ax.value(*element) == content;
        });
        if (!element)
            std::fprintf(stderr, "the %s field was not found\n", qPrintable(target.name()));
        return element;
    };

    std::printf("Poll tick with a focused field of 5,000 characters (%d ticks; goal: p99 under 10 ms)\n", ticks);
    for (TargetProgram* target : {qt.get(), gtk.get()}) {
        const std::optional<Element> element = focusField(*target, text);
        if (!element)
            return 1;
        // The engine as the program runs it: the switch on, the token read from the keychain on every
        // tick (the fill step asks for it).
        HelperSharedState shared = checksSwitchedOn(&HelperSharedState::readSharedToken);
        BusTrust trust(reader);
        auto engine = WritingCheckEngine::make(EngineParts{shared, ax, Scheduler::main(), trust, {}, {}, {}});
        engine->start();
        engine->stop();   // ticks are driven by hand below, one at a time
        std::vector<double> tick;
        std::vector<double> bare;
        QElapsedTimer clock;
        for (int i = 0; i < ticks; ++i) {
            QCoreApplication::processEvents();
            clock.start();
            engine->pollTick();
            tick.push_back(double(clock.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents();
            clock.start();
            const auto read = reader.text(*element);
            bare.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!read)
                return 1;
        }
        report(qPrintable(target->name() + u": poll tick"_s), tick, 10);
        report(qPrintable(target->name() + u": one bare read of the text (baseline)"_s), bare, 0);
        std::printf("%-46s %.1f×\n", qPrintable(target->name() + u": tick / bare read (medians)"_s),
                    percentile(tick, 0.5) / percentile(bare, 0.5));
    }

    // A spell pass over 5,000 words (words found, links and the typed word dropped) beside Hunspell's
    // check of the same words, found beforehand.
    {
        const auto dictionary = SpellDictionary::installed();
        if (!dictionary->isOpen()) {
            std::fprintf(stderr, "the en_US Hunspell dictionary (hunspell-en-us) is needed\n");
            return 1;
        }
        const QString words = fiveThousandWords();
        const QStringList split = wordTokens(words);
        std::vector<double> pass;
        std::vector<double> hunspell;
        QElapsedTimer clock;
        int flagged = 0;
        for (int i = 0; i < 30; ++i) {
            clock.start();
            flagged = int(dropWordAtEnd(dropLinkTokens(spellingRanges(words, *dictionary, {}), words), words).size());
            pass.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.start();
            int wrong = 0;
            for (const QString& word : split)
                wrong += dictionary->isCorrect(word) ? 0 : 1;
            hunspell.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (wrong != flagged)
                std::fprintf(stderr, "the pass flagged %d words, Hunspell %d\n", flagged, wrong);
        }
        std::printf("\nSpell pass over 5,000 words (%d flagged; goal: within 1.5x Hunspell alone)\n", flagged);
        report("spell pass", pass, 0);
        report("Hunspell spell() over the same words (baseline)", hunspell, 0);
        const double ratio = percentile(pass, 0.5) / percentile(hunspell, 0.5);
        std::printf("%-46s %.2fx%s\n", "pass / Hunspell (medians)", ratio, ratio <= 1.5 ? "   within the goal" : "   OVER THE GOAL");
    }

    // From the last keystroke to the underline of the word it ended, beyond the tick's period and
    // the 0.12 s before the check: the tick runs as soon as the program shows the keystroke.
    std::printf("\nLast keystroke to underline, beyond the waits (goal: p99 under 50 ms)\n");
    TimedReader timedReader(reader);
    AXElementHelpers timedAx(timedReader, QCoreApplication::applicationPid());
    for (TargetProgram* target : {qt.get(), gtk.get()}) {
        const QString base = u"the cat sat on the mat"_s;
        const std::optional<Element> element = focusField(*target, base);
        if (!element)
            return 1;
        HelperSharedState shared = checksSwitchedOn([] { return std::optional<QString>(); });
        BusTrust trust(reader);
        QElapsedTimer clock;
        clock.start();
        std::optional<qint64> shownAt;
        NoClipboard clipboard;
        NoKeys keys;
        const auto seconds = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };
        PanelFactory panels;
        panels.makeUnderline = [&](TextRange) { return std::make_unique<TimedUnderline>(&shownAt, &clock); };
        auto checks = WritingChecks::make({timedAx, Scheduler::main(), SpellDictionary::installed(), [] { return QSet<QString>(); },
                                           FieldWriter::make({timedAx, Scheduler::main(), clipboard, keys, seconds}), clipboard, panels,
                                           seconds, 0.4, {}});
        EngineHooks hooks;
        checks->install(hooks);
        // Where the time goes: the tick, the timer's lateness, the pass (its bus calls apart).
        std::optional<qint64> passAt;
        double passBus = 0;
        int passCalls = 0;
        double queuedAtPass = 0;
        hooks.runCheckPass = [&, run = hooks.runCheckPass](const QString& text, const Element& field) {
            passAt = clock.nsecsElapsed();
            queuedAtPass = runQueueWaitMs();
            timedReader.takeMilliseconds();
            timedReader.takeCalls();
            run(text, field);
            passBus = timedReader.takeMilliseconds();
            passCalls = timedReader.takeCalls();
        };
        auto engine = WritingCheckEngine::make(EngineParts{shared, timedAx, Scheduler::main(), trust, {}, {}, {}}, std::move(hooks));
        checks->attach(engine);
        engine->start();
        engine->stop();   // ticks by hand, as soon as the keystroke shows
        std::vector<double> beyond, tickTime, tickBus, late, passTime, passBusTime;
        std::vector<double> tickCalls, passCallCounts, bareLate, lateQueued;
        for (int i = 0; i < 100; ++i) {
            target->setText(u"notes"_s, base);
            waitUntil([&] {
                engine->pollTick();
                return engine->lastText() == base;
            });
            waitUntil([&] { return checks->panels().empty(); }, std::chrono::milliseconds(500));
            shownAt.reset();
            passAt.reset();
            QProcess::execute(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"1"_s, u" dgo "_s});
            waitUntil([&] { return reader.text(*element) == base + u" dgo "_s; }, std::chrono::seconds(5));
            timedReader.takeMilliseconds();
            timedReader.takeCalls();
            const qint64 tickAt = clock.nsecsElapsed();
            engine->pollTick();
            const qint64 tickDone = clock.nsecsElapsed();
            const double tickBusMs = timedReader.takeMilliseconds();
            const int tickCallCount = timedReader.takeCalls();
            const double queuedAtTick = runQueueWaitMs();
            waitUntil([&] { return shownAt.has_value(); }, std::chrono::seconds(2));
            if (!shownAt || !passAt)
                continue;
            beyond.push_back(double(*shownAt - tickAt) / 1e6 - 1000 * WritingCheckEngine::checkPassDelay);
            tickTime.push_back(double(tickDone - tickAt) / 1e6);
            tickBus.push_back(tickBusMs);
            tickCalls.push_back(tickCallCount);
            late.push_back(double(*passAt - tickDone) / 1e6 - 1000 * WritingCheckEngine::checkPassDelay);
            lateQueued.push_back(queuedAtPass - queuedAtTick);
            passTime.push_back(double(*shownAt - *passAt) / 1e6);
            passBusTime.push_back(passBus);
            passCallCounts.push_back(passCalls);
            // The same wait on a bare timer, right after: what the machine's load alone adds.
            bool fired = false;
            const qint64 armedAt = clock.nsecsElapsed();
            qint64 firedAt = 0;
            Scheduler::main().after(WritingCheckEngine::checkPassDelay, [&] {
                firedAt = clock.nsecsElapsed();
                fired = true;
            });
            waitUntil([&] { return fired; }, std::chrono::seconds(2));
            bareLate.push_back(double(firedAt - armedAt) / 1e6 - 1000 * WritingCheckEngine::checkPassDelay);
        }
        if (beyond.empty()) {
            std::fprintf(stderr, "no underline was shown in the %s program\n", qPrintable(target->name()));
            return 1;
        }
        report(qPrintable(target->name() + u": keystroke to underline, beyond waits"_s), beyond, 50);
        report("  of which: the tick", tickTime, 0);
        report(qPrintable(u"    its bus calls (%1 a tick)"_s.arg(percentile(tickCalls, 0.5))), tickBus, 0);
        report("  the timer's lateness past 0.12 s", late, 0);
        report("    waiting for a processor meanwhile", lateQueued, 0);
        report("    a bare 0.12 s timer's lateness (baseline)", bareLate, 0);
        report("  the check pass up to the underline", passTime, 0);
        report(qPrintable(u"    its bus calls (%1 a pass)"_s.arg(percentile(passCallCounts, 0.5))), passBusTime, 0);
        engine->stop();
    }

    // From a selection made in the program to the bar under it, beyond the tick's period: the tick
    // runs as soon as the bus shows the selection.
    std::printf("\nSelection made to action bar shown, beyond the tick's period (goal: p99 under 100 ms)\n");
    for (TargetProgram* target : {qt.get(), gtk.get()}) {
        const QString base = u"Dear team, the plan for Thursday is ready for review."_s;
        const std::optional<Element> element = focusField(*target, base);
        if (!element)
            return 1;
        HelperSharedState shared = checksSwitchedOn([] { return std::optional<QString>(); });
        BusTrust trust(reader);
        QElapsedTimer clock;
        clock.start();
        std::optional<qint64> shownAt;
        NoClipboard clipboard;
        NoKeys keys;
        const auto seconds = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };
        auto checks = WritingChecks::make({ax, Scheduler::main(), SpellDictionary::installed(), [] { return QSet<QString>(); },
                                           FieldWriter::make({ax, Scheduler::main(), clipboard, keys, seconds}), clipboard, PanelFactory{},
                                           seconds, 0.4, {}});
        auto selection = SelectionActions::make(
            {ax, checks, [&] { return std::make_shared<TimedBar>(&shownAt, &clock); }, &SelectionActions::randomBoundary});
        EngineHooks hooks;
        checks->install(hooks);
        selection->install(hooks);
        auto engine = WritingCheckEngine::make(EngineParts{shared, ax, Scheduler::main(), trust, {}, {}, {}}, std::move(hooks));
        checks->attach(engine);
        selection->attach(engine);
        engine->start();
        engine->stop();   // ticks by hand, as soon as the selection shows
        std::vector<double> beyond;
        std::vector<double> bare;
        for (int i = 0; i < 100; ++i) {
            // Two selections in turn, so each is new to the helper.
            const platform::accessibility::Span span = i % 2 ? platform::accessibility::Span{11, 19} : platform::accessibility::Span{24, 32};
            shownAt.reset();
            target->select(u"notes"_s, span.start, span.end);
            waitUntil([&] { return reader.selection(*element) == span; }, std::chrono::seconds(5));
            const qint64 tickAt = clock.nsecsElapsed();
            engine->pollTick();
            if (shownAt)
                beyond.push_back(double(*shownAt - tickAt) / 1e6);
            QCoreApplication::processEvents();
            const qint64 readAt = clock.nsecsElapsed();
            const auto read = ax.selectedText(*element);
            bare.push_back(double(clock.nsecsElapsed() - readAt) / 1e6);
            if (!read)
                return 1;
        }
        if (beyond.size() < 90) {
            std::fprintf(stderr, "the bar was shown for %d of 100 selections in the %s program\n", int(beyond.size()),
                         qPrintable(target->name()));
            return 1;
        }
        report(qPrintable(target->name() + u": selection to bar, beyond the tick"_s), beyond, 100);
        report(qPrintable(target->name() + u": one bare read of the selection (baseline)"_s), bare, 0);
        engine->stop();
    }

    // The real program, started as Wyvra starts it, with the switch on in a private app group.
    auto group = platform::Defaults::openSuite(QString::fromLatin1(WyvraDataService::appGroupID));
    if (!group) {
        std::fprintf(stderr, "the app group cannot be opened\n");
        return 1;
    }
    group->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true);
    group->synchronize();
    // Once polling at the full pace whatever happens (as the helper did before it heard the bus's
    // news), then as shipped, on the same desktop in the same run.
    std::printf("\nProcessor time over %d s of idle (goal: under 1 %% of a core; the news-driven helper at most half the polling one)\n",
                idleSeconds);
    const auto idle = [&](const char* name, qint64 helperPid) {
        const Schedule helperStart = scheduleOf(helperPid);
        const Schedule baselineStart = scheduleOf(gtk->processId());
        QElapsedTimer elapsed;
        elapsed.start();
        waitUntil([] { return false; }, std::chrono::seconds(idleSeconds));
        const double seconds = double(elapsed.elapsed()) / 1000.0;
        const Schedule helperEnd = scheduleOf(helperPid);
        const double share = 100.0 * (helperEnd.seconds - helperStart.seconds) / seconds;
        const double wakeups = double(helperEnd.mainThreadWakeups - helperStart.mainThreadWakeups) / seconds;
        const double baseline = 100.0 * (scheduleOf(gtk->processId()).seconds - baselineStart.seconds) / seconds;
        std::printf("%-58s %6.3f %% of a core, main thread woken %6.2f /s   (an idle GTK program: %6.3f %%)%s\n", name, share,
                    wakeups, baseline, share < 1.0 ? "   within the goal" : "   OVER THE GOAL");
        return Schedule{share, qint64(wakeups * 100)};
    };
    // Percent of a core, and main-thread wakeups per 100 s.
    struct Idle {
        Schedule focused;
        Schedule unfocused;
    };
    const auto measure = [&](const char* label, const QString& idlePace) -> std::optional<Idle> {
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        if (!idlePace.isEmpty())
            environment.insert(u"WYVRA_ASSISTANT_IDLE_TICK_SECONDS"_s, idlePace);
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        helper.start(QStringLiteral(WYVRA_PROGRAM_DIR) + u"/wyvra-assistant"_s, {});
        if (!helper.waitForStarted(10'000)) {
            std::fprintf(stderr, "wyvra-assistant did not start\n");
            return std::nullopt;
        }
        QThread::sleep(3);   // started, connected, polling
        Idle result;
        qt->setText(u"notes"_s, text);
        desktop->activate(qt->windowId());
        qt->focus(u"notes"_s);
        // Past the few seconds of full pace that the focus brings.
        waitUntil([] { return false; }, std::chrono::seconds(5));
        result.focused = idle(qPrintable(QString::fromLatin1(label) + u", a 5,000-character field focused"_s), helper.processId());
        // The active window keeps no field focused.
        qt->ask(u"blur"_s);
        waitUntil([] { return false; }, std::chrono::seconds(5));
        result.unfocused = idle(qPrintable(QString::fromLatin1(label) + u", nothing focused"_s), helper.processId());
        helper.terminate();
        helper.waitForFinished(5000);
        return result;
    };
    const auto polling = measure("polling every 0.45 s", QString::number(WritingCheckEngine::tickInterval));
    const auto shipped = measure("as shipped", {});
    if (!polling || !shipped)
        return 1;
    const auto ratio = [](double after, double before) { return before > 0 ? after / before : 0.0; };
    const auto compare = [&](const char* name, const Schedule& after, const Schedule& before) {
        const double time = ratio(after.seconds, before.seconds);
        const double wakeups = ratio(double(after.mainThreadWakeups), double(before.mainThreadWakeups));
        std::printf("%-58s %6.2fx processor time, %6.2fx wakeups   %s\n", name, time, wakeups,
                    time <= 0.5 ? "within the goal" : "OVER THE GOAL");
    };
    compare("as shipped / polling, a field focused", shipped->focused, polling->focused);
    compare("as shipped / polling, nothing focused", shipped->unfocused, polling->unfocused);
    return 0;
}
