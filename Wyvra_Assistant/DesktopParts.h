#pragma once

#include "Wyvra_Assistant/ProfileValuesCache.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "platform/accessibility/Accessibility.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::assistant {

// A call that waits until the bus's timeout means the program is busy, often waiting for us (its
// paste reads the clipboard we hold, and we cannot serve it while we wait for the program). The rest
// of that turn of the event loop asks nothing more, so the clipboard is served at once, and the
// polling leaves the program alone for a while, so it reads the clipboard whole.
class StallGuard final {
public:
    // The bus gives up after 1 s; an answer this late is the same trouble.
    static constexpr double stallAfter = 0.8;
    static constexpr double quietPeriod = 2.0;

    // now: seconds on any steady clock; later: runs a function once the event loop turns again.
    StallGuard(std::function<double()> now, std::function<void(std::function<void()>)> later);

    // Whether a call may go out now.
    bool mayAsk() const { return !m_holding; }
    // A call that took this long has come back.
    void took(double seconds);
    // Within the quiet period after a late answer.
    bool isStalled() const;

private:
    std::function<double()> m_now;
    std::function<void(std::function<void()>)> m_later;
    std::optional<double> m_stalledAt;
    bool m_holding = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The accessibility bus reached when it is there: connects on first need and again after the bus
// went away, so the helper started before the bus (or before it was switched on) still finds it.
class BusReader final : public platform::accessibility::Reader {
public:
    BusReader();
    // Connects when not connected; false when the bus cannot be reached.
    bool ensureConnected();

    std::optional<Element> focusedElement() override;
    platform::accessibility::Role role(const Element& e) override;
    std::optional<QString> roleName(const Element& e) override;
    std::optional<QString> name(const Element& e) override;
    std::optional<QString> description(const Element& e) override;
    std::optional<QString> attribute(const Element& e, const QString& name) override;
    platform::accessibility::States states(const Element& e) override;
    platform::accessibility::OffsetUnit offsetUnit(const Element& e) override;
    bool hasEditableText(const Element& e) override;
    std::optional<QString> text(const Element& e) override;
    void readText(const Element& e, std::function<void(std::optional<QString>)> done) override;
    std::optional<platform::accessibility::Span> selection(const Element& e) override;
    std::optional<int> caretOffset(const Element& e) override;
    std::optional<QRect> extents(const Element& e) override;
    std::optional<QRect> rangeExtents(const Element& e, platform::accessibility::Span range) override;
    bool setSelection(const Element& e, platform::accessibility::Span range) override;
    bool replaceText(const Element& e, platform::accessibility::Span range, const QString& text) override;
    bool setText(const Element& e, const QString& text) override;
    std::optional<Element> elementAtPoint(QPoint point) override;
    std::optional<Element> parent(const Element& e) override;
    std::optional<qint64> processId(const Element& e) override;
    std::optional<QString> applicationName(const Element& e) override;
    std::optional<qint64> frontmostProcessId() override;
    bool isStalled() override { return m_guard.isStalled(); }
    // Passed on to the bus's reader once it is reached.
    bool watchChanges(std::function<void()> changed) override;

private:
    // One call through the guard: `none` when it may not go out.
    template<typename Result, typename Call>
    Result ask(Result none, Call call);

    std::unique_ptr<platform::accessibility::Reader> m_reader;
    StallGuard m_guard;
    std::function<void()> m_changed;
};

// Trusted: the accessibility bus is reachable and switched on for the session. The first answer
// is asked at once; later ones give the answer of the previous ask and ask again without waiting,
// so the poll tick never blocks on the session bus (a change shows one ask later).
class BusTrust final : public AccessibilityTrust {
public:
    explicit BusTrust(BusReader& reader);
    ~BusTrust() override;
    bool isTrusted() override;
    // Switches the bus on and tells the user that programs already running may need a restart.
    void prompt() override;

private:
    BusReader& m_reader;
    std::optional<bool> m_enabled;
    std::unique_ptr<QObject> m_context;
};

// GET /api/v1/keyboard/profile on the backend with the session token (10 s).
ProfileValuesCache::Fetch backendProfileFetch();

// The fill chips as a floating row of buttons that never takes the keyboard focus.
std::unique_ptr<FillChips> makeFillChipsPanel();

// The Direct suggests consent, asked in a dialog in front of everything; nothing without a display.
std::optional<bool> askDirectSuggestsConsent();
// Whether windows can be shown at all (not the offscreen or minimal platform).
bool canShowWindows();

} // namespace wyvra::assistant
