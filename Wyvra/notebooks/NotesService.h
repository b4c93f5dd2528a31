#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <utility>

namespace wyvra {

// The legacy quick notes: short plain-text notes kept per user in the app group and mirrored on
// the backend. Nothing here adds a note: the list gains notes from a refresh and loses them by
// deletion and by the 200-note limit. Every change of the stored list (the refresh's merge, a
// delete) reads, changes and writes it under one lock, so overlapping changes never undo each other.
class NotesService : public ServiceSeam<NotesService> {
public:
    struct Note {
        QUuid id;
        QString text;
        QDateTime createdAt;

        friend bool operator==(const Note&, const Note&) = default;
        // A first line that begins with "# " is the title; at most one blank line after it is
        // dropped; nothing is trimmed.
        static std::pair<QString, QString> titleAndBody(const QString& text);
    };

    static constexpr int localLimit = 200;
    static constexpr auto localKeyBase = "wyvra_notes";

    // Downloads the backend's notes and merges them into the list (the backend's copy wins, local
    // notes it lacks stay, newest first, the 200 newest kept). Reports nothing.
    virtual QCoro::Task<void> fetchRemote();
    // The current user's list in stored order; empty when there is none or it cannot be read.
    virtual QList<Note> loadLocal();
    // Stores the first 200 notes as the current user's list.
    void saveLocal(const QList<Note>& notes);
    // Removes every note with the id from the list (which is written again in any case).
    virtual void deleteNote(const QUuid& id);
    // Asks the backend to delete the note with this client id. Reports nothing.
    virtual QCoro::Task<void> deleteRemoteTask(QUuid id);

    static std::pair<QString, QString> titleAndBody(const QString& text) { return Note::titleAndBody(text); }
    // The stable local id of a backend note without a usable client id.
    static QUuid derivedNoteId(const QString& backendId);

    // Tests only: runs on the merge's worker after the list was read and before it is written.
    static inline std::function<void()> afterMergeReadForTesting;
};

} // namespace wyvra
