// The security-key module's entry: libfido2 (and the crypto library under it) loads with this
// module on the first ceremony, not with the program.
#include "platform/fido/SecurityKeys.h"

using wyvra::platform::PasskeyAuthenticator;

// The authenticator in a holder the program takes it out of and deletes (the module is never
// unloaded, so the authenticator's code stays while the program holds it).
extern "C" Q_DECL_EXPORT std::shared_ptr<PasskeyAuthenticator>* wyvra_make_security_key_authenticator()
{
    return new std::shared_ptr<PasskeyAuthenticator>(wyvra::platform::makeSecurityKeyAuthenticator({}));
}
