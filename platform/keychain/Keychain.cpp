/*
 * Hands out one keychain for the whole process from state behind a mutex: an installed one wins,
 * else the Secret Service keychain, which is created on the first request that needs it.
 */
#include "platform/keychain/Keychain.h"

#include "platform/folders/AppIdentity.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <mutex>
#include <utility>

namespace wyvra::platform {

namespace {
struct SharedState {
    std::mutex mutex;
    std::shared_ptr<Keychain> installed;
    std::shared_ptr<Keychain> desktop; // made on first use, kept for the process
};

SharedState& state()
{
    static SharedState shared;
    return shared;
}
} // namespace

std::shared_ptr<Keychain> Keychain::shared()
{
    SharedState& s = state();
    std::lock_guard guard(s.mutex);
    if (s.installed)
        return s.installed;
    if (!s.desktop)
        s.desktop = std::make_shared<SecretServiceKeychain>(AppIdentity::bundleId());
    // Stays cached while another keychain is installed, so uninstalling returns to the same
    // object.
    return s.desktop;
}

std::shared_ptr<Keychain> Keychain::install(std::shared_ptr<Keychain> keychain)
{
    SharedState& s = state();
    std::lock_guard guard(s.mutex);
    return std::exchange(s.installed, std::move(keychain)); // null brings back the desktop's keychain
}

} // namespace wyvra::platform
