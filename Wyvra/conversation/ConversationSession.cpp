#include "Wyvra/conversation/ConversationSession.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace wyvra {

QString ConversationSession::currentKey()
{
    const auto defaults = WyvraDataService::sharedDefaults();
    const QString key = WyvraDataService::perUserKey(u"wyvra_conversation_key"_s);
    if (defaults) {
        if (const auto stored = defaults->string(key); stored && !stored->isEmpty())
            return *stored;
    }
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (defaults)
        defaults->setString(key, fresh);
    return fresh;
}

} // namespace wyvra
