#pragma once

namespace wyvra::WyvraDataService {

struct AppConfigSnapshot;

// Recomputes and caches the keyboard language list for a new app configuration. Called by
// setAppConfig. Does nothing until the keyboard settings land; they replace the definition.
void recomputeKeyboardLanguages(const AppConfigSnapshot& config);

} // namespace wyvra::WyvraDataService
