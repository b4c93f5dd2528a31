/*
 * Signs update manifests with an Ed25519 key pair derived from a fixed phrase, so publicKey()
 * gives the same text in each process. manifest() hashes the package, lets UpdateRules combine
 * version, build and digest into the text to sign, and stores digest and signature beside the
 * other fields.
 */
#include "tests/support/TestUpdateKey.h"

#include "Wyvra/update/UpdateRules.h"

#include <QJsonArray>

#include <sodium.h>

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra::testing::TestUpdateKey {

namespace {

struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

const KeyPair& keyPair()
{
    static const KeyPair pair = [] {
        KeyPair made;
        // sodium_init() returns 1 when the library is already initialised, so only a negative
        // value counts as failure.
        if (sodium_init() < 0)
            return made;
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        const QByteArray phrase = "wyvra test update key, not a release key";
        // SHA-256 yields 32 bytes, exactly the seed length that Ed25519 takes. Changing one
        // character of the phrase gives another pair, and a program built with the old public key
        // would then reject these signatures.
        crypto_hash_sha256(seed.data(), reinterpret_cast<const unsigned char*>(phrase.constData()), size_t(phrase.size()));
        crypto_sign_seed_keypair(made.publicKey.data(), made.secretKey.data(), seed.data());
        return made;
    }();
    return pair;
}

QString base64(const unsigned char* bytes, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)).toBase64());
}

} // namespace

QString publicKey()
{
    return base64(keyPair().publicKey.data(), keyPair().publicKey.size());
}

QString sign(const QByteArray& data)
{
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // The length pointer may be null because a detached signature has a fixed size: 64 bytes, or
    // 88 characters in Base64.
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<unsigned long long>(data.size()), keyPair().secretKey.data());
    return base64(signature.data(), signature.size());
}

QString sha256(const QByteArray& data)
{
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long long>(data.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())).toHex());
}

QJsonObject manifest(const QByteArray& package, const QString& version, const QString& build, const QUrl& url)
{
    // Computed once, so the published digest and the one under the signature are the same text.
    const QString digest = sha256(package);
    return QJsonObject{
        {u"available"_s, true},
        {u"url"_s, url.toString()},
        {u"size"_s, package.size()},
        {u"version"_s, version},
        {u"build"_s, build},
        {u"notes"_s, QJsonArray{u"Faster start."_s, u"Fewer surprises."_s}},
        {u"sha256"_s, digest},
        {u"publishedAt"_s, u"2026-12-01T00:00:00Z"_s},
        {u"signature"_s, sign(UpdateRules::signedText(version, build, digest))},
    };
}

} // namespace wyvra::testing::TestUpdateKey
