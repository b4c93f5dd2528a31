/*
 * Forwards keychain calls to an implementation that the module wyvra-desktop-glib makes on first
 * use. Reads, stores and removals all go through service(), which resolves the module's factory
 * once per object and answers null when there is none. Connecting ahead uses a separate entry
 * point of the module and needs no object.
 */
#include "platform/keychain/SecretServiceKeychain.h"

#include "platform/log/Log.h"
#include "platform/modules/ProgramModule.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

// The module says so when no service answers: the process logs it once.
std::atomic<bool> unavailableLogged = false;

void logError(const QString& message)
{
    // The exchange runs only for messages with this prefix, so other errors don't use up the one
    // log line. It answers false to the first caller alone, even when two threads report together.
    if (message.startsWith(u"[Keychain] no Secret Service available: "_s) && unavailableLogged.exchange(true))
        return;
    log::error(log::core(), message);
}

QFunctionPointer entry(const char* name)
{
    return ProgramModule::resolve(u"wyvra-desktop-glib"_s, name);
}

} // namespace

void SecretServiceKeychain::connectAhead()
{
    using ConnectAhead = void (*)(LogError);
    if (const auto connect = reinterpret_cast<ConnectAhead>(entry("wyvra_desktop_glib_connect_ahead")))
        connect(logError);
}

SecretServiceKeychain::SecretServiceKeychain(QString ownGroup)
    : m_ownGroup(std::move(ownGroup))
{
}

SecretServiceKeychain::~SecretServiceKeychain() = default;

Keychain* SecretServiceKeychain::service()
{
    // A failed attempt counts too: when the entry is missing, m_service stays null and later calls
    // don't look again.
    std::call_once(m_loaded, [this] {
        using Make = Keychain* (*)(const QString&, LogError);
        if (const auto make = reinterpret_cast<Make>(entry("wyvra_desktop_glib_keychain")))
            m_service.reset(make(m_ownGroup, logError));
    });
    return m_service.get();
}

KeychainReadResult SecretServiceKeychain::copyMatching(const KeychainItemQuery& query)
{
    Keychain* keychain = service();
    return keychain ? keychain->copyMatching(query) : KeychainReadResult{KeychainStatus::notAvailable, std::nullopt};
}

OSStatus SecretServiceKeychain::store(const KeychainItemQuery& query, const QByteArray& data, KeychainAccessibility accessibility)
{
    Keychain* keychain = service();
    return keychain ? keychain->store(query, data, accessibility) : KeychainStatus::notAvailable;
}

OSStatus SecretServiceKeychain::remove(const KeychainItemQuery& query)
{
    Keychain* keychain = service();
    return keychain ? keychain->remove(query) : KeychainStatus::notAvailable;
}

} // namespace wyvra::platform
