#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// The notebook editor over a private database. States: new, typed, drawing, lined-ink, replaced,
// error.
std::unique_ptr<QWidget> makeNotebookEditorScreen(const QString& state, QSize size);
// The notebook list. States: rows, empty.
std::unique_ptr<QWidget> makeNotebookListScreen(const QString& state, QSize size);
// The sketch editor. States: new, drawing, ruler.
std::unique_ptr<QWidget> makeSketchEditorScreen(const QString& state, QSize size);
// The sketch grid. States: cards, empty.
std::unique_ptr<QWidget> makeSketchGridScreen(const QString& state, QSize size);

} // namespace wyvra::testing
