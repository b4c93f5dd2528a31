#pragma once

#include <functional>
#include <memory>

namespace wyvra::platform {

// Cancels the tasks it was given to, from any thread. Copies share one state; cancelling is
// final. A task cancelled before or while it runs throws UrlError::Cancelled.
class UrlCancelToken final {
public:
    UrlCancelToken();

    void cancel() const;
    bool isCancelled() const;

    // Runs `onCancel` once when the token is cancelled (at once, on this thread, when it already
    // is; else on the cancelling thread). The returned id removes it again.
    int subscribe(std::function<void()> onCancel) const;
    void unsubscribe(int id) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace wyvra::platform
