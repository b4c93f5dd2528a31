/*
 * Tests the search page from typing to opening a hit. Typed text goes through a debounce, then one
 * request, then a body state of hint, results, noResults or error. ManualSchedule replaces the
 * debounce timer through a static hook, so delays pass when a test says so, while the backend's
 * answers still arrive through the real event loop. Further tests cover which app part opens a
 * hit, the note reader with its copy button, and a full search against the local backend.
 */
#include "Wyvra/integrations/SearchView.h"

#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LocalBackend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QJsonObject>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::waitUntil;

// The debounce on a clock of the test's: work runs when the test moves the clock past its time.
class ManualSchedule {
public:
    // The hook is static and captures this object, so the destructor has to clear it, or later
    // views would call into a dead schedule.
    ManualSchedule()
    {
        SearchView::schedule = [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
            m_pending.append({m_now + delay, QPointer<QObject>(context), std::move(work)});
        };
    }
    ~ManualSchedule() { SearchView::schedule = {}; }
    // Takes the due items out before running any, because the work may schedule more and change
    // the pending list. Work due exactly now runs as well. Items run in the order in which they
    // were scheduled, and what they add waits for the next advance.
    void advance(std::chrono::milliseconds by)
    {
        m_now += by;
        QList<Item> due;
        // The index moves on only when an item stays: takeAt shifts the next one into the same
        // place.
        for (qsizetype i = 0; i < m_pending.size();) {
            if (m_pending[i].at <= m_now)
                due.append(m_pending.takeAt(i));
            else
                ++i;
        }
        for (Item& item : due)
            if (item.context)
                item.work();
    }

private:
    struct Item {
        // A point on the test's clock and not a delay: work scheduled at 3,000 ms with 400 ms to
        // wait holds 3,400.
        std::chrono::milliseconds at;
        QPointer<QObject> context;
        std::function<void()> work;
    };
    std::chrono::milliseconds m_now{0};
    QList<Item> m_pending;
};

// Holds the edge cases of a good answer: a null clientUuid, ones left out, empty snippets, a
// numeric session id and an unknown key that must be ignored.
constexpr auto allThree = R"({"notes":[{"id":"n1","clientUuid":null,"title":"Kite notes","snippet":"red kite","content":"The red kite\nflies."}],
  "docs":[{"id":"d1","title":"Kite essay","snippet":""}],
  "chats":[{"sessionId":7,"title":"Kites","snippet":"ask about kites"}],"extra":1})";

class SearchViewTest : public testing::BackendTestFixture {
protected:
    SearchViewTest()
    {
        signIn(u"token-1"_s);
        // Created in the constructor's body, after the clock member has installed the schedule
        // hook.
        view = std::make_unique<SearchView>([this] { ++docsOpened; }, [this](qint64 id) { chatsOpened.append(id); });
        view->resize(600, 700);
    }
    // Types and lets the debounce pass; waits for the search's outcome when one is sent.
    void search(const QString& typed)
    {
        view->setQuery(typed);
        clock.advance(SearchView::debounce);
        // A query that sends nothing is no longer searching at this point, so there is no outcome
        // to wait for.
        if (view->isSearching()) {
            ASSERT_TRUE(waitUntil([this] { return !view->isSearching(); }));
        }
    }
    // The page or message of the answer before may still wait for its deletion, hidden: only what
    // is shown counts.
    QWidget* shownSection(const char* name) const
    {
        const auto found = view->findChildren<QWidget*>(QString::fromLatin1(name));
        // Visibility is taken relative to the view, because the view itself is never shown on
        // screen in these tests.
        const auto shown = std::find_if(found.begin(), found.end(), [this](QWidget* section) { return section->isVisibleTo(view.get()); });
        return shown == found.end() ? nullptr : *shown;
    }
    QStringList sections() const
    {
        QStringList names;
        for (const char* name : {"notesSection", "docsSection", "chatsSection"})
            if (shownSection(name))
                names << QString::fromLatin1(name);
        return names;
    }
    // Gives an empty string when the message is not on screen or has no description label.
    QString messageText(const char* name) const
    {
        QWidget* holder = shownSection(name);
        if (!holder)
            return {};
        auto* description = holder->findChild<QLabel*>(u"unavailableDescription"_s);
        return description ? description->text() : QString();
    }

    // Declared before the view, so it is destroyed after it and the hook stays in place for the
    // view's whole life.
    ManualSchedule clock;
    std::unique_ptr<SearchView> view;
    int docsOpened = 0;
    QList<qint64> chatsOpened;
};

TEST_F(SearchViewTest, OneRequestFourHundredMillisecondsAfterTheLastChangeForTwoCharactersOrMore)
{
    backend.on("GET", "/api/v1/search").reply(200, allThree).times(1);
    EXPECT_EQ(view->bodyState(), u"hint"_s);
    // One character, with or without spaces around it, sends nothing.
    for (const QString& typed : {u"k"_s, u"  k "_s, u""_s}) {
        // One second is well past the debounce, so a request that was going to be sent would have
        // been due.
        view->setQuery(typed);
        clock.advance(1s);
        EXPECT_EQ(view->bodyState(), u"hint"_s) << typed.toStdString();
        EXPECT_FALSE(view->isSearching()) << typed.toStdString();
    }
    EXPECT_EQ(backend.requestCount(), 0);

    view->setQuery(u"ki"_s);
    // The page counts as searching from the first keystroke that qualifies, before the debounce
    // has passed.
    EXPECT_TRUE(view->isSearching());
    EXPECT_TRUE(view->showsProgress());
    // With "ki" typed at 0 ms, "kit" follows at 300 and is due at 700. At 699 the time of "ki",
    // 400, is long past and still nothing has been sent, so the newer text cancelled it. The last
    // millisecond releases the one request.
    clock.advance(300ms);
    view->setQuery(u"kit"_s);
    clock.advance(399ms);
    EXPECT_EQ(backend.requestCount(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([this] { return !view->isSearching(); }));
    ASSERT_EQ(backend.requestCount(), 1) << "fast typing costs one request";
    const auto request = backend.lastRequest();
    EXPECT_EQ(request.queryItem(u"q"_s), u"kit"_s);
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");

    // Trimmed and encoded as a query item; "No results" quotes the query as typed.
    backend.on("GET", "/api/v1/search").reply(200, R"({"notes":[],"docs":[],"chats":[]})");
    search(u"  red & blue+kite  "_s);
    // The & and + have to survive as data: unencoded, the first would end the item and the second
    // could be read as a space.
    EXPECT_EQ(backend.lastRequest().queryItem(u"q"_s), u"red & blue+kite"_s);
    EXPECT_EQ(view->bodyState(), u"noResults"_s);
    EXPECT_TRUE(messageText("searchNoResults").contains(u"“  red & blue+kite  ”"_s)) << messageText("searchNoResults").toStdString();

    // Dropping below two characters goes back to the hint at once.
    view->setQuery(u"r"_s);
    EXPECT_EQ(view->bodyState(), u"hint"_s);
    // The old results are dropped as well, so they cannot reappear with the next search.
    EXPECT_FALSE(view->results());
}

TEST_F(SearchViewTest, SectionsFollowTheAnswerInTheirFixedOrder)
{
    struct Case {
        const char* name;
        QByteArray body;
        QStringList sections;
    };
    // The third answer names docs before notes, yet the page keeps its own order.
    const Case cases[] = {
        {"all three", allThree, {u"notesSection"_s, u"docsSection"_s, u"chatsSection"_s}},
        {"only chats", R"({"notes":[],"docs":[],"chats":[{"sessionId":3,"title":"A chat","snippet":"s"}]})", {u"chatsSection"_s}},
        {"docs and notes", R"({"chats":[],"docs":[{"id":"d","clientUuid":"x","title":"D","snippet":"s"}],
           "notes":[{"id":"n","title":"N","snippet":"s","content":"c"}]})", {u"notesSection"_s, u"docsSection"_s}},
    };
    // Makes each round's text different, so every round is a change of the query.
    int round = 0;
    for (const Case& c : cases) {
        backend.on("GET", "/api/v1/search").reply(200, c.body).times(1);
        search(u"kite "_s + QString::number(round++));
        EXPECT_EQ(view->bodyState(), u"results"_s) << c.name;
        EXPECT_EQ(sections(), c.sections) << c.name;
    }
    // A row whose snippet is empty has its title only.
    backend.on("GET", "/api/v1/search").reply(200, allThree);
    search(u"kites"_s);
    QWidget* docs = shownSection("docsSection");
    QWidget* notes = shownSection("notesSection");
    ASSERT_NE(docs, nullptr);
    ASSERT_NE(notes, nullptr);
    // The document's snippet is empty and the note's is not, which gives 0 and 1 snippet labels.
    EXPECT_EQ(docs->findChildren<QLabel*>(u"searchRowSnippet"_s).size(), 0);
    EXPECT_EQ(notes->findChildren<QLabel*>(u"searchRowSnippet"_s).size(), 1);
    // A null clientUuid and one that is left out both decode to an absent value.
    EXPECT_EQ(view->results()->notes[0].clientUuid, std::nullopt);
    EXPECT_EQ(view->results()->docs[0].clientUuid, std::nullopt);
}

TEST_F(SearchViewTest, EveryFailureHasItsSentence)
{
    const QString unreadable = u"We couldn't read the response. Please try again."_s;
    const QString unreachable = u"Couldn't reach the server right now. Please try again."_s;
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString text;
    };
    // A 200 that does not decode has one sentence and every other status here has the other. One
    // bad row spoils the whole answer, and 1.5 is not rounded to a session id. The 401's own
    // message is not shown, and a 204 counts as a failure though it is a 2xx.
    const Case cases[] = {
        {"docs missing", 200, R"({"notes":[],"chats":[]})", unreadable},
        {"docs null", 200, R"({"notes":[],"docs":null,"chats":[]})", unreadable},
        {"a title missing", 200, R"({"notes":[],"docs":[{"id":"d","snippet":"s"}],"chats":[]})", unreadable},
        {"a session id that is no integer", 200, R"({"notes":[],"docs":[],"chats":[{"sessionId":1.5,"title":"t","snippet":"s"}]})", unreadable},
        {"401 is not the sign-in text", 401, R"({"message":"Sign in"})", unreachable},
        {"403", 403, "{}", unreachable},
        {"404", 404, "{}", unreachable},
        {"500", 500, "{}", unreachable},
        {"204", 204, "", unreachable},
    };
    int round = 0;
    for (const Case& c : cases) {
        backend.on("GET", "/api/v1/search").reply(c.status, c.body).times(1);
        search(u"kite "_s + QString::number(round++));
        EXPECT_EQ(view->bodyState(), u"error"_s) << c.name;
        EXPECT_EQ(view->searchError(), c.text) << c.name;
        EXPECT_EQ(messageText("searchFailed"), c.text) << c.name;
    }
    // After an error the indicator shows over the error while the next search runs.
    view->setQuery(u"kite again"_s);
    // There are no results to keep on screen after an error, so the indicator appears, unlike when
    // earlier results are still there.
    EXPECT_TRUE(view->showsProgress());

    WyvraDataService::setAuthToken(std::nullopt);
    const qsizetype sent = backend.requestCount();
    search(u"kite once more"_s);
    // The missing session is noticed before sending and has a sentence of its own, different from
    // the one for a 401.
    EXPECT_EQ(view->searchError(), u"Please sign in again to search."_s);
    EXPECT_EQ(backend.requestCount(), sent) << "nothing is sent without a session";
}

TEST_F(SearchViewTest, EarlierResultsStayWhileTheNextSearchRunsAndASupersededOneIsDropped)
{
    backend.on("GET", "/api/v1/search").reply(200, allThree).times(1);
    search(u"kite"_s);
    ASSERT_EQ(view->bodyState(), u"results"_s);

    // A slow answer for "kites", replaced by "kiter" while it is on its way.
    backend.on("GET", "/api/v1/search").reply(200, R"({"notes":[],"docs":[],"chats":[]})").delay(300).times(1);
    view->setQuery(u"kites"_s);
    clock.advance(SearchView::debounce);
    EXPECT_TRUE(view->isSearching());
    EXPECT_FALSE(view->showsProgress()) << "earlier results stay, without an indicator";
    EXPECT_EQ(view->bodyState(), u"results"_s);
    // The slow request has to reach the backend first, or the next one could use up the delayed
    // answer in its place.
    ASSERT_TRUE(waitUntil([this] { return backend.requestCount() == 2; }));
    backend.on("GET", "/api/v1/search").reply(200, R"({"notes":[],"docs":[],"chats":[{"sessionId":9,"title":"k","snippet":""}]})");
    view->setQuery(u"kiter"_s);
    clock.advance(SearchView::debounce);
    ASSERT_TRUE(waitUntil([this] { return !view->isSearching(); }));
    // The delayed answer needs 300 ms, so 400 are enough for it to arrive and, if it were not
    // dropped, to replace the newer one.
    QTest::qWait(400); // the slow answer's time has passed
    ASSERT_TRUE(view->results());
    // The slow answer has no chats and the very first one had session 7, so one chat with session
    // 9 can only come from the last search.
    EXPECT_EQ(view->results()->chats.size(), 1) << "the superseded answer never shows";
    EXPECT_EQ(view->results()->chats[0].sessionId, 9);
}

TEST_F(SearchViewTest, DocumentsOpenInTheLibraryChatsInTheAssistantNotesInTheReader)
{
    QList<QUuid> asked;
    SearchView::openLibraryDocument = [&asked](const QUuid& id) { asked.append(id); };
    const QUuid uuid = QUuid::createUuid();
    const QString text = uuid.toString(QUuid::WithoutBraces).toUpper();
    struct Case {
        SearchDoc doc;
        std::optional<QUuid> opened;
    };
    // clientUuid is tried first, then id: the first row takes the client's, the next two fall back
    // to an id that is itself a UUID, and the last has neither and opens no document.
    const Case cases[] = {
        {{u"backend-1"_s, text, u"t"_s, u""_s}, uuid},
        {{text, u"not-a-uuid"_s, u"t"_s, u""_s}, uuid},
        {{text, std::nullopt, u"t"_s, u""_s}, uuid},
        {{u"backend-2"_s, u"nope"_s, u"t"_s, u""_s}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchView::libraryId(c.doc), c.opened);
        // Emptied each round, so the first entry belongs to this row and an empty list means that
        // the hook was not called.
        asked.clear();
        const int before = docsOpened;
        view->openDocument(c.doc);
        EXPECT_EQ(asked.isEmpty() ? std::nullopt : std::optional<QUuid>(asked.first()), c.opened);
        EXPECT_EQ(docsOpened, before + 1) << "the host brings the documents forward either way";
    }
    view->openChat({42, u"A chat"_s, u""_s});
    EXPECT_EQ(chatsOpened, QList<qint64>{42});
    // The hook refers to the local list above, so it must not stay set after this test.
    SearchView::openLibraryDocument = {};

    const SearchNote note{u"n1"_s, std::nullopt, u"Kite notes"_s, u"red kite"_s, u"The red kite\nflies."_s};
    view->openNote(note);
    ASSERT_TRUE(view->readerNote());
    EXPECT_EQ(view->readerNote()->id, u"n1"_s);
    view->closeReader();
    EXPECT_FALSE(view->readerNote());
}

TEST(NoteReaderSheet, CopyPutsTheWholeNoteOnTheClipboardAndSaysSoForAWhile)
{
    NoteReaderSheet reader({u"n1"_s, std::nullopt, u"Kite notes"_s, u"red kite"_s, u"The red kite\nflies."_s});
    EXPECT_EQ(reader.findChild<QLabel*>(u"noteContent"_s)->text(), u"The red kite\nflies."_s);
    auto* copy = reader.findChild<QToolButton*>(u"noteCopy"_s);
    EXPECT_EQ(copy->text(), u"Copy"_s);
    // Puts a different text there first, so the check after the click cannot pass on a leftover.
    QApplication::clipboard()->setText(u"something else"_s);
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), u"The red kite\nflies."_s);
    EXPECT_TRUE(reader.copied());
    EXPECT_EQ(copy->text(), u"Copied"_s);
    copy->click(); // a second tap copies again; the first tap's reset still ends "Copied"
    // The reset runs on a real timer here, not on the manual schedule, so the wait gets a longer
    // limit.
    ASSERT_TRUE(waitUntil([&reader] { return !reader.copied(); }, 3s));
    EXPECT_EQ(copy->text(), u"Copy"_s);
}

// The whole road against the local backend: its notebooks come back as notes, other documents
// as documents.
class SearchFlow : public testing::AppGroupFixture {};

TEST_F(SearchFlow, TheLocalBackendFindsNotesAndDocuments)
{
    testing::LocalBackend local;
    // Points the app at the local backend for this test. It is declared after the backend, so the
    // setting is restored before the backend goes away.
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded()};
    QString account;
    WyvraDataService::setAuthToken(local.signInForTesting(u"+15550123"_s, &account));
    const QString note = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString doc = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The title does not contain the word; the match has to come from the body, where it sits
    // inside a tag. The type notebook makes this a note in the answer.
    local.libraryDocuments(account).insert(note, QJsonObject{{u"clientUuid"_s, note}, {u"title"_s, u"Birds"_s},
                                                             {u"body"_s, u"<p>A red <b>kite</b> over the hill.</p>"_s},
                                                             {u"type"_s, u"notebook"_s}, {u"updatedAt"_s, u"2025-01-02"_s}});
    local.libraryDocuments(account).insert(doc, QJsonObject{{u"clientUuid"_s, doc}, {u"title"_s, u"Kite essay"_s},
                                                            {u"body"_s, u"How a kite flies."_s}, {u"type"_s, u"essay"_s},
                                                            {u"updatedAt"_s, u"2025-01-01"_s}});
    // Asks in capitals for a word stored in small letters, so the search must ignore case. It is
    // called without a view or a debounce.
    const SearchResults found = testing::await(SearchView::fetchResults(u"KITE"_s));
    ASSERT_EQ(found.notes.size(), 1);
    EXPECT_EQ(found.notes[0].clientUuid, note);
    // The stored HTML comes back as plain text, with the tags removed and the words around them
    // intact.
    EXPECT_EQ(found.notes[0].content, u"A red kite over the hill."_s);
    ASSERT_EQ(found.docs.size(), 1);
    EXPECT_EQ(SearchView::libraryId(found.docs[0]), QUuid::fromString(doc));
    // A search without a hit is an empty result and not an error.
    EXPECT_TRUE(testing::await(SearchView::fetchResults(u"eagle"_s)).isEmpty());
}

} // namespace
} // namespace wyvra
