#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// The sticker library ("empty", "cards") and the sticker creator ("new", "generating",
// "processing", "ready", "captioned", "error", "upload"), with sample stickers drawn here and a
// generator that never reaches the network.
std::unique_ptr<QWidget> makeStickersScreen(const QString& state, QSize size);
std::unique_ptr<QWidget> makeStickerCreatorScreen(const QString& state, QSize size);

} // namespace wyvra::testing
