/*
 * Keeps one conversation key and one last-turn time per user in the shared defaults. Reading the
 * key creates it when missing, markTurn stamps the time, and rotateIfIdle weighs that stamp
 * against the clock before overwriting the key.
 */
#include "Wyvra/conversation/ConversationSession.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/time/Clock.h"

#include <QUuid>

namespace wyvra {

namespace {

QString newKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

double secondsNow()
{
    return double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

QString ConversationSession::currentKey()
{
    const auto defaults = WyvraDataService::sharedDefaults();
    const QString key = WyvraDataService::perUserKey(QString::fromLatin1(keyKey));
    if (defaults) {
        // An empty stored string counts as missing and is replaced below.
        if (const auto stored = defaults->string(key); stored && !stored->isEmpty())
            return *stored;
    }
    const QString fresh = newKey();
    if (defaults)
        defaults->setString(key, fresh);
    return fresh;
}

void ConversationSession::markTurn()
{
    if (const auto defaults = WyvraDataService::sharedDefaults())
        defaults->setDouble(WyvraDataService::perUserKey(QString::fromLatin1(lastTurnAtKey)), secondsNow());
}

bool ConversationSession::rotateIfIdle()
{
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return false;
    const QString lastKey = WyvraDataService::perUserKey(QString::fromLatin1(lastTurnAtKey));
    // With no recorded turn there is nothing to measure idleness from, so the key stays.
    if (!defaults->object(lastKey).isValid())
        return false;
    // Exactly 120 s still counts as active. A stamp in the future, after the clock was set back,
    // gives a negative difference and also keeps the key.
    if (secondsNow() - defaults->doubleValue(lastKey) <= idleRotateInterval)
        return false;
    defaults->setString(WyvraDataService::perUserKey(QString::fromLatin1(keyKey)), newKey());
    return true;
}

} // namespace wyvra
