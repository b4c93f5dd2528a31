#include "platform/network/detail/NetworkThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <mutex>

namespace wyvra::platform::detail::NetworkThread {

namespace {

struct Runtime {
    std::mutex mutex;
    QThread* thread = nullptr;
    QObject* context = nullptr;
    bool ended = false;
};

Runtime& runtime()
{
    static Runtime instance;
    return instance;
}

// Runs from the application object's destructor: the thread must end before Qt goes away.
void shutdown()
{
    Runtime& r = runtime();
    QThread* thread = nullptr;
    {
        std::lock_guard lock(r.mutex);
        thread = r.thread;
        r.ended = true;
        r.thread = nullptr;
        r.context = nullptr;
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    delete thread;
}

} // namespace

bool whileRunning(const std::function<void(QThread* thread, QObject* context)>& use)
{
    Runtime& r = runtime();
    std::lock_guard lock(r.mutex);
    if (r.ended || !QCoreApplication::instance())
        return false;
    if (!r.thread) {
        r.thread = new QThread;
        r.thread->setObjectName(QStringLiteral("wyvra-network"));
        r.context = new QObject;
        r.context->moveToThread(r.thread);
        // Objects connected like this are deleted on the thread itself after its loop ends.
        QObject::connect(r.thread, &QThread::finished, r.context, &QObject::deleteLater);
        r.thread->start();
        qAddPostRoutine(&shutdown);
    }
    use(r.thread, r.context);
    return true;
}

} // namespace wyvra::platform::detail::NetworkThread
