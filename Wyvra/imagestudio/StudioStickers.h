#pragma once

#include <functional>

class QWidget;

// Where the image studio reaches the sticker library, which sits above it: the shell fills this at
// start. Empty (as in tests that do not fill it), the studio offers no Stickers button.
namespace wyvra::StudioStickers {

// The sticker library for the studio's own sheet (the sheet shows the title).
inline std::function<QWidget*(QWidget* parent)> stickersView;

// Posted (without an object) to open the stickers sheet of the studio on screen.
inline constexpr auto openStickersNotification = "wyvraOpenStickers";

} // namespace wyvra::StudioStickers
