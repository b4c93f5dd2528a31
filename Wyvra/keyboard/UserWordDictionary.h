#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace wyvra {

namespace platform {
class SerialQueue;
}

// The words the user has taught the keyboard: at most 2000, oldest first, one JSON array of strings
// per user scope in the app-group container ("wyvra_user_dictionary_<scope>.json"). Membership is
// answered from memory at once; every file read and write runs on the serial queue
// "com.wyvra.userdictionary". After the user scope changes, the next question notices it and the
// new user's words are loaded; the previous user's words are never answered from or written under
// the new name.
class UserWordDictionary final : public std::enable_shared_from_this<UserWordDictionary> {
public:
    static constexpr int maxWords = 2000;
    static constexpr int maxWordCharacters = 48;

    static UserWordDictionary& shared();
    static std::shared_ptr<UserWordDictionary> make();
    ~UserWordDictionary();

    // Ends trimmed of everything but letters, marks, numbers, apostrophes and hyphens, then lower-cased.
    static QString normalize(const QString& word);

    bool contains(const QString& word);
    void learn(const QString& word);
    void forget(const QString& word);
    // Waits for the queue's earlier work; never call it from that queue.
    QStringList allWords();

private:
    UserWordDictionary();
    static std::optional<QString> fileURL(const QString& scope);
    void scheduleLoad();
    void loadIfNeeded();                       // on the queue
    void save(const QStringList& words);       // on the queue
    void publish(const QStringList& words);    // on the queue: lookup from words, loaded

    std::unique_ptr<platform::SerialQueue> m_queue;
    // The queue's.
    QStringList m_words;
    std::optional<QString> m_loadedScope;
    // The lock's.
    std::mutex m_lock;
    QSet<QString> m_lookup;
    bool m_isLoaded = false;
    QString m_lookupScope; // the scope whose words m_lookup holds once loaded
};

} // namespace wyvra
