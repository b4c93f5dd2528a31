#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <QHash>
#include <QLocale>

#include <iterator>

namespace wyvra::KeyboardLanguageRegistry {

namespace {

struct Row {
    QStringView code;
    KeyboardScript script;
    KeyboardLanguageStatus status;
};

// The built-in languages in their fixed order: English and Hindi are released, every other
// language is offered only while hidden languages are shown. The language screens' fields
// (names, layouts, word lists, regions) join these columns when the keyboard-language code lands.
constexpr Row languageTable[] = {
    {u"en", KeyboardScript::latin, KeyboardLanguageStatus::ga},
    {u"hi", KeyboardScript::devanagari, KeyboardLanguageStatus::ga},
    {u"ru", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"uk", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"de", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"fr", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"es", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"tr", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sv", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"el", KeyboardScript::greek, KeyboardLanguageStatus::hidden},
    {u"he", KeyboardScript::hebrew, KeyboardLanguageStatus::hidden},
    {u"it", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"pt", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"nl", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"id", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ms", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"fil", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sw", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ar", KeyboardScript::arabic, KeyboardLanguageStatus::hidden},
    {u"fa", KeyboardScript::arabic, KeyboardLanguageStatus::hidden},
    {u"ur", KeyboardScript::arabic, KeyboardLanguageStatus::hidden},
    {u"be", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"kk", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"ky", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"bg", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"sr", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"mk", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"mn", KeyboardScript::cyrillic, KeyboardLanguageStatus::hidden},
    {u"ka", KeyboardScript::georgian, KeyboardLanguageStatus::hidden},
    {u"da", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"nb", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"fi", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"et", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"cs", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"hu", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"hr", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"bs", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sk", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sl", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"pl", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ro", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"lv", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"lt", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"is", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"az", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"uz", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sr-Latn", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"sq", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ca", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"gl", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"eu", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"cy", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"ga", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"af", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"zu", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"xh", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"mt", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"mr", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"ne", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"mai", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"doi", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"brx", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"sa", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"kok", KeyboardScript::devanagari, KeyboardLanguageStatus::hidden},
    {u"bn", KeyboardScript::bengali, KeyboardLanguageStatus::hidden},
    {u"as", KeyboardScript::bengali, KeyboardLanguageStatus::hidden},
    {u"pa", KeyboardScript::gurmukhi, KeyboardLanguageStatus::hidden},
    {u"gu", KeyboardScript::gujarati, KeyboardLanguageStatus::hidden},
    {u"or", KeyboardScript::odia, KeyboardLanguageStatus::hidden},
    {u"ta", KeyboardScript::tamil, KeyboardLanguageStatus::hidden},
    {u"te", KeyboardScript::telugu, KeyboardLanguageStatus::hidden},
    {u"kn", KeyboardScript::kannada, KeyboardLanguageStatus::hidden},
    {u"ml", KeyboardScript::malayalam, KeyboardLanguageStatus::hidden},
    {u"ko", KeyboardScript::hangul, KeyboardLanguageStatus::hidden},
    {u"vi", KeyboardScript::latin, KeyboardLanguageStatus::hidden},
    {u"th", KeyboardScript::thai, KeyboardLanguageStatus::hidden},
    {u"lo", KeyboardScript::lao, KeyboardLanguageStatus::hidden},
    {u"km", KeyboardScript::khmer, KeyboardLanguageStatus::hidden},
    {u"si", KeyboardScript::sinhala, KeyboardLanguageStatus::hidden},
};

const QHash<QString, KeyboardLanguage>& languagesByCode()
{
    static const QHash<QString, KeyboardLanguage> index = [] {
        QHash<QString, KeyboardLanguage> byCode;
        byCode.reserve(qsizetype(std::size(languageTable)));
        for (const Row& row : languageTable) {
            const QString code = row.code.toString();
            // The English name the locale data gives the code, until the table carries its own names.
            const QString englishName = QLocale::languageToString(QLocale(code).language());
            byCode.insert(code, KeyboardLanguage{code, row.script, row.status, englishName});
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
