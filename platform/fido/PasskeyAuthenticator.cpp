#include "platform/fido/PasskeyAuthenticator.h"

#include "platform/log/Log.h"
#include "platform/modules/ProgramModule.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

std::mutex installedMutex;
std::shared_ptr<PasskeyAuthenticator> installedAuthenticator;

// Without the security-key module there are no keys to list; a ceremony says so as it would with
// no key plugged in.
class NoSecurityKeys final : public PasskeyAuthenticator {
public:
    QList<SecurityKey> keys() override { return {}; }
    std::optional<KeyAbilities> open(const SecurityKey&) override { return std::nullopt; }
    MadeCredential makeCredential(const SecurityKey&, const CredentialRequest&) override { return {AuthenticatorStatus::openFailed}; }
    MadeAssertion getAssertion(const SecurityKey&, const AssertionRequest&) override { return {AuthenticatorStatus::openFailed}; }
    void cancel() override {}
};

std::shared_ptr<PasskeyAuthenticator> loadSecurityKeys()
{
    using Make = std::shared_ptr<PasskeyAuthenticator>* (*)();
    const auto make = reinterpret_cast<Make>(ProgramModule::resolve(u"wyvra-security-keys"_s, "wyvra_make_security_key_authenticator"));
    if (!make)
        return std::make_shared<NoSecurityKeys>();
    // The module returns a heap-allocated shared_ptr: its content is moved out, then the
    // unique_ptr deletes the emptied holder. A null holder and an empty one both lead to the
    // fallback.
    const std::unique_ptr<std::shared_ptr<PasskeyAuthenticator>> holder(make());
    return holder && *holder ? std::move(*holder) : std::make_shared<NoSecurityKeys>();
}

} // namespace

std::shared_ptr<PasskeyAuthenticator> PasskeyAuthenticator::current()
{
    // Held while loading too, so two threads asking first get the same authenticator.
    std::lock_guard lock(installedMutex);
    if (!installedAuthenticator)
        installedAuthenticator = loadSecurityKeys();
    return installedAuthenticator;
}

std::shared_ptr<PasskeyAuthenticator> PasskeyAuthenticator::install(std::shared_ptr<PasskeyAuthenticator> authenticator)
{
    // Installing null empties the slot, and the next current() loads again. The returned pointer
    // is null if nothing was in place yet.
    std::lock_guard lock(installedMutex);
    return std::exchange(installedAuthenticator, std::move(authenticator));
}

} // namespace wyvra::platform
