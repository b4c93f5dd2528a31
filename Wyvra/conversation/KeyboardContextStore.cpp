/*
 * Keeps a short list of past exchanges as one JSON value per user and turns those of the current
 * conversation into text for a prompt. append loads the list, adds a turn tagged with the current
 * conversation key, trims and saves; contextBlock loads the same list and filters it by that key.
 * A changed key therefore hides older turns without deleting them.
 */
#include "Wyvra/conversation/KeyboardContextStore.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/conversation/ConversationSession.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/text/Clip.h"
#include "platform/time/Clock.h"

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString turnsKeyOfUser()
{
    return WyvraDataService::perUserKey(QString::fromLatin1(KeyboardContextStore::turnsKey));
}

} // namespace

QList<KeyboardContextStore::Turn> KeyboardContextStore::load() const
{
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return {};
    const std::optional<QByteArray> data = defaults->data(turnsKeyOfUser());
    if (!data)
        return {};
    // Data that does not decode reads as an empty list, so the next append replaces it.
    return json::decode<QList<Turn>>(*data).toOptional().value_or(QList<Turn>{});
}

void KeyboardContextStore::save(const QList<Turn>& turns) const
{
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return;
    const QByteArray bytes = json::encode(turns);
    if (bytes.isEmpty())
        return;
    defaults->setData(turnsKeyOfUser(), bytes);
}

void KeyboardContextStore::append(const QString& prompt, const QString& response, const QString& requestTypeName)
{
    QList<Turn> turns = load();
    turns.append(Turn{prompt, response, requestTypeName, platform::Clock::now(), ConversationSession::shared().currentKey()});
    // Oldest turns come first, so the surplus is cut from the front: 5 turns with a limit of 4
    // lose one. Turns of all conversations share the limit.
    if (turns.size() > maxTurns)
        turns.remove(0, turns.size() - maxTurns);
    save(turns);
    ConversationSession::shared().markTurn();
}

std::optional<QString> KeyboardContextStore::contextBlock(const QString& requestTypeName)
{
    if (requestTypeName != u"smartAssist"_s && requestTypeName != u"personalReply"_s)
        return std::nullopt;
    const QString key = ConversationSession::shared().currentKey();
    QStringList entries;
    for (const Turn& turn : load()) {
        // A turn stored without a key also differs here and is left out.
        if (turn.conversationKey != key)
            continue;
        entries.append(u"User: "_s + platform::clip(turn.prompt, 400) + u"\nAssistant: "_s
                       + platform::clip(turn.response, 600));
    }
    if (entries.isEmpty())
        return std::nullopt;
    const QStringList kept = platform::clipTurns(entries, 1500, 1000);
    // Without this check the block could be a heading with nothing under it.
    if (kept.isEmpty())
        return std::nullopt;
    return u"Recent keyboard exchanges:\n"_s + kept.join(u"\n\n"_s);
}

} // namespace wyvra
