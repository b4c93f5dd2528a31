/*
 * Ties the life of the helper process to the system-wide writing switch. The change notification,
 * the engine's onDisabled and outside callers meet in scheduleToggleCheck, which hands
 * handleToggle to the scheduler; that starts the engine, or stops it and arms one delayed quit.
 * applicationDidFinishLaunching has to come first, since it hooks up those callbacks.
 */
#include "Wyvra_Assistant/WritingHelperAppDelegate.h"

#include "Wyvra_Assistant/HelperSharedState.h"
#include "Wyvra_Assistant/LoginItem.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"

namespace wyvra::assistant {

// The constructor is private so that a shared_ptr owns every instance; without one, weak_from_this
// would give an empty pointer and each callback would do nothing.
std::shared_ptr<WritingHelperAppDelegate> WritingHelperAppDelegate::make(Parts parts)
{
    return std::shared_ptr<WritingHelperAppDelegate>(new WritingHelperAppDelegate(std::move(parts)));
}

WritingHelperAppDelegate::WritingHelperAppDelegate(Parts parts)
    : m_parts(std::move(parts))
{
}

void WritingHelperAppDelegate::applicationDidFinishLaunching()
{
    m_parts.shared.writeHeartbeat();
    m_parts.shared.writeProcessId(m_parts.processId);
    // Weak, because m_parts owns the engine and the engine keeps these callbacks: a strong pointer
    // would be a cycle.
    std::weak_ptr<WritingHelperAppDelegate> weak = weak_from_this();
    if (m_parts.observeToggle) {
        m_parts.observeToggle([weak] {
            if (auto delegate = weak.lock())
                delegate->scheduleToggleCheck();
        });
    }
    m_parts.engine->onRunning = [weak] {
        if (auto delegate = weak.lock())
            LoginItem::registerIfNeeded(*delegate->m_parts.shared.standard(), delegate->m_parts.programPath);
    };
    m_parts.engine->onDisabled = [weak] {
        if (auto delegate = weak.lock())
            delegate->scheduleToggleCheck();
    };
    // Off at launch quits at once, without quitDelay.
    if (m_parts.shared.isSystemWideWritingEnabled()) {
        m_parts.engine->start();
        return;
    }
    quit();
}

void WritingHelperAppDelegate::scheduleToggleCheck()
{
    m_parts.scheduler.after(0, [weak = weak_from_this()] {
        if (auto delegate = weak.lock())
            delegate->handleToggle();
    });
}

void WritingHelperAppDelegate::handleToggle()
{
    if (!m_parts.shared.isSystemWideWritingEnabled()) {
        m_parts.engine->stop();
        scheduleQuit();
        return;
    }
    // Switched on again in time, say 1 s after going off: the pending quit is dropped.
    if (m_pendingQuit) {
        m_pendingQuit->cancel();
        m_pendingQuit.reset();
    }
    m_parts.shared.writeProcessId(m_parts.processId);
    m_parts.engine->start();
}

void WritingHelperAppDelegate::scheduleQuit()
{
    // Repeated "off" notices keep the first deadline: off at 0 s and again at 1 s is still checked
    // at 1.5 s.
    if (m_pendingQuit)
        return;
    m_pendingQuit = m_parts.scheduler.after(quitDelay, [weak = weak_from_this()] {
        if (auto delegate = weak.lock())
            delegate->quitIfStillDisabled();
    });
}

void WritingHelperAppDelegate::quitIfStillDisabled()
{
    // Cleared before the decision, or the next scheduleQuit would return early and never arm a new
    // quit.
    m_pendingQuit.reset();
    if (m_parts.shared.isSystemWideWritingEnabled()) {
        m_parts.engine->start();
        return;
    }
    quit();
}

void WritingHelperAppDelegate::quit()
{
    if (m_parts.shared.standard())
        LoginItem::unregister(*m_parts.shared.standard());
    m_parts.shared.writeProcessId(0);
    if (m_parts.terminate)
        m_parts.terminate();
}

} // namespace wyvra::assistant
