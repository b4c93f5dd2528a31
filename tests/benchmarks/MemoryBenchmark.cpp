// The AI memory and chat history's speed, as figures against baselines measured in the same run:
//   - the memory store with 100,000 turns in 2,000 conversations: contextBlock for one scope and
//     a recorded turn, median and 99th percentile, beside a bare SQLite query of the same rows
//     (and a bare insert of the same turn);
//   - opening a chat of 2,000 messages that a local backend answers at once, beside the bare
//     request and decoding of the same body.

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantBackend.h"
#include "Wyvra/conversation/AIMemoryDatabase.h"
#include "Wyvra/core/BackendClient.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/network/Hosts.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Transaction.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/FakeKeychain.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;
using Clock = std::chrono::steady_clock;
namespace sqlite = platform::sqlite;

namespace {

// Measures two things in turn, each against a plain version of the same work: the memory store
// against bare SQLite statements on the same file, and opening a long chat against the bare
// request for it. Samples are gathered in milliseconds and reduced by percentiles. The store has
// to exist before fill writes, because fill inserts into tables it does not create. The user, the
// token and the in-memory defaults are set in main before either part runs, and the backend's
// address reaches the requests through an environment variable.
constexpr int conversations = 2000;
constexpr int turnsEach = 50;
constexpr int rounds = 2000;
constexpr int chatMessages = 2000;
constexpr int opens = 50;

struct Percentiles {
    double median = 0;
    double p99 = 0;
};

// Takes a copy, since it sorts, and needs at least one sample. Of 2,000 samples the median is
// index 1000 and the 99th percentile index 1980, with 19 slower ones above it; of 50 samples the
// latter is index 49, the slowest.
Percentiles percentiles(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the calling thread's events until the condition holds, which lets network replies and
// coroutines go on in that thread. There is no time limit: a condition that never comes true keeps
// it here for good.
void spinUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The same length and seed give the same text, and neighbouring seeds start one word further on.
// The result is cut to the exact length, even inside a word: text(8, 0) gives "word0 wo".
QString text(int length, int seed)
{
    QString value;
    value.reserve(length);
    while (value.size() < length)
        value += u"word%1 "_s.arg(seed++ % 997);
    return value.left(length);
}

// 2,000 conversations of 50 turns of the signed-in user, written in one transaction.
void fill(const QString& path)
{
    sqlite::Database db;
    db.open(path, sqlite::Database::OpenMode::readWrite);
    // One transaction covers all 102,000 inserts; without it SQLite would commit each of them
    // separately, which takes far longer.
    sqlite::Transaction transaction(db);
    sqlite::Statement conversation =
        db.prepare("INSERT INTO conversations (scope, summary, created_at, updated_at) VALUES (?1, ?2, 0, ?3)");
    sqlite::Statement turn = db.prepare(
        "INSERT INTO turns (conversation_id, prompt, response, type, created_at) VALUES (?1, ?2, ?3, 'assistant', ?4)");
    // Seconds since the epoch, the same for each row, so the time cannot order the turns; the bare
    // query sorts by id instead.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    for (int c = 0; c < conversations; ++c) {
        // The stored scope carries the prefix of user 1, whom main sets. contextBlock is later
        // given only the part after the colon.
        conversation.bindText(1, u"u1:chat-%1"_s.arg(c));
        conversation.bindText(2, text(400, c));
        conversation.bindDouble(3, now);
        conversation.step();
        // SQLite refuses new bindings on a statement that was stepped and not reset.
        conversation.reset();
        // Read before the turns go in, because each turn inserted changes the last row id.
        const qint64 id = db.lastInsertRowId();
        for (int t = 0; t < turnsEach; ++t) {
            turn.bindInteger(1, id);
            turn.bindText(2, text(200, t));
            turn.bindText(3, text(500, t + c));
            turn.bindDouble(4, now);
            turn.step();
            turn.reset();
        }
    }
    transaction.commit();
}

void memoryStore()
{
    const QString folder = *WyvraDataService::containerPath();
    AIMemoryDatabase store(folder);
    // The store's queued work has to end before a second connection writes to its file.
    store.waitUntilIdle();
    const QString path = QDir(folder).filePath(QString::fromLatin1(AIMemoryDatabase::fileName));
    fill(path);

    // The bare query: the same two statements on a connection of its own, rows read as texts.
    sqlite::Database bare;
    // Opened for writing because the same connection makes the bare inserts further down.
    bare.open(path, sqlite::Database::OpenMode::readWrite);
    bare.exec("PRAGMA synchronous=NORMAL;"); // as the store writes
    sqlite::Statement head = bare.prepare("SELECT id, summary FROM conversations WHERE scope = ?1 LIMIT 1");
    sqlite::Statement recent = bare.prepare("SELECT prompt, response FROM turns WHERE conversation_id = ?1 ORDER BY id DESC LIMIT 5");
    std::vector<double> bareTimes;
    std::vector<double> blockTimes;
    // Adds up the lengths of the texts read on both sides and is printed at the end, so that
    // neither side's reading can be dropped as unused.
    qsizetype checksum = 0;
    for (int i = 0; i < rounds; ++i) {
        // The upper bound is excluded, so c runs from 0 to 1999 and the key always names a
        // conversation that fill wrote. That is why the row is read below without a check.
        const int c = int(QRandomGenerator::global()->bounded(conversations));
        const QString key = u"u1:chat-%1"_s.arg(c);
        const QString scope = u"chat-%1"_s.arg(c);
        // Each reads the conversation first every other round, so neither always meets it cold.
        const auto viaStore = [&] {
            const Clock::time_point start = Clock::now();
            checksum += store.contextBlock(scope).value_or(QString()).size();
            blockTimes.push_back(msSince(start));
        };
        if (i % 2)
            viaStore();
        Clock::time_point start = Clock::now();
        head.bindText(1, key);
        head.step();
        const qint64 id = head.columnInteger(0);
        checksum += head.columnText(1).size();
        head.reset();
        recent.bindInteger(1, id);
        while (recent.step().hasRow())
            checksum += recent.columnText(0).size() + recent.columnText(1).size();
        recent.reset();
        bareTimes.push_back(msSince(start));
        if (!(i % 2))
            viaStore();
    }
    const Percentiles bareQuery = percentiles(bareTimes);
    const Percentiles block = percentiles(blockTimes);
    std::printf("AI memory, %d turns in %d conversations (%d rounds, ms)\n", conversations * turnsEach, conversations, rounds);
    std::printf("  bare query of the rows   median %7.4f   p99 %7.4f\n", bareQuery.median, bareQuery.p99);
    std::printf("  contextBlock             median %7.4f   p99 %7.4f   ratio median %.2f   (goal: within 2x and under 5 ms)\n",
                block.median, block.p99, block.median / bareQuery.median);

    // Recording: the caller's cost, and the queued write beside a bare insert of the same turn.
    std::vector<double> callTimes;
    const Clock::time_point writes = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        // With as many rounds as conversations, each conversation gets one turn. The two texts are
        // built inside the timed span, as they are in the bare loop.
        store.recordTurn(u"chat-%1"_s.arg(i % conversations), u"assistant"_s, text(200, i), text(500, i));
        callTimes.push_back(msSince(start));
    }
    // recordTurn leaves the write to a queue, so the clock may be read only once the queue is
    // empty.
    store.waitUntilIdle();
    const double queuedEach = msSince(writes) / rounds;
    sqlite::Statement insert = bare.prepare(
        "INSERT INTO turns (conversation_id, prompt, response, type, created_at) VALUES (?1, ?2, ?3, 'assistant', 0)");
    // No transaction is begun for the bare writes, so SQLite commits the turn and this update
    // separately.
    sqlite::Statement touch = bare.prepare("UPDATE conversations SET updated_at = 1 WHERE id = ?1");
    const Clock::time_point bareWrites = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // Relies on fill's conversations having the ids 1 to 2,000, as SQLite numbers the rows of
        // a table that was empty.
        insert.bindInteger(1, 1 + i % conversations);
        insert.bindText(2, text(200, i));
        insert.bindText(3, text(500, i));
        insert.step();
        insert.reset();
        touch.bindInteger(1, 1 + i % conversations);
        touch.step();
        touch.reset();
    }
    const double bareEach = msSince(bareWrites) / rounds;
    const Percentiles call = percentiles(callTimes);
    std::printf("  recordTurn, caller       median %7.4f   p99 %7.4f\n", call.median, call.p99);
    std::printf("  recordTurn, written      each   %7.4f   bare insert each %7.4f   ratio %.2f\n", queuedEach, bareEach,
                queuedEach / bareEach);
    std::printf("  (checksum %lld)\n\n", qlonglong(checksum));
}

// The local backend on a thread of its own, answering a chat of 2,000 messages at once.
class Server final {
public:
    // The backend is created by a call that runs on m_thread, so it belongs to that thread and can
    // answer while the main thread waits. The blocking connection holds the constructor until
    // m_url is set, which lets url() read it without a lock. The context has to move first: a
    // blocking call to an object of the calling thread would deadlock.
    explicit Server(QByteArray body)
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(&m_context, [this, body] {
            m_backend = new testing::FakeBackend;
            m_backend->on("GET", "/api/v1/ai/sessions/5/messages").reply(200, body);
            m_url = m_backend->baseUrl().toEncoded();
        }, Qt::BlockingQueuedConnection);
    }
    // The backend is deleted on the thread that made it, and before quit, since a blocking call to
    // a thread without an event loop would never return. The wait is needed because a QThread must
    // not be destroyed while it runs.
    ~Server()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_backend; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QByteArray url() const { return m_url; }

private:
    QThread m_thread;
    QObject m_context;
    testing::FakeBackend* m_backend = nullptr;
    QByteArray m_url;
};

// Writes the JSON by hand: the texts hold only letters, digits and spaces, so nothing needs
// escaping. Odd ids are the user's messages and even ones the assistant's.
QByteArray chatBody()
{
    QByteArray body = "[";
    for (int i = 1; i <= chatMessages; ++i) {
        if (i > 1)
            body += ',';
        body += QStringLiteral(R"({"id": %1, "role": "%2", "content": "%3", "clientId": "%4", "createdAt": "2026-01-01T10:00:00Z"})")
                    .arg(i)
                    .arg(i % 2 ? u"user"_s : u"assistant"_s, text(300, i), QUuid::createUuid().toString(QUuid::WithoutBraces))
                    .toUtf8();
    }
    return body + "]";
}

void openingChats()
{
    Server server(chatBody());
    // Set before the first request is built, so that both loops below talk to the local server.
    qputenv(platform::Hosts::backendVariable, server.url());

    std::vector<double> bareTimes;
    for (int i = 0; i < opens; ++i) {
        bool done = false;
        const Clock::time_point start = Clock::now();
        // The coroutine reaches its captures through this lambda object, so run has to outlive it;
        // waiting for done before the loop body ends ensures that.
        auto run = [&]() -> QCoro::Task<void> {
            std::optional<platform::UrlRequest> request =
                AssistantBackend::request(u"/api/v1/ai/sessions/5/messages"_s, "GET", std::chrono::seconds(60));
            const platform::UrlDataResult result = co_await BackendClient::send(std::move(*request));
            const auto items = ChatSessionRecords::decodeMessages(result.body);
            if (!items || items->size() != chatMessages)
                std::fprintf(stderr, "the chat did not decode\n");
            done = true;
        };
        // A QCoro task starts at once and goes on after the returned object is dropped, so done
        // tells when it has ended.
        run();
        spinUntil([&] { return done; });
        bareTimes.push_back(msSince(start));
    }

    AIAssistantTab tab;
    std::vector<double> openTimes;
    for (int i = 0; i < opens; ++i) {
        tab.startNewChat();
        const Clock::time_point start = Clock::now();
        tab.openOwnChat(5);
        // The wait ends when the tab clears its opening mark. The count checked after the clock
        // stops shows whether the messages were really there.
        spinUntil([&] { return !tab.openingSessionId; });
        openTimes.push_back(msSince(start));
        if (tab.messages.size() != chatMessages)
            std::fprintf(stderr, "the chat did not open\n");
    }
    const Percentiles bare = percentiles(bareTimes);
    const Percentiles opened = percentiles(openTimes);
    std::printf("Opening a chat of %d messages from a local backend (%d opens, ms)\n", chatMessages, opens);
    std::printf("  bare request and decoding   median %7.3f   p99 %7.3f\n", bare.median, bare.p99);
    std::printf("  openOwnChat to transcript   median %7.3f   p99 %7.3f   ratio median %.2f   (goal: under 50 ms)\n",
                opened.median, opened.p99, opened.median / bare.median);
}

} // namespace

int main(int argc, char** argv)
{
    wyvra::testing::TestEnvironment environment; // private folders: nothing of the user's is touched
    QCoreApplication app(argc, argv);
    auto suite = std::make_shared<platform::MemoryDefaults>();
    // Each suite name gets the same object, so a value written under one name is seen under the
    // others.
    platform::Defaults::setOpener([suite](const QString&) -> std::shared_ptr<platform::Defaults> { return suite; });
    wyvra::testing::ScopedFakeKeychain keychain;
    WyvraDataService::setCurrentUserId(u"1"_s);
    WyvraDataService::setAuthToken(u"benchmark-token"_s);
    WyvraDataService::setAIMemoryEnabled(true);

    memoryStore();
    openingChats();
    // The goals are only printed; slow figures do not change the exit code.
    return 0;
}
