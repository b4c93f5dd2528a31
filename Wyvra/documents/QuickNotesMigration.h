#pragma once

#include <QCoro/QCoroTask>

// Moves the legacy quick notes into notebooks, once each: a note becomes a notebook document with
// the note's id, its "# " line as the title and the rest as the content. Main thread only.
namespace wyvra::QuickNotesMigration {

inline constexpr auto doneKeyBase = "wyvra_notes_migrated_to_documents_v1";

void migrateToDocuments();
// Refreshes the quick notes from the backend, then migrates them.
QCoro::Task<void> refreshTask();

} // namespace wyvra::QuickNotesMigration
