/*
 * Judges texts, apps, links, words and signatures by fixed rules. isSensitiveText trims the text
 * and splits it into grapheme clusters, tests for a short numeric code, then tries card numbers,
 * IBANs, token-like runs, labelled secrets and private key blocks until one hits. Character rules
 * look at the first code point of each cluster. Patterns are compiled on first use and kept.
 * Update signatures are decoded from Base64 and then take the same path as word-list signatures,
 * where a wrong length or an undecodable key gives false.
 */
#include "shared/SecurityRules.h"

#include "shared/IcuRegex.h"
#include "ReleaseKeys.h"

#include <sodium.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <limits>


namespace wyvra::SecurityRules {

// The u"" prefix joins with the macro's string literal, so the key is UTF-16 text; constinit has
// it ready before any dynamic initialiser runs.
constinit const QStringView wordListPublicKey{u"" WYVRA_WORD_LIST_PUBLIC_KEY};
constinit const QStringView updatePublicKey{u"" WYVRA_UPDATE_PUBLIC_KEY};

namespace {

// ---- Characters and their Unicode properties ----

char32_t firstCodePoint(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QChar first = text.front();
    if (first.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(first, text[1]);
    return first.unicode();   // a lone surrogate stands for itself (category Cs)
}

// Calls `f` with each code point of the text, in order.
template<typename F>
void forEachCodePoint(QStringView text, F f)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = firstCodePoint(text.sliced(i));
        // A value above 0xFFFF took two units, so the low surrogate is skipped here.
        if (c > 0xFFFF)
            ++i;
        f(c);
    }
}

// Every Unicode numeric type counts, so "½" and "Ⅷ" are numeric just as 0 to 9 are.
bool isNumeric(char32_t c) { return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }
bool isLetter(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC); }
bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

// A character has a property when its first code point has it.
bool isNumeric(QStringView character) { return isNumeric(firstCodePoint(character)); }
bool isLetter(QStringView character) { return isLetter(firstCodePoint(character)); }
bool isWhiteSpace(QStringView character) { return isWhiteSpace(firstCodePoint(character)); }

// The size test means that a hyphen with a combining mark does not equal a plain hyphen.
bool isSingle(QStringView character, char16_t c) { return character.size() == 1 && character.front() == c; }

// One grapheme-cluster iterator per thread: ICU break iterators must not be shared.
icu::BreakIterator* graphemeBreaker()
{
    thread_local const std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure is kept as null for the life of the thread, and characters() then splits by
        // code points.
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return breaker.get();
}

// The text's user-perceived characters, in order, as views into it.
QList<QStringView> characters(QStringView text)
{
    QList<QStringView> found;
    icu::BreakIterator* breaker = graphemeBreaker();
    UErrorCode status = U_ZERO_ERROR;
    // The initialiser lets utext_close below run even when the text was never opened.
    UText utext = UTEXT_INITIALIZER;
    if (breaker && text.size() <= std::numeric_limits<int32_t>::max()) {
        utext_openUChars(&utext, reinterpret_cast<const UChar*>(text.utf16()), int64_t(text.size()), &status);
        breaker->setText(&utext, status);
    } else {
        status = U_UNSUPPORTED_ERROR;
    }
    if (U_SUCCESS(status)) {
        int32_t start = breaker->first();
        // Each start is the previous end, so the views cover the text without gaps;
        // containsSensitiveToken depends on that.
        for (int32_t end = breaker->next(); end != icu::BreakIterator::DONE; start = end, end = breaker->next())
            found.append(text.sliced(start, end - start));
    } else {
        // Without break data, code points are the closest we have.
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype length = firstCodePoint(text.sliced(i)) > 0xFFFF ? 2 : 1;
            found.append(text.sliced(i, length));
            i += length;
        }
    }
    utext_close(&utext);
    return found;
}

qsizetype countNumeric(const QList<QStringView>& characters)
{
    return std::count_if(characters.begin(), characters.end(), [](QStringView c) { return isNumeric(c); });
}

// White space and line breaks removed at both ends.
QStringView trimmed(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end) {
        const char32_t c = firstCodePoint(text.sliced(start));
        if (!isWhiteSpace(c))
            break;
        start += c > 0xFFFF ? 2 : 1;
    }
    while (end > start) {
        // The pair test looks only inside what is left, so it never reaches back past start.
        const bool pair = end - start > 1 && text[end - 1].isLowSurrogate() && text[end - 2].isHighSurrogate();
        const qsizetype length = pair ? 2 : 1;
        if (!isWhiteSpace(firstCodePoint(text.sliced(end - length, length))))
            break;
        end -= length;
    }
    return text.sliced(start, end - start);
}

// The value of a single code point that stands for a whole number.
std::optional<qint64> wholeNumberValue(QStringView character)
{
    const char32_t c = firstCodePoint(character);
    // Only one code point is accepted: a digit followed by a combining mark has two units where
    // one is expected, and gives no value.
    if (character.size() != (c > 0xFFFF ? 2 : 1))
        return std::nullopt;
    const double value = u_getNumericValue(UChar32(c));
    // The bound keeps the cast to qint64 in range, and the trunc test refuses fractions such as
    // "½".
    if (value == U_NO_NUMERIC_VALUE || std::abs(value) > 0x1p62 || value != std::trunc(value))
        return std::nullopt;
    return qint64(value);
}

// The text, lower-cased, begins with one of the (lower-case) prefixes.
template<std::size_t N>
bool startsWithAnyLowerCased(QStringView text, const std::array<QLatin1StringView, N>& prefixes)
{
    const QString lower = text.toString().toLower();
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](QLatin1StringView prefix) { return lower.startsWith(prefix); });
}

// ---- Patterns, each compiled once per process ----

const IcuRegex& ibanPattern()
{
    // Two capitals, two digits and 11 to 30 more capitals or digits make 15 to 34 characters,
    // written without spaces.
    static const IcuRegex pattern(uR"(\b[A-Z]{2}\d{2}[A-Z0-9]{11,30}\b)");
    return pattern;
}

const IcuRegex& cardCandidatePattern()
{
    // Twelve to 18 digits, each with at most one space or hyphen after it, and a last digit make
    // 13 to 19. The look-arounds keep an unbroken run of 20 digits from giving a shorter match
    // inside it.
    static const IcuRegex pattern(uR"((?<!\d)(?:\d[ -]?){12,18}\d(?!\d))");
    return pattern;
}

const IcuRegex& secretKeywordPattern()
{
    static const IcuRegex pattern(
        uR"((?i)\b(password|passcode|passphrase|secret key|api key|private key|recovery (code|phrase)|seed phrase|cvv|cvc)\b\s*[:=])");
    return pattern;
}

const IcuRegex& privateKeyBlockPattern()
{
    // The optional capitals and spaces admit a key type before "PRIVATE KEY".
    static const IcuRegex pattern(u"-----BEGIN [A-Z ]*PRIVATE KEY-----");
    return pattern;
}

const IcuRegex& languageTagPattern()
{
    // Lower-case language, then at most one subtag of letters: "en" and "pt-BR" pass, "EN" and
    // "es-419" do not.
    static const IcuRegex pattern(u"^[a-z]{2,3}(-[A-Za-z]{2,8})?$");
    return pattern;
}

// What follows the language code in a word-list path.
const IcuRegex& wordListFilePattern()
{
    static const IcuRegex pattern(uR"(/v[0-9]{1,6}/words\.txt)");
    return pattern;
}

// ---- Tokens of free text ----

constexpr QStringView tokenPunctuation = u".,;:()[]{}<>\"'";

bool isTokenPunctuation(QStringView character)
{
    return character.size() == 1 && tokenPunctuation.contains(character.front());
}

// A long run of letters and digits, as API keys and tokens are; a hyphenated slug needs many digits.
bool isLongMixedToken(const QList<QStringView>& token, qsizetype digitCount)
{
    // From here on the token has at least 20 characters and 3 digits.
    if (token.size() <= 19 || digitCount <= 2)
        return false;
    bool hasLetter = false;
    bool hasHyphen = false;
    // Any character other than a letter, number, hyphen or underscore rules the token out, so a
    // web address with its slashes is not caught by this rule.
    for (QStringView c : token) {
        if (isLetter(c))
            hasLetter = true;
        else if (isSingle(c, u'-'))
            hasHyphen = true;
        else if (!isNumeric(c) && !isSingle(c, u'_'))
            return false;
    }
    // "my-holiday-photos-2024" has 22 characters but only 4 digits, so its hyphens clear it;
    // without hyphens those 4 digits would be enough.
    return hasLetter && !(hasHyphen && digitCount < 6);
}

bool hasCredentialPrefix(QStringView token, qsizetype characterCount)
{
    // The minimum length keeps a short word that merely starts like a token from counting.
    return characterCount >= 16 && startsWithAnyLowerCased(token, tokenPrefixes);
}

// `all` is the text's characters, as characters() gives them.
bool containsSensitiveToken(const QList<QStringView>& all)
{
    auto it = all.begin();
    while (it != all.end()) {
        it = std::find_if_not(it, all.end(), [](QStringView c) { return isWhiteSpace(c); });
        const auto tokenEnd = std::find_if(it, all.end(), [](QStringView c) { return isWhiteSpace(c); });
        auto first = it;
        auto last = tokenEnd;
        // Moves on before the checks, so that `continue` below goes to the next token instead of
        // repeating this one.
        it = tokenEnd;
        while (first != last && isTokenPunctuation(*first))
            ++first;
        while (last != first && isTokenPunctuation(*(last - 1)))
            --last;
        // Nothing is left when the token was all punctuation, or when only white space remained at
        // the end.
        if (first == last)
            continue;
        const QList<QStringView> token(first, last);
        // The characters are adjacent views into one buffer, so the token's text runs from the
        // first one's start to the last one's end without a copy. A list of views from separate
        // strings would break this.
        const QStringView tokenText(first->data(), (last - 1)->data() + (last - 1)->size());
        const qsizetype digitCount = countNumeric(token);
        if (isLongMixedToken(token, digitCount) || hasCredentialPrefix(tokenText, token.size()))
            return true;
    }
    return false;
}

bool sodiumReady()
{
    // sodium_init gives 0 on first success, 1 when already initialised and -1 on failure. The
    // static keeps the answer, so a failure is not retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict standard Base64 (with padding, no white space, no stray bits) of exactly crypto_sign_PUBLICKEYBYTES.
std::optional<std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>> decodePublicKey(QStringView base64)
{
    // For 32 bytes this is 34 / 3 * 4 = 44 characters.
    constexpr qsizetype encodedLength = (crypto_sign_PUBLICKEYBYTES + 2) / 3 * 4;
    if (base64.size() != encodedLength)
        return std::nullopt;
    QByteArray ascii;
    ascii.reserve(encodedLength);
    for (QChar c : base64) {
        // Must come before the narrowing cast, which would otherwise turn U+0141 into "A".
        if (c.unicode() > 0x7F)
            return std::nullopt;
        ascii.append(char(c.unicode()));
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
    // 44 characters can also encode 31 bytes, which the length comparison below catches.
    size_t decodedLength = 0;
    if (sodium_base642bin(key.data(), key.size(), ascii.constData(), size_t(ascii.size()), nullptr, &decodedLength,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0
        || decodedLength != key.size())
        return std::nullopt;
    return key;
}

} // namespace

bool isSensitiveText(QStringView text)
{
    const QStringView trimmedText = trimmed(text);
    if (trimmedText.isEmpty())
        return false;

    // A short code: one-time codes, PINs, the digits of a phone number.
    const QList<QStringView> all = characters(trimmedText);
    // Spaces and hyphens are left out of the count: "12-34 56" has a compactCount of 6 and is a
    // code.
    qsizetype compactCount = 0;
    bool allNumeric = true;
    for (QStringView c : all) {
        if (isWhiteSpace(c) || isSingle(c, u'-'))
            continue;
        ++compactCount;
        allNumeric = allNumeric && isNumeric(c);
    }
    // The lower bound matters for a text of hyphens alone, where allNumeric is still true but
    // nothing was counted.
    if (compactCount >= 1 && compactCount <= 12 && allNumeric)
        return true;

    return containsCardNumber(trimmedText)
        || ibanPattern().search(trimmedText)
        || containsSensitiveToken(all)
        || secretKeywordPattern().search(trimmedText)
        || privateKeyBlockPattern().search(trimmedText);
}

bool containsCardNumber(QStringView text)
{
    const IcuRegex& pattern = cardCandidatePattern();
    if (!pattern.isValid())
        return false;
    const QList<QStringView> candidates = pattern.findAll(text);
    return std::any_of(candidates.begin(), candidates.end(), [](QStringView candidate) {
        QString digits;
        qsizetype count = 0;
        // Drops the spaces and hyphens that the pattern allows, because passesLuhn fails on any
        // character without a whole value.
        for (QStringView c : characters(candidate)) {
            if (isNumeric(c)) {
                digits += c;
                ++count;
            }
        }
        return count >= 13 && count <= 19 && passesLuhn(digits);
    });
}

// Walks from the last digit and doubles every second one, taking 9 off a result above 9. For "59",
// 9 stays and 5 becomes 10, then 1; the sum 10 leaves 0, so it passes.
bool passesLuhn(QStringView digits)
{
    const QList<QStringView> all = characters(digits);
    // No digits is not a number that passes a check.
    if (all.isEmpty())
        return false;
    int sum = 0;
    bool doubled = false;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const std::optional<qint64> value = wholeNumberValue(*it);
        if (!value)
            return false;
        qint64 term = *value;
        if (doubled) {
            term *= 2;
            if (term > 9)
                term -= 9;
        }
        // Only the last digit of the sum matters, so it is reduced at each step; the + 10 keeps it
        // from going below zero if a term is negative.
        sum = int((sum + term % 10 + 10) % 10);
        doubled = !doubled;
    }
    return sum == 0;
}

bool isSensitiveApp(const std::optional<QString>& bundleIdentifier)
{
    // No identifier means not sensitive. The match is by prefix and ignores the identifier's case.
    return bundleIdentifier && startsWithAnyLowerCased(*bundleIdentifier, sensitiveAppPrefixes);
}

bool looksLikeNumericCode(QStringView text)
{
    const QList<QStringView> all = characters(trimmed(text));
    const qsizetype digitCount = countNumeric(all);
    // Stricter at the low end than the code test in isSensitiveText: "12" is a code there but not
    // here. "1234-56" has 6 digits and passes, "1234a" fails below on its letter.
    if (digitCount < 4 || digitCount > 12)
        return false;
    return std::all_of(all.begin(), all.end(), [](QStringView c) {
        return isNumeric(c) || isWhiteSpace(c) || isSingle(c, u'-');
    });
}

bool isAllowedDeepLinkHost(QStringView host)
{
    // An empty host is accepted as well; any other must equal a listed one exactly, including
    // case.
    return host.isEmpty()
        || std::any_of(allowedDeepLinkHosts.begin(), allowedDeepLinkHosts.end(),
                       [&](QLatin1StringView allowed) { return host == allowed; });
}

bool isValidLanguageTag(QStringView tag)
{
    return languageTagPattern().matchesWhole(tag);
}

bool isValidWordListPath(QStringView path, QStringView languageCode)
{
    // For "en" and "en/v3/words.txt" the rest "/v3/words.txt" must match the file pattern as a
    // whole. startsWith is evaluated first, which keeps the slice within the path.
    if (!isValidLanguageTag(languageCode))
        return false;
    // The code as a literal, then the version and the file name, and nothing else.
    return path.startsWith(languageCode) && wordListFilePattern().matchesWhole(path.sliced(languageCode.size()));
}

bool isAcceptableWord(QStringView word)
{
    // Length is counted in user-perceived characters, so combining marks do not use up the limit.
    const qsizetype length = characters(word).size();
    if (length == 0 || length > maxWordLength)
        return false;
    bool acceptable = true;
    forEachCodePoint(word, [&](char32_t c) {
        switch (c) {
        // These are punctuation or format characters by category, so the test below would refuse
        // them. The joiners U+200C and U+200D are among them.
        case U'\'': case U'-': case U'\u00B7': case U'\u200C': case U'\u200D': case U'\u2019':
            return;
        }
        switch (u_charType(UChar32(c))) {
        case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
        case U_OTHER_LETTER: case U_NON_SPACING_MARK: case U_COMBINING_SPACING_MARK: case U_ENCLOSING_MARK:
            return;
        default:
            // Digits, spaces and symbols end up here. The walk goes on, but nothing sets the flag
            // back to true.
            acceptable = false;
        }
    });
    return acceptable;
}

bool verifyWordListSignature(QByteArrayView data, QByteArrayView signature, QStringView publicKey)
{
    // The signature is raw bytes here, not Base64.
    if (!sodiumReady() || signature.size() != crypto_sign_BYTES)
        return false;
    const auto key = decodePublicKey(publicKey);
    if (!key)
        return false;
    // An empty view may hold a null pointer, so a real address is passed with length 0 and its
    // byte is not read.
    static const unsigned char empty = 0;
    const auto* bytes = data.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()), bytes,
                                       static_cast<unsigned long long>(data.size()), key->data()) == 0;
}

bool verifyUpdateSignature(QByteArrayView data, QStringView signature, QStringView publicKey)
{
    // For 64 bytes this is 66 / 3 * 4 = 88 characters.
    constexpr qsizetype encodedLength = (crypto_sign_BYTES + 2) / 3 * 4;
    if (signature.size() != encodedLength)
        return false;
    QByteArray ascii;
    ascii.reserve(encodedLength);
    for (QChar c : signature) {
        // As in decodePublicKey, a wider character must be refused before the cast cuts it down to
        // a byte.
        if (c.unicode() > 0x7F)
            return false;
        ascii.append(char(c.unicode()));
    }
    std::array<unsigned char, crypto_sign_BYTES> raw{};
    size_t decodedLength = 0;
    if (!sodiumReady()
        || sodium_base642bin(raw.data(), raw.size(), ascii.constData(), size_t(ascii.size()), nullptr, &decodedLength,
                             nullptr, sodium_base64_VARIANT_ORIGINAL) != 0
        || decodedLength != raw.size())
        return false;
    // Only the signature's encoding differs between the two checks; the key is decoded and the
    // data verified there.
    return verifyWordListSignature(data, QByteArrayView(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size())),
                                   publicKey);
}

} // namespace wyvra::SecurityRules
