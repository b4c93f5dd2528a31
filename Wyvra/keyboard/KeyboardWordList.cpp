#include "Wyvra/keyboard/KeyboardWordList.h"

#include "Wyvra/keyboard/WordListText.h"
#include "platform/time/Clock.h"
#include "platform/time/SerialQueue.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {

KeyboardWordList::KeyboardWordList(QString code, KeyboardScript script, QStringList words)
    : m_code(std::move(code))
    , m_script(script)
    , m_words(std::move(words))
{
    const qsizetype count = m_words.size();
    m_keyBytes.reserve(size_t(count) * 12);
    m_keyStart.reserve(size_t(count) + 1);
    constexpr size_t limit = size_t(std::numeric_limits<std::int32_t>::max());
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray key = WordListText::key(m_words[i], m_code, m_script).toUtf8();
        if (m_keyBytes.size() + size_t(key.size()) > limit || size_t(i) >= limit) {
            m_words.resize(i);
            break;
        }
        m_keyStart.push_back(std::int32_t(m_keyBytes.size()));
        m_keyBytes.insert(m_keyBytes.end(), key.constBegin(), key.constEnd());
    }
    m_keyStart.push_back(std::int32_t(m_keyBytes.size()));

    m_sorted.resize(size_t(m_words.size()));
    for (size_t i = 0; i < m_sorted.size(); ++i)
        m_sorted[i] = std::int32_t(i);
    std::sort(m_sorted.begin(), m_sorted.end(), [this](std::int32_t a, std::int32_t b) {
        const QByteArrayView ka = keyOf(a);
        const QByteArrayView kb = keyOf(b);
        const size_t common = size_t(std::min(ka.size(), kb.size()));
        const int order = common ? std::memcmp(ka.data(), kb.data(), common) : 0; // memcmp is unsigned
        if (order != 0)
            return order < 0;
        if (ka.size() != kb.size())
            return ka.size() < kb.size();
        return a < b;
    });
}

QByteArrayView KeyboardWordList::keyOf(int index) const
{
    const std::int32_t start = m_keyStart[size_t(index)];
    const std::int32_t end = m_keyStart[size_t(index) + 1];
    return QByteArrayView(reinterpret_cast<const char*>(m_keyBytes.data()) + start, end - start);
}

int KeyboardWordList::comparePrefix(int index, QByteArrayView prefix) const
{
    const QByteArrayView key = keyOf(index);
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (i == key.size())
            return -1;
        const auto k = std::uint8_t(key[i]);
        const auto p = std::uint8_t(prefix[i]);
        if (k != p)
            return k < p ? -1 : 1;
    }
    return 0;
}

QStringList KeyboardWordList::completions(const QString& prefix, int limit) const
{
    const QString prefixKey = WordListText::key(prefix, m_code, m_script);
    const QByteArray p = prefixKey.toUtf8();
    if (p.isEmpty() || limit <= 0)
        return {};

    auto position = std::partition_point(m_sorted.begin(), m_sorted.end(),
                                         [&](std::int32_t index) { return comparePrefix(index, p) < 0; });
    std::int32_t kept[candidateSlots];
    int keptCount = 0;
    for (; position != m_sorted.end() && comparePrefix(*position, p) == 0; ++position) {
        const std::int32_t index = *position;
        if (keptCount == candidateSlots && index > kept[candidateSlots - 1])
            continue;
        int at = keptCount;
        while (at > 0 && kept[at - 1] > index)
            --at;
        if (keptCount < candidateSlots)
            ++keptCount;
        std::move_backward(kept + at, kept + keptCount - 1, kept + keptCount);
        kept[at] = index;
    }

    const QString typed = WordListText::lowercased(prefix.normalized(QString::NormalizationForm_C), m_code);
    const QString typedComposed = typed.normalized(QString::NormalizationForm_C);
    const bool keyIsTyped = prefixKey == typedComposed;
    QStringList literal;
    QStringList throughKey;
    for (int i = 0; i < keptCount; ++i) {
        const QString& word = m_words[kept[i]];
        const QString lower = WordListText::lowercased(word, m_code);
        if (lower.normalized(QString::NormalizationForm_C) == typedComposed)
            continue; // already typed
        if (keyIsTyped || lower.startsWith(typed))
            literal.append(word);
        else
            throughKey.append(word);
    }
    literal.append(throughKey);
    if (literal.size() > limit)
        literal.resize(limit);
    return literal;
}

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
    return *found;
}

void KeyboardWordListStore::loadIfNeeded(const QString& code, KeyboardScript script)
{
    {
        std::lock_guard guard(m_lock);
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
