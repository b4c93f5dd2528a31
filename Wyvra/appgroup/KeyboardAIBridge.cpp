/*
 * Moves requests and answers between the keyboard extension and the application through records in
 * the shared suite, and keeps a few flags, counters and one moment beside them. A notification
 * carries no data, so the record has to be stored before its name is posted; the receiver then
 * reads the slot. A slot stays filled until it is cleared or overwritten. Nothing is cached here:
 * each getter goes back to the stored defaults.
 */
#include "Wyvra/appgroup/KeyboardAIBridge.h"

#include "Wyvra/appgroup/SuiteRecords.h"
#include "Wyvra/appgroup/SuiteValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/notify/NotifyCenter.h"

namespace wyvra::WyvraDataService {

namespace {

QString globalKey(const char* name)
{
    return QString::fromLatin1(name);
}

// The key is built anew on each call, so what perUserKey returns at that moment decides which slot
// is used.
QString userKey(const char* base)
{
    return perUserKey(QString::fromLatin1(base));
}

void post(const char* name)
{
    platform::NotifyCenter::shared().post(QString::fromLatin1(name));
}

} // namespace

void setAIRequest(const AIRequest& request)
{
    storeRecord(userKey(aiRequestKey), request);
}

std::optional<AIRequest> aiRequest()
{
    // The keyboard does not synchronize after writing; the reader does before reading.
    synchronizeSuite();
    return readRecord<AIRequest>(userKey(aiRequestKey));
}

std::optional<QDateTime> aiRequestTimestamp()
{
    // The whole record is decoded to get at one field, so a request that cannot be decoded has no
    // timestamp either.
    const auto request = readRecord<AIRequest>(userKey(aiRequestKey));
    if (!request)
        return std::nullopt;
    return request->timestamp;
}

void clearAIRequest()
{
    removeKey(userKey(aiRequestKey));
}

void setAIResponse(const AIResponse& response)
{
    // This handle is needed for the synchronize below; storeRecord is not given it.
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    storeRecord(userKey(aiResponseKey), response);
    // Has to follow the store and come before postAIResponse, because aiResponse() does not
    // synchronize before it reads.
    defaults->synchronize();
}

std::optional<AIResponse> aiResponse()
{
    return readRecord<AIResponse>(userKey(aiResponseKey));
}

void clearAIResponse()
{
    removeKey(userKey(aiResponseKey));
}

void postAIRequest()
{
    post(aiRequestNotification);
}

void postAIResponse()
{
    post(aiResponseNotification);
}

void postAIAck()
{
    post(aiAckNotification);
}

bool aiDirectInsert()
{
    // Reads an optional, since a missing value must give true while a stored false must stay
    // false; boolValue cannot tell the two apart.
    return storedBoolean(globalKey(aiDirectInsertKey)).value_or(true);
}

void setAIDirectInsert(bool value)
{
    setBool(value, globalKey(aiDirectInsertKey));
}

qint64 keyboardAIInsertCount()
{
    const auto defaults = sharedDefaults();
    return defaults ? defaults->integer(userKey(keyboardAIInsertCountKey)) : 0;
}

void setKeyboardAIInsertCount(qint64 count)
{
    if (const auto defaults = sharedDefaults())
        defaults->setInteger(userKey(keyboardAIInsertCountKey), count);
}

void recordKeyboardAIInsert()
{
    // With 4 stored this writes 5; without a suite the count reads as 0 and the write is dropped.
    setKeyboardAIInsertCount(keyboardAIInsertCount() + 1);
}

qint64 charactersCorrected()
{
    const auto defaults = sharedDefaults();
    return defaults ? defaults->integer(globalKey(charactersCorrectedKey)) : 0;
}

void setCharactersCorrected(qint64 count)
{
    if (const auto defaults = sharedDefaults())
        defaults->setInteger(globalKey(charactersCorrectedKey), count);
}

void addCharactersCorrected(qint64 count)
{
    setCharactersCorrected(charactersCorrected() + count);
}

bool keyboardEnabled()
{
    return boolValue(globalKey(keyboardEnabledKey));
}

void setKeyboardEnabled(bool value)
{
    setBool(value, globalKey(keyboardEnabledKey));
}

bool fullAccess()
{
    return boolValue(globalKey(fullAccessKey));
}

void setFullAccess(bool value)
{
    setBool(value, globalKey(fullAccessKey));
}

bool appAwakeAck()
{
    return boolValue(globalKey(appAwakeAckKey));
}

void setAppAwakeAck(bool value)
{
    setBool(value, globalKey(appAwakeAckKey));
}

std::optional<QDateTime> keyboardLastActiveAt()
{
    return storedMoment(globalKey(keyboardLastActiveAtKey));
}

void setKeyboardLastActiveAt(const std::optional<QDateTime>& date)
{
    storeMoment(globalKey(keyboardLastActiveAtKey), date);
}

bool isKeyboardAdded()
{
    // This list comes from the standard defaults, unlike the other values here, which live in the
    // suite.
    const auto keyboards = platform::Defaults::standard()->stringArray(globalKey(appleKeyboardsKey));
    if (!keyboards)
        return false;
    const QString bundleIdentifier = globalKey(keyboardBundleIdentifier);
    for (const QString& entry : *keyboards) {
        // A prefix is enough, so an entry with further text after the identifier still counts.
        if (entry.startsWith(bundleIdentifier))
            return true;
    }
    return false;
}

} // namespace wyvra::WyvraDataService
