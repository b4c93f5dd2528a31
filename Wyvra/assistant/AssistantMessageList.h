#pragma once

#include "Wyvra/assistant/AssistantMessage.h"

#include <QList>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace wyvra {

// The tab's transcript: its messages, each with a revision that no other state of any message in
// any list has had. Reading is free and gives only const access; every change goes through a
// member here, which gives the messages it puts in or changes new revisions. So a reader that
// kept a message's id and revision knows, by comparing those two, whether the message is still
// the one it saw, without comparing its fields (the transcript's sync does so for every row).
// Copies of the list keep the revisions: they hold the same messages.
class AssistantMessageList {
public:
    using value_type = AssistantMessage;
    using const_iterator = QList<AssistantMessage>::const_iterator;
    using const_reverse_iterator = QList<AssistantMessage>::const_reverse_iterator;

    AssistantMessageList() = default;
    AssistantMessageList(QList<AssistantMessage> messages) { *this = std::move(messages); }
    AssistantMessageList(std::initializer_list<AssistantMessage> messages) { *this = QList<AssistantMessage>(messages); }
    AssistantMessageList& operator=(std::initializer_list<AssistantMessage> messages)
    {
        return *this = QList<AssistantMessage>(messages);
    }
    AssistantMessageList& operator=(QList<AssistantMessage> messages)
    {
        m_messages = std::move(messages);
        m_revisions.resize(m_messages.size());
        for (quint64& revision : m_revisions)
            revision = nextRevision();
        return *this;
    }

    // The messages as a plain list, for whatever reads them.
    const QList<AssistantMessage>& list() const { return m_messages; }
    operator const QList<AssistantMessage>&() const { return m_messages; }

    qsizetype size() const { return m_messages.size(); }
    qsizetype count() const { return m_messages.size(); }
    bool isEmpty() const { return m_messages.isEmpty(); }
    bool empty() const { return m_messages.isEmpty(); }
    const AssistantMessage& operator[](qsizetype i) const { return m_messages[i]; }
    const AssistantMessage& at(qsizetype i) const { return m_messages.at(i); }
    AssistantMessage value(qsizetype i) const { return m_messages.value(i); }
    const AssistantMessage& first() const { return m_messages.first(); }
    const AssistantMessage& last() const { return m_messages.last(); }
    const AssistantMessage& constFirst() const { return m_messages.constFirst(); }
    const AssistantMessage& constLast() const { return m_messages.constLast(); }
    const_iterator begin() const { return m_messages.cbegin(); }
    const_iterator end() const { return m_messages.cend(); }
    const_iterator cbegin() const { return m_messages.cbegin(); }
    const_iterator cend() const { return m_messages.cend(); }
    const_reverse_iterator rbegin() const { return m_messages.crbegin(); }
    const_reverse_iterator rend() const { return m_messages.crend(); }
    const_reverse_iterator crbegin() const { return m_messages.crbegin(); }
    const_reverse_iterator crend() const { return m_messages.crend(); }
    QList<AssistantMessage> mid(qsizetype position, qsizetype length = -1) const { return m_messages.mid(position, length); }

    // The message at `i` as it is now, changed or not since it was put in.
    quint64 revision(qsizetype i) const { return m_revisions[i]; }

    void append(AssistantMessage message) { insert(size(), std::move(message)); }
    AssistantMessageList& operator<<(AssistantMessage message)
    {
        append(std::move(message));
        return *this;
    }
    void insert(qsizetype i, AssistantMessage message)
    {
        m_messages.insert(i, std::move(message));
        m_revisions.insert(i, nextRevision());
    }
    void replace(qsizetype i, AssistantMessage message)
    {
        m_messages.replace(i, std::move(message));
        m_revisions[i] = nextRevision();
    }
    // Changes the message at `i` in place; `change` gets it as its only mutable access. The new
    // revision is given after the change, so `change` must not announce the change itself.
    template<typename Change>
    void modify(qsizetype i, Change&& change)
    {
        std::forward<Change>(change)(m_messages[i]);
        m_revisions[i] = nextRevision();
    }
    void removeAt(qsizetype i)
    {
        m_messages.removeAt(i);
        m_revisions.removeAt(i);
    }
    void removeLast() { removeAt(size() - 1); }
    template<typename Predicate>
    qsizetype removeIf(Predicate predicate)
    {
        // The kept messages move down with their revisions.
        qsizetype kept = 0;
        for (qsizetype i = 0; i < size(); ++i) {
            if (predicate(std::as_const(m_messages)[i]))
                continue;
            if (kept != i) {
                m_messages[kept] = std::move(m_messages[i]);
                m_revisions[kept] = m_revisions[i];
            }
            ++kept;
        }
        const qsizetype removed = size() - kept;
        truncate(kept);
        return removed;
    }
    // Only shortens: a message is never made up here.
    void truncate(qsizetype size)
    {
        m_messages.resize(std::min(size, m_messages.size()));
        m_revisions.resize(m_messages.size());
    }
    void clear()
    {
        m_messages.clear();
        m_revisions.clear();
    }

private:
    // From one counter for the process, so that a list assigned from another never holds a
    // revision it also gave itself; never 0.
    static quint64 nextRevision();

    QList<AssistantMessage> m_messages;
    QList<quint64> m_revisions;
};

} // namespace wyvra
