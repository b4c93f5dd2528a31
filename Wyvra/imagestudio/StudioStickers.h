#pragma once

#include <QImage>

#include <functional>

class QWidget;

// Where the image studio reaches the stickers, which sit above it: the shell fills these at start.
// Empty (as in tests that do not fill them), the studio offers no sticker action.
namespace wyvra::StudioStickers {

// "Sticker from an image": the sticker creator over `anchor`, the picture already being cut out.
inline std::function<void(QWidget* anchor, const QImage& image)> stickerFromImage;
// The sticker library for the studio's own container (its title is the host's).
inline std::function<QWidget*(QWidget* parent)> stickersView;

} // namespace wyvra::StudioStickers
