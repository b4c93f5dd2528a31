/*
 * Saves a review moment in the standard defaults under a key built per call: for user id 7,
 * "sticker_share" goes under wyvra_review_pending_moment_7, so accounts on one machine keep
 * separate values.
 */
#include "Wyvra/shell/ReviewPromptCoordinator.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"

namespace wyvra {

ReviewPromptCoordinator& ReviewPromptCoordinator::shared()
{
    static ReviewPromptCoordinator coordinator;
    return coordinator;
}

void ReviewPromptCoordinator::recordPendingMoment(const QString& moment)
{
    const QString user = WyvraDataService::currentUserId().value_or(QStringLiteral("anon"));
    platform::Defaults::standard()->setString(QString::fromLatin1(pendingMomentKey) + u'_' + user, moment);
}

} // namespace wyvra
