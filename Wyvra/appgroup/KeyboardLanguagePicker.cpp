#include "Wyvra/appgroup/KeyboardLanguagePicker.h"

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <algorithm>

namespace wyvra::KeyboardLanguagePicker {

namespace {

bool isIndicScript(KeyboardScript script)
{
    switch (script) {
    case KeyboardScript::devanagari:
    case KeyboardScript::bengali:
    case KeyboardScript::gurmukhi:
    case KeyboardScript::gujarati:
    case KeyboardScript::odia:
    case KeyboardScript::tamil:
    case KeyboardScript::telugu:
    case KeyboardScript::kannada:
    case KeyboardScript::malayalam:
        return true;
    default:
        return false;
    }
}

} // namespace

bool hasIndicLanguage(const QStringList& codes)
{
    return std::any_of(codes.cbegin(), codes.cend(), [](const QString& code) {
        const auto language = KeyboardLanguageRegistry::language(code);
        return language && isIndicScript(language->script);
    });
}

} // namespace wyvra::KeyboardLanguagePicker
