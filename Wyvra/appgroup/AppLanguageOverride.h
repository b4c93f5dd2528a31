#pragma once

// Mirrors the application's own display language into the suite, where the keyboard extension
// takes it as its display language.
namespace wyvra::WyvraDataService {

inline constexpr auto appLanguageOverrideKey = "wyvra_app_language_override";  // suite
// The user's per-application language choice: a string array in our standard defaults.
inline constexpr auto appleLanguagesKey = "AppleLanguages";

// Stores the first chosen language in the suite, or removes the mirror when no language is chosen;
// writes nothing when the suite already agrees.
void applyAppLanguageOverride();

} // namespace wyvra::WyvraDataService
