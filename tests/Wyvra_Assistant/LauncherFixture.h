/*
 * Builds the launcher pill, the writing checks and the engine as they work together, and replaces
 * what surrounds them with doubles. SetUp lets the checks and the pill add their hooks, hands
 * these to the engine, and then attaches both to it. A test focuses a field, which starts the
 * engine and advances the manual scheduler, and then works the pill with mouse events. What comes
 * out lands in the fixture's lists, and stored callbacks let the test answer when it chooses.
 */
#pragma once

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/LauncherPill.h"
#include "Wyvra_Assistant/SuggestionBubblePanel.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "Wyvra_Assistant/WritingChecks.h"
#include "tests/Wyvra_Assistant/AssistantDoubles.h"
#include "tests/Wyvra_Assistant/ChecksDoubles.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

// The launcher pill over the real checks and engine, with scripted programs, two screens side by
// side, and the requests, toasts, bubbles and menus it makes recorded.
namespace wyvra::testing {

// A request the pill has made and that is still open. Nothing answers it until the test calls
// completion, so a test can also look at the state in between.
struct AttachmentRequest {
    QString requestType;
    QString prompt;
    bool allowPersonalContext = false;
    QList<int> attachmentIds;
    assistant::AIClient::TextCompletion completion;
};

// Stands in for a menu on screen: calling onReplace or onRemove plays the user's choice, and
// calling neither leaves the menu unanswered.
struct ShownMenu {
    QString replaceTitle;
    std::function<void()> onReplace;
    std::function<void()> onRemove;
};

// Left: 1440 × 900 with a bar along the bottom; right: 1920 × 1080 with a bar along the top.
inline assistant::ScreenLayout twoScreenLayout(QPoint mouse = {700, 400})
{
    // Each screen pairs its full area with what its bar leaves free: 900 − 875 = 25 at the bottom
    // on the left, and on the right a start at 30, with 30 + 1050 = 1080. The right screen begins
    // at x = 1440, just where the left one ends, so a drag can cross without a gap.
    return {{assistant::ScreenInfo{QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 875)},
             assistant::ScreenInfo{QRect(1440, 0, 1920, 1080), QRect(1440, 30, 1920, 1050)}},
            0,
            mouse};
}

// Members are built in the order written, and some take earlier ones: scheduler needs clock, ax
// needs reader, and keys needs reader and clipboard. The pill, engine and checks come last and are
// therefore released before the doubles they work on.
struct LauncherFixture : ::testing::Test {
    ScopedManualClock clock;
    ManualScheduler scheduler{clock.clock()};
    std::shared_ptr<platform::MemoryDefaults> suite = std::make_shared<platform::MemoryDefaults>();
    std::shared_ptr<platform::MemoryDefaults> standard = std::make_shared<platform::MemoryDefaults>();
    // Read again at each call, so a test can clear it to play a signed-out user.
    std::optional<QString> token = QStringLiteral("jwt");
    assistant::HelperSharedState shared{suite, standard, [] { return std::optional(true); }, [this] { return token; }};
    FakeReader reader;
    assistant::AXElementHelpers ax{reader, 1};
    FakeTrust trust;
    FakeClipboard clipboard;
    FakeKeys keys{reader, clipboard};
    QList<std::shared_ptr<RecordingBubble>> bubbles;
    // Also filled when realBubbles is set, so it can hold more entries than bubbles does.
    QList<std::optional<QRect>> bubbleAnchors;
    QStringList toasts;
    QList<AttachmentRequest> requests;
    QList<ShownMenu> menus;
    int resultBubblesClosed = 0;
    bool selectionBarShown = false;
    // The suggestions get the real bubble panel instead of a recording one.
    bool realBubbles = false;
    // While this is empty, a request for a file is never answered. A test sets it to pass a path
    // on, at once or later.
    std::function<void(std::function<void(QString)>)> fileChooser;
    assistant::ScreenLayout layout = twoScreenLayout();
    std::shared_ptr<assistant::WritingChecks> checks;
    std::shared_ptr<assistant::WritingCheckEngine> engine;
    std::shared_ptr<assistant::LauncherPill> pill;

    void SetUp() override
    {
        // The source is set for the whole class, not for one object. It returns the current layout
        // at each call, so a test can change the screens or the mouse position midway.
        assistant::ScreenLayout::setSource([this] { return layout; });
        suite->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true);
        assistant::PanelFactory panels;
        panels.makeBubble = [this](const QString& original, std::optional<QRect> anchor,
                                   std::optional<QPoint> pinned) -> std::shared_ptr<assistant::SuggestionBubble> {
            bubbleAnchors << anchor;
            if (realBubbles)
                return assistant::SuggestionBubblePanel::make(original, anchor, pinned);
            auto bubble = std::make_shared<RecordingBubble>(original);
            // The recording bubble puts nothing on screen, so it is marked as visible by hand.
            bubble->visible = true;
            bubbles << bubble;
            return bubble;
        };
        panels.showToast = [this](const QString& message) { toasts << message; };
        auto now = [this] { return scheduler.now(); };
        // The checks get no dictionary, and a completion they ask for is dropped, so what arrives
        // in requests comes from the pill alone.
        checks = assistant::WritingChecks::make({ax, scheduler, nullptr, [] { return QSet<QString>(); },
                                                 assistant::FieldWriter::make({ax, scheduler, clipboard, keys, now}), clipboard, panels,
                                                 now, 0.4,
                                                 [](const QString&, const QString&, bool, assistant::AIClient::TextCompletion) {}});
        // One set of hooks collects the additions of both checks and pill. It is moved into the
        // engine below, so both have to install before the engine is made, and they can be
        // attached only once it exists.
        assistant::EngineHooks hooks;
        checks->install(hooks);
        pill = assistant::LauncherPill::make({
            ax,
            shared,
            [this](const QString& message) { toasts << message; },
            [this](const QString& type, const QString& prompt, bool personal, QList<int> ids, assistant::AIClient::TextCompletion done) {
                requests.append({type, prompt, personal, std::move(ids), std::move(done)});
            },
            [this](assistant::LauncherPanel&, const QString& title, std::function<void()> replace, std::function<void()> remove) {
                menus.append({title, std::move(replace), std::move(remove)});
            },
            [this](std::function<void(QString)> chosen) {
                if (fileChooser)
                    fileChooser(std::move(chosen));
            },
            [this] { return selectionBarShown; },
            [this] { ++resultBubblesClosed; },
        });
        pill->install(hooks);
        engine = assistant::WritingCheckEngine::make(
            assistant::EngineParts{shared, ax, scheduler, trust, {}, {}, [] { return false; }}, std::move(hooks));
        checks->attach(engine);
        pill->attach(engine, checks);
    }

    void TearDown() override
    {
        engine->stop();
        // The source captures this fixture and would be left pointing at a destroyed object when
        // the next test asks for the layout.
        assistant::ScreenLayout::setSource({});
        // No event loop runs here, so widgets released with deleteLater would live on into the
        // next test. The null receiver covers the pending deletions of all objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Focuses a text field at `frame` and lets a tick run.
    Element focusField(const QString& id, QRect frame, FakeField field = {})
    {
        // The frame replaces any extents already set in the field passed in.
        field.extents = frame;
        const Element element = reader.focus(id, field);
        // A second call in the same test moves the focus and leaves the running engine as it is.
        if (engine->state() != assistant::WritingCheckEngine::State::running)
            engine->start();
        tick();
        return element;
    }
    // A little more than the 0.4 handed to the checks in SetUp.
    void tick() { scheduler.advance(0.45); }

    assistant::LauncherPanel& launcher() const
    {
        // The exception makes the test fail with a message where a null pointer would crash the
        // whole run.
        if (!pill->launcher())
            throw std::runtime_error("no pill");
        return *pill->launcher();
    }

    // A press on the pill's body, moves by the offsets, a release.
    void pressAndMove(QPointF from, const QList<QPointF>& moves)
    {
        QWidget* body = launcher().pillView();
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(body, &down);
        QPointF last = from;
        // Offsets count from the starting point and don't add up: from x = 100, offsets of 10 and
        // 30 lead to 110 and 130. The local position stays at (5, 5), as it would on a pill that
        // follows the mouse. With no moves this is a plain click.
        for (const QPointF& offset : moves) {
            last = from + offset;
            // Qt reports no button as the cause of a move and lists the held one separately. On
            // the release below it is the other way round, as the left button is already up.
            QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), last, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(body, &move);
        }
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), last, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(body, &up);
    }
};

} // namespace wyvra::testing
