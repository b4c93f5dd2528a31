/*
 * Checks that claims are read from a token only when it has exactly three non-empty pieces and the
 * middle one decodes to a JSON object.
 */
#include "platform/json/Jwt.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
namespace jwt = wyvra::platform::jwt;

TEST(Jwt, readsClaimsOnlyFromThreeNonEmptyPieces)
{
    // base64url of {"nonce":"n"}, without padding.
    const QString claims = u"eyJub25jZSI6Im4ifQ"_s;
    struct Case {
        QString token;
        bool read;
    };
    const Case cases[] = {
        {u"h."_s + claims + u".s"_s, true},
        {u"h.."_s + claims + u".s"_s, false},
        {u".h."_s + claims + u".s."_s, false},
        {u"."_s + claims + u".s"_s, false},
        {u"h."_s + claims + u"."_s, false},
        {u"h."_s + claims, false},
        {u"h."_s + claims + u".s.x"_s, false},
        {u"h.e30.s"_s, true}, // {}
        {u"h.W10.s"_s, false}, // [] is no set of claims
        {u"h.!!.s"_s, false},
    };
    for (const Case& c : cases) {
        // The token whose middle piece is {} can be read but has no nonce, so the second check
        // also asks whether the token contains the claims.
        EXPECT_EQ(jwt::payload(c.token).has_value(), c.read) << c.token.toStdString();
        EXPECT_EQ(jwt::stringClaim(c.token, "nonce").has_value(), c.read && c.token.contains(claims))
            << c.token.toStdString();
    }
    EXPECT_EQ(jwt::stringClaim(u"h."_s + claims + u".s"_s, "nonce"), u"n"_s);
}
