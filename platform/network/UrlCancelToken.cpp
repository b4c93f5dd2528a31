/*
 * Keeps the cancelled flag and the callbacks in one mutex-guarded state shared by all copies of a
 * token. A callback is either stored before cancellation or run directly by subscribe(), so none
 * is missed in between.
 */
#include "platform/network/UrlCancelToken.h"

#include <map>
#include <mutex>

namespace wyvra::platform {

struct UrlCancelToken::State {
    std::mutex mutex;
    bool cancelled = false;
    // Starts at 1, so the 0 that subscribe() returns after cancellation matches no stored
    // callback.
    int nextId = 1;
    std::map<int, std::function<void()>> subscribers;
};

UrlCancelToken::UrlCancelToken()
    : m_state(std::make_shared<State>())
{
}

void UrlCancelToken::cancel() const
{
    std::map<int, std::function<void()>> subscribers;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        subscribers.swap(m_state->subscribers);
    }
    // Outside the lock: a subscriber may unsubscribe or look at the token.
    for (auto& [id, onCancel] : subscribers)
        onCancel();
}

bool UrlCancelToken::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

int UrlCancelToken::subscribe(std::function<void()> onCancel) const
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const int id = m_state->nextId++;
            m_state->subscribers.emplace(id, std::move(onCancel));
            return id;
        }
    }
    onCancel();
    return 0;
}

void UrlCancelToken::unsubscribe(int id) const
{
    // Erasing an unknown id is harmless. A callback that cancel() has already taken out can still
    // run afterwards.
    std::lock_guard lock(m_state->mutex);
    m_state->subscribers.erase(id);
}

} // namespace wyvra::platform
