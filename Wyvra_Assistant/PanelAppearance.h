#pragma once

#include <QPalette>

#include <optional>

// The helper's panels in the desktop's light or dark: what its settings portal prefers, when it
// says; otherwise the toolkit's own palette. Main thread only.
namespace wyvra::assistant::PanelAppearance {

// The palette of the panels for a dark or a light desktop.
QPalette paletteFor(bool dark);
// Applies the preference to the whole helper: dark or light as stated, the toolkit's own palette
// (as it was at the first call) when nothing is stated or it is already in the stated scheme.
void apply(std::optional<bool> prefersDark);
// Reads the portal now and follows it while it changes, for the life of the process.
void followDesktop();

} // namespace wyvra::assistant::PanelAppearance
