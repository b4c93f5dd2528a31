#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace wyvra {

// Passkeys. Until they land, they are unavailable: the login screen offers no passkey sign-in and
// no offer to add one is prepared.
class PasskeyService : public ServiceSeam<PasskeyService> {
public:
    virtual bool isAvailable() const { return false; }
    // Asks the backend which passkey features it offers (kept until reset; force asks again).
    virtual QCoro::Task<void> loadCapabilities(bool force);
    // The login screen's passkey sign-in (its button shows only while isAvailable()).
    virtual QCoro::Task<void> signIn();
    // Forgets the cached capabilities and passkey count (sign-out).
    virtual void reset() {}
    // Decides whether the home screen offers to add a passkey for this user.
    virtual QCoro::Task<void> prepareOfferAfterSignIn(QString userId);
};

inline QCoro::Task<void> PasskeyService::signIn()
{
    co_return;
}

inline QCoro::Task<void> PasskeyService::loadCapabilities(bool)
{
    co_return;
}

inline QCoro::Task<void> PasskeyService::prepareOfferAfterSignIn(QString)
{
    co_return;
}

} // namespace wyvra
