#pragma once

#include "Wyvra/assistant/AIConfigMode.h"
#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/notebooks/NotesService.h"

#include "platform/time/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The background a text turn gets about the user: the backend's context retrieval when the user
// allows it, else (with AI memory on) a search of the user's own notes and documents, run away
// from the main thread. And the provider and model labels a saved reply carries.
namespace wyvra::TurnContext {

inline constexpr auto retrievePath = "/api/v1/ai/context/retrieve";
inline constexpr int retrieveTimeoutMs = 3000;

// The worker of a turn's reads and prompt building (the memory, the profile, the local search).
platform::SerialQueue& workQueue();

// With AI memory on: the backend's block, else the local search; with only profile sharing on:
// the backend's block of profile files; else nothing (and nothing is sent).
QCoro::Task<std::optional<QString>> retrievedContext(QString query, std::optional<QString> priorMessage);
// One POST to the context retrieval (3 s); the "block" of a 200 answer, clipped to 1,500.
QCoro::Task<std::optional<QString>> retrieveContext(QString query, std::optional<QString> priorMessage,
                                                    std::optional<QStringList> kinds);
// The local search over the user's legacy notes and documents, read now and scanned on a worker.
QCoro::Task<std::optional<QString>> savedNotesContext(QString query);
// The scan itself (any thread): the block of the three best hits, nothing when none.
std::optional<QString> notesBlock(const QString& query, const QList<NotesService::Note>& notes,
                                  const QList<DocumentEntry>& documents);

// At most 12 lower-case terms of 3 characters or more, stop words and repeats left out.
QStringList searchTerms(const QString& text);
// About 200 characters of the text around the first term found.
QString snippet(const QString& text, const QStringList& terms);

// The "provider" and "model" of a reply saved for the source.
std::pair<QString, QString> replyProviderAndModel(AIConfigMode mode);

} // namespace wyvra::TurnContext
