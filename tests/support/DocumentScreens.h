#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// The library as the sidebar shows it (fixed to Docs, or unfixed), over a private database with a
// few sample documents. States: docs, docs-empty, docs-filtered-none, search, search-none,
// unfixed-notebook, notice.
std::unique_ptr<QWidget> makeLibraryScreen(const QString& state, QSize size);
// The document editor pushed from the library. States: new, existing, generating, hint, error,
// replaced, save-error.
std::unique_ptr<QWidget> makeDocumentEditorScreen(const QString& state, QSize size);

} // namespace wyvra::testing
