#pragma once

#include "Wyvra_Assistant/AIClient.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/FieldWriter.h"
#include "Wyvra_Assistant/Panels.h"
#include "Wyvra_Assistant/Scheduler.h"
#include "Wyvra_Assistant/SpellingChecks.h"

#include <QHash>
#include <QPoint>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace wyvra::assistant {

class LauncherPanel;
class WritingCheckEngine;
struct EngineHooks;

// A press or release of a mouse button anywhere on the desktop.
struct GlobalClick {
    enum class Button { left, right, other };
    Button button = Button::left;
    QPoint position;
    int clickCount = 1;
    bool modifiers = false;   // Shift, Ctrl, Alt or Super held
};

// What the engine's tick hands over once a field's text is known: the spelling and grammar checks,
// their underlines, the fix popover, the writes of a chosen fix and Wyvra suggests. Main thread only;
// every deferred step holds this object weakly and does nothing once it is gone.
// A rephrase's or a tone's answer shown in its bubble: a version named `label`, or the failure's
// sentence as the status.
void showRewriteAnswer(SuggestionBubble& bubble, const AIClient::TextReply& reply, const QString& label);

class WritingChecks final : public std::enable_shared_from_this<WritingChecks> {
public:
    static constexpr double healDelay = 0.18;
    static constexpr int mostPopoverRows = 5;
    static constexpr qsizetype longestTappedText = 18'000;
    static constexpr qsizetype longestDirectText = 600;
    static constexpr double pauseAfterFailure = 60;
    static constexpr double pauseAfterAccountProblem = 600;

    static constexpr auto fixFailedMessage = "Couldn't apply that fix here — try again.";
    static constexpr auto fixedMessage = "Fixed with Wyvra ✓";
    static constexpr auto copiedMessage = "Copied the fix — press Ctrl+V to paste it.";
    // A write the field did not confirm: the text is on the clipboard in case it did not land.
    static constexpr auto unconfirmedMessage = "Wyvra couldn't confirm the change — the fix is copied, press Ctrl+V if it's missing.";
    static constexpr auto lookingGoodMessage = "Looks good — nothing to change.";
    static constexpr auto checkingMessage = "Wyvra is checking…";
    static constexpr auto writingMessage = "Wyvra is writing…";

    using Complete = std::function<void(const QString& requestType, const QString& prompt, bool allowPersonalContext,
                                        AIClient::TextCompletion completion)>;

    struct Parts {
        AXElementHelpers& ax;
        Scheduler& scheduler;
        std::shared_ptr<SpellDictionary> dictionary;
        // Words never flagged; loaded the first time a misspelt word is found.
        std::function<QSet<QString>()> loadNeverFlag;
        std::shared_ptr<FieldWriter> writer;
        Clipboard& clipboard;
        PanelFactory panels;
        // Seconds on a clock that moves with the scheduler.
        std::function<double()> now;
        double doubleClickInterval = 0.4;
        // The one-shot completion (AIClient::complete in the program).
        Complete complete;
    };

    static std::shared_ptr<WritingChecks> make(Parts parts);
    // Plugs the checks into the engine's tick.
    void install(EngineHooks& hooks);
    void attach(std::weak_ptr<WritingCheckEngine> engine) { m_engine = std::move(engine); }

    // Passes.
    void runCheckPass(const QString& text, const Element& element);
    void runDirectPass(const QString& text, const Element& element);
    void fieldTextChanged(const QString& text);
    void setGrammarState(const QString& source, const QString& corrected, const QString& fieldText, const Element& element);
    QList<TextRange> spellingRangesOf(const QString& text);

    // Underlines.
    void renderHighlights(const QList<TextRange>& ranges, const Element& element, const QString& text);
    void repositionHighlights(const Element& element);
    void healHighlights(const QString& text, const Element& element);
    void clearHighlights();
    // The underline's frame for a word's bounds, or nothing when it cannot be shown there.
    static std::optional<QRect> underlineFrame(std::optional<QRect> bounds, qsizetype characters, std::optional<QRect> fieldFrame);

    // The fix popover and the writes of a fix.
    void openFixPopover(TextRange range, QRect anchor);
    void showFixPopover(const QString& word, TextRange range, QRect anchor);
    void closePopover();
    void applyChosenSuggestion(const QString& suggestion, TextRange range, const QString& word);
    void applySuggestion(const QString& text);

    // Clicks anywhere on the desktop (in other programs).
    void handleGlobalMouseDown(const GlobalClick& click);
    void handleGlobalMouseUp(const GlobalClick& click);
    UnderlinePanel* highlightPanel(QPoint at) const;

    // Wyvra suggests.
    void suggestTapped();
    void directSuggest(const Element& element, const QString& text, const QList<TextRange>& misspelled);
    void requestCorrection(const Element& element, const QString& sent);
    void applyCorrection(const QString& corrected, const Element& element, const QString& sent);
    std::shared_ptr<SuggestionBubble> showSuggestionBubble(const Element& element, const QString& original, std::optional<QRect> anchor);
    void closeBubble();
    // Direct mode's bubble goes with its program when another one comes to the front.
    void closeBubbleOfProgramBehind();
    // Whether a frame on screen lies over a password field of the program below it.
    bool coversPasswordField(QRect frame) const;
    void dismissSuggestion(const QString& original);
    void rewriteSuggestion(const QString& kind, const std::optional<QString>& tone);
    // Where the user last dragged a bubble; the next one, of any kind, opens there.
    void rememberBubbleTopLeft(QPoint topLeft) { m_savedBubbleTopLeft = topLeft; }
    const std::optional<QPoint>& savedBubbleTopLeft() const { return m_savedBubbleTopLeft; }
    // The latest left mouse-up outside Direct mode, for the selection's capture; taken once.
    std::optional<QPoint> takePendingMouseUp() { return std::exchange(m_pendingMouseUp, std::nullopt); }
    // Sends a one-shot completion the way the checks do.
    const Complete& completion() const { return m_parts.complete; }
    const std::shared_ptr<FieldWriter>& writer() const { return m_parts.writer; }
    Clipboard& clipboard() const { return m_parts.clipboard; }
    const PanelFactory& panelFactory() const { return m_parts.panels; }

    // State, for the engine and for tests.
    const QList<TextRange>& lastSpellRanges() const { return m_lastSpellRanges; }
    const std::optional<QString>& grammarSourceText() const { return m_grammarSourceText; }
    const std::optional<QString>& grammarCorrectedText() const { return m_grammarCorrectedText; }
    const QSet<QString>& grammarWords() const { return m_grammarWords; }
    const QHash<QString, QString>& grammarFixMap() const { return m_grammarFixMap; }
    const QSet<QString>& grammarUnevenWords() const { return m_grammarUnevenWords; }
    const std::vector<std::unique_ptr<UnderlinePanel>>& panels() const { return m_panels; }
    const QString& renderedSignature() const { return m_renderedSignature; }
    const std::optional<Element>& activeElement() const { return m_activeElement; }
    const std::optional<QString>& activeText() const { return m_activeText; }
    FixPopover* popover() const { return m_popover.get(); }
    SuggestionBubble* bubble() const { return m_bubble.get(); }
    bool writeInFlight() const { return m_writeInFlight; }
    void setWriteInFlight(bool inFlight) { m_writeInFlight = inFlight; }
    const CorrectionCache& correctionCache() const { return m_cache; }
    double pausedUntil() const { return m_pausedUntil; }
    bool hasPendingMarkOpen() const { return m_pendingMarkOpen && !m_pendingMarkOpen->isCancelled(); }
    void stopMouseWatch();

    // The launcher pill on screen, if any (set by the pill's owner): a tap's bubble opens next to it.
    std::function<LauncherPanel*()> launcherPanel;
    // Each new bubble of the suggestions before it shows (the pill pairs with it).
    std::function<void(SuggestionBubble& bubble)> bubbleMade;
    // The bubble of an action on a selection: while it is up a click on an underline opens nothing,
    // and a tap that goes on to check the field closes it.
    std::function<bool()> resultBubbleVisible;
    std::function<void()> closeResultBubble;

    static QString signatureOf(const QList<TextRange>& ranges);

private:
    explicit WritingChecks(Parts parts) : m_parts(std::move(parts)) {}
    std::shared_ptr<WritingCheckEngine> engine() const { return m_engine.lock(); }
    void toast(const QString& message) const;
    void resetGrammar();
    void finishWordWrite(FieldWriter::WriteResult result, const QString& written);
    void finishFixWrite(FieldWriter::WriteResult result, const QString& written);
    void finishSuggestedTextWrite(FieldWriter::WriteResult result, const QString& written);
    void copyPrivately(const QString& text);
    void finishCorrection(const AIClient::TextReply& reply, const Element& element, const QString& sent, const QString& key);
    void finishSuggestion(const AIClient::TextReply& reply, const QString& original, const QString& normalized);
    void finishRewrite(const AIClient::TextReply& reply, const std::weak_ptr<SuggestionBubble>& bubble, const QString& kind,
                       const std::optional<QString>& tone);
    void openMark(UnderlinePanel* mark);

    Parts m_parts;
    std::weak_ptr<WritingCheckEngine> m_engine;
    std::optional<QSet<QString>> m_neverFlag;

    QList<TextRange> m_lastSpellRanges;
    std::optional<QString> m_grammarSourceText;
    std::optional<QString> m_grammarCorrectedText;
    QSet<QString> m_grammarWords;
    QHash<QString, QString> m_grammarFixMap;
    QSet<QString> m_grammarUnevenWords;
    CorrectionCache m_cache;

    std::vector<std::unique_ptr<UnderlinePanel>> m_panels;
    QString m_renderedSignature;
    std::optional<Element> m_renderedElement;
    std::optional<Element> m_activeElement;
    std::optional<QString> m_activeText;
    std::shared_ptr<Scheduler::Work> m_highlightHealWork;

    std::unique_ptr<FixPopover> m_popover;
    bool m_writeInFlight = false;

    std::optional<std::pair<UnderlinePanel*, QPoint>> m_markPress;
    std::shared_ptr<Scheduler::Work> m_pendingMarkOpen;

    std::shared_ptr<SuggestionBubble> m_bubble;
    std::optional<Element> m_bubbleElement;
    std::optional<qint64> m_bubbleProcess;
    std::optional<QPoint> m_savedBubbleTopLeft;
    std::optional<QPoint> m_pendingMouseUp;
    double m_pausedUntil = -1e18;
    bool m_pauseNoticeShown = false;
};

} // namespace wyvra::assistant
