#pragma once

#include "Wyvra/documents/DocumentDatabase.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <utility>

namespace wyvra {

// What a sync pass compares with the server's list, read by a worker through a connection of its
// own while the list is on its way. The stamps stand for the library only while its write mark is
// the one taken before the read; the ink states and changed drawings also while nothing written
// since (by this connection, as its write log tells) can change them. Otherwise the pass reads the
// library again itself.
struct LibrarySyncSnapshot {
    DocumentDatabase::WriteMark mark;
    // Ids, types and change dates only (the apply step reads the whole row of what it writes).
    QHash<QUuid, DocumentEntry> stamps;
    QHash<QUuid, InkSyncState> inkStates;
    // Id and type of the drawings whose stored data moved from their last clean state, newest
    // change first; open editors are not left out here.
    QList<std::pair<QUuid, QString>> changedInk;
    // Every sketch and notebook read.
    QSet<QUuid> drawings;
    // Each server base's date (DocumentDatabase::serverBaseDates).
    QHash<QUuid, qint64> baseDates;

    // Starts reading the open library on a worker; an invalid future when it cannot (no file is
    // open, or a transaction is). The result is null when the read failed.
    static QFuture<std::shared_ptr<const LibrarySyncSnapshot>> start(DocumentDatabase& database);
    bool current(DocumentDatabase& database) const { return database.writeMark() == mark; }
    // Whether the ink states, and the changed drawings, still stand: nothing was written since
    // but rows that cannot change them (a pull's text changes of other documents, say).
    bool inkStatesStand(DocumentDatabase& database) const;
    bool changedInkStands(DocumentDatabase& database) const;

    // The drawings among `visitEach`'s whose stored data differ from the clean hash of their state
    // (a newer format's left alone).
    using DrawingVisit = std::function<void(const QUuid&, const QString&, const std::optional<QByteArray>&)>;
    static QList<std::pair<QUuid, QString>> changedDrawings(const QHash<QUuid, InkSyncState>& states,
                                                            const std::function<void(const DrawingVisit&)>& visitEach);
};

} // namespace wyvra
