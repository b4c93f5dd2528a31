#pragma once

#include "Wyvra/appgroup/KeyboardLanguage.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace wyvra {

namespace platform {
class SerialQueue;
}

// One language's word list in memory for completion while typing: the words in file order (a
// word's index is its rank), and their search keys packed into one byte array with 32-bit offsets
// and a 32-bit index sorted by key, so the words under a typed prefix are found by binary search.
// Immutable once built: share it between threads freely.
class KeyboardWordList final {
public:
    // Keys never reach a list's capacity from a file of 3,000,000 bytes; a larger input is cut at
    // the last word whose key still fits the 32-bit offsets.
    KeyboardWordList(QString code, KeyboardScript script, QStringList words);

    const QString& code() const { return m_code; }
    KeyboardScript script() const { return m_script; }
    const QStringList& words() const { return m_words; }
    int count() const { return int(m_words.size()); }

    const std::vector<std::uint8_t>& keyBytes() const { return m_keyBytes; }
    const std::vector<std::int32_t>& keyStart() const { return m_keyStart; }
    const std::vector<std::int32_t>& sorted() const { return m_sorted; }

    // -1 when the word's key sorts before the prefix (and does not start with it), 0 when it
    // starts with the prefix (an empty prefix included), 1 when it sorts after.
    int comparePrefix(int index, QByteArrayView prefix) const;

    // At most `limit` words for the typed text: among the 40 best-ranked words whose key extends the
    // typed key, those extending the typed text literally first, then the others, each in rank order.
    QStringList completions(const QString& prefix, int limit) const;

    static constexpr int candidateSlots = 40;

private:
    QByteArrayView keyOf(int index) const;

    QString m_code;
    KeyboardScript m_script;
    QStringList m_words;
    std::vector<std::uint8_t> m_keyBytes;
    std::vector<std::int32_t> m_keyStart;
    std::vector<std::int32_t> m_sorted;
};

// The loaded word lists of several languages, by code. Lists are read from the installed files
// (only a file whose digest matches its installed record) on the store's queue; the store keeps the
// lists of the most recently used languages and drops the others.
class KeyboardWordListStore final {
public:
    static constexpr int keptLists = 3;

    KeyboardWordListStore();
    ~KeyboardWordListStore();

    // The loaded list of the code, marking it as recently used; nothing when it is not loaded.
    std::shared_ptr<const KeyboardWordList> list(const QString& code);
    // Loads the code's installed file on the queue unless it is loaded or loading; a file that is
    // missing, does not match its record or does not parse leaves the code without a list.
    void loadIfNeeded(const QString& code, KeyboardScript script);
    // Puts a list in place (a list built elsewhere, or a fresh file).
    void insert(std::shared_ptr<const KeyboardWordList> list);
    // When the code's list was loaded; an invalid time when it is not.
    QDateTime loadedAt(const QString& code) const;
    // Waits for the loads queued so far.
    void waitForLoads();

private:
    void touch(const QString& code);

    std::unique_ptr<platform::SerialQueue> m_queue;
    mutable std::mutex m_lock;
    QHash<QString, std::shared_ptr<const KeyboardWordList>> m_lists;
    QHash<QString, QDateTime> m_stamps;
    QStringList m_recent; // most recent first
    QSet<QString> m_loading;
};

} // namespace wyvra
