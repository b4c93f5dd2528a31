#include "platform/time/MainThreadCall.h"

#include <QAbstractEventDispatcher>
#include <QThread>

namespace wyvra::platform::MainThread {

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

} // namespace wyvra::platform::MainThread
