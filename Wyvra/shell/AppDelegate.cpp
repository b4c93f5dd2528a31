/*
 * Ties the start and end of the application to its push, voice and storage services; on the way
 * out the order of the steps matters.
 */
#include "Wyvra/shell/AppDelegate.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/telemetry/PushService.h"
#include "Wyvra/voice/VoiceSessionManager.h"
#include "platform/defaults/Defaults.h"

namespace wyvra {

bool AppDelegate::didFinishLaunching()
{
    PushService::shared();
    return true;
}

bool AppDelegate::routeOpenedURL(const QString&)
{
    return false;
}

void AppDelegate::prepareForTermination()
{
    VoiceSessionManager::shared().stopOnMainThread();
    Notifications::post(Notifications::WyvraWillTerminateFlushState);
    if (const auto suite = WyvraDataService::sharedDefaults())
        suite->synchronize();
    // The stores are synchronized last, so values written during the earlier steps are included.
    platform::Defaults::standard()->synchronize();
}

} // namespace wyvra
