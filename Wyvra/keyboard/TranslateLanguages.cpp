#include "Wyvra/keyboard/TranslateLanguages.h"

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

using namespace Qt::StringLiterals;

namespace wyvra::TranslateLanguages {

std::optional<QString> englishName(const QString& code)
{
    if (const auto language = KeyboardLanguageRegistry::language(code))
        return language->englishName;
    // The two targets that are not keyboard languages.
    if (code == u"ja"_s)
        return u"Japanese"_s;
    if (code == u"zh"_s)
        return u"Chinese"_s;
    return std::nullopt;
}

} // namespace wyvra::TranslateLanguages
