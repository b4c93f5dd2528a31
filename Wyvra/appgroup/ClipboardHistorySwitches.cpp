#include "Wyvra/appgroup/ClipboardHistorySwitches.h"

#include "Wyvra/appgroup/SuiteValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"

#include <QString>
#include <QVariant>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

// Our programs never run as an app extension (the bool accessor decides the same way), so reads
// go to the suite; only an extension would answer them from the cache.
constexpr bool runsInAppExtension = false;

QString accessKey()
{
    return QString::fromLatin1(clipboardAccessAllowedKey);
}

// The cached answer lives in the flag cache itself, under its lock, so that refilling the flags
// drops it as well: the marker is false for a known "no answer", true when the key holds the answer.
QString answeredMarker()
{
    return accessKey() + u"#answered"_s;
}

// Nothing while no answer is known; a known answer may itself be nothing.
std::optional<std::optional<bool>> cachedAnswer()
{
    const auto answered = cachedFlag(answeredMarker());
    if (!answered)
        return std::nullopt;
    if (!*answered)
        return std::optional<bool>{};
    return cachedFlag(accessKey());
}

void cacheAnswer(std::optional<bool> answer)
{
    // The value goes first, so a reader that sees the marker set finds it.
    if (answer)
        recordFlag(accessKey(), *answer);
    recordFlag(answeredMarker(), answer.has_value());
}

qint64 changeCount(const char* key)
{
    constexpr qint64 unset = -1;
    const auto defaults = sharedDefaults();
    if (!defaults)
        return unset;
    const QVariant value = defaults->object(QString::fromLatin1(key));
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        // A whole number written as a real still counts.
        const double number = value.toDouble();
        if (std::trunc(number) == number && std::abs(number) < 9.0e15)
            return qint64(number);
        return unset;
    }
    default:
        return unset;
    }
}

void setChangeCount(const char* key, qint64 count)
{
    if (const auto defaults = sharedDefaults())
        defaults->setInteger(QString::fromLatin1(key), count);
}

} // namespace

bool clipboardAutoCapture()
{
    return boolValue(QString::fromLatin1(clipboardAutoCaptureKey));
}

void setClipboardAutoCapture(bool enabled)
{
    setBool(enabled, QString::fromLatin1(clipboardAutoCaptureKey));
}

std::optional<bool> clipboardAccessAllowed()
{
    if (runsInAppExtension) {
        if (const auto cached = cachedAnswer())
            return *cached;
    }
    const std::optional<bool> answer = storedBoolean(accessKey());
    if (runsInAppExtension)
        cacheAnswer(answer);
    return answer;
}

void setClipboardAccessAllowed(std::optional<bool> allowed)
{
    if (const auto defaults = sharedDefaults()) {
        if (allowed)
            defaults->setBool(accessKey(), *allowed);
        else
            defaults->remove(accessKey());
    }
    cacheAnswer(allowed);
}

qint64 lastSeenPasteChangeCount()
{
    return changeCount(lastSeenPasteChangeCountKey);
}

void setLastSeenPasteChangeCount(qint64 count)
{
    setChangeCount(lastSeenPasteChangeCountKey, count);
}

qint64 lastAutoCapturedPasteChangeCount()
{
    return changeCount(lastAutoCapturedPasteChangeCountKey);
}

void setLastAutoCapturedPasteChangeCount(qint64 count)
{
    setChangeCount(lastAutoCapturedPasteChangeCountKey, count);
}

} // namespace wyvra::WyvraDataService
