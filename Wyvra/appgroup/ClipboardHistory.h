#pragma once

#include "platform/json/Field.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <tuple>

// The clipboard history the keyboard extension keeps per user in the suite: pinned entries first
// (the most recently pinned first), then at most 50 unpinned ones (the most recent first), never
// two with the same text. Every save advances a version counter and synchronises the suite, so
// that a reader can tell the list changed.
namespace wyvra::WyvraDataService {

struct ClipboardEntry {
    QUuid id;           // a text captured again gets a new entry
    QString text;       // as copied, not trimmed
    QDateTime createdAt;
    bool isPinned = false;

    friend bool operator==(const ClipboardEntry&, const ClipboardEntry&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &ClipboardEntry::id),
        json::field("text", &ClipboardEntry::text),
        json::field("createdAt", &ClipboardEntry::createdAt),
        json::field("isPinned", &ClipboardEntry::isPinned, json::orDefault)}; // absent in older entries
};

inline constexpr auto clipboardHistoryKey = "wyvra_clipboard_history";                // per user
inline constexpr auto clipboardHistoryVersionKey = "wyvra_clipboard_history_version"; // per user
inline constexpr int clipboardHistoryLimit = 50;

// The stored list; entries that do not decode are skipped one by one.
QList<ClipboardEntry> loadClipboardHistory();
// Stores the list as it is, adds 1 to the version and synchronises the suite.
void saveClipboardHistory(const QList<ClipboardEntry>& list);
// The change counter; 0 when unset or without a suite.
qint64 clipboardHistoryVersion();

// Captures one copied text; nothing is stored for a blank text, a pinned one or the newest one.
void addClipboardText(const QString& text);
// The list with the text added at the top of the unpinned entries, or nothing when it would not
// change. Stores nothing.
std::optional<QList<ClipboardEntry>> mergedClipboardHistory(const QString& text, const QList<ClipboardEntry>& list);

// Pins or unpins one entry; stores only when that changes the list.
void setClipboardPinned(const QUuid& id, bool pinned);
// The list with the entry moved to the top of its new group; unchanged when there is nothing to do.
QList<ClipboardEntry> clipboardHistoryWithPin(bool pinned, const QUuid& id, const QList<ClipboardEntry>& list);

// Removes every entry with the id and saves, also when none had it.
void deleteClipboardEntry(const QUuid& id);
// Keeps only the pinned entries.
void clearClipboardHistory();

} // namespace wyvra::WyvraDataService
