/*
 * Reads, writes and deletes small text items, naming the shared access group until the keychain
 * answers that the entitlement is missing. One process-wide state decides this: read, write and
 * remove each ask it once, pass the answer down to the query, and on that one status switch the
 * state and repeat the call without the group. Other failures go back to the caller without a
 * second attempt. Text is stored as UTF-8, and text that does not convert without loss is refused
 * in both directions.
 */
#include "shared/SharedKeychain.h"

#include "platform/log/Log.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::SharedKeychain {

namespace Status = platform::KeychainStatus;
using platform::Keychain;
using platform::KeychainItemQuery;

namespace {

// Guards groupAvailableState only; no keychain call is made while it is held.
std::mutex groupLock;
// Empty means not yet known, true that the group has answered, false that it is refused. False is
// final until resetForTesting().
std::optional<bool> groupAvailableState;

// Unknown counts as yes, since an empty optional differs from false, so the first call tries the
// group.
bool namesGroup()
{
    std::lock_guard guard(groupLock);
    return groupAvailableState != false;
}

// Fills in only the unknown state, so a late success on another thread cannot undo a switch
// already made.
void markGroupAvailable()
{
    std::lock_guard guard(groupLock);
    if (!groupAvailableState)
        groupAvailableState = true;
}

void switchToOwnKeychain()
{
    std::lock_guard guard(groupLock);
    // Several threads can meet the refusal at once; the first one changes the state and logs, the
    // others leave here.
    if (groupAvailableState == false)
        return;
    groupAvailableState = false;
    log::error(log::core(),
               u"[SharedKeychain] shared access group unavailable (%1); using this target's own Keychain. "
               "Signed builds need the keychain-access-groups entitlement."_s.arg(Status::missingEntitlement));
}

KeychainItemQuery query(const QString& key, bool withGroup)
{
    KeychainItemQuery query{QString::fromLatin1(service), key};
    if (withGroup) {
        query.accessGroup = QString::fromLatin1(accessGroup);
        query.useDataProtectionKeychain = true;
    }
    return query;
}

Read readItem(const QString& key, bool withGroup)
{
    const auto result = Keychain::shared()->copyMatching(query(key, withGroup));
    switch (result.status) {
    case Status::success: {
        if (withGroup)
            markGroupAvailable();
        if (!result.data)
            return Read::failed(0);
        // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
        // call. Decoding runs on conversion to QString, so hasError() means something only after
        // that line.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(*result.data);
        if (decoder.hasError())
            return Read::failed(0);
        return Read::value(std::move(text));
    }
    // A missing item is still an answer from the group, so it proves the group usable.
    case Status::itemNotFound:
        if (withGroup)
            markGroupAvailable();
        return Read::absent();
    case Status::interactionNotAllowed:
        return Read::locked();
    default:
        return Read::failed(result.status);
    }
}

// Stores in one step (the old item stays until the new data is in), unlike a delete followed by an add.
std::pair<bool, OSStatus> storeItem(const QByteArray& data, const QString& key, bool withGroup)
{
    const OSStatus status = Keychain::shared()->store(query(key, withGroup), data,
                                                      platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    if (status != Status::success)
        return {false, status};
    if (withGroup)
        markGroupAvailable();
    return {true, Status::success};
}

} // namespace

Read read(const QString& key)
{
    const bool withGroup = namesGroup();
    const Read result = readItem(key, withGroup);
    // Equality covers kind, text and status, so this matches exactly the failure that readItem
    // passes on from its default branch.
    if (result != Read::failed(Status::missingEntitlement) || !withGroup)
        return result;
    switchToOwnKeychain();
    return readItem(key, false);
}

bool write(const QString& value, const QString& key)
{
    // QString is always valid UTF-16 except for lone surrogates, which cannot be encoded without loss.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // Encoding comes before any keychain call, so a value that cannot be encoded leaves the old
    // item in place.
    const QByteArray data = encoder.encode(value);
    if (encoder.hasError())
        return false;

    const bool withGroup = namesGroup();
    const auto [ok, status] = storeItem(data, key, withGroup);
    if (ok)
        return true;
    if (status == Status::missingEntitlement && withGroup) {
        switchToOwnKeychain();
        return storeItem(data, key, false).first;
    }
    log::error(log::core(), u"[SharedKeychain] write failed for %1 (%2)"_s.arg(key).arg(status));
    return false;
}

void remove(const QString& key)
{
    const bool withGroup = namesGroup();
    const OSStatus status = Keychain::shared()->remove(query(key, withGroup));
    // An earlier run without the entitlement may have put the item in the program's own keychain,
    // so the delete is repeated there.
    if (status == Status::missingEntitlement && withGroup) {
        switchToOwnKeychain();
        Keychain::shared()->remove(query(key, false));
    }
}

std::optional<bool> groupAvailable()
{
    std::lock_guard guard(groupLock);
    return groupAvailableState;
}

void resetForTesting()
{
    std::lock_guard guard(groupLock);
    groupAvailableState.reset();
}

} // namespace wyvra::SharedKeychain
