/*
 * Makes the random texts and the verifier and challenge pair that bind a sign-in to its token
 * request.
 */
#include "platform/oauth/Pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <vector>

namespace wyvra::platform::oauth {

namespace {

constexpr auto base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

QString randomUrlSafeText(int bytes)
{
    // Rounded up to whole 32-bit words: 24 bytes take 6 words, 10 bytes take 3, of which the last
    // 2 bytes go unused.
    std::vector<quint32> words(static_cast<std::size_t>((bytes + 3) / 4));
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray random(reinterpret_cast<const char*>(words.data()), bytes);
    return QString::fromLatin1(random.toBase64(base64Url));
}

Pkce Pkce::make()
{
    Pkce pkce;
    pkce.verifier = randomUrlSafeText(48);
    pkce.challenge = challengeFor(pkce.verifier);
    return pkce;
}

QString Pkce::challengeFor(const QString& verifier)
{
    // Hashes the verifier's text, not the random bytes it encodes.
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(base64Url));
}

} // namespace wyvra::platform::oauth
