#pragma once

#include "platform/json/Field.h"

#include <QString>

#include <optional>
#include <tuple>

namespace wyvra {

// The account as the backend sends it with every session.
struct AuthUser {
    QString id; // names the per-user scope of everything stored on the device
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> displayName;
    std::optional<QString> provider; // how the account signs in
    bool active = true;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &AuthUser::id),
        json::field("phone", &AuthUser::phone),
        json::field("email", &AuthUser::email),
        json::field("displayName", &AuthUser::displayName),
        json::field("provider", &AuthUser::provider),
        json::field("active", &AuthUser::active)};

    friend bool operator==(const AuthUser&, const AuthUser&) = default;
};

// A session as the sign-in endpoints and the session check hand it out.
struct AuthResponse {
    QString token;
    qint64 expiresIn = 0; // not used: the expiry is read from the token itself
    AuthUser user;

    static constexpr auto jsonFields = std::tuple{
        json::field("token", &AuthResponse::token),
        json::field("expiresIn", &AuthResponse::expiresIn),
        json::field("user", &AuthResponse::user)};
};

// An answer whose body does not matter: any 2xx answer is a success, whatever its body.
struct EmptyResponse {};

} // namespace wyvra
