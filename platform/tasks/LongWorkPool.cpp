#include "platform/tasks/LongWorkPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace wyvra::platform {

QThreadPool& longWorkPool()
{
    // Like the global pool, it waits for its work when the process ends.
    static QThreadPool pool;
    static const bool made = [] {
        pool.setObjectName(QStringLiteral("wyvra long work"));
        pool.setMaxThreadCount(std::max(8, 2 * QThread::idealThreadCount()));
        return true;
    }();
    (void)made;
    return pool;
}

} // namespace wyvra::platform
