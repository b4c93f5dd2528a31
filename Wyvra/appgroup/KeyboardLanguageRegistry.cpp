#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <QHash>

#include <iterator>

namespace wyvra::KeyboardLanguageRegistry {

namespace {

struct Row {
    QStringView code;
    QStringView englishName;
    KeyboardScript script;
    KeyboardLanguageStatus status;
};

// The built-in languages in their fixed order, with the English names prompts use: English and
// Hindi are released, every other language is offered only while hidden languages are shown. The language screens' fields
// (names, layouts, word lists, regions) join these columns when the keyboard-language code lands.
constexpr Row languageTable[] = {
    {u"en", u"English", KeyboardScript::latin, KeyboardLanguageStatus::ga},
    {u"hi", u"Hindi", KeyboardScript::devanagari, KeyboardLanguageStatus::ga},
    {u"ru", u"Russian", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"uk", u"Ukrainian", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"de", u"German", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"fr", u"French", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"es", u"Spanish", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"tr", u"Turkish", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sv", u"Swedish", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"el", u"Greek", KeyboardScript::greek, KeyboardLanguageStatus::hidden},
    {u"he", u"Hebrew", KeyboardScript::hebrew, KeyboardLanguageStatus::hidden},
    {u"it", u"Italian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"pt", u"Portuguese", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"nl", u"Dutch", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"id", u"Indonesian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ms", u"Malay", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"fil", u"Filipino", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sw", u"Swahili", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ar", u"Arabic", KeyboardScript::arabic, KeyboardLanguageStatus::hidden},
    {u"fa", u"Persian", KeyboardScript::arabic, KeyboardLanguageStatus::hidden},
    {u"ur", u"Urdu", KeyboardScript::arabic, KeyboardLanguageStatus::hidden},
    {u"be", u"Belarusian", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"kk", u"Kazakh", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"ky", u"Kyrgyz", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"bg", u"Bulgarian", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"sr", u"Serbian", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"mk", u"Macedonian", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"mn", u"Mongolian", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"ka", u"Georgian", KeyboardScript::georgian, KeyboardLanguageStatus::hidden},
    {u"da", u"Danish", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"nb", u"Norwegian Bokmål", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"fi", u"Finnish", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"et", u"Estonian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"cs", u"Czech", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"hu", u"Hungarian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"hr", u"Croatian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"bs", u"Bosnian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sk", u"Slovak", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sl", u"Slovenian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"pl", u"Polish", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ro", u"Romanian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"lv", u"Latvian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"lt", u"Lithuanian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"is", u"Icelandic", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"az", u"Azerbaijani", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"uz", u"Uzbek", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sr-Latn", u"Serbian (Latin)", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sq", u"Albanian", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ca", u"Catalan", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"gl", u"Galician", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"eu", u"Basque", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"cy", u"Welsh", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ga", u"Irish", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"af", u"Afrikaans", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"zu", u"Zulu", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"xh", u"Xhosa", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"mt", u"Maltese", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"mr", u"Marathi", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"ne", u"Nepali", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"mai", u"Maithili", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"doi", u"Dogri", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"brx", u"Bodo", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"sa", u"Sanskrit", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"kok", u"Konkani", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"bn", u"Bengali", KeyboardScript::bengali, KeyboardLanguageStatus::hidden},
    {u"as", u"Assamese", KeyboardScript::bengali, KeyboardLanguageStatus::hidden},
    {u"pa", u"Punjabi", KeyboardScript::gurmukhi, KeyboardLanguageStatus::hidden},
    {u"gu", u"Gujarati", KeyboardScript::gujarati, KeyboardLanguageStatus::hidden},
    {u"or", u"Odia", KeyboardScript::odia, KeyboardLanguageStatus::hidden},
    {u"ta", u"Tamil", KeyboardScript::tamil, KeyboardLanguageStatus::hidden},
    {u"te", u"Telugu", KeyboardScript::telugu, KeyboardLanguageStatus::hidden},
    {u"kn", u"Kannada", KeyboardScript::kannada, KeyboardLanguageStatus::hidden},
    {u"ml", u"Malayalam", KeyboardScript::malayalam, KeyboardLanguageStatus::hidden},
    {u"ko", u"Korean", KeyboardScript::hangul, KeyboardLanguageStatus::hidden},
    {u"vi", u"Vietnamese", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"th", u"Thai", KeyboardScript::thai, KeyboardLanguageStatus::hidden},
    {u"lo", u"Lao", KeyboardScript::lao, KeyboardLanguageStatus::hidden},
    {u"km", u"Khmer", KeyboardScript::khmer, KeyboardLanguageStatus::hidden},
    {u"si", u"Sinhala", KeyboardScript::sinhala, KeyboardLanguageStatus::hidden},
};

const QHash<QString, KeyboardLanguage>& languagesByCode()
{
    static const QHash<QString, KeyboardLanguage> index = [] {
        QHash<QString, KeyboardLanguage> byCode;
        byCode.reserve(qsizetype(std::size(languageTable)));
        for (const Row& row : languageTable) {
            const QString code = row.code.toString();
            byCode.insert(code, KeyboardLanguage{code, row.script, row.status, row.englishName.toString()});
        }
        return byCode;
    }();
    return index;
}

} // namespace

std::optional<KeyboardLanguage> language(const QString& code)
{
    const auto& index = languagesByCode();
    const auto found = index.constFind(code);
    if (found == index.cend())
        return std::nullopt;
    return *found;
}

} // namespace wyvra::KeyboardLanguageRegistry
