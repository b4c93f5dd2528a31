#include "Wyvra/ink/Sha256.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <sodium.h>

namespace wyvra {
namespace {

Sha256::Digest sodiumDigest(const QByteArray& bytes)
{
    Sha256::Digest digest;
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    return digest;
}

// Fingerprints are stored and compared with other computers: the digest must be libsodium's at
// every length, around the padding's edges (55, 56, 63, 64 bytes ...) and over many blocks.
TEST(Sha256Test, TheDigestIsLibsodiumsAtEveryLength)
{
    ASSERT_GE(sodium_init(), 0);
    QRandomGenerator random(5);
    QByteArray bytes;
    for (int length = 0; length <= 300; ++length) {
        EXPECT_EQ(Sha256::of(bytes), sodiumDigest(bytes)) << length;
        bytes.append(char(random.bounded(256)));
    }
    for (const qsizetype length : {4095, 4096, 1 << 20, (1 << 20) + 57}) {
        QByteArray large(length, Qt::Uninitialized);
        for (char& c : large)
            c = char(random.bounded(256));
        EXPECT_EQ(Sha256::of(large), sodiumDigest(large)) << length;
    }
    const Sha256::Digest abc = Sha256::of("abc");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(abc.data()), 32).toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::printf("SHA instructions used: %s\n", Sha256::usesShaInstructions() ? "yes" : "no");
}

} // namespace
} // namespace wyvra
