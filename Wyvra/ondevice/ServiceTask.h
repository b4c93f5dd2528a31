#pragma once

#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace wyvra {

// A piece of the model service's work that others wait for and cancel: a download-and-load run,
// or the install started from a button. Cancelling only asks; the work looks at the token.
// Main thread only, except cancel(), which any thread may call.
class ServiceTask final {
public:
    void cancel() const { m_cancel.cancel(); }
    bool isCancelled() const { return m_cancel.isCancelled(); }
    const platform::UrlCancelToken& token() const { return m_cancel; }

    bool isFinished() const { return m_finished; }
    // Marks the work done and resumes everyone waiting for it.
    void finish();

private:
    friend QCoro::Task<void> awaitUnlessCancelled(std::shared_ptr<ServiceTask> task, platform::UrlCancelToken awaiting);

    platform::UrlCancelToken m_cancel;
    bool m_finished = false;
    std::vector<std::function<void()>> m_waiters;
};

// Returns when the task has finished or the awaiting side is cancelled, whichever comes first;
// never cancels the task. Resumes exactly once, on the main thread.
QCoro::Task<void> awaitUnlessCancelled(std::shared_ptr<ServiceTask> task, platform::UrlCancelToken awaiting = {});

} // namespace wyvra
