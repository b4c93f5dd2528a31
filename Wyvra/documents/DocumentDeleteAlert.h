#pragma once

#include "Wyvra/documents/DocumentEntry.h"

#include <QUuid>

#include <functional>

class QWidget;

namespace wyvra {

// The one confirmation and deletion of every library list's delete.
namespace DocumentDeleteAlert {

QString title(const DocumentEntry& entry); // Delete “…”?
QString message();

// Deletes the row here, then starts the server's deletion and that of a legacy quick note with the
// same id, without waiting for either.
void deleteEverywhere(const QUuid& id);

// Asks over `parent`'s window: "Delete" runs `onConfirmed` (which deletes), any other way out
// `onDismissed`. Gives the alert (window-modal, deleted when closed).
QWidget* present(QWidget* parent, const DocumentEntry& entry, std::function<void()> onConfirmed,
                 std::function<void()> onDismissed);

} // namespace DocumentDeleteAlert

} // namespace wyvra
