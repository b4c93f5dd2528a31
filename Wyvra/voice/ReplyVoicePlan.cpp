/*
 * Decides which language a reply should be spoken in, judged from its letters, and finds a spoken
 * command after a wake word. For replies, each code point is mapped to a script and the commonest
 * script is taken; Latin text then goes to a replaceable statistical identifier, while other
 * scripts are matched against the locale, the candidates and a fixed table, in that order. For
 * commands, the text is split into user-perceived characters, one lead-in is removed, and the wake
 * words are tried from the longest down. In both halves an empty optional means that no decision
 * was made.
 */
#include "Wyvra/voice/ReplyVoicePlan.h"

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "platform/modules/ProgramModule.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace wyvra::ReplyVoicePlan {

namespace {

// Indexed by Unicode block, so the order must follow the code charts: each entry stands for 128
// code points, starting at U+0900.
const char* const consecutiveIndic[] = {"Deva", "Beng", "Guru", "Gujr", "Orya", "Taml",
                                        "Telu", "Knda", "Mlym", "Sinh", "Thai", "Laoo"};

} // namespace

std::optional<QString> scriptOfScalar(char32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF))
        return u"Latn"_s;
    if ((c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF))
        return u"Grek"_s;
    if (c >= 0x400 && c <= 0x52F)
        return u"Cyrl"_s;
    if (c >= 0x590 && c <= 0x5FF)
        return u"Hebr"_s;
    if ((c >= 0xFE70 && c <= 0xFEFF) || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0x600 && c <= 0x6FF) || (c >= 0x750 && c <= 0x77F))
        return u"Arab"_s;
    // The range covers exactly twelve blocks of 128, so the index stays within 0 to 11. U+0E01
    // gives 0x501 / 128 = 10, which is Thai.
    if (c >= 0x900 && c <= 0xEFF)
        return QString::fromLatin1(consecutiveIndic[(c - 0x900) / 128]);
    if (c >= 0x10A0 && c <= 0x10FF)
        return u"Geor"_s;
    if (c >= 0x1780 && c <= 0x17FF)
        return u"Khmr"_s;
    if (c >= 0x3040 && c <= 0x30FF)
        return u"Kana"_s;
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF))
        return u"Hani"_s;
    if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F))
        return u"Hang"_s;
    return std::nullopt;
}

std::optional<QString> dominantScript(const QString& text)
{
    // Ordered, so that a tie goes to the script that comes first by code: the same answer every time.
    std::map<QString, int> counts;
    for (const char32_t scalar : text.toUcs4())
        if (const auto s = scriptOfScalar(scalar))
            ++counts[*s];
    // Japanese mixes kanji with kana, so once any kana is present the Han characters count for it
    // as well: three kanji and two kana give Kana 5 against Hani 3. Han characters without kana
    // stay Hani.
    if (counts[u"Kana"_s] > 0 && counts[u"Hani"_s] > 0)
        counts[u"Kana"_s] += counts[u"Hani"_s];
    const auto best = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // A single letter is too little to judge by. The lookups above may have inserted zero counts,
    // and this test turns those down as well.
    if (best == counts.end() || best->second < 2)
        return std::nullopt;
    return best->first;
}

// Accepts both separators and skips empty pieces, so "en_US" and "en-US" give the same parts.
QStringList tagParts(const QString& tag)
{
    QStringList parts;
    for (const QString& dash : tag.split(u'-'))
        for (const QString& piece : dash.split(u'_'))
            if (!piece.isEmpty())
                parts.append(piece);
    return parts;
}

QString baseLanguage(const QString& tag)
{
    const QStringList parts = tagParts(tag);
    return (parts.isEmpty() ? tag : parts.first()).toLower();
}

// English, Chinese and Japanese have fixed answers that use the same codes as scriptOfScalar.
// Other tags are looked up whole first, then by base language, so an entry for a specific tag
// wins.
std::optional<QString> script(const QString& tag)
{
    const QString base = baseLanguage(tag);
    if (base == u"en"_s)
        return u"Latn"_s;
    if (base == u"zh"_s)
        return u"Hani"_s;
    if (base == u"ja"_s)
        return u"Kana"_s;
    auto found = KeyboardLanguageRegistry::language(tag);
    if (!found)
        found = KeyboardLanguageRegistry::language(base);
    if (!found)
        return std::nullopt;
    return isoCode(found->script);
}

// Used when no candidate is written in the script. Latin is not in the table, so it gives nothing.
std::optional<QString> fallbackLanguage(const QString& script)
{
    static const QHash<QString, QString> table{
        {u"Deva"_s, u"hi"_s}, {u"Beng"_s, u"bn"_s}, {u"Guru"_s, u"pa"_s}, {u"Gujr"_s, u"gu"_s}, {u"Orya"_s, u"or"_s},
        {u"Taml"_s, u"ta"_s}, {u"Telu"_s, u"te"_s}, {u"Knda"_s, u"kn"_s}, {u"Mlym"_s, u"ml"_s}, {u"Sinh"_s, u"si"_s},
        {u"Thai"_s, u"th"_s}, {u"Laoo"_s, u"lo"_s}, {u"Khmr"_s, u"km"_s}, {u"Geor"_s, u"ka"_s}, {u"Hang"_s, u"ko"_s},
        {u"Kana"_s, u"ja"_s}, {u"Hani"_s, u"zh"_s}, {u"Cyrl"_s, u"ru"_s}, {u"Grek"_s, u"el"_s}, {u"Hebr"_s, u"he"_s},
        {u"Arab"_s, u"ar"_s},
    };
    const auto found = table.constFind(script);
    return found == table.cend() ? std::nullopt : std::optional(*found);
}

std::optional<Hypothesis> identifyWithCld2(const QString& text, const QStringList& languages)
{
    // CLD2 sits in read-aloud's module (wyvra-voice-synthesis), loaded with its first use; without
    // it nothing is identified and the script decides.
    using Identify = void (*)(const QByteArray& utf8, const char* codes[3], int percent[3]);
    const auto identify = reinterpret_cast<Identify>(
        platform::ProgramModule::resolve(u"wyvra-voice-synthesis"_s, "wyvra_voice_synthesis_identify"));
    if (!identify)
        return std::nullopt;
    const char* codes[3] = {nullptr, nullptr, nullptr};
    int percent[3] = {0, 0, 0};
    identify(text.toUtf8(), codes, percent);
    // CLD2 knows every language; keep only the allowed ones and share the certainty among them.
    int allowed = 0;
    std::optional<Hypothesis> best;
    int bestPercent = 0;
    for (int i = 0; i < 3; ++i) {
        if (!codes[i] || percent[i] <= 0)
            continue;
        const QString code = baseLanguage(QString::fromLatin1(codes[i]));
        // The comparison is exact, so the caller has to pass lowercase base codes, as
        // replyLanguage does.
        if (!languages.contains(code))
            continue;
        allowed += percent[i];
        if (percent[i] > bestPercent) {
            bestPercent = percent[i];
            best = Hypothesis{code, 0};
        }
    }
    if (!best)
        return std::nullopt;
    // The probability is relative to the allowed languages: with 60 percent English, 30 French and
    // 10 of a language not allowed, it is 60 / 90, about 0.67.
    best->probability = double(bestPercent) / double(allowed);
    return best;
}

// Returned by reference, so assigning to it replaces the identifier for later calls of
// replyLanguage.
Identifier& identifier()
{
    static Identifier current = identifyWithCld2;
    return current;
}

std::optional<QString> replyLanguage(const QString& text, const QString& localeIdentifier, const QStringList& candidates)
{
    const std::optional<QString> textScript = dominantScript(text);
    if (!textScript)
        return std::nullopt;
    const QString localeBase = baseLanguage(localeIdentifier);
    if (*textScript == u"Latn"_s) {
        QStringList latin;
        for (const QString& candidate : candidates) {
            const QString base = baseLanguage(candidate);
            if (script(base) == u"Latn"_s && !latin.contains(base))
                latin.append(base);
        }
        if (!latin.contains(u"en"_s))
            latin.append(u"en"_s);
        // With English alone there is nothing to tell apart, so the identifier is not called.
        if (latin.size() < 2)
            return std::nullopt;
        const std::optional<Hypothesis> hypothesis = identifier()(text, latin);
        // Below 0.8 the guess is dropped, since a wrong switch of language is worse than none; the
        // 0.67 of a 60 to 30 split is not enough.
        if (!hypothesis || hypothesis->probability < 0.8)
            return std::nullopt;
        const QString lang = baseLanguage(hypothesis->language);
        if (lang == u"en"_s || lang == u"hi"_s || lang == localeBase)
            return std::nullopt;
        return lang;
    }
    if (script(localeBase) == textScript)
        return std::nullopt;
    // The order of the candidates matters, as the first one in the text's script wins. Greek text
    // with an English locale and no candidates falls through to the table and gives "el".
    for (const QString& candidate : candidates) {
        const QString base = baseLanguage(candidate);
        if (script(base) == textScript)
            return base;
    }
    return fallbackLanguage(*textScript);
}

} // namespace wyvra::ReplyVoicePlan

namespace wyvra::VoiceWakeWord {

namespace {

// The text's user-perceived characters.
QStringList characters(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        out.append(text.mid(start, finder.position() - start));
        start = finder.position();
    }
    return out;
}

// `text` without its first `count` characters, or nothing when it does not start with `prefix`.
std::optional<QStringList> after(const QStringList& text, const QString& prefix)
{
    const QStringList wanted = characters(prefix);
    if (wanted.size() > text.size())
        return std::nullopt;
    // Only the text is lowercased, so the prefix must already be lowercase to match.
    for (qsizetype i = 0; i < wanted.size(); ++i)
        if (text[i].toLower() != wanted[i])
            return std::nullopt;
    return text.mid(wanted.size());
}

} // namespace

const QStringList& leadIns()
{
    static const QStringList words{u"hey"_s, u"hi"_s, u"ok"_s, u"okay"_s};
    return words;
}

const QStringList& builtInWakeWords()
{
    // The name and the ways recognition tends to write it.
    static const QStringList words{u"wyvra"_s, u"wivra"_s, u"vyvra"_s, u"viv ra"_s, u"wyvera"_s, u"wivera"_s};
    return words;
}

// One scalar outside the separators is enough to make the whole character part of a word; an empty
// view is not a word character.
bool isWordCharacter(QStringView character)
{
    const QStringView separatorSet(separators);
    for (const char32_t scalar : character.toUcs4())
        if (!separatorSet.toUcs4().contains(scalar))
            return true;
    return false;
}

QString dropLeadingSeparators(const QString& text)
{
    const QStringList chars = characters(text);
    qsizetype i = 0;
    while (i < chars.size() && !isWordCharacter(chars[i]))
        ++i;
    return chars.mid(i).join(QString());
}

// An empty string means the wake word was said with nothing after it, while no value means there
// was no wake word.
std::optional<QString> command(const QString& text, const QStringList& extraWakeWords)
{
    QStringList s = characters(text.normalized(QString::NormalizationForm_C));
    for (const QString& leadIn : leadIns()) {
        const auto rest = after(s, leadIn);
        if (!rest)
            continue;
        // The lead-in must end at a word boundary. For "okay wyvra", "ok" matches but is followed
        // by "a", so the loop goes on to "okay". At most one lead-in is removed.
        if (rest->isEmpty() || !isWordCharacter(rest->first())) {
            s = characters(dropLeadingSeparators(rest->join(QString())));
            break;
        }
    }
    QStringList words;
    for (const QString& extra : extraWakeWords)
        words.append(extra.normalized(QString::NormalizationForm_C));
    words.append(builtInWakeWords());
    // Longer words go first, so that a short one cannot take the start of a longer one: with an
    // extra word "viv", "viv ra" must be tried before it, or "ra" would end up in the command.
    // Among equal lengths the extra words stay ahead of the built-in ones.
    std::stable_sort(words.begin(), words.end(),
                     [](const QString& a, const QString& b) { return characters(a).size() > characters(b).size(); });
    for (const QString& word : std::as_const(words)) {
        if (word.isEmpty())
            continue;
        const auto rest = after(s, word);
        if (!rest)
            continue;
        // The same boundary rule applies here, so a longer word that merely begins with a wake
        // word does not count.
        if (rest->isEmpty() || !isWordCharacter(rest->first()))
            return dropLeadingSeparators(rest->join(QString())).trimmed();
    }
    return std::nullopt;
}

} // namespace wyvra::VoiceWakeWord
