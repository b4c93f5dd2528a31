/*
 * Keeps this process's identifier in one mutex-guarded string that starts as applicationId; the
 * getter returns a copy, so no reference outlives the lock.
 */
#include "platform/folders/AppIdentity.h"

#include <mutex>

namespace wyvra::platform::AppIdentity {

namespace {
std::mutex mutex;
QString& current()
{
    static QString id = QString::fromLatin1(applicationId);
    return id;
}
} // namespace

QString bundleId()
{
    std::lock_guard guard(mutex);
    return current();
}

void setBundleId(const QString& id)
{
    std::lock_guard guard(mutex);
    current() = id;
}

} // namespace wyvra::platform::AppIdentity
