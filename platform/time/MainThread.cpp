/*
 * Hands work and objects to the application's thread. Both post overloads end in a queued Qt call
 * on a context object.
 */
#include "platform/time/MainThread.h"

#include "platform/log/Log.h"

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
    // A null context drops the work; this is logged only when no application exists.
    if (!context) {
        if (!QCoreApplication::instance())
            log::error(log::core(), u"[MainThread] no application yet; posted work dropped"_s);
        return;
    }
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void adopt(QObject* object)
{
    // moveToThread pushes an object away from its own thread, so call this there.
    if (QCoreApplication* app = QCoreApplication::instance(); app && !isCurrent())
        object->moveToThread(app->thread());
}

} // namespace wyvra::platform::MainThread
