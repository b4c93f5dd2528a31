#pragma once

#include "platform/json/Field.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <tuple>

// The history of the keyboard's AI answers, in wyvra_history_<scope>.json: newest first, at most
// 100 entries. Written by the on-device models service, read by the keyboard extension.
namespace wyvra::WyvraDataService {

inline constexpr auto historyFilePrefix = "wyvra_history_";
inline constexpr int historyLimit = 100;

struct HistoryEntry {
    QUuid id;
    QString input;
    QString output;
    QString intent; // "writing", "question", "math", "correction" or "assistant" from our writer
    QDateTime timestamp;

    HistoryEntry() = default;
    // A new entry: a fresh id, recorded now.
    HistoryEntry(QString input, QString output, QString intent);

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &HistoryEntry::id),
        json::field("input", &HistoryEntry::input),
        json::field("output", &HistoryEntry::output),
        json::field("intent", &HistoryEntry::intent),
        json::field("timestamp", &HistoryEntry::timestamp)};
};

// Records one answer first in the list, the oldest falling off past 100. Nothing happens when the
// input or the output is empty (not trimmed for this test).
void appendHistory(const QString& input, const QString& output, const QString& intent);
// Every entry that decodes, newest first; empty when the file is missing or unreadable.
QList<HistoryEntry> loadHistory();
// Deletes the file; a missing file is not an error.
void clearHistory();

} // namespace wyvra::WyvraDataService
