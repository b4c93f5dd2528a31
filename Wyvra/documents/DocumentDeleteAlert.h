#pragma once

#include "Wyvra/documents/DocumentEntry.h"

#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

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

// The delete a list is asking about, one at a time: confirmed, the entry goes everywhere and
// `onDeleted` runs; cancelled or dismissed, it is forgotten. Main thread only.
class PendingDelete {
public:
    PendingDelete(QWidget* owner, std::function<void()> onDeleted);
    const std::optional<DocumentEntry>& entry() const { return m_entry; }
    // Asks over the owner's window; nothing while another is asked about.
    void request(const DocumentEntry& entry);
    void confirm();
    void cancel();

private:
    void closeAlert();
    QWidget* m_owner;
    std::function<void()> m_onDeleted;
    std::optional<DocumentEntry> m_entry;
    QPointer<QWidget> m_alert;
};

} // namespace wyvra
