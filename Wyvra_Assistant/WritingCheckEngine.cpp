#include "Wyvra_Assistant/WritingCheckEngine.h"

#include "Wyvra_Assistant/FillKinds.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "platform/log/Log.h"
#include "platform/text/Characters.h"
#include "shared/SecurityRules.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

std::shared_ptr<WritingCheckEngine> WritingCheckEngine::make(EngineParts parts, EngineHooks hooks)
{
    return std::shared_ptr<WritingCheckEngine>(new WritingCheckEngine(std::move(parts), std::move(hooks)));
}

WritingCheckEngine::WritingCheckEngine(EngineParts parts, EngineHooks hooks)
    : m_parts(std::move(parts))
    , m_hooks(std::move(hooks))
    , m_fillValues(std::make_shared<ProfileValuesCache>(m_parts.shared, m_parts.fetchProfile))
{
}

WritingCheckEngine::State WritingCheckEngine::state() const
{
    if (m_pollTimer)
        return State::running;
    if (m_permissionWaitTimer)
        return State::waitingForPermission;
    return State::idle;
}

void WritingCheckEngine::start()
{
    if (m_parts.trust.isTrusted()) {
        m_parts.shared.publishStatus(true);
        prepareMode();
        startPolling();
        return;
    }
    if (!m_hasPromptedForTrust) {
        m_hasPromptedForTrust = true;
        m_parts.trust.prompt();
    }
    m_parts.shared.publishStatus(false);
    waitForPermission();
}

void WritingCheckEngine::waitForPermission()
{
    if (m_permissionWaitTimer)
        return;
    m_permissionWaitTimer = m_parts.scheduler.every(permissionInterval, [weak = weak()] {
        if (auto engine = weak.lock())
            engine->permissionWaitTick();
    });
}

void WritingCheckEngine::permissionWaitTick()
{
    const bool trusted = m_parts.trust.isTrusted();
    m_parts.shared.publishStatus(trusted);
    if (!trusted)
        return;
    cancel(m_permissionWaitTimer);
    m_permissionWaitTimer.reset();
    prepareMode();
    startPolling();
}

void WritingCheckEngine::prepareMode()
{
    m_directMode = m_parts.shared.confirmDirectSuggests();
    m_lastElement.reset();
    m_lastText.reset();
    if (m_directMode) {
        call(m_hooks.hideLauncherAndSelection);
        return;
    }
    call(m_hooks.clearHighlights);
    call(m_hooks.closePopover);
    call(m_hooks.closeBubble);
    call(m_hooks.refreshLauncher);
}

void WritingCheckEngine::startPolling()
{
    if (m_pollTimer)
        return;
    m_hearsNews = m_parts.ax.reader().watchChanges([weak = weak()] {
        if (auto engine = weak.lock())
            engine->wake();
    });
    m_busyTicksLeft = busyTicks;
    setPace(m_parts.tickInterval.value_or(tickInterval));
    call(m_hooks.prefetchProvider);
    call(m_hooks.startedPolling);
    if (onRunning)
        onRunning();
    // The focus as it is now, without waiting for news of it.
    if (m_hearsNews)
        wake();
}

void WritingCheckEngine::setPace(double seconds)
{
    if (m_pollTimer && m_pace == seconds)
        return;
    cancel(m_pollTimer);
    m_pace = seconds;
    m_pollTimer = m_parts.scheduler.every(seconds, [weak = weak()] {
        if (auto engine = weak.lock())
            engine->pollTick();
    });
}

void WritingCheckEngine::wake()
{
    if (!m_pollTimer)
        return;
    m_heardNews = true;
    m_busyTicksLeft = busyTicks;
    setPace(m_parts.tickInterval.value_or(tickInterval));
    if (m_newsTick)
        return;
    m_newsTick = m_parts.scheduler.after(newsTickDelay, [weak = weak()] {
        auto engine = weak.lock();
        if (!engine)
            return;
        engine->m_newsTick.reset();
        if (engine->m_pollTimer)
            engine->tick(0);
    });
}

void WritingCheckEngine::settlePace()
{
    if (!m_hearsNews)
        return;
    if (m_busyTicksLeft > 0) {
        --m_busyTicksLeft;
        return;
    }
    // A tick that left things for later (a program kept us waiting, a paste) needs the next soon.
    if (stalled() || (m_hooks.readsPaused && m_hooks.readsPaused()))
        return;
    const bool silent = m_silentField && m_lastElement && *m_silentField == *m_lastElement;
    setPace(silent ? m_parts.tickInterval.value_or(tickInterval) : m_parts.idleTickInterval.value_or(idleTickInterval));
}

void WritingCheckEngine::stop()
{
    cancel(m_pollTimer);
    m_pollTimer.reset();
    cancel(m_newsTick);
    m_newsTick.reset();
    if (std::exchange(m_hearsNews, false))
        m_parts.ax.reader().watchChanges({});
    cancel(m_permissionWaitTimer);
    m_permissionWaitTimer.reset();
    cancel(m_pendingPass);
    m_pendingPass.reset();
    cancel(m_highlightRenderWork);
    m_highlightRenderWork.reset();
    call(m_hooks.clearHighlights);
    call(m_hooks.closePopover);
    call(m_hooks.closeBubble);
    call(m_hooks.hideLauncherAndSelection);
    call(m_hooks.stopped);
    hideFill();
    forgetField();
}

void WritingCheckEngine::forgetField()
{
    m_lastElement.reset();
    m_lastText.reset();
    m_gateElement.reset();
}

void WritingCheckEngine::hideFill()
{
    if (m_fillPanel)
        m_fillPanel->hide();
    m_fillSignature.clear();
}

void WritingCheckEngine::leaveField()
{
    call(m_hooks.clearHighlights);
    call(m_hooks.closePopover);
    if (m_directMode)
        call(m_hooks.closeBubble);
}

bool WritingCheckEngine::passesGate(const Element& element)
{
    if (m_gateElement && *m_gateElement == element)
        return m_gateVerdict;
    const bool verdict = m_parts.ax.isCheckableField(element);
    // Missing answers are no verdict: the field is judged again once the program answers.
    if (stalled())
        return false;
    m_gateElement = element;
    m_gateVerdict = verdict;
    return m_gateVerdict;
}

bool WritingCheckEngine::stalled() const
{
    return m_parts.ax.reader().isStalled();
}

void WritingCheckEngine::pollTick()
{
    tick(m_pace);
    if (m_pollTimer)
        settlePace();
}

void WritingCheckEngine::tick(double elapsed)
{
    // 1. Switch.
    if (!m_parts.shared.isSystemWideWritingEnabled()) {
        stop();
        if (onDisabled)
            onDisabled();
        return;
    }
    // 2–3. Count, heartbeat; the heartbeat also asks again whether the bus is still on, so a
    // permission taken away sends the engine back to waiting instead of reading nothing.
    ++m_tickCount;
    m_sinceHeartbeat += elapsed;
    if (m_sinceHeartbeat >= heartbeatInterval - 1e-6) {
        m_sinceHeartbeat = 0;
        if (!m_parts.trust.isTrusted()) {
            log::info(log::core(), u"[WyvraAssistant] the accessibility bus went off; waiting for it"_s);
            stop();
            m_parts.shared.publishStatus(false);
            waitForPermission();
            return;
        }
        m_parts.shared.writeHeartbeat();
    }
    // A program reading our clipboard for a paste would wait for us while we waited for it; one
    // that lately kept us waiting may be doing just that, and gets time to finish.
    if ((m_hooks.readsPaused && m_hooks.readsPaused()) || stalled())
        return;
    call(m_hooks.tickStarted);
    // 4. Launcher mode's pill and selection bar.
    if (!m_directMode) {
        call(m_hooks.refreshLauncher);
        call(m_hooks.refreshAttachSlot);
        call(m_hooks.refreshSelection);
    }
    // 5. Focus. From here on, answers that did not come are no news: the field, its underlines and
    // its popover stay as they are until the next tick.
    const std::optional<Element> element = m_parts.ax.focusedElement();
    if (stalled())
        return;
    if (!element) {
        if (m_lastElement)
            leaveField();
        hideFill();
        m_lastElement.reset();
        m_lastText.reset();
        return;
    }
    // 6. A password field is never read, checked or remembered.
    const bool secure = m_parts.ax.isSecureField(*element);
    if (stalled())
        return;
    if (secure) {
        leaveField();
        hideFill();
        m_lastElement.reset();
        m_lastText.reset();
        return;
    }
    // 7. Fill chips, gate or no gate.
    refreshFill(*element);
    // 8. Gate.
    if (!passesGate(*element)) {
        if (stalled())
            return;
        leaveField();
        m_lastElement = element;
        m_lastText.reset();
        return;
    }
    // 9. Readability.
    const bool secureInput = m_parts.secureInputEnabled && m_parts.secureInputEnabled();
    const std::optional<QString> text = secureInput ? std::nullopt : m_parts.ax.value(*element);
    if (stalled())
        return;
    const qsizetype length = text ? platform::characterCount(*text) : 0;
    if (!text || text->isEmpty() || length > longestHandledText) {
        if (m_lastElement)
            leaveField();
        m_lastElement = element;
        m_lastText.reset();
        return;
    }
    // 10–11. Same field; Direct mode's bubble survives edits of white space only.
    const bool same = m_lastElement && *m_lastElement == *element;
    if (m_directMode && m_hooks.bubbleOriginal) {
        if (const auto original = m_hooks.bubbleOriginal()) {
            if (!(same && original->simplified() == text->simplified()))
                call(m_hooks.closeBubble);
        }
    }
    // 12. Unchanged: the underlines only follow the field.
    const bool heard = std::exchange(m_heardNews, false);
    const QString normalized = text->normalized(QString::NormalizationForm_C);
    if (same && m_lastText && m_lastText->normalized(QString::NormalizationForm_C) == normalized) {
        if (m_hooks.repositionHighlights)
            m_hooks.repositionHighlights(*element);
        return;
    }
    // Changed twice running while the bus said nothing (once may be news not yet taken in): this
    // field's program sends none, so it keeps the full pace.
    if (m_hearsNews && same && m_lastText && !(m_silentField && *m_silentField == *element)) {
        m_unheardChanges = heard ? 0 : m_unheardChanges + 1;
        if (m_unheardChanges >= 2) {
            m_silentField = element;
            log::info(log::core(), u"[WyvraAssistant] a field changes without news on the bus; it is polled while focused"_s);
        }
    } else if (!same) {
        m_unheardChanges = 0;
    }
    // 13. New field or new text. Another field's underlines go at once, not with this one's pass.
    if (!same && m_lastElement)
        call(m_hooks.clearHighlights);
    call(m_hooks.closePopover);
    cancel(m_pendingPass);
    cancel(m_highlightRenderWork);
    m_lastElement = element;
    m_lastText = text;
    if (!same)
        m_lastHandled.reset();
    if (m_hooks.fieldTextChanged)
        m_hooks.fieldTextChanged(*text);
    // 14. Local checks.
    if (length > longestCheckedText || (m_hooks.looksLikeCode && m_hooks.looksLikeCode(*text))) {
        call(m_hooks.clearHighlights);
    } else {
        m_highlightRenderWork = m_parts.scheduler.after(checkPassDelay, [weak = weak(), text = *text, element = *element] {
            auto engine = weak.lock();
            if (!engine || !engine->m_hooks.runCheckPass)
                return;
            // Left for a tick after the program answers again.
            if (engine->stalled()) {
                engine->forgetLastText();
                return;
            }
            engine->m_hooks.runCheckPass(text, element);
        });
    }
    // 15. Direct pass, never for text that looks like a secret.
    if (!m_directMode || SecurityRules::isSensitiveText(*text))
        return;
    m_pendingPass = m_parts.scheduler.after(directPassDelay, [weak = weak(), text = *text, element = *element] {
        auto engine = weak.lock();
        if (engine && engine->m_hooks.runDirectPass)
            engine->m_hooks.runDirectPass(text, element);
    });
}

void WritingCheckEngine::refreshFill(const Element& element)
{
    if (!isProfileFillEnabled(m_parts.shared)) {
        hideFill();
        return;
    }
    std::optional<QString> kind;
    if (m_fillKindCache && m_fillKindCache->first == element) {
        kind = m_fillKindCache->second;
    } else {
        kind = m_parts.ax.fieldKind(element);
        m_fillKindCache = std::pair(element, kind);
        m_fillSignature.clear();
    }
    // The token is asked only for form fields: a keychain call on every tick in every other field
    // would cost more than the rest of the tick.
    if (!kind || !m_parts.shared.authToken()) {
        hideFill();
        return;
    }
    const std::optional<QString> text = m_parts.ax.value(element);
    if (!text) {
        hideFill();
        return;
    }
    if (const auto range = m_parts.ax.selectedRange(element, text); range && (range->length != 0 || range->location != text->size())) {
        hideFill();
        return;
    }
    qsizetype spaces = 0;
    while (spaces < text->size() && text->at(spaces) == u' ')
        ++spaces;
    const QString typed = text->sliced(spaces);
    const QList<FillValue> values = m_fillValues->currentValues([weak = weak()] {
        if (auto engine = weak.lock())
            engine->profileValuesChanged();
    });
    const QStringList candidates = fillCandidates(values, *kind, typed);
    if (candidates.isEmpty()) {
        hideFill();
        return;
    }
    const std::optional<QRect> frame = m_parts.ax.elementFrame(element);
    if (!frame) {
        hideFill();
        return;
    }
    QStringList quoted;
    for (const QString& candidate : candidates)
        quoted.append(u'"' + candidate + u'"');
    const QString signature = u"[%1]|%2,%3,%4"_s.arg(quoted.join(u", "_s)).arg(frame->x()).arg(frame->y()).arg(frame->width());
    if (signature == m_fillSignature && m_fillPanel && m_fillPanel->isVisible())
        return;
    m_fillSignature = signature;
    if (!m_fillPanel && m_parts.makeFillChips)
        m_fillPanel = m_parts.makeFillChips();
    if (!m_fillPanel)
        return;
    m_fillPanel->show(candidates, *kind, *frame, [weak = weak(), kind = *kind, element](const QString& picked) {
        if (auto engine = weak.lock())
            engine->insertFillValue(picked, kind, element);
    });
}

void WritingCheckEngine::insertFillValue(const QString& value, const QString& kind, const Element& element)
{
    hideFill();
    const auto focused = m_parts.ax.focusedElement();
    if (!focused || !(*focused == element) || m_parts.ax.isSecureField(element))
        return;
    const auto text = m_parts.ax.value(element);
    if (!text)
        return;
    qsizetype spaces = 0;
    while (spaces < text->size() && text->at(spaces) == u' ')
        ++spaces;
    if (!fillValueFits(value, kind, text->sliced(spaces)))
        return;
    // The whole field, leading spaces included, becomes the value; read back to be sure it took.
    auto& reader = m_parts.ax.reader();
    const bool applied = reader.setText(element, value) && reader.text(element) == value;
    if (!applied) {
        if (m_hooks.showToast)
            m_hooks.showToast(QString::fromUtf8(fillFailedMessage));
        else
            log::info(log::core(), u"[WyvraAssistant] "_s + QString::fromUtf8(fillFailedMessage));
    }
}

void WritingCheckEngine::profileValuesChanged()
{
    m_fillSignature.clear();
}

} // namespace wyvra::assistant
