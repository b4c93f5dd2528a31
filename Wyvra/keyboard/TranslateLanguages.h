#pragma once

#include <QString>

#include <optional>

// The languages text can be translated into: every keyboard language, and Japanese and Chinese.
namespace wyvra::TranslateLanguages {

// The English name of the target with exactly this code (case-sensitive), or nothing.
std::optional<QString> englishName(const QString& code);

} // namespace wyvra::TranslateLanguages
