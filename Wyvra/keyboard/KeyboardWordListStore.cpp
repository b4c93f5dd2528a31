/*
 * Loads word lists on a serial queue and keeps the most recently used ones in memory. A load
 * request marks its code as loading; the queued job then reads, checks and parses the file and
 * puts the list in place. One mutex guards the lists, their load times, the order of use and the
 * loading marks, while the file work runs outside it.
 */
#include "Wyvra/keyboard/KeyboardWordList.h"

#include "Wyvra/keyboard/WordListText.h"
#include "platform/time/Clock.h"
#include "platform/time/SerialQueue.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace wyvra {

KeyboardWordListStore::KeyboardWordListStore()
    : m_queue(std::make_unique<platform::SerialQueue>(u"com.orvane.wyvra.wordlists.store"_s))
{
}

KeyboardWordListStore::~KeyboardWordListStore()
{
    m_queue.reset(); // queued loads finish while the fields they fill still exist
}

std::shared_ptr<const KeyboardWordList> KeyboardWordListStore::list(const QString& code)
{
    std::lock_guard guard(m_lock);
    const auto found = m_lists.constFind(code);
    if (found == m_lists.constEnd())
        return nullptr;
    touch(code);
    // The returned shared pointer keeps the list alive for the caller even if the store drops it
    // later.
    return *found;
}

void KeyboardWordListStore::loadIfNeeded(const QString& code, KeyboardScript script)
{
    {
        std::lock_guard guard(m_lock);
        // Checked and marked under one lock, so two calls for the same code cannot both queue a
        // load.
        if (m_lists.contains(code) || m_loading.contains(code))
            return;
        m_loading.insert(code);
    }
    m_queue->async([this, code, script] {
        std::shared_ptr<const KeyboardWordList> loaded;
        if (const auto path = WordListFiles::fileURL(code)) {
            QFile file(*path);
            if (file.open(QIODevice::ReadOnly) && file.size() <= WordListFiles::maxBytes) {
                const QByteArray bytes = file.readAll();
                if (WordListFiles::matchesInstalled(bytes, code))
                    if (auto words = WordListText::parse(QString::fromUtf8(bytes), code))
                        loaded = std::make_shared<const KeyboardWordList>(code, script, std::move(*words));
            }
        }
        std::lock_guard guard(m_lock);
        // The mark goes after a failed load too, so a later call can try again.
        m_loading.remove(code);
        if (loaded) {
            m_lists.insert(code, loaded);
            m_stamps.insert(code, platform::Clock::now());
            touch(code);
        }
    });
}

void KeyboardWordListStore::insert(std::shared_ptr<const KeyboardWordList> list)
{
    if (!list)
        return;
    std::lock_guard guard(m_lock);
    // Copied, not referenced, because the list is moved away on the next line.
    const QString code = list->code();
    m_lists.insert(code, std::move(list));
    m_stamps.insert(code, platform::Clock::now());
    touch(code);
}

QDateTime KeyboardWordListStore::loadedAt(const QString& code) const
{
    std::lock_guard guard(m_lock);
    return m_stamps.value(code);
}

void KeyboardWordListStore::waitForLoads()
{
    m_queue->sync([] {});
}

// The caller must hold the lock, which is not recursive. With a, b, c kept, touching d leaves d,
// a, b and drops the list and time of c.
void KeyboardWordListStore::touch(const QString& code)
{
    m_recent.removeAll(code);
    m_recent.prepend(code);
    while (m_recent.size() > keptLists) {
        const QString dropped = m_recent.takeLast();
        m_lists.remove(dropped);
        m_stamps.remove(dropped);
    }
}

} // namespace wyvra
