/*
 * Remembers the words a user has taught the keyboard, in one JSON file per user scope. There are
 * two copies: m_words, the ordered list, is used only by jobs on the serial queue, while m_lookup,
 * a set guarded by m_lock, answers contains() without waiting for the disk. learn() and forget()
 * change the set at once, then queue a job that loads if needed, changes the list, publishes it as
 * the new set and saves it. Each job starts with loadIfNeeded(), because the user scope may have
 * changed since the last one.
 */
#include "Wyvra/keyboard/UserWordDictionary.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/keyboard/WordListText.h"
#include "platform/text/Characters.h"
#include "platform/time/SerialQueue.h"

#include <QFile>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString dictionaryFileName(const QString& scope)
{
    return u"wyvra_user_dictionary_"_s + scope + u".json"_s;
}

// Combining marks are kept as well as letters and numbers, since words in many scripts end in a
// vowel sign that is a mark.
bool keptAtEnds(char32_t c)
{
    if (c == U'\'' || c == U'-')
        return true;
    const auto mask = U_GET_GC_MASK(UChar32(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// An unpaired surrogate comes back by itself with width 1; it is neither letter, mark nor number,
// so normalize() trims it.
char32_t scalarAt(const QString& text, qsizetype at, qsizetype* width)
{
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, text[at + 1]);
    }
    *width = 1;
    return c.unicode();
}

// The same going backwards; end must be at least 1.
char32_t scalarBefore(const QString& text, qsizetype end, qsizetype* width)
{
    const QChar c = text[end - 1];
    if (c.isLowSurrogate() && end >= 2 && text[end - 2].isHighSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(text[end - 2], c);
    }
    *width = 1;
    return c.unicode();
}

} // namespace

UserWordDictionary::UserWordDictionary()
    : m_queue(std::make_unique<platform::SerialQueue>(u"com.wyvra.userdictionary"_s))
{
}

UserWordDictionary::~UserWordDictionary() = default;

UserWordDictionary& UserWordDictionary::shared()
{
    static const std::shared_ptr<UserWordDictionary> instance = make();
    return *instance;
}

// Instances must be owned by a shared_ptr: otherwise weak_from_this() would be empty and the
// queued jobs would do nothing.
std::shared_ptr<UserWordDictionary> UserWordDictionary::make()
{
    return std::shared_ptr<UserWordDictionary>(new UserWordDictionary);
}

// Trims only the ends, so the apostrophe inside "Don't!" stays while the exclamation mark goes. A
// word of punctuation alone becomes empty, which the callers ignore.
QString UserWordDictionary::normalize(const QString& word)
{
    qsizetype start = 0;
    qsizetype end = word.size();
    qsizetype width = 0;
    while (start < end && !keptAtEnds(scalarAt(word, start, &width)))
        start += width;
    while (end > start && !keptAtEnds(scalarBefore(word, end, &width)))
        end -= width;
    return WordListText::lowercased(word.sliced(start, end - start), u"");
}

std::optional<QString> UserWordDictionary::fileURL(const QString& scope)
{
    return ContainerFile::path(dictionaryFileName(scope));
}

// Does not wait for a load. While the current user's file is not loaded it queues one and answers
// from what it has, so a saved word may be missed until the load is done.
bool UserWordDictionary::contains(const QString& word)
{
    const QString normalized = normalize(word);
    if (normalized.isEmpty())
        return false;
    bool found = false;
    bool loaded = false;
    {
        std::lock_guard guard(m_lock);
        loaded = m_isLoaded && m_lookupScope == WyvraDataService::userScope();
        // Words of another user are never answered from; words learned before the first load are.
        found = (loaded || !m_isLoaded) && m_lookup.contains(normalized);
    }
    if (!loaded)
        scheduleLoad();
    return found;
}

void UserWordDictionary::learn(const QString& word)
{
    const QString normalized = normalize(word);
    if (normalized.isEmpty() || platform::characterCount(normalized) > maxWordCharacters)
        return;
    {
        std::lock_guard guard(m_lock);
        // Added before the job is queued, so that a contains() right afterwards can find it.
        m_lookup.insert(normalized);
    }
    // A weak pointer lets the dictionary be destroyed while jobs are waiting; they then end
    // without effect.
    std::weak_ptr<UserWordDictionary> weak = weak_from_this();
    m_queue->async([weak, normalized] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->loadIfNeeded();
        // A known word keeps its place in the list, and the file is not written again.
        if (self->m_words.contains(normalized))
            return;
        self->m_words.append(normalized);
        // New words go to the end, so the oldest are dropped from the front. Publishing afterwards
        // removes them from the set too.
        if (self->m_words.size() > maxWords)
            self->m_words.remove(0, self->m_words.size() - maxWords);
        self->publish(self->m_words);
        self->save(self->m_words);
    });
}

void UserWordDictionary::forget(const QString& word)
{
    const QString normalized = normalize(word);
    if (normalized.isEmpty())
        return;
    {
        std::lock_guard guard(m_lock);
        m_lookup.remove(normalized);
    }
    std::weak_ptr<UserWordDictionary> weak = weak_from_this();
    m_queue->async([weak, normalized] {
        const auto self = weak.lock();
        if (!self)
            return;
        // The load can bring the word back from the file, so it has to come before the removal;
        // the publish that follows takes the word out of the set again.
        self->loadIfNeeded();
        const qsizetype at = self->m_words.indexOf(normalized);
        if (at < 0)
            return;
        self->m_words.removeAt(at);
        self->publish(self->m_words);
        self->save(self->m_words);
    });
}

// Runs on the queue and waits, so changes queued earlier are already in the result.
QStringList UserWordDictionary::allWords()
{
    return m_queue->sync([this] {
        loadIfNeeded();
        return m_words;
    });
}

void UserWordDictionary::scheduleLoad()
{
    std::weak_ptr<UserWordDictionary> weak = weak_from_this();
    m_queue->async([weak] {
        if (const auto self = weak.lock())
            self->loadIfNeeded();
    });
}

// Must run on the queue, since m_words and m_loadedScope are used without the lock. Returns at
// once when the list already belongs to the current scope.
void UserWordDictionary::loadIfNeeded()
{
    const QString scope = WyvraDataService::userScope();
    bool wasLoaded = false;
    {
        std::lock_guard guard(m_lock);
        wasLoaded = m_isLoaded;
    }
    if (wasLoaded && m_loadedScope == scope)
        return;

    QStringList decoded;
    if (const auto bytes = ContainerFile::read(dictionaryFileName(scope))) {
        // With exceptions turned off, malformed text gives a discarded value that is not an array.
        // One item that is not a string rejects the whole list.
        const auto json = nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
        if (json.is_array() && std::all_of(json.begin(), json.end(), [](const auto& item) { return item.is_string(); }))
            for (const auto& item : json)
                decoded.append(QString::fromStdString(item.template get<std::string>()));
    }

    QStringList pending;
    {
        std::lock_guard guard(m_lock);
        // Before the first load the set holds only words learned so far, and those missing from
        // the file are kept. On a later change of scope it holds the previous user's words, so
        // nothing is carried over.
        if (!wasLoaded) {
            const QSet<QString> inFile(decoded.cbegin(), decoded.cend());
            for (const QString& word : std::as_const(m_lookup))
                if (!inFile.contains(word))
                    pending.append(word);
        }
    }
    // The set has no fixed order; sorting makes the order of the added words predictable.
    std::sort(pending.begin(), pending.end());
    // Set before publish(), which copies it as the scope of the set.
    m_loadedScope = scope;
    m_words = decoded + pending;
    publish(m_words);
    if (!pending.isEmpty())
        save(m_words);
}

// Replaces the whole set, so a word missing from the list stops being found.
void UserWordDictionary::publish(const QStringList& words)
{
    std::lock_guard guard(m_lock);
    m_lookup = QSet<QString>(words.cbegin(), words.cend());
    m_isLoaded = true;
    m_lookupScope = m_loadedScope.value_or(QString());
}

void UserWordDictionary::save(const QStringList& words)
{
    // The scope can change between the load and this point, in which case nothing is written.
    if (!m_loadedScope || *m_loadedScope != WyvraDataService::userScope())
        return; // never another user's words under this name
    nlohmann::json json = nlohmann::json::array();
    for (const QString& word : words)
        json.push_back(word.toStdString());
    ContainerFile::write(dictionaryFileName(*m_loadedScope), QByteArray::fromStdString(json.dump()));
}

} // namespace wyvra
