#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace wyvra::platform {

// Keychain answers keep the platform's status codes: callers branch on them.
using OSStatus = std::int32_t;

namespace KeychainStatus {
inline constexpr OSStatus success = 0;
inline constexpr OSStatus param = -50;
inline constexpr OSStatus notAvailable = -25291;          // no secret store on this desktop
inline constexpr OSStatus duplicateItem = -25299;
inline constexpr OSStatus itemNotFound = -25300;
inline constexpr OSStatus interactionNotAllowed = -25308; // locked
inline constexpr OSStatus missingEntitlement = -34018;    // access group not allowed to this program
} // namespace KeychainStatus

enum class KeychainAccessibility { afterFirstUnlockThisDeviceOnly };

// One generic-password item. Without an access group the item lives in the program's own keychain.
struct KeychainItemQuery {
    QString service;
    QString account;
    std::optional<QString> accessGroup;
    bool useDataProtectionKeychain = false;

    friend bool operator==(const KeychainItemQuery&, const KeychainItemQuery&) = default;
};

struct KeychainReadResult {
    OSStatus status = KeychainStatus::itemNotFound;
    std::optional<QByteArray> data; // set only with success; missing when the item holds no data
};

class Keychain {
public:
    virtual ~Keychain() = default;

    virtual KeychainReadResult copyMatching(const KeychainItemQuery& query) = 0;
    // Adds the item, or replaces the data of the existing one in a single step,
    // so a failed store leaves the old secret in place.
    virtual OSStatus store(const KeychainItemQuery& query, const QByteArray& data,
                           KeychainAccessibility accessibility) = 0;
    virtual OSStatus remove(const KeychainItemQuery& query) = 0;

    // The process-wide keychain: the desktop's Secret Service unless a test installed another.
    static std::shared_ptr<Keychain> shared();
    // Installs a keychain (null: back to the Secret Service) and returns the one installed before,
    // null when none was, without creating the default.
    static std::shared_ptr<Keychain> install(std::shared_ptr<Keychain> keychain);
};

} // namespace wyvra::platform
