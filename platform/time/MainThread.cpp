#include "platform/time/MainThread.h"

#include "platform/log/Log.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

using namespace Qt::StringLiterals;

namespace wyvra::platform::MainThread {

bool isCurrent()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void post(std::function<void()> work)
{
    post(QCoreApplication::instance(), std::move(work));
}

void post(QObject* context, std::function<void()> work)
{
    if (!context) {
        if (!QCoreApplication::instance())
            log::error(log::core(), u"[MainThread] no application yet; posted work dropped"_s);
        return;
    }
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void Call::await_suspend(std::coroutine_handle<> awaiting)
{
    // The calling thread's event dispatcher lives on that thread: the way back to it.
    QObject* home = QAbstractEventDispatcher::instance(QThread::currentThread());
    post([this, awaiting, home] {
        try {
            m_work();
        } catch (...) {
            m_error = std::current_exception();
        }
        QMetaObject::invokeMethod(home, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    });
}

void adopt(QObject* object)
{
    if (QCoreApplication* app = QCoreApplication::instance(); app && !isCurrent())
        object->moveToThread(app->thread());
}

} // namespace wyvra::platform::MainThread
