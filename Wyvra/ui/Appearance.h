#pragma once

#include <functional>

class QWidget;

namespace wyvra::ui {

// The application palette from the system colours of the scheme in force and the theme's accent,
// so that standard widgets (fields, lists, scroll bars) follow light and dark too; menus get a
// fill and an edge that stand out on the window in both schemes.
void applyApplicationPalette();

// Runs `restyle` now and again whenever the theme id or the desktop's colour scheme changes, for
// as long as `view` lives. Views set their label colours and fonts there; painted parts read the
// colours again on every paint.
void followAppearance(QWidget* view, std::function<void()> restyle);

} // namespace wyvra::ui
