#pragma once

#include "Wyvra/appgroup/TextShortcuts.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// The signed-in user's text shortcuts, kept in the container file
// "wyvra_text_shortcuts_" + user scope + ".json" (a JSON array of TextShortcut) that the keyboard
// extension shares. Lists are sanitised on every load and save. Every write happens under the
// file's advisory lock, and a file that is there but cannot be read as a list is never replaced:
// it may hold shortcuts that a newer program wrote.
namespace wyvra::WyvraDataService::TextShortcuts {

inline constexpr auto fileBaseName = "wyvra_text_shortcuts";

// The file name for the current user scope.
QString fileName();
// Where the current user's file lives; nothing without a container.
std::optional<QString> fileURL();

// The stored list, sanitised; empty without a container or when the file is missing or not a
// list. Entries that do not decode are skipped one by one.
QList<TextShortcut> load();
// Stores the sanitised list as the whole file. False when nothing was written (no container,
// a file that cannot be read as a list, a failed write).
bool save(const QList<TextShortcut>& list);

// One read-modify-write of the file that other programs' changes cannot interleave with.
// change gets the stored sanitised list and gives the list to store, or nothing to store nothing.
// It runs under the file's lock: it must not call the other functions of this header.
using Change = std::function<std::optional<QList<TextShortcut>>(QList<TextShortcut> stored)>;
bool modify(const Change& change);

// Validate against the stored list and store, as one step of modify(). An error stores nothing;
// without an error a failed write is dropped, as with save().
std::optional<TextShortcutError> add(const QString& shortcut, const QString& phrase);
std::optional<TextShortcutError> edit(const QUuid& id, const QString& shortcut, const QString& phrase);
void remove(const QUuid& id);

} // namespace wyvra::WyvraDataService::TextShortcuts
