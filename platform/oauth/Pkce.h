#pragma once

#include <QString>

namespace wyvra::platform::oauth {

// Proof Key for Code Exchange (RFC 7636, method S256): the verifier stays with us, the challenge
// goes out with the authorization request, and the token endpoint gives a code only to the holder
// of the verifier, so a code caught on its way to our loopback listener is useless to others.
struct Pkce {
    QString verifier;  // 64 unreserved characters (base64url of 48 random bytes)
    QString challenge; // base64url(SHA-256(verifier)), no padding

    static Pkce make();
    static QString challengeFor(const QString& verifier);
};

// base64url text (no padding) of `bytes` bytes from the system's CSPRNG: states and nonces.
QString randomUrlSafeText(int bytes = 24);

} // namespace wyvra::platform::oauth
