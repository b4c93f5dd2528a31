// The cloud AI transport's speed, as figures against baselines measured in the same run:
//   - parsing: each wire format's recorded stream through the line reader and its event reader,
//     in MB/s, against a plain scan for line breaks over the same bytes;
//   - delivery: the time from an event leaving a server thread to its piece reaching the main
//     thread through the proxy stream, median and 99th percentile over 10,000 pieces, against the
//     same events read from a bare socket on the main thread.

#include "Wyvra/cloudai/ProxyStream.h"
#include "Wyvra/cloudai/ServerSentEvents.h"
#include "Wyvra/cloudai/StreamEvents.h"
#include "Wyvra/cloudai/TextAccumulator.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/network/Hosts.h"
#include "platform/network/LineReader.h"
#include "tests/support/FakeKeychain.h"
#include "tests/support/FakeProvider.h"
#include "tests/support/TestEnvironment.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;
using Clock = std::chrono::steady_clock;
namespace fake = wyvra::testing::FakeProvider;

namespace {

// Two measurements share this program. parserThroughput runs recorded streams through parse, and
// through countLineBreaks as its baseline. deliveryLatency starts an EventServer on a second
// thread through withServer and reads it twice, once over a bare socket and once through
// streamViaProxy. Each piece's text is the clock reading taken as it was written, so a receiver
// finds the delay by subtracting it from its own nowNs(). This needs both ends in one process and
// a main thread that keeps its event loop running while pieces arrive.
constexpr int deltaCount = 10000;

// The steady clock has no meaningful zero, but the threads of a process share it, so a reading
// from the server thread can be subtracted from one on the main thread.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Seconds the best of `rounds` runs of `work` took.
template <class F>
double bestSeconds(int rounds, F&& work)
{
    // Larger than a real run, so the first round replaces it. Taking the least time rather than
    // the mean keeps out rounds that other processes slowed down.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Feeds the stream in network-sized chunks through the same steps as a live stream.
qsizetype parse(const QByteArray& stream, fake::WireFormat format)
{
    // Chunks ignore line ends, so the reader has to join lines cut in two. A stream of 40,000
    // bytes goes in as 16,384, 16,384 and 7,232.
    constexpr qsizetype chunk = 16 * 1024;
    platform::LineReader reader;
    CloudAIService::TextAccumulator accumulator;
    CloudAIService::StreamEnd running = CloudAIService::StreamEnd::normal;
    qsizetype pieces = 0;
    const auto handle = [&](QByteArrayView line) {
        const auto payload = CloudAIService::dataPayload(line);
        if (!payload)
            return;
        // The proxy format marks text by the event's kind and leaves here, while the provider
        // formats below are judged by whether their text is empty.
        if (format == fake::WireFormat::proxy) {
            const auto event = CloudAIService::proxyEvent(*payload);
            if (event.kind == CloudAIService::ProxyEvent::Kind::text) {
                accumulator.appendEmitted(event.text);
                ++pieces;
            }
            return;
        }
        const auto event = format == fake::WireFormat::openAI ? CloudAIService::openAIEvent(*payload)
            : format == fake::WireFormat::gemini              ? CloudAIService::geminiEvent(*payload)
                                                              : CloudAIService::anthropicEvent(*payload);
        if (!event.text.isEmpty()) {
            accumulator.appendEmitted(event.text);
            ++pieces;
        }
        running = format == fake::WireFormat::gemini ? CloudAIService::runningAfterGemini(running, event)
                                                     : CloudAIService::runningAfter(running, event);
    };
    for (qsizetype offset = 0; offset < stream.size(); offset += chunk) {
        // The lines are views that own no bytes, so each is handled before the reader gets its
        // next chunk.
        for (const QByteArrayView line : reader.lines(QByteArrayView(stream).sliced(offset, std::min(chunk, stream.size() - offset))))
            handle(line);
    }
    // A line still held after the last chunk comes out here. Without this step its piece would be
    // missing from the count.
    if (auto last = reader.finish())
        handle(*last);
    return pieces;
}

qsizetype countLineBreaks(const QByteArray& stream)
{
    qsizetype count = 0;
    const char* data = stream.constData();
    const char* end = data + stream.size();
    // Once a break is the last byte, data equals end and the search covers zero bytes, which gives
    // null and ends the loop. For "a\nb\n" the hits are at 1 and 3, so the count is 2.
    while ((data = static_cast<const char*>(std::memchr(data, '\n', end - data)))) {
        ++count;
        ++data;
    }
    return count;
}

// Each format at several lengths of answer, so that growth shows.
void parserThroughput()
{
    std::printf("Parsing (best of 5 runs, MB/s; ratio against a plain line-break scan of the same bytes)\n");
    const std::pair<const char*, fake::WireFormat> formats[] = {
        {"backend proxy", fake::WireFormat::proxy},
        {"OpenAI-compatible", fake::WireFormat::openAI},
        {"Gemini", fake::WireFormat::gemini},
        {"Anthropic", fake::WireFormat::anthropic},
    };
    for (const auto& [name, format] : formats) {
        // Each length is ten times the one before, so a parser with linear cost keeps about the
        // same ratio on all three rows.
        for (const int pieces : {4000, 40000, 400000}) {
            const QByteArray stream = fake::recordedStream(format, pieces);
            const double mb = static_cast<double>(stream.size()) / 1e6;
            // Volatile, so the compiler must keep the results and cannot drop the timed work as
            // unused.
            volatile qsizetype sink = 0;
            const double parsing = bestSeconds(5, [&] { sink = sink + parse(stream, format); });
            const double scanning = bestSeconds(5, [&] { sink = sink + countLineBreaks(stream); });
            // Dividing scan time by parse time gives parse speed as a share of scan speed: 0.005 s
            // against 0.05 s prints 0.100.
            std::printf("  %-18s %6d pieces %6.1f MB  %8.1f MB/s   scan %8.1f MB/s   ratio %.3f\n", name, pieces, mb,
                        mb / parsing, mb / scanning, scanning / parsing);
        }
    }
}

// One client at a time: answers the request with a chunked event stream, one event per piece,
// each carrying the moment it was written.
class EventServer final : public QObject {
public:
    explicit EventServer(bool http) : m_http(http)
    {
        // No port is named, so the system picks a free one, which port() reports. The server has
        // to be created on the thread that will run it, because its sockets belong to that thread.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, &EventServer::accept);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void accept()
    {
        // The socket is a child of m_server and is deleted with it, so this class only borrows the
        // pointer.
        m_socket = m_server.nextPendingConnection();
        if (!m_http) {
            QTimer::singleShot(0, this, &EventServer::sendNext);
            return;
        }
        connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            // A request can arrive over several reads, so the bytes pile up until the head and the
            // whole body are there. m_started stops later reads from beginning a second stream.
            m_request += m_socket->readAll();
            const qsizetype headEnd = m_request.indexOf("\r\n\r\n");
            if (headEnd < 0 || m_started)
                return;
            const qsizetype lengthAt = m_request.toLower().indexOf("content-length:");
            // The lowercase copy has the same length, so its offsets fit m_request, and 15 is the
            // length of "content-length:". With "Content-Length: 42" at offset 50 the line ends at
            // 68, so 3 characters, " 42", are cut out and trimmed to 42.
            const qsizetype length = lengthAt < 0 ? 0 : m_request.mid(lengthAt + 15, m_request.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
            if (m_request.size() < headEnd + 4 + length)
                return;
            m_started = true;
            // Written straight to the socket, since write() would wrap the response head in a
            // chunk of its own.
            m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
            QTimer::singleShot(0, this, &EventServer::sendNext);
        });
    }

    void write(const QByteArray& bytes)
    {
        // A chunk is its size in hexadecimal, a line break, the bytes and another line break, so
        // 26 bytes are announced as "1a".
        if (m_http)
            m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        else
            m_socket->write(bytes);
        // Pushes the bytes out now. sendNext sleeps right after this call, and bytes left in Qt's
        // buffer would wait for the event loop and add to the measured delay.
        m_socket->flush();
    }

    // Paced like a fast provider: one piece every 200 µs.
    void sendNext()
    {
        if (m_sent == deltaCount) {
            write(fake::proxy::done());
            // A chunk of size zero ends a chunked body. It skips write(), which would frame it as
            // data.
            if (m_http)
                m_socket->write("0\r\n\r\n");
            m_socket->flush();
            return;
        }
        ++m_sent;
        write(fake::proxy::text(QString::number(nowNs())));
        // Blocks only the server's thread. With 10,000 pieces, a run takes at least 2 s.
        QThread::usleep(200);
        // Going back through the event loop, rather than looping here, lets the socket's own
        // events be handled between pieces.
        QTimer::singleShot(0, this, &EventServer::sendNext);
    }

    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_request;
    bool m_http;
    bool m_started = false;
    int m_sent = 0;
};

struct Percentiles {
    double median = 0;
    double p99 = 0;
};

// Takes a copy, so sorting leaves the caller's order alone, and needs at least one value. Input is
// in nanoseconds and the result in milliseconds. For 10,000 values the median is at index 5,000
// and the 99th percentile at 9,900.
Percentiles percentiles(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2] / 1e6, ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1e6};
}

// Runs the server on a thread of its own.
template <class Work>
std::vector<qint64> withServer(bool http, Work&& work)
{
    QThread thread;
    QObject context; // the thread's dispatcher may not exist yet right after start()
    context.moveToThread(&thread);
    thread.start();
    EventServer* server = nullptr;
    // The blocking call creates the server on its own thread and returns only once the pointer is
    // set, so port() can be read on the next line.
    QMetaObject::invokeMethod(&context, [&] { server = new EventServer(http); }, Qt::BlockingQueuedConnection);
    std::vector<qint64> latencies = work(server->port());
    // Deleted on the thread that owns its sockets, and before quit(), because this call needs that
    // thread's event loop still running.
    QMetaObject::invokeMethod(&context, [&] { delete server; }, Qt::BlockingQueuedConnection);
    thread.quit();
    // The thread must have ended before its QThread object is destroyed at the end of this
    // function.
    thread.wait();
    return latencies;
}

std::vector<qint64> bareSocketLatencies(quint16 port)
{
    std::vector<qint64> latencies;
    QTcpSocket socket;
    platform::LineReader reader;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        // The baseline also pays for line reading and event parsing, so the ratio shows what HTTP
        // and the proxy stream add on top.
        for (const QByteArray& line : reader.feed(socket.readAll())) {
            const auto payload = CloudAIService::dataPayload(line);
            if (!payload)
                continue;
            const auto event = CloudAIService::proxyEvent(*payload);
            if (event.kind == CloudAIService::ProxyEvent::Kind::done)
                loop.quit();
            else if (event.kind == CloudAIService::ProxyEvent::Kind::text)
                latencies.push_back(nowNs() - event.text.toLongLong());
        }
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    return latencies;
}

std::vector<qint64> proxyStreamLatencies(quint16 port)
{
    std::vector<qint64> latencies;
    // Reserved up front so that growing the vector does not disturb the timings.
    latencies.reserve(deltaCount);
    // Has to be set before the request starts, so that the stream goes to the local server.
    qputenv(platform::Hosts::backendVariable, "http://127.0.0.1:" + QByteArray::number(port));
    bool done = false;
    QEventLoop loop;
    // The closure is kept in a named variable because the coroutine reaches its captures through
    // it, and it must live until the coroutine ends.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
            CloudAIService::DeltaHandler onDelta = [&](const QString& piece) {
                latencies.push_back(nowNs() - piece.toLongLong());
            };
            CloudAIService::ProxyStreamRequest request{u"benchmark"_s, WyvraDataService::AIRequestType::assistant};
            co_await CloudAIService::streamViaProxy(std::move(request), {}, std::move(onDelta));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "stream failed: %s\n", error.what());
        }
        // Reached after a failure too, so the loop below ends either way and the caller sees the
        // shortfall in the number of pieces.
        done = true;
        loop.quit();
    };
    run();
    // If the coroutine finished before the loop began, its quit() had nothing to stop, and exec()
    // would then wait forever.
    if (!done)
        loop.exec();
    return latencies;
}

void deliveryLatency()
{
    std::printf("Delivery to the main thread (%d pieces, ms; ratio against a bare socket read)\n", deltaCount);
    const Percentiles bare = percentiles(withServer(false, bareSocketLatencies));
    const std::vector<qint64> streamed = withServer(true, proxyStreamLatencies);
    // Percentiles over part of a stream would not compare with the baseline, so a short count is
    // reported instead.
    if (streamed.size() != static_cast<size_t>(deltaCount)) {
        std::printf("  the stream delivered %zu of %d pieces\n", streamed.size(), deltaCount);
        return;
    }
    const Percentiles proxy = percentiles(streamed);
    std::printf("  bare socket          median %7.3f   p99 %7.3f\n", bare.median, bare.p99);
    std::printf("  proxy stream         median %7.3f   p99 %7.3f   ratio median %.2f, p99 %.2f\n", proxy.median, proxy.p99,
                proxy.median / bare.median, proxy.p99 / bare.p99);
}

} // namespace

int main(int argc, char** argv)
{
    wyvra::testing::TestEnvironment environment; // private folders: nothing of the user's is touched
    QCoreApplication app(argc, argv);
    auto suite = std::make_shared<platform::MemoryDefaults>();
    // Whatever name is asked for, the opener returns the same in-memory store, so settings written
    // under one name are seen under another.
    platform::Defaults::setOpener([suite](const QString&) -> std::shared_ptr<platform::Defaults> { return suite; });
    wyvra::testing::ScopedFakeKeychain keychain;

    // "parsing": the parsers alone (for a profiler).
    parserThroughput();
    if (argc > 1 && qstrcmp(argv[1], "parsing") == 0)
        return 0;
    deliveryLatency();
    return 0;
}
