#pragma once

#include "Wyvra_Assistant/AIClient.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/FieldWriter.h"
#include "Wyvra_Assistant/OnDemandAction.h"
#include "Wyvra_Assistant/Panels.h"

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::assistant {

class WritingCheckEngine;
class WritingChecks;
struct EngineHooks;

// Actions on text the user selected in another program: every tick outside Direct mode the
// selection is captured, a new one gets the action bar just below it, and a chosen action's request
// goes to the backend with its answer in a result bubble, from which it is written over the
// selection, inserted after it, appended or copied. Main thread only; every deferred step holds this
// object weakly and does nothing once it is gone.
class SelectionActions final : public std::enable_shared_from_this<SelectionActions> {
public:
    static constexpr auto skipsCodeMessage = "Wyvra skips code and links.";
    static constexpr auto copiedResultMessage = "Copied the result — press Ctrl+V to paste it.";
    static constexpr auto unconfirmedResultMessage = "Wyvra couldn't confirm the change — the result is copied, press Ctrl+V if it's missing.";
    static constexpr int mostAncestors = 8;

    struct ActionRequest {
        QString requestType;
        QString prompt;
        QString statusText;
    };

    struct Parts {
        AXElementHelpers& ax;
        // The checks own what both halves share: the write in flight, the remembered bubble
        // position, the latest mouse-up, the writer, the clipboard, the completion and the panels.
        std::shared_ptr<WritingChecks> checks;
        std::function<std::shared_ptr<SelectionBar>()> makeBar;
        // A fresh boundary for the text of one request (random in the program).
        std::function<QString()> makeBoundary;
    };

    static std::shared_ptr<SelectionActions> make(Parts parts);
    // Plugs the selection into the engine's tick and its stop.
    void install(EngineHooks& hooks);
    void attach(std::weak_ptr<WritingCheckEngine> engine) { m_engine = std::move(engine); }

    void refreshSelection();
    std::optional<SelectionSnapshot> captureSelection();
    // Whether a captured selection may be offered actions at all: never in a sensitive program,
    // never for text that looks like a secret.
    bool offersActions(const SelectionSnapshot& snapshot);
    static QString signatureOf(const SelectionSnapshot& snapshot);
    void hideActionBar();
    void hideSelection();
    void runAction(const OnDemandAction& action);
    static ActionRequest actionRequest(const OnDemandAction& action, const QString& text, const QString& boundary);
    static QString tonePrompt(const QString& tone);
    static QString randomBoundary();
    std::shared_ptr<SuggestionBubble> showResultBubble(const QString& text, const Element& element, std::optional<TextRange> range,
                                                       QRect anchor);
    void finishAction(const AIClient::TextReply& reply, const std::weak_ptr<SuggestionBubble>& bubble);
    void applyResult(const QString& text, const std::weak_ptr<SuggestionBubble>& bubble, const Element& element,
                     std::optional<TextRange> range, const QString& selected);
    void writeResult(const QString& text, const QString& label, const QString& copyText, const Element& element,
                     std::optional<TextRange> range, const QString& selected);
    void finishResultWrite(FieldWriter::WriteResult outcome, const QString& label, const QString& copyText);
    void rewriteResult(const QString& text, const QString& kind, const std::optional<QString>& tone);
    void finishRewrite(const AIClient::TextReply& reply, const std::weak_ptr<SuggestionBubble>& bubble, const QString& kind,
                       const std::optional<QString>& tone);
    void dismissResultBubble();

    // State, for the engine and for tests.
    const std::optional<SelectionSnapshot>& selection() const { return m_selection; }
    const QString& lastSelectionSignature() const { return m_lastSelectionSignature; }
    SelectionBar* actionBar() const { return m_actionBar.get(); }
    SuggestionBubble* resultBubble() const { return m_resultBubble.get(); }

private:
    explicit SelectionActions(Parts parts) : m_parts(std::move(parts)) {}
    void toast(const QString& message) const;

    Parts m_parts;
    std::weak_ptr<WritingCheckEngine> m_engine;
    std::optional<SelectionSnapshot> m_selection;
    QString m_lastSelectionSignature;
    std::shared_ptr<SelectionBar> m_actionBar;
    std::shared_ptr<SuggestionBubble> m_resultBubble;
    // The last program asked whether it is sensitive, by process, with the answer.
    std::optional<std::pair<qint64, bool>> m_sensitiveProgram;
};

} // namespace wyvra::assistant
