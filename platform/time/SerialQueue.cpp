#include "platform/time/SerialQueue.h"

#include "platform/log/Log.h"

#include <QThread>

#include <pthread.h>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

// Linux keeps 15 bytes of a thread's name: drop the common prefix so the area shows.
QByteArray nativeThreadName(const QString& label)
{
    QString name = label;
    const QString prefix = u"com.orvane.wyvra."_s;
    if (name.startsWith(prefix) && name.size() > prefix.size())
        name = name.mid(prefix.size());
    return name.toUtf8().left(15);
}

// The queue whose thread this is, for isCurrent.
thread_local const SerialQueue* runningQueue = nullptr;

} // namespace

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    // The thread starts with the first work: a queue that a start makes but does not use yet
    // costs no thread.
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard guard(m_mutex);
        if (!m_thread)
            return;
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread->wait();
}

bool SerialQueue::isCurrent() const
{
    return runningQueue == this;
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard guard(m_mutex);
        m_pending.push_back(std::move(work));
        if (!m_thread) {
            m_thread.reset(QThread::create([this] { loop(); }));
            m_thread->setObjectName(m_label);
            m_thread->start();
        }
    }
    m_wake.notify_one();
}

void SerialQueue::runAndWait(const std::function<void()>& work)
{
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    async([&] {
        work();
        std::lock_guard guard(doneMutex);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
}

void SerialQueue::loop()
{
    pthread_setname_np(pthread_self(), nativeThreadName(m_label).constData());
    runningQueue = this;
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty())
                return; // stopping, and everything queued has run
            work = std::move(m_pending.front());
            m_pending.pop_front();
        }
        try {
            work();
        } catch (const std::exception& error) {
            log::error(log::core(), u"[SerialQueue] work on %1 threw: %2"_s.arg(m_label, QString::fromUtf8(error.what())));
        } catch (...) {
            log::error(log::core(), u"[SerialQueue] work on %1 threw"_s.arg(m_label));
        }
    }
}

} // namespace wyvra::platform
