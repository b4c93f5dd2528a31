#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// The rich text editor as a document's editing area shows it: the formatting bar over the editor,
// the suggestion banner over its bottom edge. States: empty, formatted, lists, spelling,
// suggestion, markdown.
std::unique_ptr<QWidget> makeRichTextEditorScreen(const QString& state, QSize size);
// The word fix popover beside a tapped word.
std::unique_ptr<QWidget> makeWordFixPopover(const QString& state, QSize size);

} // namespace wyvra::testing
