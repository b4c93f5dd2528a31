#include "shared/SecurityRules.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

struct TextCase {
    QString text;
    bool expected;
    const char* why;
};

template<typename Rule>
void expectCases(const std::vector<TextCase>& cases, Rule rule)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.why) + ": \"" + c.text.toStdString() + "\"");
        EXPECT_EQ(rule(c.text), c.expected);
    }
}

QString repeated(const QString& unit, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

// ---- Sensitive text ----

TEST(SecurityRulesSensitiveText, EmptyAndBlankTextIsNotSensitive)
{
    expectCases({
        {u""_s, false, "empty"},
        {u"   \n\t \r\n  "_s, false, "spaces and line breaks"},
        {u"\u00A0\u2028\u3000"_s, false, "Unicode white space only"},
        {u" - - "_s, false, "hyphens only compact to nothing"},
        {u"Let's meet for lunch tomorrow at noon."_s, false, "ordinary sentence"},
    }, SecurityRules::isSensitiveText);
}

TEST(SecurityRulesSensitiveText, ShortNumericCodes)
{
    expectCases({
        {u"123 456"_s, true, "six-digit code in two groups"},
        {u"12-34"_s, true, "four digits with a hyphen"},
        {u"  4821\n"_s, true, "code with surrounding white space"},
        {u"7"_s, true, "single digit"},
        {u"123456789012"_s, true, "twelve digits"},
        {u"\u0664\u0665\u0666\u0667"_s, true, "Arabic-Indic digits"},
        {u"\u0967\u0968\u0969 \u096A\u096B\u096C"_s, true, "Devanagari digits in groups"},
        {u"\U0001D7CF\U0001D7D0\U0001D7D1\U0001D7D2"_s, true, "digits outside the BMP"},
        {u"1\u20E32\u20E33\u20E3"_s, true, "keycap digits"},
        {u"1234567890123"_s, false, "thirteen digits failing the card check"},
        {u"4222222222222"_s, true, "thirteen digits passing the card check"},
        {u"12a4"_s, false, "a letter among the digits"},
        {u"12:34"_s, false, "a time of day"},
    }, SecurityRules::isSensitiveText);
}

TEST(SecurityRulesSensitiveText, CardNumbers)
{
    expectCases({
        {u"My card is 4111 1111 1111 1111, can you book it?"_s, true, "spaced groups in a sentence"},
        {u"Pay with 4111-1111-1111-1111 please"_s, true, "hyphenated groups"},
        {u"Amex 3782 822463 10005 expires soon"_s, true, "fifteen-digit card"},
        {u"My card is 4111 1111 1111 1112, can you book it?"_s, false, "wrong check digit"},
        {u"Reference 00004111111111111111 attached"_s, false, "card digits inside a longer run"},
        {u"Cards 4111  1111  1111  1111 here"_s, false, "two spaces between groups"},
        {u"\U0001F4B34111111111111111 ok"_s, true, "right after a character outside the BMP"},
    }, SecurityRules::isSensitiveText);
}

TEST(SecurityRulesSensitiveText, Iban)
{
    expectCases({
        {u"Please transfer to DE89370400440532013000 by Friday"_s, true, "German IBAN without spaces"},
        {u"Account NO9386011117947 thanks"_s, true, "short IBAN caught only by the IBAN rule"},
        {u"Account no9386011117947 thanks"_s, false, "the same IBAN in lower case"},
        {u"IBAN DE89 3704 0044 0532 0130 00 for rent"_s, false, "IBAN in groups of four"},
    }, SecurityRules::isSensitiveText);
}

TEST(SecurityRulesSensitiveText, LongMixedTokens)
{
    expectCases({
        {u"token abcdefghijklmnopq123 here"_s, true, "twenty characters with three digits"},
        {u"token abcdefghijklmnop123 here"_s, false, "nineteen characters"},
        {u"token "_s + repeated(u"e\u0301"_s, 16) + u"123 here"_s, false, "nineteen characters, some of two code points"},
        {u"token "_s + repeated(u"e\u0301"_s, 17) + u"123 here"_s, true, "twenty characters, some of two code points"},
        {u"token abcdefghijklmnopqrs12 here"_s, false, "only two digits"},
        {u"token 12345678901234567890123 here"_s, false, "digits without a letter"},
        {u"key=ab_cd_ef_gh_12_34_56_78_9 ok"_s, false, "an equals sign is not a token character"},
        {u"ab_cd_ef_gh_12_34_56_78_9"_s, true, "underscores are token characters"},
        {u"read how-to-plan-a-trip-in-2024 now"_s, false, "hyphenated slug with a year"},
        {u"id 123e4567-e89b-12d3-a456-426614174000"_s, true, "UUID"},
        {u"id abcdefab-cdef-abcd-efab-cdefabcdef12"_s, false, "UUID with only two decimal digits"},
        {u"id 1a2b3c4d-ef12-abcd-efab-cdef1a2b3c4d"_s, true, "hyphenated with six digits"},
        {u"id 1a2b3c4d-efab-abcd-efab-cdefabcdefa5"_s, false, "hyphenated with five digits"},
        {u"(\"abcdefghijklmnopq123\")."_s, true, "punctuation around the token is trimmed"},
        {u"abcdefghij/klmnopq123"_s, false, "a slash is not a token character"},
    }, SecurityRules::isSensitiveText);
}

TEST(SecurityRulesSensitiveText, CredentialPrefixes)
{
    // Sixteen characters with each prefix, letters only so no other rule applies.
    for (QLatin1StringView prefix : SecurityRules::tokenPrefixes) {
        const QString sixteen = QString(prefix) + u"abcdefghijklmnop"_s.left(16 - prefix.size());
        const QString fifteen = sixteen.chopped(1);
        SCOPED_TRACE(sixteen.toStdString());
        EXPECT_TRUE(SecurityRules::isSensitiveText(u"use "_s + sixteen + u" now"_s));
        EXPECT_TRUE(SecurityRules::isSensitiveText(u"use "_s + sixteen.toUpper() + u" now"_s));
        EXPECT_FALSE(SecurityRules::isSensitiveText(u"use "_s + fifteen + u" now"_s));
    }
    expectCases({
        {u"AKIAIOSFODNN7EXAMPLE"_s, true, "AWS access key id"},
        {u"export GITHUB_TOKEN=ghp_abcdefghijklmnop"_s, false, "prefix not at the start of the token"},
        {u"my key is <sk-proj-abcdefghijk>"_s, true, "angle brackets trimmed"},
        {u"skiing-holiday-plans"_s, false, "a word that merely starts like a prefix"},
    }, SecurityRules::isSensitiveText);
}

TEST(SecurityRulesSensitiveText, SecretKeywords)
{
    expectCases({
        {u"Password: hunter2"_s, true, "Password and a colon"},
        {u"API KEY=abc"_s, true, "API KEY and an equals sign"},
        {u"my passcode   :  x"_s, true, "white space before the colon"},
        {u"Recovery Phrase: apple banana"_s, true, "recovery phrase"},
        {u"seed phrase=one two"_s, true, "seed phrase"},
        {u"CVV: 12x"_s, true, "CVV"},
        {u"api \u212Aey: x"_s, true, "Kelvin sign folds to k"},
        {u"I forgot my password yesterday"_s, false, "mentions a password without a colon"},
        {u"passwords: many"_s, false, "a longer word"},
        {u"mypassword: x"_s, false, "the keyword inside a word"},
        {u"password - hunter"_s, false, "a hyphen is not a colon"},
    }, SecurityRules::isSensitiveText);
}

TEST(SecurityRulesSensitiveText, PrivateKeyBlocks)
{
    expectCases({
        {u"-----BEGIN PRIVATE KEY-----"_s, true, "PKCS#8"},
        {u"here:\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\n"_s, true, "RSA"},
        {u"-----BEGIN OPENSSH PRIVATE KEY-----"_s, true, "OpenSSH"},
        {u"-----BEGIN ENCRYPTED PRIVATE KEY-----"_s, true, "encrypted"},
        {u"-----BEGIN PUBLIC KEY-----"_s, false, "public key"},
        {u"-----BEGIN CERTIFICATE-----"_s, false, "certificate"},
        {u"-----begin private key-----"_s, false, "lower case"},
        {u"-----BEGIN Rsa PRIVATE KEY-----"_s, false, "mixed case in the key type"},
    }, SecurityRules::isSensitiveText);
}

TEST(SecurityRulesSensitiveText, SafeFromManyThreadsAtOnce)
{
    const std::vector<TextCase> cases{
        {u"My card is 4111 1111 1111 1111"_s, true, "card"},
        {u"My card is 4111 1111 1111 1112"_s, false, "bad card"},
        {u"Password: x"_s, true, "keyword"},
        {u"read how-to-plan-a-trip-in-2024 now"_s, false, "slug"},
        {u"Account NO9386011117947"_s, true, "IBAN"},
    };
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                for (const auto& c : cases) {
                    if (SecurityRules::isSensitiveText(c.text) != c.expected)
                        ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(SecurityRulesCards, ContainsCardNumber)
{
    expectCases({
        {u"4111111111111111"_s, true, "bare"},
        {u"x 5555-5555-5555-4444 y"_s, true, "hyphens"},
        {u"4000000000000000006"_s, true, "nineteen digits"},
        {u"4111111111111111111"_s, false, "nineteen digits, bad check"},
        {u"\u0664\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 \u0661\u0661\u0661\u0661"_s,
         true, "Arabic-Indic digits"},
        {u"4111 1111 1111 1112 and 5500 0000 0000 0004"_s, true, "the second candidate passes"},
        {u"4111 1111 1111 111"_s, false, "fifteen digits failing the check"},
        {u""_s, false, "empty"},
    }, SecurityRules::containsCardNumber);
}

TEST(SecurityRulesCards, PassesLuhn)
{
    expectCases({
        {u"79927398713"_s, true, "classic example"},
        {u"79927398710"_s, false, "wrong check digit"},
        {u"0"_s, true, "single zero"},
        {u"\u0667\u0669\u0669\u0662\u0667\u0663\u0669\u0668\u0667\u0661\u0663"_s, true, "Arabic-Indic digits"},
        {u"7992 7398 713"_s, false, "a space has no value"},
        {u"7992739871x"_s, false, "a letter has no value"},
        {u"79927398713\u0301"_s, false, "a digit with a combining mark is not a single digit"},
        {u"\u00BD"_s, false, "a fraction is not a whole number"},
        {u""_s, false, "no digits at all"},
    }, SecurityRules::passesLuhn);
}

// ---- Sensitive applications and numeric codes ----

TEST(SecurityRulesApps, SensitiveApplications)
{
    EXPECT_EQ(SecurityRules::sensitiveAppPrefixes.size(), 29u);
    const std::vector<std::pair<std::optional<QString>, bool>> cases{
        {u"com.1password.1password"_s, true},
        {u"COM.AgileBits.OnePassword-osx"_s, true},
        {u"org.keepassxc.KeePassXC"_s, true},
        {u"com.google.Authenticator"_s, true},
        {u"com.apple.systempreferences.security"_s, true},
        {u"com.1passwordx"_s, false},
        {u"com.apple.notes"_s, false},
        {u"org.mozilla.firefox"_s, false},
        {u""_s, false},
        {std::nullopt, false},
    };
    for (const auto& [identifier, expected] : cases) {
        SCOPED_TRACE(identifier.value_or(u"<none>"_s).toStdString());
        EXPECT_EQ(SecurityRules::isSensitiveApp(identifier), expected);
    }
}

TEST(SecurityRulesApps, NumericCodes)
{
    expectCases({
        {u"123 456"_s, true, "grouped"},
        {u"12-34"_s, true, "hyphen"},
        {u" 4821\n"_s, true, "trimmed"},
        {u"\u0661\u0662\u0663\u0664"_s, true, "Arabic-Indic"},
        {u"123456789012"_s, true, "twelve digits"},
        {u"123"_s, false, "three digits"},
        {u"1234567890123"_s, false, "thirteen digits"},
        {u"12a4"_s, false, "letter"},
        {u"12:34"_s, false, "colon"},
        {u""_s, false, "empty"},
    }, SecurityRules::looksLikeNumericCode);
}

// ---- Deep links ----

TEST(SecurityRulesDeepLinks, AllowedHostsAreExactlyTheListed)
{
    for (QLatin1StringView host : SecurityRules::allowedDeepLinkHosts) {
        SCOPED_TRACE(host.data());
        EXPECT_TRUE(SecurityRules::isAllowedDeepLinkHost(QString(host)));
    }
    EXPECT_EQ(SecurityRules::allowedDeepLinkHosts.size(), 10u);
    EXPECT_TRUE(SecurityRules::isAllowedDeepLinkHost(u""_s));
    EXPECT_TRUE(SecurityRules::isAllowedDeepLinkHost(QStringView()));
}

TEST(SecurityRulesDeepLinks, LookAlikeAndCaseVariantsAreRefused)
{
    expectCases({
        {u"Settings"_s, false, "capital"},
        {u"SETTINGS"_s, false, "upper case"},
        {u"settings."_s, false, "trailing dot"},
        {u" settings"_s, false, "leading space"},
        {u"settings\n"_s, false, "trailing line break"},
        {u"\u0455ettings"_s, false, "Cyrillic dze"},
        {u"\uFF53\uFF45\uFF54\uFF54\uFF49\uFF4E\uFF47\uFF53"_s, false, "full-width letters"},
        {u"set%74ings"_s, false, "percent escape"},
        {u"set\u00ADtings"_s, false, "soft hyphen"},
        {u"settings.evil.example"_s, false, "subdomain"},
        {u"new_note"_s, false, "underscore for hyphen"},
        {u"share-inbox2"_s, false, "suffix"},
        {u"shar"_s, false, "prefix of a listed host"},
        {u"evil.example"_s, false, "foreign host"},
    }, SecurityRules::isAllowedDeepLinkHost);
}

// ---- Word lists ----

TEST(SecurityRulesWordLists, LanguageTags)
{
    expectCases({
        {u"en"_s, true, "two letters"},
        {u"fil"_s, true, "three letters"},
        {u"pt-BR"_s, true, "region"},
        {u"zh-Hant"_s, true, "script"},
        {u"EN"_s, false, "upper case"},
        {u"e"_s, false, "single letter"},
        {u"en_US"_s, false, "underscore"},
        {u"engl"_s, false, "four letters"},
        {u"en-"_s, false, "empty subtag"},
        {u"en-B"_s, false, "one-letter subtag"},
        {u"en-ABCDEFGHI"_s, false, "nine-letter subtag"},
        {u"en-US-x"_s, false, "two subtags"},
        {u"en\n"_s, false, "trailing line break"},
        {u"\uFF45\uFF4E"_s, false, "full-width letters"},
        {u""_s, false, "empty"},
    }, SecurityRules::isValidLanguageTag);
}

TEST(SecurityRulesWordLists, PathsForHindi)
{
    expectCases({
        {u"hi/v12/words.txt"_s, true, "two-digit version"},
        {u"hi/v1/words.txt"_s, true, "one-digit version"},
        {u"hi/v123456/words.txt"_s, true, "six-digit version"},
        {u"hi/v1234567/words.txt"_s, false, "seven-digit version"},
        {u"mr/v12/words.txt"_s, false, "another code"},
        {u"HI/v12/words.txt"_s, false, "code in upper case"},
        {u"../hi/v12/words.txt"_s, false, "leading parent directory"},
        {u"hi/../v12/words.txt"_s, false, "parent directory inside"},
        {u"/hi/v12/words.txt"_s, false, "absolute"},
        {u"hi/v12/words.txt\n"_s, false, "trailing line break"},
        {u"hi/v12/words.txt.sig"_s, false, "other file"},
        {u"hi/v12/wordsxtxt"_s, false, "the dot is literal"},
        {u"hi/V12/words.txt"_s, false, "capital V"},
        {u"hi/v/words.txt"_s, false, "no version digits"},
        {u"hi/v\u0661\u0662/words.txt"_s, false, "version in Arabic-Indic digits"},
        {u"hi-IN/v12/words.txt"_s, false, "longer code"},
    }, [](const QString& path) { return SecurityRules::isValidWordListPath(path, u"hi"); });
}

TEST(SecurityRulesWordLists, PathCodeMustBeATag)
{
    EXPECT_TRUE(SecurityRules::isValidWordListPath(u"pt-BR/v3/words.txt", u"pt-BR"));
    EXPECT_FALSE(SecurityRules::isValidWordListPath(u"HI/v12/words.txt", u"HI"));
    EXPECT_FALSE(SecurityRules::isValidWordListPath(u"h./v12/words.txt", u"h."));
    EXPECT_FALSE(SecurityRules::isValidWordListPath(u"../v12/words.txt", u".."));
    EXPECT_FALSE(SecurityRules::isValidWordListPath(u"/v12/words.txt", u""));
}

TEST(SecurityRulesWordLists, AcceptableWords)
{
    expectCases({
        {u"café"_s, true, "accented letter"},
        {u"rock'n'roll"_s, true, "apostrophes"},
        {u"don\u2019t"_s, true, "right single quotation mark"},
        {u"mother-in-law"_s, true, "hyphens"},
        {u"col\u00B7lecci\u00F3"_s, true, "middle dot"},
        {u"\u0928\u092E\u0938\u094D\u0924\u0947"_s, true, "Devanagari with combining marks"},
        {u"\u0915\u094D\u200D\u0937"_s, true, "zero-width joiner"},
        {u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"_s, true, "zero-width non-joiner"},
        {u"\u01C5ungla"_s, true, "title-case letter"},
        {repeated(u"a"_s, 48), true, "48 letters"},
        {repeated(u"e\u0301"_s, 48), true, "48 characters of two code points each"},
        {u"two words"_s, false, "space"},
        {u"abc1"_s, false, "digit"},
        {u"\u0661"_s, false, "Arabic-Indic digit"},
        {u"end."_s, false, "full stop"},
        {u"a_b"_s, false, "underscore"},
        {u"a\u00A0b"_s, false, "no-break space"},
        {u"hi\U0001F600"_s, false, "emoji"},
        {repeated(u"a"_s, 49), false, "49 letters"},
        {repeated(u"e\u0301"_s, 49), false, "49 characters"},
        {u""_s, false, "empty"},
        {QString(QChar(0xD800)) + u"a"_s, false, "lone surrogate"},
    }, SecurityRules::isAcceptableWord);
}

// ---- Word-list signature ----

class SecurityRulesSignature : public ::testing::Test {
protected:
    struct KeyPair {
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};

        QString publicBase64() const
        {
            return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publicKey.data()), publicKey.size()).toBase64());
        }
        QByteArray sign(const QByteArray& data) const
        {
            QByteArray signature(crypto_sign_BYTES, '\0');
            crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(data.constData()), data.size(), secretKey.data());
            return signature;
        }
    };

    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    static KeyPair makeKeyPair()
    {
        KeyPair pair;
        crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
        return pair;
    }

    const QByteArray manifest = R"({"languages":[{"code":"hi","path":"hi/v12/words.txt"}]})"_ba;
    KeyPair signer = makeKeyPair();
};

TEST_F(SecurityRulesSignature, AcceptsTheManifestAsSigned)
{
    EXPECT_TRUE(SecurityRules::verifyWordListSignature(manifest, signer.sign(manifest), signer.publicBase64()));
    EXPECT_TRUE(SecurityRules::verifyWordListSignature(QByteArray(), signer.sign(QByteArray()), signer.publicBase64()));
}

TEST_F(SecurityRulesSignature, RefusesChangedData)
{
    const QByteArray signature = signer.sign(manifest);
    for (qsizetype i : {qsizetype(0), manifest.size() / 2, manifest.size() - 1}) {
        QByteArray changed = manifest;
        changed[i] = char(changed[i] ^ 0x01);
        SCOPED_TRACE(i);
        EXPECT_FALSE(SecurityRules::verifyWordListSignature(changed, signature, signer.publicBase64()));
    }
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest + '\n', signature, signer.publicBase64()));
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest.chopped(1), signature, signer.publicBase64()));
}

TEST_F(SecurityRulesSignature, RefusesAnotherKeyOrABadSignature)
{
    const KeyPair other = makeKeyPair();
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, other.sign(manifest), signer.publicBase64()));
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, signer.sign(manifest), other.publicBase64()));

    QByteArray flipped = signer.sign(manifest);
    flipped[10] = char(flipped[10] ^ 0x40);
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, flipped, signer.publicBase64()));
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, signer.sign(manifest).chopped(1), signer.publicBase64()));
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, signer.sign(manifest) + '\0', signer.publicBase64()));
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, signer.sign(manifest).toBase64(), signer.publicBase64()));
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, QByteArray(), signer.publicBase64()));
}

TEST_F(SecurityRulesSignature, TheBuiltInKeyIsNotATestKey)
{
    EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, signer.sign(manifest)));
}

TEST_F(SecurityRulesSignature, RefusesKeyTextThatIsNotExactlyBase64OfAKey)
{
    const QString key = signer.publicBase64();
    ASSERT_EQ(key.size(), 44);
    ASSERT_TRUE(key.endsWith(u'='));

    // The last data character carries two stray bits; setting one is a second spelling of the same key.
    const QString alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"_s;
    QString strayBits = key;
    strayBits[42] = alphabet[alphabet.indexOf(key[42]) | 1];

    const auto bytesBase64 = [](int size) {
        return QString::fromLatin1(QByteArray(size, '\x5a').toBase64());
    };
    const std::vector<std::pair<QString, const char*>> cases{
        {u"not base64 at all!"_s, "not Base64"},
        {u""_s, "empty"},
        {key.chopped(1), "padding missing"},
        {key + u"="_s, "extra padding"},
        {key + u"\n"_s, "trailing line break"},
        {u" "_s + key, "leading space"},
        {key.left(20) + u" "_s + key.mid(21), "space inside"},
        {key.left(10) + u"*"_s + key.mid(11), "character outside the alphabet"},
        {key.left(10) + u"\u00C4"_s + key.mid(11), "non-ASCII character"},
        {strayBits, "non-zero stray bits"},
        {bytesBase64(31), "31 bytes"},
        {bytesBase64(33), "33 bytes"},
        {QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signer.secretKey.data()), signer.secretKey.size()).toBase64()),
         "the secret key"},
        {QString::fromLatin1(QByteArray(32, '\0').toBase64()), "all-zero key"},
    };
    const QByteArray signature = signer.sign(manifest);
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(why);
        EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, signature, text));
    }
}

TEST_F(SecurityRulesSignature, RefusesTheUrlSafeAlphabet)
{
    // Keys whose standard Base64 holds '+' or '/' have a different URL-safe spelling.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const KeyPair pair = makeKeyPair();
        const QString standard = pair.publicBase64();
        if (!standard.contains(u'+') && !standard.contains(u'/'))
            continue;
        QString urlSafe = standard;
        urlSafe.replace(u'+', u'-').replace(u'/', u'_');
        const QByteArray signature = pair.sign(manifest);
        EXPECT_TRUE(SecurityRules::verifyWordListSignature(manifest, signature, standard));
        EXPECT_FALSE(SecurityRules::verifyWordListSignature(manifest, signature, urlSafe));
        return;
    }
    FAIL() << "no key with '+' or '/' in 1000 tries";
}

} // namespace
} // namespace wyvra
