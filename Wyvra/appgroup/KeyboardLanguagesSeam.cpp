#include "Wyvra/appgroup/KeyboardLanguagesSeam.h"

namespace wyvra::WyvraDataService {

// Replaced (file removed) when the keyboard settings land with their language list cache.
void recomputeKeyboardLanguages(const AppConfigSnapshot&)
{
}

} // namespace wyvra::WyvraDataService
