/*
 * Builds a prefix index over a ranked word list and answers completion requests from it. The
 * constructor turns each word into a search key, packs the keys into one byte array and sorts the
 * word indexes by key; lookups then only read. A lookup makes the same kind of key from the typed
 * text, finds the run of matching keys by binary search and keeps the best-ranked words. The
 * suggestion functions put the caller's own candidates ahead of those completions, drop repeats
 * and end with the typed text if a place is left.
 */
#include "Wyvra/keyboard/KeyboardWordList.h"

#include "Wyvra/keyboard/WordListText.h"

#include <QSet>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Appends the UTF-8 bytes of the text (unpaired surrogates as U+FFFD, as toUtf8 writes them).
void appendUtf8(std::vector<std::uint8_t>& out, const QString& text)
{
    const qsizetype size = text.size();
    const QChar* units = text.constData();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = units[i].unicode();
        if (c < 0x80) {
            out.push_back(std::uint8_t(c));
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < size && units[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(units[i], units[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        // The last byte is shared by the three branches. U+00E9 writes 0xC0 | 3 = C3 here and 0x80
        // | 0x29 = A9 at the end.
        if (c < 0x800) {
            out.push_back(std::uint8_t(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(std::uint8_t(0xE0 | (c >> 12)));
            out.push_back(std::uint8_t(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(std::uint8_t(0xF0 | (c >> 18)));
            out.push_back(std::uint8_t(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(std::uint8_t(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(std::uint8_t(0x80 | (c & 0x3F)));
    }
}

// The key of an ASCII word is its lower-case form (the Turkic capital I aside): written straight
// into the bytes. False, with nothing written, for any other word.
bool appendAsciiKey(std::vector<std::uint8_t>& out, const QString& word, bool turkic)
{
    for (QChar c : word)
        if (c.unicode() >= 0x80 || (turkic && c == u'I'))
            return false;
    for (QChar c : word) {
        const char16_t u = c.unicode();
        out.push_back(std::uint8_t(u >= u'A' && u <= u'Z' ? u + 32 : u));
    }
    return true;
}

// Byte order of two keys, unsigned; a key that is a prefix of the other comes first.
inline int compareKeys(const std::uint8_t* a, std::int32_t aLength, const std::uint8_t* b, std::int32_t bLength)
{
    const std::int32_t common = std::min(aLength, bLength);
    // With no common bytes the comparison is skipped and the lengths alone decide.
    const int order = common ? std::memcmp(a, b, size_t(common)) : 0; // memcmp compares unsigned bytes
    if (order != 0)
        return order;
    return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

// Text below the combining marks is composed already: it holds nothing to compose.
QString composedForm(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x0300)
            return text.normalized(QString::NormalizationForm_C);
    return text;
}

} // namespace

KeyboardWordList::KeyboardWordList(QString code, KeyboardScript script, QStringList words)
    : m_code(std::move(code))
    , m_script(script)
    , m_words(std::move(words))
{
    const qsizetype count = m_words.size();
    // Twelve bytes a word is just a first reservation; longer keys make the vector grow.
    m_keyBytes.reserve(size_t(count) * 12);
    m_keyStart.reserve(size_t(count) + 1);
    constexpr size_t limit = size_t(std::numeric_limits<std::int32_t>::max());
    const bool turkic = m_code == u"tr" || m_code == u"az";
    for (qsizetype i = 0; i < count; ++i) {
        const size_t before = m_keyBytes.size();
        if (!appendAsciiKey(m_keyBytes, m_words[i], turkic))
            appendUtf8(m_keyBytes, WordListText::key(m_words[i], m_code, m_script));
        // A key ending past 2,147,483,647 cannot be reached by a 32-bit offset. Its bytes are
        // taken back and the words are cut to i, so that words, offsets and sorted indexes keep
        // matching one another.
        if (m_keyBytes.size() > limit || size_t(i) >= limit) {
            m_keyBytes.resize(before);
            m_words.resize(i);
            break;
        }
        m_keyStart.push_back(std::int32_t(before));
    }
    // The closing offset lets key i be the range from start i to start i + 1, the last word
    // included. Keys "ab" and "cde" give the starts 0, 2, 5; an empty list gives just 0.
    m_keyStart.push_back(std::int32_t(m_keyBytes.size()));

    // Sorted by the keys' first eight bytes held beside each index, so that most comparisons read
    // no key; only equal heads compare whole keys. The order is the same: a smaller head is a
    // smaller key.
    struct Entry {
        std::uint64_t head;
        std::int32_t index;
    };
    // Taken after the last append, since growth of either vector would move its storage and leave
    // these pointers dangling.
    const std::uint8_t* bytes = m_keyBytes.data();
    const std::int32_t* starts = m_keyStart.data();
    std::vector<Entry> entries(size_t(m_words.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        std::uint64_t head = 0;
        const std::int32_t length = std::min<std::int32_t>(8, starts[i + 1] - starts[i]);
        // The first byte goes into the top eight bits, so comparing two heads as numbers compares
        // their bytes in order. "ab" gives 0x6162000000000000, below the head of "abc"; a missing
        // byte counts as zero.
        for (std::int32_t at = 0; at < length; ++at)
            head |= std::uint64_t(bytes[starts[i] + at]) << (56 - 8 * at);
        entries[i] = {head, std::int32_t(i)};
    }
    std::sort(entries.begin(), entries.end(), [bytes, starts](const Entry& x, const Entry& y) {
        if (x.head != y.head)
            return x.head < y.head;
        const std::int32_t a = x.index;
        const std::int32_t b = y.index;
        const int order = compareKeys(bytes + starts[a], starts[a + 1] - starts[a], bytes + starts[b], starts[b + 1] - starts[b]);
        // Equal keys fall back to the index, because std::sort does not keep the order of equal
        // elements.
        return order != 0 ? order < 0 : a < b;
    });
    m_sorted.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        m_sorted[i] = entries[i].index;
}

// The view points into the packed bytes and is valid as long as the list lives. There is no range
// check: the index must lie between 0 and count() - 1.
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
        // The key ended while still matching, so it is shorter than the prefix and sorts before
        // it.
        if (i == key.size())
            return -1;
        // Plain char may be signed; without the casts a byte such as C3 would rank below "a" and
        // disagree with the sorted order.
        const auto k = std::uint8_t(key[i]);
        const auto p = std::uint8_t(prefix[i]);
        if (k != p)
            return k < p ? -1 : 1;
    }
    return 0;
}

QStringList KeyboardWordList::completions(const QString& prefix, int limit) const
{
    // Typed text and words must go through the same key rules, so the ASCII shortcut in the
    // constructor has to give the bytes this function would give.
    const QString prefixKey = WordListText::key(prefix, m_code, m_script);
    const QByteArray p = prefixKey.toUtf8();
    // An empty key would match the whole list, so it yields no completions.
    if (p.isEmpty() || limit <= 0)
        return {};

    const std::uint8_t* bytes = m_keyBytes.data();
    const std::int32_t* starts = m_keyStart.data();
    const auto* prefixBytes = reinterpret_cast<const std::uint8_t*>(p.constData());
    const auto prefixLength = std::int32_t(p.size());
    // The same answers as comparePrefix, without a call per word.
    const auto before = [&](std::int32_t index) {
        // For the prefix "car", the keys "bus" and "ca" come before it, while "car" and "cat" do
        // not.
        const std::int32_t length = std::min(starts[index + 1] - starts[index], prefixLength);
        const int order = std::memcmp(bytes + starts[index], prefixBytes, size_t(length));
        return order < 0 || (order == 0 && length < prefixLength);
    };
    const auto extends = [&](std::int32_t index) {
        return starts[index + 1] - starts[index] >= prefixLength
            && std::memcmp(bytes + starts[index], prefixBytes, size_t(prefixLength)) == 0;
    };
    // The keys that sort before the prefix form a leading run, so the matches, if there are any,
    // start right behind it.
    auto position = std::partition_point(m_sorted.begin(), m_sorted.end(), before);
    std::int32_t kept[candidateSlots];
    int keptCount = 0;
    for (; position != m_sorted.end() && extends(*position); ++position) {
        const std::int32_t index = *position;
        // Matches arrive in key order, not rank order, so the scan goes through the whole run.
        // Once the slots are full, a word ranked below the last one kept is passed over.
        if (keptCount == candidateSlots && index > kept[candidateSlots - 1])
            continue;
        int at = keptCount;
        while (at > 0 && kept[at - 1] > index)
            --at;
        if (keptCount < candidateSlots)
            ++keptCount;
        // Opens a gap at the insertion place; with full slots the worst-ranked entry is
        // overwritten. If 3 and 9 are kept and 5 arrives, 9 moves to slot 2 and 5 takes slot 1.
        std::move_backward(kept + at, kept + keptCount - 1, kept + keptCount);
        kept[at] = index;
    }

    const QString typed = WordListText::lowercased(composedForm(prefix), m_code);
    const QString typedComposed = composedForm(typed);
    // When the key differs from the typed text, a word can match through its key alone. Such words
    // go behind those that start with what was typed; both groups stay in rank order because the
    // slots are.
    const bool keyIsTyped = prefixKey == typedComposed;
    QStringList literal;
    QStringList throughKey;
    for (int i = 0; i < keptCount; ++i) {
        const QString& word = m_words[kept[i]];
        const QString lower = WordListText::lowercased(word, m_code);
        if (composedForm(lower) == typedComposed)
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

namespace WordListText {

QStringList suggestions(const QString& typed, const QStringList& leading, const KeyboardWordList* list,
                        const QString& code, bool hasCase, int limit)
{
    QStringList result;
    if (typed.isEmpty())
        return result;
    const auto seenForm = [&](const QString& text) { return lowercased(composedForm(text), code); };
    // The typed text counts as seen from the start, so no candidate merely repeats it. Forms are
    // lower-cased and composed, which makes "Hello" and "hello" one entry.
    QSet<QString> seen{seenForm(typed)};
    const auto offer = [&](const QStringList& candidates) {
        for (const QString& candidate : candidates) {
            if (result.size() >= limit)
                return;
            const QString form = seenForm(candidate);
            if (seen.contains(form))
                continue;
            seen.insert(form);
            result.append(matchCase(candidate, typed, code, hasCase));
        }
    };
    offer(leading);
    // A null list leaves just the leading candidates and the typed text.
    if (result.size() < limit && list)
        offer(list->completions(typed, limit + 1));
    // Appended directly, since its form is already in the seen set and offer would drop it.
    if (result.size() < limit)
        result.append(composedForm(typed));
    return result;
}

QStringList suggestions(const QString& typed, const QStringList& leading, const KeyboardWordList* list,
                        const KeyboardLanguageSpec& language, int limit)
{
    return suggestions(typed, leading, list, language.code, language.hasCase, limit);
}

} // namespace WordListText

} // namespace wyvra
