#include "platform/keychain/SecretServiceKeychain.h"

#include "platform/log/Log.h"
#include "platform/modules/ProgramModule.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

// Both modules say so when no service answers: the process logs it once.
std::atomic<bool> unavailableLogged = false;

void logError(const QString& message)
{
    if (message.startsWith(u"[Keychain] no Secret Service available: "_s) && unavailableLogged.exchange(true))
        return;
    log::error(log::core(), message);
}

QFunctionPointer entry(const char* name)
{
    return ProgramModule::resolve(u"wyvra-desktop-glib"_s, name);
}

QFunctionPointer readerEntry(const char* name)
{
    return ProgramModule::resolve(u"wyvra-secret-service"_s, name);
}

} // namespace

void SecretServiceKeychain::connectAhead()
{
    using ConnectAhead = void (*)(LogError);
    if (const auto connect = reinterpret_cast<ConnectAhead>(readerEntry("wyvra_secret_service_connect_ahead")))
        connect(logError);
}

SecretServiceKeychain::SecretServiceKeychain(QString ownGroup)
    : m_ownGroup(std::move(ownGroup))
{
}

SecretServiceKeychain::~SecretServiceKeychain() = default;

Keychain* SecretServiceKeychain::service()
{
    std::call_once(m_loaded, [this] {
        using Make = Keychain* (*)(const QString&, LogError);
        if (const auto make = reinterpret_cast<Make>(entry("wyvra_desktop_glib_keychain")))
            m_service.reset(make(m_ownGroup, logError));
    });
    return m_service.get();
}

Keychain* SecretServiceKeychain::reader()
{
    std::call_once(m_readerLoaded, [this] {
        using Make = Keychain* (*)(const QString&, LogError);
        if (const auto make = reinterpret_cast<Make>(readerEntry("wyvra_secret_service_reader")))
            m_reader.reset(make(m_ownGroup, logError));
    });
    return m_reader.get();
}

KeychainReadResult SecretServiceKeychain::copyMatching(const KeychainItemQuery& query)
{
    Keychain* keychain = reader();
    return keychain ? keychain->copyMatching(query) : KeychainReadResult{KeychainStatus::notAvailable, std::nullopt};
}

OSStatus SecretServiceKeychain::store(const KeychainItemQuery& query, const QByteArray& data, KeychainAccessibility accessibility)
{
    // An item that already holds the data is left as it is: a start that stores the session it
    // has just read loads no libsecret.
    if (Keychain* current = reader()) {
        const KeychainReadResult held = current->copyMatching(query);
        if (held.status == KeychainStatus::success && held.data.value_or(QByteArray()) == data)
            return KeychainStatus::success;
    }
    Keychain* keychain = service();
    return keychain ? keychain->store(query, data, accessibility) : KeychainStatus::notAvailable;
}

OSStatus SecretServiceKeychain::remove(const KeychainItemQuery& query)
{
    Keychain* keychain = service();
    return keychain ? keychain->remove(query) : KeychainStatus::notAvailable;
}

} // namespace wyvra::platform
