// The assistant engine's speed, as figures against baselines measured in the same run:
//   - the engine's own overhead on a turn: the time from sending a message to its first piece
//     reaching the main thread, median and 99th percentile over 1,000 turns of one chat against a
//     local backend that answers at once, beside the same answer asked through the bare proxy
//     stream (the transport alone);
//   - prompt assembly for a 200-turn chat with 100, 500 and 2,000 documents in the library
//     (conversation text, local notes search, turn prompt and the cloud prompt builder), beside
//     joining the chat's and the documents' texts once ("prompts": this part alone).

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantPrompts.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/assistant/TurnContext.h"
#include "Wyvra/cloudai/ProxyStream.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/network/Hosts.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/FakeKeychain.h"
#include "tests/support/FakeProvider.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;
using Clock = std::chrono::steady_clock;
namespace fake = wyvra::testing::FakeProvider;

namespace {

// Turns in each measured series. At 1,000, ten values or fewer lie above the 99th percentile, so a
// lower count would leave that figure resting on a handful of turns.
constexpr int turns = 1000;

// Both figures are in milliseconds.
struct Percentiles {
    double median = 0;
    double p99 = 0;
};

// Takes its own copy, so sorting leaves the caller's series in order. It needs at least one value.
// With 1,000 values the sorted indexes are 500 for the median and 990 for p99; with 200 they are
// 100 and 198. No interpolation is done, so each figure is a time that was really measured.
Percentiles percentiles(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// The steady clock doesn't jump when the system time is set, and the double keeps fractions of a
// millisecond.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The local backend on a thread of its own: sessions, saves and an instant proxy answer.
class Server final {
public:
    Server()
    {
        // The context has no parent and moves before the thread starts, so calls invoked on it run
        // in that thread's event loop.
        m_context.moveToThread(&m_thread);
        m_thread.start();
        // The blocking call returns only once the backend listens to its routes and m_url is
        // filled, so url() can read the plain member from the main thread without a lock. The
        // backend is created inside the call so that it belongs to the server's thread.
        QMetaObject::invokeMethod(&m_context, [this] {
            m_backend = new testing::FakeBackend;
            // The id given here, 57, is the one in the path of the messages route below; change
            // both together.
            m_backend->on("POST", "/api/v1/ai/sessions").reply(201, R"({"id":57})");
            m_backend->on("POST", "/api/v1/ai/sessions/57/messages").reply(201, "{}");
            m_backend->on("POST", "/api/v1/ai/proxy/stream").sse(
                {fake::proxy::text(u"Hello"_s), fake::proxy::text(u" there"_s), fake::proxy::finish("stop"), fake::proxy::done()});
            m_url = m_backend->baseUrl().toEncoded();
        }, Qt::BlockingQueuedConnection);
    }
    ~Server()
    {
        // The backend is deleted in the thread it lives in, while that thread's loop still runs.
        // After quit() the blocking call would wait for a loop that no longer answers, and a
        // QThread must have finished before it is destroyed, hence the wait() last.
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

// Runs the event loop until the condition holds.
template <class Condition>
void spinUntil(Condition condition)
{
    // There is no time limit: the condition has to become true through an event handled on this
    // thread, as the coroutines below do by setting a flag.
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Asks the proxy stream directly, one request after another, and times each from before the
// coroutine starts to its first piece. A stream that fails before any piece adds no time, so the
// result can be shorter than count.
std::vector<double> bareTransport(int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        bool first = false;
        bool done = false;
        const Clock::time_point start = Clock::now();
        auto run = [&]() -> QCoro::Task<void> {
            // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
            CloudAIService::DeltaHandler onDelta = [&](const QString&) {
                // The answer comes in two pieces, "Hello" and " there"; only the first stops the
                // clock.
                if (!first) {
                    first = true;
                    times.push_back(msSince(start));
                }
            };
            CloudAIService::ResetHandler onReset = [] {};
            CloudAIService::ProxyStreamRequest request{u"Turn %1"_s.arg(i), WyvraDataService::AIRequestType::assistant};
            try {
                co_await CloudAIService::streamViaProxy(std::move(request), onReset, onDelta);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "stream failed: %s\n", error.what());
            }
            // Set after a failure too, otherwise the wait below would never end.
            done = true;
        };
        // A QCoro task starts at once and runs to its first suspension. It refers to locals of
        // this loop pass, so the pass must not end before done is set.
        run();
        spinUntil([&] { return done; });
    }
    return times;
}

// Sends all its turns through one tab, hence one chat, and times each from just before sendTurn()
// to the first non-empty transcript text. Each call makes a new tab, so the warm-up's chat isn't
// carried into the measured one.
std::vector<double> engineTurns(int count)
{
    std::vector<double> times;
    AIAssistantTab tab;
    Clock::time_point start;
    bool first = false;
    QObject::connect(&tab.stream, &StreamingTranscript::textChanged, &tab, [&] {
        // The signal can also come with empty text, which is not a piece of the answer.
        if (!first && !tab.stream.text().isEmpty()) {
            first = true;
            times.push_back(msSince(start));
        }
    });
    for (int i = 0; i < count; ++i) {
        first = false;
        tab.inputText = u"Turn %1: what should I pack for a week in Lisbon?"_s.arg(i);
        // Started before sendTurn(), so the work the engine does before it returns counts as well.
        start = Clock::now();
        tab.sendTurn();
        // Waits for the whole turn, not just its first piece, so that the next one doesn't start
        // while this one still streams.
        spinUntil([&] { return !tab.isStreaming && !tab.generationTask; });
        if (tab.currentSessionId) {
            bool settled = false;
            auto settle = [&]() -> QCoro::Task<void> {
                // Lets the chat's saving settle, for up to 5 s, outside the timed part; otherwise
                // it could overlap the next turn and count towards its time.
                co_await ChatTurnSync::shared().settle(*tab.currentSessionId, std::chrono::seconds(5));
                settled = true;
            };
            settle();
            spinUntil([&] { return settled; });
        }
    }
    return times;
}

void turnOverhead()
{
    Server server;
    // Set before the first request, and the server stays alive until both series are done.
    qputenv(platform::Hosts::backendVariable, server.url());
    bareTransport(50); // warm-up: connections, caches
    engineTurns(50);
    const Percentiles bare = percentiles(bareTransport(turns));
    const Percentiles engine = percentiles(engineTurns(turns));
    std::printf("Send to first piece on the main thread (%d turns, ms)\n", turns);
    std::printf("  bare proxy stream    median %7.3f   p99 %7.3f\n", bare.median, bare.p99);
    std::printf("  assistant turn       median %7.3f   p99 %7.3f\n", engine.median, engine.p99);
    // The difference of the two series' figures, not a figure over paired turns: medians of 1.2
    // and 0.8 ms give 0.4.
    std::printf("  engine's own share   median %7.3f   p99 %7.3f   (goal: under 5 ms)\n", engine.median - bare.median,
                engine.p99 - bare.p99);
}

// Makes a mix of matching and other documents for the search: every seventh title names Lisbon and
// every eleventh text ends in "itinerary tram 28". Of 100 documents, 15 have the title, 10 the
// text, and numbers 0 and 77 both. The ending comes after 80 repeats, some 1,600 characters or
// more into the text.
DocumentEntry libraryDocument(int i)
{
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"Document %1 about %2"_s.arg(i).arg(i % 7 == 0 ? u"Lisbon"_s : u"work"_s);
    entry.content = u"Notes on meeting %1. "_s.arg(i).repeated(80) + (i % 11 == 0 ? u"itinerary tram 28"_s : u"budget"_s);
    entry.type = i % 5 == 0 ? u"notebook"_s : u"note"_s;
    return entry;
}

void promptAssembly(int documentCount)
{
    QList<AssistantMessage> messages;
    for (int i = 0; i < 200; ++i) {
        AssistantMessage message;
        message.id = QUuid::createUuid();
        message.role = i % 2 == 0 ? AssistantMessage::Role::user : AssistantMessage::Role::assistant;
        message.content = i % 2 == 0 ? u"Question %1: how do I plan day %1 of the trip?"_s.arg(i)
                                     : u"Answer %1: start early, take tram 28, and keep the afternoon free. "_s.arg(i).repeated(6);
        // Marks six messages, on both sides of the chat: 0, 74 and 148 are the user's, 37, 111 and
        // 185 are replies.
        message.isFailedReply = i % 37 == 0;
        messages.append(message);
    }
    const QString prompt = u"Plan my Lisbon itinerary using my notes"_s;
    // The chat ends with the message being sent, as its 201st entry, and the same text is passed
    // to the prompt builders separately.
    AssistantMessage own;
    own.content = prompt;
    messages.append(own);
    QList<DocumentEntry> documents;
    for (int i = 0; i < documentCount; ++i)
        documents.append(libraryDocument(i));

    WyvraDataService::setAIMemoryEnabled(true);
    constexpr int rounds = 200;
    std::vector<double> assembly;
    std::vector<double> baseline;
    std::vector<double> conversationPart;
    std::vector<double> searchPart;
    // Adds up the sizes of the results so that the compiler can't drop the work that made them.
    qsizetype sink = 0;
    for (int r = 0; r < rounds; ++r) {
        // This start covers the whole assembly; the search has a start of its own inside it. The
        // two parts therefore add up to less than the total, which also holds the turn prompt and
        // the proxy prompt.
        Clock::time_point start = Clock::now();
        const QString conversation = AssistantPrompts::conversationPrompt(messages, prompt);
        conversationPart.push_back(msSince(start));
        const Clock::time_point searchStart = Clock::now();
        const std::optional<QString> context = TurnContext::notesBlock(prompt, {}, documents);
        searchPart.push_back(msSince(searchStart));
        const QString turn = AssistantPrompts::turnPrompt(std::nullopt, context, conversation);
        sink += AssistantPrompts::proxyUserPrompt(turn).size();
        assembly.push_back(msSince(start));

        // The baseline runs in the same round as the assembly, so a change in the machine's load
        // reaches both series. The string starts empty each time and pays for its growth again.
        start = Clock::now();
        QString joined;
        for (const AssistantMessage& message : std::as_const(messages))
            joined += message.content;
        for (const DocumentEntry& document : std::as_const(documents))
            joined += document.content;
        sink += joined.size();
        baseline.push_back(msSince(start));
    }
    const Percentiles built = percentiles(assembly);
    const Percentiles joined = percentiles(baseline);
    std::printf("Prompt assembly, 200-turn chat and %d documents (%d rounds, ms)\n", documentCount, rounds);
    std::printf("  joining every text   median %7.3f   p99 %7.3f\n", joined.median, joined.p99);
    // The ratio divides the medians: 2 ms of assembly beside 0.5 ms of joining prints 4.00.
    std::printf("  assembly             median %7.3f   p99 %7.3f   ratio median %.2f   (goal: under 10 ms)\n", built.median,
                built.p99, built.median / joined.median);
    std::printf("    of which conversation %.3f, notes search %.3f (medians)\n", percentiles(conversationPart).median,
                percentiles(searchPart).median);
    // Reads sink after the loop, which is what keeps it in use. The joined texts are never empty,
    // so the line isn't printed.
    if (sink == 0)
        std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    wyvra::testing::TestEnvironment environment; // private folders: nothing of the user's is touched
    QCoreApplication app(argc, argv);
    auto suite = std::make_shared<platform::MemoryDefaults>();
    // Every suite name opens the same in-memory store, which the lambda keeps alive. It is
    // installed before the user and the token are set below.
    platform::Defaults::setOpener([suite](const QString&) -> std::shared_ptr<platform::Defaults> { return suite; });
    wyvra::testing::ScopedFakeKeychain keychain;
    WyvraDataService::setCurrentUserId(u"1"_s);
    WyvraDataService::setAuthToken(u"benchmark-token"_s);

    // The library at several sizes, so that growth shows; "prompts" stops there.
    for (const int documents : {100, 500, 2000})
        promptAssembly(documents);
    if (argc > 1 && qstrcmp(argv[1], "prompts") == 0)
        return 0;
    turnOverhead();
    return 0;
}
