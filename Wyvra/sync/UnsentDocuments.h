#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

// Documents whose saved text has not reached the server yet, per user and in the order they were
// last saved: kept until the server takes them, so a save made offline goes up at the next pass
// and a pull never writes over it meanwhile.
namespace wyvra::LibrarySync {

inline constexpr auto unsentKeyPrefix = "wyvra_doc_unsent_v1_";

// The marked ids (upper-case UUID texts), the earliest save first.
QStringList unsentDocuments();
QStringList unsentDocuments(const QString& scope);
bool isUnsent(const QUuid& id);
// A save: the id moves to the end. Otherwise it is added only when not marked yet.
void markUnsent(const QUuid& id, bool saved);
void clearUnsent(const QUuid& id, const QString& scope);

} // namespace wyvra::LibrarySync
