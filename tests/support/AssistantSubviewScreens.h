#pragma once

#include "tests/support/ScreenCatalogue.h"

namespace wyvra::testing {

// The assistant's sheets and the pieces around its composer, each with its states.
Screen configPickerScreen();
Screen chatHistoryScreen();
Screen documentPickerScreen();
Screen cameraScreen(QSize windowDefault, QSize windowMinimum);
Screen composerHelpersScreen(QSize detailDefault, QSize detailMinimum);

} // namespace wyvra::testing
