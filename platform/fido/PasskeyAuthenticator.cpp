#include "platform/fido/PasskeyAuthenticator.h"

#include "platform/fido/SecurityKeys.h"

#include <mutex>

namespace wyvra::platform {

namespace {

std::mutex installedMutex;
std::shared_ptr<PasskeyAuthenticator> installedAuthenticator;

} // namespace

std::shared_ptr<PasskeyAuthenticator> PasskeyAuthenticator::current()
{
    std::lock_guard lock(installedMutex);
    if (!installedAuthenticator)
        installedAuthenticator = makeSecurityKeyAuthenticator();
    return installedAuthenticator;
}

std::shared_ptr<PasskeyAuthenticator> PasskeyAuthenticator::install(std::shared_ptr<PasskeyAuthenticator> authenticator)
{
    std::lock_guard lock(installedMutex);
    return std::exchange(installedAuthenticator, std::move(authenticator));
}

} // namespace wyvra::platform
