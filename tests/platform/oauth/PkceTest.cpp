/*
 * Checks the PKCE pair, a random verifier and the challenge hashed from it, and the random
 * URL-safe texts. A published example pins the hash, and the generated values are checked for
 * alphabet, length and repeats.
 */
#include "platform/oauth/Pkce.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::platform::oauth {
namespace {

TEST(PkceTest, ChallengeIsTheBase64UrlSha256OfTheVerifier)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(Pkce::challengeFor(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
              u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
}

TEST(PkceTest, VerifiersAreFreshUnreservedTextsOfAllowedLength)
{
    // Anchored at both ends, so one character outside the set or a length of 42 or 129 fails the
    // match.
    const QRegularExpression unreserved(u"^[A-Za-z0-9._~-]{43,128}$"_s);
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const Pkce pkce = Pkce::make();
        EXPECT_TRUE(unreserved.match(pkce.verifier).hasMatch()) << pkce.verifier.toStdString();
        EXPECT_EQ(pkce.challenge, Pkce::challengeFor(pkce.verifier));
        seen.insert(pkce.verifier);
    }
    EXPECT_EQ(seen.size(), 20);
}

TEST(PkceTest, RandomTextsAreUrlSafeAndDistinct)
{
    const QString first = randomUrlSafeText();
    EXPECT_EQ(first.size(), 32); // 24 bytes
    EXPECT_TRUE(QRegularExpression(u"^[A-Za-z0-9_-]+$"_s).match(first).hasMatch());
    EXPECT_NE(first, randomUrlSafeText());
    // Base64 without padding: 5 bytes are 40 bits, which take 7 characters of 6 bits. With padding
    // there would be 8.
    EXPECT_EQ(randomUrlSafeText(5).size(), 7);
}

} // namespace
} // namespace wyvra::platform::oauth
