/*
 * Stores text items as UTF-8 under one keychain service name and, on top of that, finds the
 * session token. WyvraDataService is asked first; the item kept here is only a fallback, and a
 * token found in it is handed over to WyvraDataService before the item is removed. Sign-out
 * therefore has to clear both places.
 */
#include "Wyvra/core/KeychainService.h"

#include "Wyvra/appgroup/TokenAbsence.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/log/Log.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include "shared/SharedKeychain.h"

using namespace Qt::StringLiterals;

namespace wyvra::KeychainService {

namespace Status = platform::KeychainStatus;
using platform::Keychain;

namespace {

platform::KeychainItemQuery query(const QString& key)
{
    return {QString::fromLatin1(service), key};
}

} // namespace

std::optional<QString> read(const QString& key)
{
    // Nothing stands for a missing item, a failed read and bytes that are not UTF-8 alike;
    // readStatus() tells the keychain's own reasons apart.
    const auto result = Keychain::shared()->copyMatching(query(key));
    if (result.status != Status::success || !result.data)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error instead of input held back for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*result.data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

platform::OSStatus readStatus(const QString& key)
{
    return Keychain::shared()->copyMatching(query(key)).status;
}

void remove(const QString& key)
{
    Keychain::shared()->remove(query(key));
}

void write(const QString& value, const QString& key)
{
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray data = encoder.encode(value);
    // A lone surrogate has no UTF-8 form. Leaving before the store keeps the item that is already
    // there.
    if (encoder.hasError())
        return;
    // Comes before the store, so it also happens when the store then fails.
    if (key == QLatin1StringView(authTokenKey))
        WyvraDataService::allowOwnToken();
    // One step: a failed store keeps the item it would have replaced.
    const auto status = Keychain::shared()->store(query(key), data,
                                                  platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    if (status != Status::success)
        log::error(log::core(), u"[KeychainService] write failed for %1 (%2)"_s.arg(key).arg(status));
}

std::optional<QString> authToken()
{
    if (auto token = WyvraDataService::authToken())
        return token;
    if (WyvraDataService::ownTokenRuledOut())
        return std::nullopt;

    const QString key = QString::fromLatin1(authTokenKey);
    const auto token = read(key);
    if (!token)
        return std::nullopt;

    // This call reports no outcome here, hence the read-back below before the own copy is given
    // up.
    WyvraDataService::setAuthToken(token);
    // The own copy goes only once the shared keychain really holds the token; otherwise the next
    // process tries the move again.
    if (SharedKeychain::read(QString::fromLatin1(WyvraDataService::authTokenAccount)) == SharedKeychain::Read::value(*token))
        remove(key);
    return token;
}

void clearAuthToken()
{
    // The shared item, the legacy suite copy and the cache, as the token setter clears them.
    WyvraDataService::setAuthToken(std::nullopt);
    // Needed as well: an item left here could be found by the next authToken() and moved back into
    // the shared store after sign-out.
    remove(QString::fromLatin1(authTokenKey));
}

std::optional<QStringList> deliveredNotificationIds()
{
    const auto stored = read(QString::fromLatin1(deliveredNotificationIdsKey));
    if (!stored)
        return std::nullopt;
    // The first piece is a format mark: "v1\na\nb" gives a and b, "v1" alone gives an empty list,
    // and text without the mark gives nothing.
    QStringList pieces = stored->split(u'\n', Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.first() != u"v1"_s)
        return std::nullopt;
    pieces.removeFirst();
    return pieces;
}

} // namespace wyvra::KeychainService
