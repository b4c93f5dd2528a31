#pragma once

#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/ProfileValuesCache.h"
#include "Wyvra_Assistant/Scheduler.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::assistant {

class HelperSharedState;

// Whether the helper may read other programs: on Linux, whether the accessibility bus is on.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isTrusted() = 0;
    // Asks for the permission: switches the bus on (some programs need a restart to join it).
    virtual void prompt() = 0;
};

// The floating row of profile-value chips under a form field.
class FillChips {
public:
    virtual ~FillChips() = default;
    // anchor: the field's frame on screen.
    virtual void show(const QStringList& values, const QString& kind, QRect anchor, std::function<void(QString)> onPick) = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
};

// What the later parts of the helper plug into the tick (the local checks and their underlines, the
// fix popover, the suggestion bubble, the launcher pill and the selection bar). Unset, each does nothing.
struct EngineHooks {
    std::function<void(const QString& text, const Element& element)> runCheckPass;
    std::function<void(const QString& text, const Element& element)> runDirectPass;
    std::function<void(const Element& element)> repositionHighlights;
    std::function<bool(const QString& text)> looksLikeCode;
    std::function<void()> clearHighlights;
    std::function<void()> closePopover;
    std::function<void()> closeBubble;
    // The source text of the Direct mode bubble, when one is up.
    std::function<std::optional<QString>()> bubbleOriginal;
    std::function<void()> hideLauncherAndSelection;
    // The tick's launcher step, in this order: the pill, its attachment slot, then the selection bar.
    std::function<void()> refreshLauncher;
    std::function<void()> refreshAttachSlot;
    std::function<void()> refreshSelection;
    std::function<void(const QString& message)> showToast;
    // Warms the backend client's provider name when polling starts.
    std::function<void()> prefetchProvider;
    // While true the tick asks nothing of other programs (a paste is reading our clipboard).
    std::function<bool()> readsPaused;
    // Each tick that may ask the bus, before the focus is read.
    std::function<void()> tickStarted;
    // The field's text changed (before the passes are scheduled).
    std::function<void(const QString& text)> fieldTextChanged;
    // Polling started (the global mouse watch begins) and the engine stopped.
    std::function<void()> startedPolling;
    std::function<void()> stopped;
};

struct EngineParts {
    HelperSharedState& shared;
    AXElementHelpers& ax;
    Scheduler& scheduler;
    AccessibilityTrust& trust;
    std::function<std::unique_ptr<FillChips>()> makeFillChips;
    ProfileValuesCache::Fetch fetchProfile;
    // The desktop's secure keyboard entry; Linux has none, so false unless a test says otherwise.
    std::function<bool()> secureInputEnabled;
    // The tick's pace while things happen and once all is quiet; unset: the engine's own.
    std::optional<double> tickInterval;
    std::optional<double> idleTickInterval;
};

// The helper's core: waits for the accessibility bus, polls the focused field of the frontmost
// program every 0.45 s, and schedules the checks of a changed text. Where the bus sends news (the
// focus, the field's text, a window activated) and the mouse is watched, the tick also runs
// right after each piece of news and keeps its pace for a few seconds; once nothing has happened
// that long it slows down to a few seconds, which only programs that send no news need. A field
// whose text changed without news is polled at the full pace while it has the focus. Main thread only.
class WritingCheckEngine final : public std::enable_shared_from_this<WritingCheckEngine> {
public:
    enum class State { idle, waitingForPermission, running };

    static constexpr double tickInterval = 0.45;
    static constexpr double idleTickInterval = 5.0;
    // Ticks at the full pace after the latest news (about 3 s).
    static constexpr int busyTicks = 7;
    // News comes in bursts (a key brings a text change and a caret move): one tick for them.
    static constexpr double newsTickDelay = 0.05;
    // A heartbeat on the first tick and then every fourth one at the full pace.
    static constexpr double heartbeatInterval = 4 * tickInterval;
    static constexpr double permissionInterval = 2.0;
    static constexpr double checkPassDelay = 0.12;
    static constexpr double directPassDelay = 1.0;
    static constexpr qsizetype longestHandledText = 19'999;
    static constexpr qsizetype longestCheckedText = 5'000;
    static constexpr auto fillFailedMessage = "Couldn't fill this field. Try typing it instead.";

    static std::shared_ptr<WritingCheckEngine> make(EngineParts parts, EngineHooks hooks = {});

    void start();
    void stop();
    void prepareMode();
    void startPolling();
    void waitForPermission();
    void permissionWaitTick();
    // The timer's tick.
    void pollTick();
    // Something may have changed (news from the bus, a mouse button): a tick soon, then the full pace.
    void wake();
    void leaveField();
    bool passesGate(const Element& element);
    void refreshFill(const Element& element);
    void insertFillValue(const QString& value, const QString& kind, const Element& element);
    void profileValuesChanged();

    std::function<void()> onRunning;
    std::function<void()> onDisabled;

    State state() const;
    bool directMode() const { return m_directMode; }
    bool hasPromptedForTrust() const { return m_hasPromptedForTrust; }
    qint64 tickCount() const { return m_tickCount; }
    // The poll timer's interval now.
    double pace() const { return m_pace; }
    const std::optional<Element>& lastElement() const { return m_lastElement; }
    const std::optional<QString>& lastText() const { return m_lastText; }
    const std::optional<QString>& lastHandled() const { return m_lastHandled; }
    void setLastHandled(std::optional<QString> text) { m_lastHandled = std::move(text); }
    // After a write the next tick takes the field's text as new.
    void forgetLastText() { m_lastText.reset(); }
    const QString& fillSignature() const { return m_fillSignature; }
    FillChips* fillPanel() const { return m_fillPanel.get(); }
    ProfileValuesCache& fillValues() const { return *m_fillValues; }

private:
    WritingCheckEngine(EngineParts parts, EngineHooks hooks);
    std::weak_ptr<WritingCheckEngine> weak() { return weak_from_this(); }
    void hideFill();
    void forgetField();
    // One tick; `elapsed`: the time since the timer's last tick (0 for a tick on news).
    void tick(double elapsed);
    void setPace(double seconds);
    // After a timer's tick: slows down once the news has been quiet for a while.
    void settlePace();
    // A program lately kept the bus waiting: the answers since may be missing ones.
    bool stalled() const;
    void call(const std::function<void()>& hook) const
    {
        if (hook)
            hook();
    }

    EngineParts m_parts;
    EngineHooks m_hooks;
    std::shared_ptr<Scheduler::Work> m_pollTimer;
    std::shared_ptr<Scheduler::Work> m_permissionWaitTimer;
    bool m_hasPromptedForTrust = false;
    bool m_directMode = false;
    std::optional<Element> m_lastElement;
    std::optional<QString> m_lastText;
    std::optional<Element> m_gateElement;
    bool m_gateVerdict = true;
    std::optional<QString> m_lastHandled;
    std::shared_ptr<Scheduler::Work> m_pendingPass;
    std::shared_ptr<Scheduler::Work> m_highlightRenderWork;
    qint64 m_tickCount = 0;
    double m_pace = 0;
    bool m_hearsNews = false;
    bool m_heardNews = false;   // since the last tick
    int m_busyTicksLeft = 0;
    std::shared_ptr<Scheduler::Work> m_newsTick;
    std::optional<Element> m_silentField;
    int m_unheardChanges = 0;   // of the focused field, in a row
    double m_sinceHeartbeat = heartbeatInterval;
    std::shared_ptr<ProfileValuesCache> m_fillValues;
    std::unique_ptr<FillChips> m_fillPanel;
    std::optional<std::pair<Element, std::optional<QString>>> m_fillKindCache;
    QString m_fillSignature;
};

} // namespace wyvra::assistant
