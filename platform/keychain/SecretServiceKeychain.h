#pragma once

#include "platform/keychain/Keychain.h"

#include <QString>

#include <memory>
#include <mutex>

namespace wyvra::platform {

// The desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) through libsecret, in the module
// wyvra-desktop-glib: reads, stores and removals take the one path, so they agree on whichever
// session (encrypted or plain) the service offers. The module is loaded with the first call, so a
// start without a stored session loads no libsecret, GIO or gcrypt. Without the module every call
// answers notAvailable.
// An item is keyed by the string attributes "service", "account" and "access_group"; an item
// stored without an access group carries the program's own group, so the own items of two
// programs never mix. Never prompts and never unlocks: a locked collection answers
// interactionNotAllowed, a missing service notAvailable (logged once per process).
// Callable from any thread; the calls of each module are serialised.
class SecretServiceKeychain final : public Keychain {
public:
    static constexpr auto schemaName = "com.orvane.wyvra.GenericPassword";
    using LogError = void (*)(const QString& message);

    // ownGroup: this program's identifier, e.g. "com.orvane.wyvra" or "com.orvane.wyvra.assistant".
    explicit SecretServiceKeychain(QString ownGroup);
    ~SecretServiceKeychain() override;

    KeychainReadResult copyMatching(const KeychainItemQuery& query) override;
    OSStatus store(const KeychainItemQuery& query, const QByteArray& data,
                   KeychainAccessibility accessibility) override;
    OSStatus remove(const KeychainItemQuery& query) override;

    const QString& ownGroup() const { return m_ownGroup; }

    // Opens the process's connection and encrypted session for reads on a thread of its own and
    // returns at once, so that a start can do other work meanwhile; the first read waits for it,
    // and one that finds it made does not wait at all.
    static void connectAhead();

private:
    Keychain* service();

    QString m_ownGroup;
    std::once_flag m_loaded;
    std::unique_ptr<Keychain> m_service;
};

} // namespace wyvra::platform
