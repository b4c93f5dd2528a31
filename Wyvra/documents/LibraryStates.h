#pragma once

#include "Wyvra/documents/DocumentEntry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace wyvra {

class LibraryNavigation;

// Small pieces the library's lists share: their empty and no-match states, the editor page of an
// entry, and the share link of a document.
namespace LibraryStates {

// A thin line between rows.
QWidget* divider(QWidget* parent);
// A row of capsules that scrolls sideways without indicators: the wheel and the keyboard's focus
// move it. Takes `row`.
QWidget* sidewaysRow(QWidget* row, QWidget* parent);
// A magnifying glass over a line of text, in the middle of the space.
QWidget* nothingFound(const QString& text, QWidget* parent);
// A list's empty state: a large faint symbol, a title, what the list is for, and a button that
// creates the first entry.
struct EmptyStateTexts {
    QString objectName;
    QString symbol;
    QString title;
    QString body;
    QString button;
    QString buttonName;
};
QWidget* emptyState(const EmptyStateTexts& texts, std::function<void()> create, QWidget* parent);
// "No Documents", what documents are for, and "Create Document".
QWidget* documentsEmptyState(std::function<void()> create, QWidget* parent);
// A segment or editor that is not in this version yet.
QWidget* notBuiltYet(const QString& title, QWidget* parent);

// The editor of an entry (none: a new document) for `navigation`, which it leaves when closed:
// the document editor for typed documents; notebooks and sketches say their editor is not here yet.
QWidget* editorPage(const std::optional<DocumentEntry>& entry, LibraryNavigation* navigation);

// Uploads the entry's current version, then asks for its link; nothing on any failure.
QCoro::Task<std::optional<QString>> makeShareLink(DocumentEntry entry);
// The message with the link, to copy or send by email; and the alert when there is no link.
void presentShareText(QWidget* parent, const QString& text);
void presentShareFailure(QWidget* parent);

} // namespace LibraryStates

} // namespace wyvra
