/*
 * Looks each code up in the registry's index and tests the script found there, stopping at the
 * first Indic one; an empty list gives false.
 */
#include "Wyvra/appgroup/KeyboardLanguagePicker.h"

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <algorithm>

namespace wyvra::KeyboardLanguagePicker {

bool hasIndicLanguage(const QStringList& codes)
{
    return std::any_of(codes.cbegin(), codes.cend(), [](const QString& code) {
        const auto& index = KeyboardLanguageRegistry::byCode();
        const auto found = index.constFind(code);
        return found != index.cend() && KeyboardLanguageRegistry::isIndicScript(found->script);
    });
}

} // namespace wyvra::KeyboardLanguagePicker
