/*
 * Checks downloaded word-list files, parses them, and applies the text rules that turn typed
 * letters into suggestions. File bytes are matched against a digest recorded in the shared
 * defaults, while parse takes decoded text and gives back the whole list or nothing. suggestions
 * compares candidates by their composed, lower-cased form and hands the ones it keeps to
 * matchCase, which works on grapheme clusters and uppercased. Pure ASCII text takes short cuts
 * past ICU and normalization. The functions keep no state between calls.
 */
#include "Wyvra/keyboard/WordListText.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/keyboard/KeyboardWordList.h"
#include "platform/defaults/Defaults.h"
#include "shared/SecurityRules.h"

#include <QCryptographicHash>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Matches the bare code exactly, so "tr-TR" would get the ordinary case mapping.
bool isTurkic(QStringView code)
{
    return code == u"tr" || code == u"az";
}

bool isAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    // getBuffer() promises no terminating null, so the length has to be passed along.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Calls visit with each scalar, its UTF-16 offset and its width of one or two units. An unpaired
// surrogate is passed on alone with width 1, so the loop moves forward on malformed text too. For
// "a" followed by an emoji outside the BMP the offsets are 0 and 1, the widths 1 and 2.
template<class Visit>
void forEachScalar(QStringView text, Visit&& visit)
{
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        visit(c, i, width);
        i += width;
    }
}

// Removes every scalar for which `drop` is true.
template<class Drop>
QString withoutScalars(const QString& text, Drop&& drop)
{
    QString kept;
    kept.reserve(text.size());
    forEachScalar(text, [&](char32_t c, qsizetype at, qsizetype width) {
        if (!drop(c))
            kept.append(QStringView(text).sliced(at, width));
    });
    return kept;
}

bool isNonSpacingMark(char32_t c)
{
    return u_charType(UChar32(c)) == U_NON_SPACING_MARK;
}

bool isLetterOrMark(char32_t c)
{
    switch (u_charType(UChar32(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: case U_NON_SPACING_MARK: case U_COMBINING_SPACING_MARK: case U_ENCLOSING_MARK:
        return true;
    default:
        return false;
    }
}

// A word of ASCII letters, apostrophes and hyphens needs no grapheme or category walk.
bool isPlainAsciiWord(QStringView word)
{
    for (QChar c : word) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'\'' || u == u'-'))
            return false;
    }
    return true;
}

bool acceptableWord(QStringView word)
{
    // One UTF-16 unit is one character here, so size() serves as the length. The empty word needs
    // its own test because the scan accepts it.
    if (isPlainAsciiWord(word))
        return !word.isEmpty() && word.size() <= SecurityRules::maxWordLength;
    return SecurityRules::isAcceptableWord(word);
}

// A base-10 integer as Swift reads one: an optional sign, then digits only.
std::optional<qint64> parseCount(QStringView token)
{
    qsizetype at = 0;
    bool negative = false;
    if (!token.isEmpty() && (token[0] == u'+' || token[0] == u'-')) {
        negative = token[0] == u'-';
        at = 1;
    }
    // Catches both an empty token and a sign with no digits after it.
    if (at == token.size())
        return std::nullopt;
    qint64 value = 0;
    for (; at < token.size(); ++at) {
        const char16_t c = token[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Tested before multiplying: a value no larger than this leaves room for one more digit up
        // to 9, so the signed arithmetic below can't overflow.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

QString composed(const QString& text)
{
    return isAscii(text) ? text : text.normalized(QString::NormalizationForm_C);
}

// The grapheme clusters of the text, in order.
QList<QStringView> graphemes(QStringView text)
{
    // The views point into the caller's text, which must outlive them. trailingWord also depends
    // on this to turn a view back into an offset.
    QList<QStringView> all;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            all.append(text.sliced(start, end - start));
        start = end;
    }
    return all;
}

// The scalar written is the last one seen, so it means something only when the result is true.
bool isSingleScalar(QStringView character, char32_t* scalar)
{
    int count = 0;
    forEachScalar(character, [&](char32_t c, qsizetype, qsizetype) {
        *scalar = c;
        ++count;
    });
    return count == 1;
}

// Accepts a character with the Uppercase property at once. Anything else must stay the same when
// upper-cased and also be cased or change when lower-cased. The second half keeps out characters
// without case: "5" survives upper-casing but fails it, while E with a combining acute passes.
bool isUpperCaseCharacter(QStringView character, QStringView code)
{
    char32_t scalar = 0;
    const bool single = isSingleScalar(character, &scalar);
    if (single && u_hasBinaryProperty(UChar32(scalar), UCHAR_UPPERCASE))
        return true;
    const QString text = character.toString();
    if (WordListText::uppercased(text, code) != text)
        return false;
    return (single && u_hasBinaryProperty(UChar32(scalar), UCHAR_CASED)) || WordListText::lowercased(text, code) != text;
}

bool isInnerJoiner(QStringView character)
{
    // The joiners are single UTF-16 units, so a longer cluster, such as a hyphen carrying a
    // combining mark, can't be one.
    if (character.size() != 1)
        return false;
    const char16_t c = character[0].unicode();
    return std::find(std::begin(WordListText::innerJoiners), std::end(WordListText::innerJoiners), c)
        != std::end(WordListText::innerJoiners);
}

// The start (UTF-16) of the last word token ICU finds in the word, when that token ends at its end.
std::optional<qsizetype> lastTokenStart(const QString& word, const QString& localeIdentifier)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeIdentifier.toUtf8().constData());
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(locale, status));
    if (U_FAILURE(status) || !words)
        return std::nullopt;
    const icu::UnicodeString text = toIcu(word);
    words->setText(text);
    std::optional<std::pair<qsizetype, qsizetype>> last;
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        // The rule status belongs to the boundary just reached and so describes the token from
        // start to end. UBRK_WORD_NONE marks spaces and punctuation. ICU counts in UTF-16 units,
        // which lets the offsets index the QString directly.
        if (words->getRuleStatus() != UBRK_WORD_NONE)
            last = std::pair<qsizetype, qsizetype>(start, end);
    }
    if (!last || last->second != word.size())
        return std::nullopt;
    return last->first;
}

} // namespace

namespace WordListFiles {

std::optional<QString> directory()
{
    const auto container = WyvraDataService::containerPath();
    if (!container)
        return std::nullopt;
    return *container + u'/' + QLatin1StringView(folderName);
}

std::optional<QString> fileURL(const QString& code)
{
    const auto folder = directory();
    if (!folder)
        return std::nullopt;
    return *folder + u'/' + code + u".txt"_s;
}

QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool matchesInstalled(QByteArrayView bytes, const QString& code)
{
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return false;
    const auto data = defaults->data(QString::fromLatin1(installedKey));
    if (!data)
        return false;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the
    // is_object() test rejects like any other wrong type.
    const auto records = nlohmann::json::parse(data->constBegin(), data->constEnd(), nullptr, false);
    if (!records.is_object())
        return false;
    const auto record = records.find(code.toStdString());
    if (record == records.end() || !record->is_object())
        return false;
    const auto digest = record->find("sha256");
    if (digest == record->end() || !digest->is_string())
        return false;
    // sha256Hex already yields lower case, so only the recorded digest needs converting.
    return QString::fromStdString(digest->get<std::string>()).toLower() == sha256Hex(bytes);
}

} // namespace WordListFiles

namespace WordListText {

std::optional<QStringList> parse(QStringView text, QStringView code)
{
    QList<QStringView> lines = text.split(u'\n');
    // One newline at the end of the file is allowed. A second one leaves an empty line behind,
    // which fails as a word.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return std::nullopt;

    const QList<QStringView> header = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (header.size() != 4 || header[0] != u"#wyvra-words" || header[1] != u"1" || header[2] != code)
        return std::nullopt;
    const auto count = parseCount(header[3]);
    // The count covers words without the header, so "#wyvra-words 1 tr 100" needs exactly 101
    // lines. This catches a file cut short between two lines.
    if (!count || *count < 100 || *count + 1 != lines.size())
        return std::nullopt;

    QStringList words;
    words.reserve(lines.size() - 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!acceptableWord(lines[i]))
            return std::nullopt;
        words.append(lines[i].toString());
    }
    return words;
}

QString lowercased(const QString& text, QStringView code)
{
    const bool turkic = isTurkic(code);
    if (isAscii(text)) {
        QString lower = text.toLower();
        // ASCII lower-casing keeps the length, so index i means the same letter in both strings.
        // For "tr", "ISI" becomes "ısı".
        if (turkic)
            for (qsizetype i = 0; i < text.size(); ++i)
                if (text[i] == u'I')
                    lower[i] = QChar(0x0131);
        return lower;
    }
    QString mapped = text;
    if (turkic) {
        mapped.replace(QChar(u'I'), QChar(0x0131));
        mapped.replace(QChar(0x0130), QChar(u'i'));
    }
    icu::UnicodeString icu = toIcu(mapped);
    icu.toLower(icu::Locale::getRoot());
    return fromIcu(icu);
}

QString uppercased(const QString& text, QStringView code)
{
    QString mapped = text;
    // Runs before the ASCII test because it can change the answer: for "tr", "i" becomes İ and
    // must go on to ICU.
    if (isTurkic(code)) {
        mapped.replace(QChar(u'i'), QChar(0x0130));
        mapped.replace(QChar(0x0131), QChar(u'I'));
    }
    if (isAscii(mapped))
        return mapped.toUpper();
    icu::UnicodeString icu = toIcu(mapped);
    icu.toUpper(icu::Locale::getRoot());
    return fromIcu(icu);
}

bool isWordCharacter(QStringView character)
{
    if (character.isEmpty())
        return false;
    bool word = true;
    forEachScalar(character, [&](char32_t c, qsizetype, qsizetype) {
        if (!(isLetterOrMark(c) || c == 0x200C || c == 0x200D))
            word = false;
    });
    return word;
}

QString key(const QString& word, QStringView code, KeyboardScript script)
{
    if (isAscii(word))
        return lowercased(word, code); // nothing to compose, strip or join

    QString text = lowercased(word.normalized(QString::NormalizationForm_C), code);
    switch (script) {
    case KeyboardScript::arabic:
        text = withoutScalars(text, [](char32_t c) { return c == 0x0640 || (c >= 0x064B && c <= 0x065F) || c == 0x0670; });
        break;
    case KeyboardScript::cyrillic:
    case KeyboardScript::greek:
    case KeyboardScript::latin:
        // Decomposing splits accents off as separate marks that can then be dropped: "café" gives
        // "cafe". Letters without a decomposition, such as ı, stay distinct.
        text = withoutScalars(text.normalized(QString::NormalizationForm_D), isNonSpacingMark);
        break;
    case KeyboardScript::hebrew:
        // The range also holds punctuation such as the maqaf, so the category test is needed to
        // keep it.
        text = withoutScalars(text, [](char32_t c) { return c >= 0x0591 && c <= 0x05C7 && isNonSpacingMark(c); });
        break;
    default:
        break;
    }
    text = withoutScalars(text, [](char32_t c) { return c == 0x200C || c == 0x200D; });
    // Composes again because the Latin, Greek and Cyrillic branch leaves decomposed text.
    return text.normalized(QString::NormalizationForm_C);
}

QString trailingWord(const QString& text, const QString& localeIdentifier, KeyboardScript script, bool usesSpaces)
{
    const QList<QStringView> characters = graphemes(text);
    const bool joinsInside = script == KeyboardScript::latin || script == KeyboardScript::cyrillic;
    qsizetype first = characters.size();
    for (qsizetype i = characters.size() - 1; i >= 0; --i) {
        const QStringView character = characters[i];
        if (isWordCharacter(character)) {
            first = i;
            continue;
        }
        const bool collected = first < characters.size();
        // A joiner counts only with a word character before it and something already collected
        // after it. "don't" is taken whole, "-it" gives "it", and "rock-" gives nothing because
        // the walk stops at the final hyphen.
        if (joinsInside && collected && i > 0 && isInnerJoiner(character) && isWordCharacter(characters[i - 1])) {
            first = i;
            continue;
        }
        break;
    }
    if (first == characters.size())
        return {};
    // Pointer difference within the text's own buffer, which gives the UTF-16 offset of the first
    // collected character.
    const qsizetype start = characters[first].data() - text.constData();
    const QString word = text.sliced(start);
    if (usesSpaces)
        return word;
    // If ICU finds no token reaching the end, the whole collected run is returned instead.
    if (const auto tokenStart = lastTokenStart(word, localeIdentifier))
        return word.sliced(*tokenStart);
    return word;
}

QString matchCase(const QString& suggestion, const QString& typed, QStringView code, bool hasCase)
{
    if (!hasCase || typed.isEmpty())
        return suggestion;
    const QList<QStringView> typedCharacters = graphemes(typed);
    int letters = 0;
    bool allUpper = true;
    for (QStringView character : typedCharacters) {
        char32_t first = 0;
        forEachScalar(character, [&](char32_t c, qsizetype at, qsizetype) {
            if (at == 0)
                first = c;
        });
        if (!u_hasBinaryProperty(UChar32(first), UCHAR_ALPHABETIC))
            continue;
        ++letters;
        if (!isUpperCaseCharacter(character, code))
            allUpper = false;
    }
    // A single capital may just begin a word, so it takes two: "HE" turns "hello" into "HELLO",
    // "H" into "Hello". Digits don't count as letters, so "H2" also gives "Hello".
    if (letters > 1 && allUpper)
        return uppercased(suggestion, code);
    if (!typedCharacters.isEmpty() && isUpperCaseCharacter(typedCharacters.first(), code)) {
        const QList<QStringView> suggested = graphemes(suggestion);
        if (suggested.isEmpty())
            return suggestion;
        const QStringView head = suggested.first();
        // Upper-casing can lengthen the first character, so the rest is cut by the size of the
        // original one.
        return uppercased(head.toString(), code) + suggestion.sliced(head.size());
    }
    return suggestion;
}

QStringList suggestions(const QString& typed, const QStringList& leading, const KeyboardWordList* list,
                        const QString& code, bool hasCase, int limit)
{
    QStringList result;
    if (typed.isEmpty())
        return result;
    const auto seenForm = [&](const QString& text) { return lowercased(composed(text), code); };
    // Starting with the typed form keeps a matching candidate from taking a place; the typed text
    // itself is added last, if there is room.
    QSet<QString> seen{seenForm(typed)};
    const auto offer = [&](const QStringList& candidates) {
        for (const QString& candidate : candidates) {
            if (result.size() >= limit)
                return;
            const QString form = seenForm(candidate);
            if (seen.contains(form))
                continue;
            seen.insert(form);
            result.append(matchCase(candidate, typed, code, hasCase));
        }
    };
    offer(leading);
    // Asks for one more than the limit, since the typed word may be among the completions and is
    // then skipped as already seen.
    if (result.size() < limit && list)
        offer(list->completions(typed, limit + 1));
    if (result.size() < limit)
        result.append(composed(typed));
    return result;
}

} // namespace WordListText

} // namespace wyvra
