#pragma once

#include "platform/json/JsonValue.h"

#include <QString>

#include <optional>

namespace wyvra::platform::jwt {

// The claims of a JSON Web Token as a JSON object, without checking its signature: the issuer's
// signature is the backend's business, we only read what the token says about itself (expiry,
// nonce, e-mail). Nothing unless the token has exactly three non-empty dot-separated pieces and
// the middle one is base64url (padding optional) of a JSON object.
std::optional<json::Value> payload(const QString& token);

// The claim `name` of the token when it is a text ("nonce", "email", "name").
std::optional<QString> stringClaim(const QString& token, const char* name);

} // namespace wyvra::platform::jwt
