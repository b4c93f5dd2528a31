#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/documents/DocumentEntry.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace wyvra {

// What editors ask of the library's sync with the backend. Until the sync lands, a held-back
// server change never exists: an edited document is stored as it is, and nothing is uploaded or
// deleted on the server.
class LibrarySyncService : public ServiceSeam<LibrarySyncService> {
public:
    // A document's text as an editor opened or last saved it; server changes are reconciled
    // against it.
    struct TextBaseline {
        QString title;
        QString content;
        std::optional<QString> contentRTF;
        QDateTime updatedAt;
        friend bool operator==(const TextBaseline&, const TextBaseline&) = default;
        static TextBaseline of(const DocumentEntry& entry) { return {entry.title, entry.content, entry.contentRTF, entry.updatedAt}; }
    };

    // Whether the server holds a copy of the library. Until the sync lands it does not: the file
    // on this device is the only copy, so signing out or another account signing in keeps it.
    static constexpr bool serverHoldsLibrary = false;

    // Posted (no object, main thread) after rows received from the server were written.
    static constexpr auto wyvraLibrarySyncedFromServer = "wyvraLibrarySyncedFromServer";

    // Documents whose editor is open: server changes to them wait until the editor closes.
    QSet<QUuid> openEditors;

    // Stores an edited existing document (reconciled with a held-back server change), sets the
    // baseline to what was stored and gives that; nothing when storing failed.
    virtual std::optional<DocumentEntry> applyDeferredText(const DocumentEntry& entry,
                                                           std::optional<TextBaseline>& baseline, bool bodyChanged);
    // The editor of `id` stopped working on it: what was held back for it is applied.
    virtual void editorClosed(const std::optional<QUuid>& id);
    // Uploads the entry (for drawings with their ink when `withInk`).
    virtual QCoro::Task<bool> pushInk(DocumentEntry entry, bool withInk);
    // Queues the server's deletion of the entry and sends the queue.
    virtual QCoro::Task<void> deleteDocument(QUuid id);
};

} // namespace wyvra
