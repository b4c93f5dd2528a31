/*
 * Copies local quick notes into the document database as notebook entries, each note once. The ids
 * already handled are kept in the defaults under a per-user key, so a note whose document is
 * deleted later is not copied again. A refresh awaits the remote fetch before it runs the same
 * pass over the local notes.
 */
#include "Wyvra/documents/QuickNotesMigration.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/notebooks/NotesService.h"
#include "platform/defaults/Defaults.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::QuickNotesMigration {

void migrateToDocuments()
{
    const auto defaults = platform::Defaults::standard();
    if (!defaults)
        return;
    const QString key = WyvraDataService::perUserKey(QString::fromLatin1(doneKeyBase));
    const QStringList stored = defaults->stringArray(key).value_or(QStringList());
    QSet<QString> done(stored.begin(), stored.end());
    const QList<NotesService::Note> notes = NotesService::shared().loadLocal();
    const auto idText = [](const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); };
    // Also true for an empty list, so the documents are read only when some note is new.
    if (std::all_of(notes.begin(), notes.end(), [&](const NotesService::Note& note) { return done.contains(idText(note.id)); }))
        return;
    QSet<QUuid> documents;
    for (const DocumentEntry& document : DocumentDatabase::shared().allDocuments())
        documents.insert(document.id);
    bool added = false;
    for (const NotesService::Note& note : notes) {
        const QString id = idText(note.id);
        if (done.contains(id))
            continue;
        // An existing document with the note's id is left as it is; the note is just marked done.
        if (!documents.contains(note.id)) {
            const auto [title, body] = NotesService::Note::titleAndBody(note.text);
            DocumentEntry entry;
            entry.id = note.id;
            entry.title = title;
            entry.content = body;
            entry.type = u"notebook"_s;
            entry.createdAt = note.createdAt;
            entry.updatedAt = note.createdAt;
            DocumentDatabase::shared().save(entry);
            // Queued to run from the application's event loop, with its own copy of the entry. The
            // push's result is ignored: the note counts as done either way.
            QMetaObject::invokeMethod(
                qApp, [entry] { QCoro::connect(LibrarySyncService::shared().pushInk(entry, true), qApp, [](bool) {}); },
                Qt::QueuedConnection);
        }
        done.insert(id);
        added = true;
    }
    // Written once after the loop; the set's order is arbitrary, as only membership matters.
    if (added)
        defaults->set(key, QStringList(done.begin(), done.end()));
}

QCoro::Task<void> refreshTask()
{
    co_await NotesService::shared().fetchRemote();
    migrateToDocuments();
}

} // namespace wyvra::QuickNotesMigration
