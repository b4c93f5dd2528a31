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

namespace wyvra::testing {

// Settings › Integrations ("cards") and one provider's page ("connected", "empty", "failed"),
// from a service that answers from memory.
std::unique_ptr<QWidget> makeIntegrationsHubScreen(const QString& state, QSize size);
std::unique_ptr<QWidget> makeIntegrationConnectionsScreen(const QString& state, QSize size);
// Search ("hint", "results", "noResults", "error") against a fake backend of its own, and a note
// opened from it.
std::unique_ptr<QWidget> makeSearchScreen(const QString& state, QSize size);
std::unique_ptr<QWidget> makeNoteReaderScreen(const QString& state, QSize size);

} // namespace wyvra::testing
