#pragma once

#include "platform/keychain/Keychain.h"

#include <QList>

#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace wyvra::testing {

// An in-memory keychain whose answers a test can script, e.g. a program without the access-group
// entitlement (-34018 for every call naming a group) or a keychain that is still locked (-25308).
class FakeKeychain final : public platform::Keychain {
public:
    enum class Operation { copyMatching, store, remove };

    struct Call {
        Operation operation;
        platform::KeychainItemQuery query;
    };

    // Calls of the operation that match answer the status without touching the items.
    // Optional filters: whether the call names an access group, and the account. `times` < 0: always.
    struct Rule {
        Operation operation;
        platform::OSStatus status;
        std::optional<bool> namesGroup;
        std::optional<QString> account;
        int times = -1;
    };
    void answer(Rule rule);
    void clearAnswers();

    // Every call naming an access group answers -34018, as for a program without the entitlement.
    void denyAccessGroup();
    // Every call answers -25308 until unlocked.
    void setLocked(bool locked);

    void put(const platform::KeychainItemQuery& query, const QByteArray& data);
    std::optional<QByteArray> item(const platform::KeychainItemQuery& query) const;
    std::optional<QString> text(const QString& service, const QString& account,
                                const std::optional<QString>& accessGroup = std::nullopt) const;
    int itemCount() const;

    QList<Call> calls() const;
    int callCount(Operation operation) const;
    void clearCalls();

    platform::KeychainReadResult copyMatching(const platform::KeychainItemQuery& query) override;
    platform::OSStatus store(const platform::KeychainItemQuery& query, const QByteArray& data,
                             platform::KeychainAccessibility accessibility) override;
    platform::OSStatus remove(const platform::KeychainItemQuery& query) override;

private:
    using Key = std::tuple<QString, QString, QString>; // service, account, group ("" = own keychain)
    static Key keyOf(const platform::KeychainItemQuery& query);
    std::optional<platform::OSStatus> scripted(Operation operation, const platform::KeychainItemQuery& query);

    mutable std::mutex m_mutex;
    std::map<Key, QByteArray> m_items;
    QList<Rule> m_rules;
    QList<Call> m_calls;
    bool m_locked = false;
};

// Installs a fresh FakeKeychain as the process keychain for one test, and restores the previous one.
class ScopedFakeKeychain final {
public:
    ScopedFakeKeychain();
    ~ScopedFakeKeychain();
    FakeKeychain& operator*() const { return *m_fake; }
    FakeKeychain* operator->() const { return m_fake.get(); }

private:
    std::shared_ptr<FakeKeychain> m_fake = std::make_shared<FakeKeychain>();
    std::shared_ptr<platform::Keychain> m_previous;
};

} // namespace wyvra::testing
