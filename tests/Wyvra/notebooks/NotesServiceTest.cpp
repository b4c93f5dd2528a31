/*
 * Runs the notes service against a scripted backend and checks the title split, the derived ids,
 * the per-user local list, and the refreshes and deletes that talk to the server. The fixture sets
 * user 5 and a token first, because the user decides the storage key and the token goes into the
 * Authorization header. A typical test saves a local list, scripts a route, awaits the call and
 * reads the list back. Back-off state and the merge hook are static and outlive a test, so the
 * fixture resets them.
 */
#include "Wyvra/notebooks/NotesService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendReachability.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Note = NotesService::Note;

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// Wraps the notes in an object under the key notes, the envelope a refresh accepts.
QByteArray backendList(const QList<QJsonObject>& notes)
{
    QJsonArray array;
    for (const QJsonObject& note : notes)
        array.append(note);
    return QJsonDocument(QJsonObject{{u"notes"_s, array}}).toJson(QJsonDocument::Compact);
}

// Without a client the key clientUuid is left out rather than set to null, so a missing id and an
// unreadable one stay separate cases.
QJsonObject backendNote(const QString& id, const QString& text, const QString& createdAt, std::optional<QString> client = {})
{
    QJsonObject note{{u"id"_s, id}, {u"text"_s, text}, {u"createdAt"_s, createdAt}};
    if (client)
        note[u"clientUuid"_s] = *client;
    return note;
}

// A title needs "# " at the very start of the text. The split takes the heading line and at most
// one blank line after it: "# Word\n\n\nSecond" loses two line breaks and keeps the third in the
// body. Nothing is trimmed, so a carriage return stays in the title.
TEST(QuickNoteTitles, SplitAtTheHeadingLine)
{
    const struct {
        QString text;
        QString title;
        QString body;
    } cases[] = {
        {u"# Word\n\nSecond line"_s, u"Word"_s, u"Second line"_s},
        {u"# Word\n\n\nSecond"_s, u"Word"_s, u"\nSecond"_s},
        {u"# Word\nNext"_s, u"Word"_s, u"Next"_s},
        {u"# Word"_s, u"Word"_s, QString()},
        {u" # Word\nx"_s, QString(), u" # Word\nx"_s},
        {u"#Word\nx"_s, QString(), u"#Word\nx"_s},
        {u"#  spaced \r\n body "_s, u" spaced \r"_s, u" body "_s},
    };
    for (const auto& c : cases) {
        const auto [title, body] = Note::titleAndBody(c.text);
        EXPECT_EQ(title, c.title) << c.text.toStdString();
        EXPECT_EQ(body, c.body) << c.text.toStdString();
    }
}

TEST(QuickNoteIds, DerivedIdsAreTheDigestsFirstBytes)
{
    const QUuid id = NotesService::derivedNoteId(u"abc"_s);
    EXPECT_EQ(id, NotesService::derivedNoteId(u"abc"_s));
    EXPECT_NE(id, NotesService::derivedNoteId(u"abd"_s));
    // Compares the raw sixteen bytes, so no version or variant bits may be set in them. A changed
    // prefix or hash would give notes merged earlier a different id, and the next refresh would
    // add them again.
    EXPECT_EQ(id.toRfc4122(), QCryptographicHash::hash("wyvra-note-abc", QCryptographicHash::Sha256).left(16));
}

class NotesServiceTest : public testing::BackendTestFixture {
protected:
    NotesServiceTest()
    {
        // Back-off left by an earlier test would keep the service from sending any request.
        BackendReachability::resetForTesting();
        WyvraDataService::setCurrentUserId(u"5"_s);
        signIn(u"token-5"_s);
    }
    ~NotesServiceTest() override
    {
        // The hook refers to a local of the test that set it and must not be called once that test
        // is over.
        NotesService::afterMergeReadForTesting = nullptr;
        BackendReachability::resetForTesting();
    }
    NotesService notes; // the real service, not the shared seam
};

TEST_F(NotesServiceTest, TheLocalListKeepsTwoHundredNotesPerUser)
{
    // The times fall by one second per note, so the list is already newest first and the five
    // dropped are the oldest, 200 to 204.
    QList<Note> many;
    for (int i = 0; i < 205; ++i)
        many.append({QUuid::createUuid(), QString::number(i), at(1'700'000'000 - i)});
    notes.saveLocal(many);
    EXPECT_EQ(notes.loadLocal(), many.mid(0, 200));
    const QByteArray stored = *suite().data(u"wyvra_notes_u5"_s);
    // Ids are stored in upper case without braces, whereas QUuid writes them in lower case.
    EXPECT_TRUE(stored.contains(many[0].id.toString(QUuid::WithoutBraces).toUpper().toLatin1()));

    notes.deleteNote(QUuid::createUuid());
    EXPECT_EQ(notes.loadLocal().size(), 200) << "a missing id still rewrites the list";
    notes.deleteNote(many[3].id);
    EXPECT_EQ(notes.loadLocal().size(), 199);
    // With index 3 removed, the note that was fifth moves up into its place.
    EXPECT_EQ(notes.loadLocal()[3], many[4]);

    // The storage key follows the current user, so user 6 does not see the notes of user 5.
    WyvraDataService::setCurrentUserId(u"6"_s);
    EXPECT_TRUE(notes.loadLocal().isEmpty());
    suite().setData(u"wyvra_notes_u6"_s, "[{\"id\":1}]");
    EXPECT_TRUE(notes.loadLocal().isEmpty()) << "an unreadable list reads as empty";
}

TEST_F(NotesServiceTest, ARefreshMergesTheBackendsNotesNewestFirst)
{
    const QUuid client = QUuid::createUuid();
    const Note localOnly{QUuid::createUuid(), u"local"_s, at(1'600'000'000)};
    const Note replaced{client, u"old text"_s, at(1'500'000'000)};
    notes.saveLocal({localOnly, replaced});
    // Three ways to a note's id: b1 carries the uuid of a local note and replaces it, while b2 has
    // none and b3 an unreadable one, so both fall back to an id derived from the backend's own.
    backend.on("GET", "/api/v1/notes")
        .reply(200, backendList({backendNote(u"b1"_s, u"from backend"_s, u"2024-01-02T03:04:05Z"_s, client.toString(QUuid::WithoutBraces)),
                                 backendNote(u"b2"_s, u"no client id"_s, u"2024-01-03T00:00:00.250+01:00"_s),
                                 backendNote(u"b3"_s, u"bad client id"_s, u"not a date"_s, u"not-a-uuid"_s)}));
    const QDateTime before = QDateTime::currentDateTimeUtc();
    testing::await(notes.fetchRemote());
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-5");

    const QList<Note> merged = notes.loadLocal();
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0].id, NotesService::derivedNoteId(u"b3"_s)) << "an unreadable date is the refresh's time";
    EXPECT_GE(merged[0].createdAt, before.addSecs(-1));
    EXPECT_EQ(merged[1].id, NotesService::derivedNoteId(u"b2"_s));
    // Midnight at +01:00 is 23:00 UTC on the day before; the 250 milliseconds survive saving and
    // loading.
    EXPECT_EQ(merged[1].createdAt, QDateTime::fromString(u"2024-01-02T23:00:00.250Z"_s, Qt::ISODateWithMs));
    // 1704164645 is 2024-01-02T03:04:05Z, so the time is replaced along with the text.
    EXPECT_EQ(merged[2], (Note{client, u"from backend"_s, at(1'704'164'645)})) << "the backend's copy wins";
    EXPECT_EQ(merged[3], localOnly);
    EXPECT_FALSE(BackendReachability::isBackingOff());

    testing::await(notes.fetchRemote());
    EXPECT_EQ(notes.loadLocal().size(), 4) << "derived ids are the same on every refresh";
}

TEST_F(NotesServiceTest, ForeignAnswersLeaveTheListAlone)
{
    const Note kept{QUuid::createUuid(), u"kept"_s, at(1'600'000'000)};
    // One malformed entry rejects the whole answer, here a missing createdAt or a numeric id; a
    // createdAt that is text but no date is accepted, as the refresh test shows. Only the 5xx rows
    // start a back-off, even where the body is a valid list.
    const struct {
        int status;
        QByteArray body;
        bool backsOff;
    } cases[] = {
        {401, R"({"error":"unauthorised"})", false},
        {404, "", false},
        {200, "not json", false},
        {200, R"({"notes":[{"id":"x","text":"t"}]})", false},
        {200, R"({"notes":[{"id":7,"text":"t","createdAt":"2024-01-01T00:00:00Z"}]})", false},
        {503, "", true},
        {500, R"({"notes":[]})", true},
    };
    for (const auto& c : cases) {
        // The 503 row leaves a back-off behind that would silence the fetch of the row after it.
        BackendReachability::resetForTesting();
        notes.saveLocal({kept});
        backend.clearRoutes();
        backend.on("GET", "/api/v1/notes").reply(c.status, c.body);
        testing::await(notes.fetchRemote());
        EXPECT_EQ(notes.loadLocal(), QList<Note>{kept}) << c.status << " " << c.body.toStdString();
        EXPECT_EQ(BackendReachability::isBackingOff(), c.backsOff) << c.status;
    }
    // While backing off, nothing is asked.
    backend.clearRequests();
    // Relies on the last row, a 500, having left the service backing off.
    testing::await(notes.fetchRemote());
    testing::await(notes.deleteRemoteTask(kept.id));
    EXPECT_EQ(backend.requestCount(), 0);

    // Without a session nothing is asked either.
    BackendReachability::resetForTesting();
    // The back-off is cleared first, so the missing token is the one reason left for not asking.
    WyvraDataService::setAuthToken(std::nullopt);
    testing::await(notes.fetchRemote());
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(NotesServiceTest, DeletesAskTheBackendByLowerCaseId)
{
    const QUuid id = QUuid::fromString(u"6B1C1F3E-2A0B-4D7F-9C2E-1B5A3C4D5E6F"_s);
    // The id is written in upper case above, but the route matches the lower-case path. The 500 is
    // deliberate: a failed delete does not start a back-off, unlike a failed refresh.
    backend.on("DELETE", "/api/v1/notes/by-uuid/6b1c1f3e-2a0b-4d7f-9c2e-1b5a3c4d5e6f").reply(500);
    notes.saveLocal({{id, u"x"_s, at(1)}});
    testing::await(notes.deleteRemoteTask(id));
    ASSERT_EQ(backend.requestCount(), 1);
    EXPECT_EQ(backend.lastRequest().method, "DELETE");
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-5");
    EXPECT_FALSE(BackendReachability::isBackingOff()) << "any answer counts as reached";
    EXPECT_EQ(notes.loadLocal().size(), 1) << "the local list is the caller's";
}

TEST_F(NotesServiceTest, ADeleteDuringARefreshIsNotUndone)
{
    const Note deleted{QUuid::createUuid(), u"deleted meanwhile"_s, at(1'600'000'000)};
    notes.saveLocal({deleted});
    backend.on("GET", "/api/v1/notes").reply(200, backendList({backendNote(u"b1"_s, u"remote"_s, u"2024-01-02T03:04:05Z"_s)}));
    // The merge pauses after reading the list; the delete comes from the main thread meanwhile.
    QSemaphore reached;
    NotesService::afterMergeReadForTesting = [&reached] {
        reached.release();
        // Holds the merge between its read and its write, so that the delete falls into that gap.
        QThread::msleep(150);
    };
    auto refresh = notes.fetchRemote();
    ASSERT_TRUE(testing::waitUntil([&] { return reached.available() > 0; }));
    notes.deleteNote(deleted.id);
    testing::await(std::move(refresh));
    const QList<Note> after = notes.loadLocal();
    // A merge that wrote back the list it had read would leave two notes here.
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].text, u"remote"_s);
}

} // namespace
} // namespace wyvra
