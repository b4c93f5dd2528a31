#pragma once

#include "tests/support/ScreenCatalogue.h"

namespace wyvra::testing {

// GitHub review: the review window in each state of its run, the account, repository and
// repository-browser pages, and the review and merge sheets; all loaded from a fake backend.
QList<Screen> githubScreens();

} // namespace wyvra::testing
