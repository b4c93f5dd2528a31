#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra {

// Chat turn saves the backend has not taken yet, kept in chat_turns.sqlite beside the libraries
// (0600) so that a quit, a crash or a sign-out loses none: the next start of the same user sends
// them again. Rows hold the request bodies, never the session token. Main thread; the file is
// opened for each operation, since a save is rare and the folder follows the test or the user.
namespace PendingTurnStore {

struct Turn {
    qint64 seq = 0; // the order of queuing, across sessions
    QString scope;  // the user scope that queued it
    qint64 sessionId = 0;
    QByteArray primaryBody;
    QByteArray fallbackBody;
    QStringList clientIds;
};

// Stores the turn and gives its seq; nothing when the store cannot be written.
std::optional<qint64> add(const QString& scope, qint64 sessionId, const QByteArray& primaryBody,
                          const QByteArray& fallbackBody, const QStringList& clientIds);
void remove(qint64 seq);
// The scope's turns in the order they were queued.
QList<Turn> turnsOf(const QString& scope);
std::optional<QString> filePath();

} // namespace PendingTurnStore
} // namespace wyvra
