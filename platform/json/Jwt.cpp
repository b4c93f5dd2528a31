/*
 * Unpacks a token's middle piece in steps, from base64url to base64 to bytes to JSON, where a
 * failed step yields nullopt.
 */
#include "platform/json/Jwt.h"

#include <QByteArray>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace wyvra::platform::jwt {

std::optional<json::Value> payload(const QString& token)
{
    // Exactly header.payload.signature, none of them empty.
    const QStringList pieces = token.split(u'.');
    if (pieces.size() != 3 || pieces.contains(QString()))
        return std::nullopt;

    QByteArray base64 = pieces.at(1).toLatin1();
    base64.replace('-', '+').replace('_', '/');
    // A six-character piece gains two '=' to reach eight; one already padded stays unchanged.
    while (base64.size() % 4 != 0)
        base64.append('=');
    // Characters outside Latin-1 became '?' above, which this strict decoding rejects instead of
    // skipping.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;

    auto claims = json::Value::parse(decoded.decoded.cbegin(), decoded.decoded.cend(), nullptr, false);
    if (claims.is_discarded() || !claims.is_object())
        return std::nullopt;
    return claims;
}

std::optional<QString> stringClaim(const QString& token, const char* name)
{
    const auto claims = payload(token);
    // An unreadable token and a missing or non-text claim give the same nullopt.
    return claims ? json::textMember(*claims, name) : std::nullopt;
}

} // namespace wyvra::platform::jwt
