#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// The signed-in user's voice transcripts: one JSON list per user scope in the app group (newest
// first, at most 100), mirrored to the backend under /api/v1/voice while the user's cloud sync is
// on. Nothing here reports an error: a failed request changes nothing locally, and connectivity
// failures start the background back-off. Every read, change and write of the list happens under
// one lock, so a pull that ends while an entry is recorded or deleted never undoes that change.
namespace wyvra::VoiceHistoryStore {

struct VoiceEntry {
    QUuid id;
    QString transcript;
    QString action;
    std::optional<QString> result;
    QString locale;
    QDateTime createdAt;

    friend bool operator==(const VoiceEntry&, const VoiceEntry&) = default;
};

inline constexpr int limit = 100;
inline constexpr auto keyBase = "wyvra_voice_history";

QList<VoiceEntry> load();
void save(const QList<VoiceEntry>& entries);
// Nothing when saving is switched off or the transcript is blank.
std::optional<VoiceEntry> record(const QString& transcript, const QString& action, const std::optional<QString>& result,
                                 const QString& locale);
void deleteEntry(const QUuid& id);
void clearAll();

QCoro::Task<void> upload(VoiceEntry entry);
QCoro::Task<void> pushAllToCloud();
QCoro::Task<void> pullFromCloud();
QCoro::Task<void> deleteRemote(QUuid id);
QCoro::Task<void> deleteAllRemote();

// A backend row's id: its "clientUuid", else one derived from the server's own row id, the same
// on every pull.
QUuid rowId(const std::optional<QString>& clientUuid, const QString& serverId);
// The backend's rows over the local list (the server's version of an entry wins), newest first.
void merge(const QList<VoiceEntry>& rows);
// Tests: runs inside merge() between reading the list and writing it back.
std::function<void()>& mergeReadHook();

} // namespace wyvra::VoiceHistoryStore
