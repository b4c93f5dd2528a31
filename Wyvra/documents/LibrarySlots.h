#pragma once

#include "Wyvra/documents/DocumentEntry.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace wyvra {

// A list of the library that lives in an area above it (notebooks, sketches): it is handed the
// library's entries of its kind after every reload and opens a new entry when the library's bar
// asks.
class LibrarySegmentList : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setDocuments(QList<DocumentEntry> documents) = 0;
    virtual void openNew() = 0;
};

// Where those lists and their editors plug into the library (the shell fills these at start;
// while one is empty the library says that part is not in this version). Main thread only.
struct LibrarySlots {
    using List = std::function<LibrarySegmentList*(QList<DocumentEntry> documents, std::function<void()> onUpdate, QWidget* parent)>;
    // An editor for a stored entry or a new one; `leave` takes it off the library's stack.
    using Editor = std::function<QWidget*(const std::optional<DocumentEntry>& entry, std::function<void()> leave)>;
    static inline List notebooks;
    static inline List sketches;
    static inline Editor notebookEditor;
    static inline Editor sketchEditor;
};

} // namespace wyvra
