#pragma once

#include "Wyvra/appgroup/KeyboardLanguage.h"

#include <QString>

#include <optional>

// The built-in keyboard languages, looked up by code.
namespace wyvra::KeyboardLanguageRegistry {

// The language with exactly this code (case-sensitive, no region part), or nothing.
std::optional<KeyboardLanguage> language(const QString& code);

} // namespace wyvra::KeyboardLanguageRegistry
