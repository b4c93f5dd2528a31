/*
 * Answers platform::Keychain calls from an in-memory map unless the lock or a scripted rule
 * answers first. copyMatching, store and remove each take the mutex and go through scripted(),
 * which records the call; they touch the items only if it returns no status. put, item and text
 * reach the same map directly, so they are neither recorded nor subject to the lock or the rules.
 */
#include "tests/support/FakeKeychain.h"

#include <algorithm>

namespace wyvra::testing {

using platform::KeychainItemQuery;
using platform::OSStatus;
namespace Status = platform::KeychainStatus;

FakeKeychain::Key FakeKeychain::keyOf(const KeychainItemQuery& query)
{
    // A query without a group and one naming an empty group share a key, so either finds the
    // other's item.
    return {query.service, query.account, query.accessGroup.value_or(QString())};
}

void FakeKeychain::answer(Rule rule)
{
    std::lock_guard guard(m_mutex);
    m_rules.append(std::move(rule));
}

void FakeKeychain::clearAnswers()
{
    std::lock_guard guard(m_mutex);
    m_rules.clear();
}

void FakeKeychain::denyAccessGroup()
{
    // The mutex is left to answer(): std::mutex is not recursive, so holding it here would
    // deadlock. Rules added earlier are tried first and still win over these.
    for (Operation operation : {Operation::copyMatching, Operation::store, Operation::remove})
        answer({operation, Status::missingEntitlement, true});
}

void FakeKeychain::setLocked(bool locked)
{
    std::lock_guard guard(m_mutex);
    m_locked = locked;
}

void FakeKeychain::put(const KeychainItemQuery& query, const QByteArray& data)
{
    std::lock_guard guard(m_mutex);
    m_items[keyOf(query)] = data;
}

std::optional<QByteArray> FakeKeychain::item(const KeychainItemQuery& query) const
{
    std::lock_guard guard(m_mutex);
    const auto found = m_items.find(keyOf(query));
    if (found == m_items.end())
        return std::nullopt;
    return found->second;
}

std::optional<QString> FakeKeychain::text(const QString& service, const QString& account,
                                          const std::optional<QString>& accessGroup) const
{
    const auto data = item({service, account, accessGroup});
    if (!data)
        return std::nullopt;
    return QString::fromUtf8(*data);
}

int FakeKeychain::itemCount() const
{
    std::lock_guard guard(m_mutex);
    return int(m_items.size());
}

QList<FakeKeychain::Call> FakeKeychain::calls() const
{
    std::lock_guard guard(m_mutex);
    return m_calls;
}

int FakeKeychain::callCount(Operation operation) const
{
    std::lock_guard guard(m_mutex);
    return int(std::count_if(m_calls.cbegin(), m_calls.cend(),
                             [&](const Call& call) { return call.operation == operation; }));
}

void FakeKeychain::clearCalls()
{
    std::lock_guard guard(m_mutex);
    m_calls.clear();
}

// Call with m_mutex held, as it changes m_calls and the rules' counters. A locked keychain answers
// before the rules are tried, so no rule's count is used up meanwhile.
std::optional<OSStatus> FakeKeychain::scripted(Operation operation, const KeychainItemQuery& query)
{
    m_calls.append({operation, query});
    if (m_locked)
        return Status::interactionNotAllowed;
    // The first matching rule wins. With times = 2 it answers two calls, going to 1 and then 0,
    // and is skipped from the third on; a negative count is never lowered.
    for (Rule& rule : m_rules) {
        if (rule.operation != operation || rule.times == 0)
            continue;
        if (rule.namesGroup && *rule.namesGroup != query.accessGroup.has_value())
            continue;
        if (rule.account && *rule.account != query.account)
            continue;
        if (rule.times > 0)
            --rule.times;
        return rule.status;
    }
    return std::nullopt;
}

platform::KeychainReadResult FakeKeychain::copyMatching(const KeychainItemQuery& query)
{
    std::lock_guard guard(m_mutex);
    if (const auto status = scripted(Operation::copyMatching, query))
        return {*status, std::nullopt};
    const auto found = m_items.find(keyOf(query));
    if (found == m_items.end())
        return {Status::itemNotFound, std::nullopt};
    return {Status::success, found->second};
}

// Overwrites an item already under the key, with no status for duplicates. The accessibility is
// ignored.
OSStatus FakeKeychain::store(const KeychainItemQuery& query, const QByteArray& data,
                             platform::KeychainAccessibility)
{
    std::lock_guard guard(m_mutex);
    if (const auto status = scripted(Operation::store, query))
        return *status;
    m_items[keyOf(query)] = data;
    return Status::success;
}

OSStatus FakeKeychain::remove(const KeychainItemQuery& query)
{
    std::lock_guard guard(m_mutex);
    if (const auto status = scripted(Operation::remove, query))
        return *status;
    return m_items.erase(keyOf(query)) ? Status::success : Status::itemNotFound;
}

// m_fake must stay declared before m_previous: members are built in that order, and install()
// needs the finished fake.
ScopedFakeKeychain::ScopedFakeKeychain()
    : m_previous(platform::Keychain::install(m_fake))
{
}

ScopedFakeKeychain::~ScopedFakeKeychain()
{
    platform::Keychain::install(m_previous);
}

} // namespace wyvra::testing
