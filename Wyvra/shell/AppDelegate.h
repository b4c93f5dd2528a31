#pragma once

#include <QString>

namespace wyvra {

// What the application does at launch, for links the sign-in clients may claim, and on the way
// out. On this desktop there is no push-messaging client to configure and the sign-in clients come
// back through their own loopback listener, so no opened link is theirs.
class AppDelegate final {
public:
    // Launch: the push service exists from here on. Always true.
    bool didFinishLaunching();
    // Whether a sign-in client took the link (it then goes no further).
    bool routeOpenedURL(const QString& link);
    // Termination: stop dictation, let the editors save, write both defaults stores through.
    void prepareForTermination();
};

} // namespace wyvra
