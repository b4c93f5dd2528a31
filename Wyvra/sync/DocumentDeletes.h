#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUuid>

// Documents deleted on this device, queued per user until the backend confirms their deletion, so
// that an offline delete still reaches it and a pull does not bring the document back meanwhile.
namespace wyvra::LibrarySync {

inline constexpr auto deleteQueueKeyPrefix = "wyvra_doc_delete_queue_";

// The queued ids (upper-case UUID texts) of the current user, each once.
QStringList deleteQueue();
bool isQueuedForDelete(const QUuid& id);

// Queues the id and sends the queue; returns when that run has ended.
QCoro::Task<void> deleteDocument(QUuid id);
// One DELETE per queued id of this moment; an id leaves the queue on 2xx or 404 for the same user.
QCoro::Task<void> processDeleteQueue();

} // namespace wyvra::LibrarySync
