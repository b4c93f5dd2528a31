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

    // The state of a drawing's ink when its editor opened or last saved; editors keep it without
    // looking inside and hand it back with every save.
    struct EditorBaseline {
        QString rawInkHash;
        std::optional<double> refWidth;
        double localScale = 1;
        std::optional<QString> sketchInk;
        std::optional<QString> pages;
        friend bool operator==(const EditorBaseline&, const EditorBaseline&) = default;
    };
    // What a drawing editor's save gave: the conflict copy, when one was made.
    struct EditorSave {
        std::optional<DocumentEntry> copy;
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
    // The baseline of a sketch's or notebook's ink (the stored copy, else `entry`); nothing for
    // other types.
    virtual std::optional<EditorBaseline> editorBaseline(const DocumentEntry& entry);
    // Writes a drawing editor's record (a row that no longer exists is a failure) and refreshes the
    // baseline from what was written; nothing when the write failed.
    virtual std::optional<EditorSave> editorSaved(const DocumentEntry& entry, std::optional<EditorBaseline>& baseline,
                                                  bool contentChanged);
    // The notices about a document's drawing that its editor shows; nothing when there is none.
    std::optional<QString> tooLargeNotice(const std::optional<QUuid>& id);
    std::optional<QString> newerVersionNotice(const std::optional<QUuid>& id);
    // The editor of `id` stopped working on it: what was held back for it is applied.
    virtual void editorClosed(const std::optional<QUuid>& id);
    // Uploads the entry (for drawings with their ink when `withInk`).
    virtual QCoro::Task<bool> pushInk(DocumentEntry entry, bool withInk);
    // Queues the server's deletion of the entry and sends the queue.
    virtual QCoro::Task<void> deleteDocument(QUuid id);
};

} // namespace wyvra
