/*
 * Gives the main view's tests a signed-in user, a chat service they can script, and tab pages that
 * are plain labels. The constructor fills the page makers and signs in, but the main view is built
 * only at the first view() call, so a test can change chats, screens or the waiting values before
 * that. The page makers set here go through page(), which records the name in made, and
 * shownPage() reads it back from the label on screen. The hand-over values are static and outlive
 * a test, so they are cleared on both sides of it.
 */
#pragma once

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/documents/DocsSegmentView.h"
#include "Wyvra/notebookeditor/NotesSegmentView.h"
#include "Wyvra/shell/MainView.h"
#include "Wyvra/shell/Screens.h"
#include "Wyvra/sketcheditor/SketchSegmentView.h"
#include "tests/Wyvra/shell/ShellFixture.h"

#include <QLabel>

#include <memory>

namespace wyvra::testing {

// What the main view posts, by name.
inline const QString flush = QString::fromLatin1(Notifications::WyvraFlushOpenEditors);
inline const QString openChat = QString::fromLatin1(Notifications::wyvraOpenChatSession);
inline const QString startNewChat = QString::fromLatin1(Notifications::wyvraStartNewChat);
inline const QString newNote = QString::fromLatin1(Notifications::wyvraMacNewNote);
inline const QString newDocument = QString::fromLatin1(Notifications::wyvraMacNewDocument);
inline const QString sharedLink = QString::fromLatin1(Notifications::wyvraOpenSharedLink);

// The chat list as the conversation engine would give it: a cached list, the server's answer (or
// a failure) and the deletes asked for.
class FakeChatSessions final : public ChatSessionsService {
public:
    // install hands back the service it replaces, and the destructor puts that one back.
    FakeChatSessions() { m_previous = ChatSessionsService::install(this); }
    ~FakeChatSessions() override { ChatSessionsService::install(m_previous); }
    // A copy would reinstall the previous service when it died, while the original is still in
    // use.
    FakeChatSessions(const FakeChatSessions&) = delete;
    FakeChatSessions& operator=(const FakeChatSessions&) = delete;

    QList<ChatSessionSummary> cachedSessions() override { return cached; }
    QCoro::Task<QList<ChatSessionSummary>> fetchSessions() override
    {
        // Counted before the failure check, so fetches includes the reads that fail.
        ++fetches;
        if (failFetch)
            throw FetchError{FetchError::Kind::decodeOrNetwork, 0};
        QList<ChatSessionSummary> answer = server; // a copy: GCC 12 moves a member out of co_return
        co_return answer;
    }
    // A QCoro task starts running when it is called, so the id is in deleted before the caller
    // awaits the outcome.
    QCoro::Task<DeleteOutcome> deleteSession(qint64 id) override
    {
        deleted << id;
        co_return deleteOutcome;
    }

    QList<ChatSessionSummary> cached;
    QList<ChatSessionSummary> server;
    bool failFetch = false;
    int fetches = 0;
    QList<qint64> deleted;
    DeleteOutcome deleteOutcome;

private:
    ChatSessionsService* m_previous = nullptr;
};

// isShared has three states: shared, not shared, and not stated, which is the default. updatedAt
// stays text, so a test can also pass dates that cannot be read.
inline ChatSessionSummary chat(qint64 id, const QString& updatedAt, const QString& title = {},
                               std::optional<bool> isShared = std::nullopt)
{
    return {.id = id, .title = title, .isShared = isShared, .updatedAt = updatedAt};
}

// Keeps order and duplicates, so comparing the result checks the sorting as well as the content.
inline QList<qint64> ids(const QList<ChatSessionSummary>& chats)
{
    QList<qint64> result;
    for (const auto& entry : chats)
        result << entry.id;
    return result;
}

// A signed-in user's main view over tab pages that name themselves, with the hand-over values
// cleared before and after, and the notifications it posts recorded.
class MainViewFixture : public ShellFixture {
protected:
    MainViewFixture()
    {
        // Cleared before anything else, because a value left waiting would change where the first
        // appearance lands.
        clearHandOvers();
        screens.assistantTab = [this](QWidget* parent) { return page(parent, QStringLiteral("assistant")); };
        screens.library = [this](QWidget* parent, Screens::LibrarySegment segment) {
            switch (segment) {
            case Screens::LibrarySegment::notes:
                return page(parent, QStringLiteral("library:notes"));
            case Screens::LibrarySegment::sketch:
                return page(parent, QStringLiteral("library:sketch"));
            case Screens::LibrarySegment::docs:
                // Leaves the switch for the return below it, so the lambda returns a page on every
                // path.
                break;
            }
            return page(parent, QStringLiteral("library:docs"));
        };
        screens.imageStudio = [this](QWidget* parent) { return page(parent, QStringLiteral("studio")); };
        screens.settings = [this](QWidget* parent) { return page(parent, QStringLiteral("settings")); };
        screens.stickers = [this](QWidget* parent) { return page(parent, QStringLiteral("stickers")); };
        signInWithOnboardingDone();
    }
    ~MainViewFixture() override
    {
        // The view goes before the clearing, so a value set while it is torn down is cleared too.
        m_view.reset();
        clearHandOvers();
    }

    static void clearHandOvers()
    {
        MainView::clearPendingHandOvers();
        AIAssistantTab::pendingNewChat = false;
        DocsSegmentView::pendingNewDocument = false;
        NotesSegmentView::pendingNewNote = false;
        SketchSegmentView::pendingNewSketch = false;
    }

    // Made and shown on first use, after the test has set the scene it comes on screen in.
    MainView& view()
    {
        if (!m_view) {
            m_view = std::make_unique<MainView>(screens);
            m_view->resize(1080, 720);
            m_view->show();
        }
        return *m_view;
    }

    // The view on screen at `tab`, with the events and notifications so far forgotten.
    MainView& viewAt(int tab)
    {
        // Selecting comes first and forgetting second: the reports of the first appearance and of
        // this selection are dropped, and later checks see only what the test does next.
        view().setSelectedTab(tab);
        seams.events.clear();
        made.clear();
        return view();
    }

    // An event without a subtype stays in the list as an empty optional, so it can be told from no
    // event at all.
    QList<std::optional<QString>> tabOpenedSubtypes() const
    {
        QList<std::optional<QString>> subtypes;
        for (const auto& event : seams.events) {
            if (event.type == QStringLiteral("tab_opened"))
                subtypes << event.subtype;
        }
        return subtypes;
    }

    // Empty when no view or page exists. The page may be the label itself or a wrapper around it,
    // so both are tried.
    QString shownPage() const
    {
        if (!m_view || !m_view->tabContent())
            return {};
        auto* label = qobject_cast<QLabel*>(m_view->tabContent());
        if (!label)
            label = m_view->tabContent()->findChild<QLabel*>();
        return label ? label->text() : QString();
    }

    QWidget* page(QWidget* parent, const QString& name)
    {
        made << name;
        return new QLabel(name, parent);
    }

    // The names a recorder listens for. Notifications outside this list, such as the menu commands
    // a test posts itself, do not show up in the recorded names.
    static QStringList routeNames()
    {
        return {QString::fromLatin1(Notifications::WyvraFlushOpenEditors),
                QString::fromLatin1(Notifications::wyvraOpenChatSession),
                QString::fromLatin1(Notifications::wyvraStartNewChat),
                QString::fromLatin1(Notifications::wyvraMacNewNote),
                QString::fromLatin1(Notifications::wyvraMacNewDocument),
                QString::fromLatin1(Notifications::wyvraMacNewSketch),
                QString::fromLatin1(Notifications::wyvraOpenSharedLink)};
    }

    FakeChatSessions chats;
    Screens screens = Screens::placeholders();
    QStringList made; // the tab pages made, in order

private:
    std::unique_ptr<MainView> m_view;
};

} // namespace wyvra::testing
