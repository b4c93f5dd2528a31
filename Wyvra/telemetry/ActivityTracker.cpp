/*
 * Turns recorded events into JSON batches and posts them, one batch in flight at a time. track and
 * flush queue work on the engine's serial queue; there an event joins the buffer, and
 * sendNextBatch cuts a batch from its front and hands it to the main thread. deliver brings the
 * outcome back to the queue, where finishBatch clears the in-flight flag and then sends on, puts
 * the batch back or lets it go. The engine and its ticker are made by engine(), which has to run
 * before m_engine is used.
 */
#include "Wyvra/telemetry/ActivityTracker.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/KeychainService.h"
#include "Wyvra/telemetry/ActivityEvent.h"
#include "Wyvra/telemetry/AnyCodable.h"
#include "platform/json/JsonValue.h"
#include "platform/time/MainThread.h"
#include "platform/time/SerialQueue.h"

#include <QUuid>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace wyvra {

namespace {

// Handed out by reference so that install can swap the pointer in place; null means the real
// tracker is used.
ActivityTracker*& installedTracker()
{
    static ActivityTracker* tracker = nullptr;
    return tracker;
}

std::optional<QString> optionalText(const json::Value& object, const char* key)
{
    return json::textMember(object, key);
}

} // namespace

json::Value ActivityEvent::toJson() const
{
    json::Value object = json::Value::object();
    object["deviceId"] = deviceId;
    if (userId)
        object["userId"] = *userId;
    object["eventType"] = eventType;
    if (eventSubtype)
        object["eventSubtype"] = *eventSubtype;
    if (metadata)
        object["metadata"] = *metadata;
    object["platform"] = platform;
    return object;
}

std::optional<ActivityEvent> ActivityEvent::fromJson(const json::Value& object)
{
    const auto deviceId = optionalText(object, "deviceId");
    const auto eventType = optionalText(object, "eventType");
    const auto platform = optionalText(object, "platform");
    if (!deviceId || !eventType || !platform)
        return std::nullopt;
    ActivityEvent event;
    event.deviceId = *deviceId;
    event.userId = optionalText(object, "userId");
    event.eventType = *eventType;
    event.eventSubtype = optionalText(object, "eventSubtype");
    // Metadata that is not an object is left out without failing the event.
    if (const auto found = object.find("metadata"); found != object.end() && found->is_object()) {
        json::Value metadata = json::Value::object();
        // Decoding and encoding again reduces each value to what AnyCodable carries: 2.0 becomes
        // 2, and a nested array or object becomes null.
        for (auto it = found->begin(); it != found->end(); ++it)
            metadata[it.key()] = AnyCodable::encode(AnyCodable::decode(it.value()));
        event.metadata = std::move(metadata);
    }
    event.platform = *platform;
    return event;
}

// The buffer and the in-flight flag; touched only from work on `queue`.
class ActivityTracker::Engine final : public std::enable_shared_from_this<Engine> {
public:
    struct Pending {
        Event event;
        std::optional<QString> token; // the session when the event was recorded
    };

    void enqueue(Event event)
    {
        buffer.push_back({std::move(event), KeychainService::authToken()});
        trimToCap();
        // While a batch is in flight or the back-off holds, the call does nothing; the size then
        // stays at or over flushAt, so each further event tries again.
        if (buffer.size() >= flushAt)
            sendNextBatch();
    }

    void sendNextBatch()
    {
        if (buffer.empty() || isFlushing)
            return;
        if (BackendReachability::isBackingOff())
            return;

        // One session per batch: entries recorded under another token wait for a later one.
        const std::optional<QString> token = buffer.front().token;
        std::size_t count = 0;
        // With tokens A, A, B, A the count stops at 2: B goes in the next batch and the last A in
        // the one after, which keeps the recorded order.
        while (count < buffer.size() && count < batchMax && buffer[count].token == token)
            ++count;

        json::Value events = json::Value::array();
        for (std::size_t i = 0; i < count; ++i)
            events.push_back(buffer[i].event.toJson());
        const std::optional<QByteArray> body = json::compactObject(json::Value{{"events", std::move(events)}});
        if (!body)
            return;

        // The request first: events stay buffered (under the cap) when none can be formed.
        std::optional<platform::UrlRequest> request =
            BackendClient::requestForPath(QString::fromLatin1(batchPath), "POST", 20s, token);
        if (!request)
            return;

        // Taken out of the buffer only now that body and request both exist. The entries move
        // whole, with their tokens, so that finishBatch can put them back as they were.
        std::vector<Pending> batch(std::make_move_iterator(buffer.begin()),
                                   std::make_move_iterator(buffer.begin() + std::ptrdiff_t(count)));
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(count));
        request->setHeader("Content-Type", "application/json");
        request->setHeader("X-Idempotency-Key", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1());
        request->body = *body;

        // Set before the hand-over, so that flushes queued meanwhile return early; only
        // finishBatch clears it.
        isFlushing = true;
        // Network tasks run on a thread with an event loop; the outcome comes back to the queue.
        platform::MainThread::post([self = shared_from_this(), request = std::move(*request), batch = std::move(batch)]() mutable {
            deliver(std::move(self), std::move(request), std::move(batch));
        });
    }

    // Clears the flag first, because sendNextBatch returns at once while it is set. A success goes
    // straight on to the next batch, even one smaller than flushAt; after a failure the buffer
    // waits for the next event, tick or flush.
    void finishBatch(std::vector<Pending> batch, bool succeeded, bool sendAgain)
    {
        isFlushing = false;
        if (succeeded) {
            sendNextBatch();
            return;
        }
        if (!sendAgain)
            return;
        // The batch goes ahead of the events recorded meanwhile. If that passes the cap, its own
        // oldest entries are dropped: 200 returned to 450 waiting make 650, and the first 150 go.
        buffer.insert(buffer.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        trimToCap();
    }

    std::deque<Pending> buffer;
    bool isFlushing = false;
    platform::SerialQueue queue{QStringLiteral("com.orvane.wyvra.activity")}; // last: stops first

private:
    void trimToCap()
    {
        while (buffer.size() > bufferCap)
            buffer.pop_front();
    }

    // Static, with its arguments taken by value: the coroutine itself owns the engine reference,
    // the request and the batch while it waits for the reply.
    static QCoro::Task<void> deliver(std::shared_ptr<Engine> self, platform::UrlRequest request, std::vector<Pending> batch)
    {
        bool succeeded = false;
        bool sendAgain = false;
        // Nothing thrown may leave this block: every outcome has to reach finishBatch, or
        // isFlushing would stay set and no further batch would go out.
        try {
            const platform::UrlDataResult result = co_await BackendClient::send(std::move(request));
            const int status = result.response.statusCode;
            // A 404 counts as a backend that answered, yet its batch is dropped. A 500 matches
            // neither branch, so its batch is dropped too and the back-off is left untouched.
            if (status <= 499) {
                BackendReachability::noteSuccess();
                succeeded = status >= 200 && status <= 299;
            } else if (status == 502 || status == 503 || status == 504) {
                BackendReachability::noteFailure();
                sendAgain = true;
            }
        } catch (const std::exception& error) {
            if (BackendReachability::isConnectivityError(error)) {
                BackendReachability::noteFailure();
                sendAgain = true;
            }
        } catch (...) {
        }
        // The queue drains before the rest of the engine goes, so a plain pointer is safe in its
        // work; `self` is let go here, on the main thread, never on the queue's own.
        Engine* engine = self.get();
        engine->queue.async([engine, batch = std::move(batch), succeeded, sendAgain]() mutable {
            engine->finishBatch(std::move(batch), succeeded, sendAgain);
        });
    }
};

// The repeating timer: a thread of its own that hands the tick to the queue each period.
class ActivityTracker::Ticker final {
public:
    Ticker(std::chrono::milliseconds period, std::weak_ptr<Engine> engine)
        : m_thread([period, engine = std::move(engine)](std::stop_token stop) {
            // These guard no data; they are here because a stop request can wake this kind of
            // wait, so ending the thread does not take up to a whole period.
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            auto deadline = std::chrono::steady_clock::now() + period;
            while (true) {
                // The predicate is always false, so only the deadline or a stop request ends the
                // wait, not a spurious wake-up.
                wake.wait_until(lock, stop, deadline, [] { return false; });
                if (stop.stop_requested())
                    return;
                // Counted from the previous deadline and not from the present time, so a late
                // wake-up does not shift the later ticks.
                deadline += period;
                if (const auto live = engine.lock())
                    live->queue.async([running = live.get()] { running->sendNextBatch(); });
            }
        })
    {
    }

private:
    // Its destructor requests the stop and joins, so destroying the ticker waits until the thread
    // has ended.
    std::jthread m_thread;
};

ActivityTracker& ActivityTracker::shared()
{
    if (ActivityTracker* tracker = installedTracker())
        return *tracker;
    // Never destroyed: events may be recorded from other threads while the process exits.
    static ActivityTracker* const real = new ActivityTracker();
    return *real;
}

ActivityTracker* ActivityTracker::install(ActivityTracker* tracker)
{
    return std::exchange(installedTracker(), tracker);
}

ActivityTracker::ActivityTracker() : ActivityTracker(Options{}) {}

ActivityTracker::ActivityTracker(Options options) : m_options(options) {}

// The ticker's thread is joined before the engine reference is given up, so no tick is queued
// after that.
ActivityTracker::~ActivityTracker()
{
    m_ticker.reset();
}

ActivityTracker::Engine& ActivityTracker::engine()
{
    // Threads that arrive together wait here for one and the same engine. It is made before the
    // ticker, which takes a weak pointer to it.
    std::call_once(m_started, [this] {
        m_engine = std::make_shared<Engine>();
        if (m_options.startsTimer)
            m_ticker = std::make_unique<Ticker>(m_options.flushPeriod, m_engine);
    });
    return *m_engine;
}

void ActivityTracker::track(const QString& eventType, const std::optional<QString>& eventSubtype,
                            const QVariantMap& metadata)
{
    // Called for its effect: m_engine is null until this has run once.
    engine();
    // The caller's thread only hands the values over (shared copies); the event is made on the queue.
    m_engine->queue.async([running = m_engine.get(), eventType, eventSubtype, metadata] {
        Event event;
        event.deviceId = WyvraDataService::deviceId();
        event.eventType = eventType;
        event.eventSubtype = eventSubtype;
        if (!metadata.isEmpty())
            event.metadata = AnyCodable::encode(metadata);
        running->enqueue(std::move(event));
    });
}

void ActivityTracker::flush()
{
    engine();
    m_engine->queue.async([running = m_engine.get()] { running->sendNextBatch(); });
}

// The ticker does not come through here; it queues sendNextBatch itself, which is the same work
// flush queues.
void ActivityTracker::timerFired()
{
    flush();
}

std::size_t ActivityTracker::bufferedCount()
{
    Engine& running = engine();
    return running.queue.sync([&running] { return running.buffer.size(); });
}

bool ActivityTracker::isFlushing()
{
    Engine& running = engine();
    return running.queue.sync([&running] { return running.isFlushing; });
}

} // namespace wyvra
