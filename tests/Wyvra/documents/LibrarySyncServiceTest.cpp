/*
 * Checks that the ink hash the service builds up piece by piece equals one hash over the UTF-8
 * bytes of the whole text. Each sample becomes a notebook's pages, and the baseline made from it
 * is compared with a digest computed here in one call.
 */
#include "Wyvra/documents/LibrarySyncService.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// The reference value: an unkeyed 32-byte BLAKE2b digest, written as 64 hex digits.
QString wholeHash(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
                       nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

TEST(LibrarySyncServiceTest, TheInkFingerprintIsThatOfTheWholeUtf8Text)
{
    ASSERT_GE(sodium_init(), 0);
    const QString emoji = u"😀"_s;
    // Half of a surrogate pair. After 65535 letters it is the last character of the first piece,
    // with no partner following.
    const QString lone(QChar(0xD83D));
    // The ink is hashed in pieces of 64 Ki characters: pairs and lone surrogates at their edges.
    const QString texts[] = {
        u""_s,
        u"[{\"inkData\":\"AAEC\"}]"_s,
        QString(65535, u'a') + emoji + u"tail"_s,
        QString(65535, u'a') + lone + u"b"_s,
        QString(65536, u'a') + lone,
        QString(65534, u'é') + emoji + emoji + QString(70000, u'z'),
    };
    for (const QString& text : texts) {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.type = u"notebook"_s;
        entry.pages = text;
        const auto baseline = LibrarySyncService::shared().editorBaseline(entry);
        ASSERT_TRUE(baseline);
        EXPECT_EQ(baseline->rawInkHash.result(), wholeHash(text)) << text.size();
        EXPECT_EQ(baseline->pages, text);
    }
}

} // namespace
} // namespace wyvra
