#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// The profile's screens and the account pages it opens, each on the settings stack as the
// program shows them, in states set without a backend.
// profile: default, loaded-phone, picture, errors, working
std::unique_ptr<QWidget> makeProfilePage(const QString& state, QSize size);
// user-information: default, filled, saving-failed
std::unique_ptr<QWidget> makeUserInformationPage(const QString& state, QSize size);
// passkeys: loading, list, load-error, unavailable, working
std::unique_ptr<QWidget> makePasskeysPage(const QString& state, QSize size);
// passkey-step-up: methods, code, error, sign-in-again
std::unique_ptr<QWidget> makePasskeyStepUpSheet(const QString& state, QSize size);
// signed-in-devices: list, loading, load-error, notice
std::unique_ptr<QWidget> makeSignedInDevicesPage(const QString& state, QSize size);
// passkey-offer: offer, working, failed, added
std::unique_ptr<QWidget> makePasskeyOfferCard(const QString& state, QSize size);
// The settings list's profile row, in the list.
void installProfileRow();

} // namespace wyvra::testing
