#pragma once

#include "Wyvra/assistant/ChatBubble.h"
#include "Wyvra/assistant/StreamingBubble.h"
#include "Wyvra/assistant/TranscriptAccessibility.h"
#include "Wyvra/assistant/TranscriptScrollTracker.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QEasingCurve>
#include <QHash>
#include <QKeySequence>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace wyvra {

class AIAssistantTab;
class TranscriptJumpButton;

// The assistant's transcript: one painted widget over the chat's messages, the live reply and the
// placeholders (opening a chat, the compact empty state), never a widget per bubble. Each row
// knows its height for the pane's width (cached per message and width); rows not yet seen carry
// an estimate and are measured when they come into view, so a long chat opens at its end without
// laying out what is above. The scroll position feeds TranscriptScrollTracker, which decides when
// the transcript keeps its end in view and when the jump button shows.
class TranscriptView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr qreal paddingH = 16;
    static constexpr qreal paddingTop = 14;
    static constexpr qreal paddingBottom = 4;
    static constexpr qreal spacing = 14;
    static constexpr qreal anchorHeight = 12;

    // What the transcript shows beyond the tab's own state.
    struct Presentation {
        bool selectionMode = false;
        QHash<QUuid, QString> imageToasts;
        // The compact empty state's source line: a symbol and a text.
        QString sourceSymbol;
        QString sourceText;
    };

    // The message whose reply may be regenerated: the last one when it is a settled reply (not a
    // GitHub review) that follows a user message.
    static std::optional<qsizetype> regenerableReplyIndex(const QList<AssistantMessage>& messages);

    explicit TranscriptView(AIAssistantTab& tab, QWidget* parent = nullptr);
    ~TranscriptView() override;

    void setPresentation(const Presentation& presentation);
    // Reads the tab's messages and flags again (after its changed()).
    void sync();
    // The live reply's text changed: only its row is laid out again.
    void streamGrew();

    TranscriptScrollTracker& tracker() { return m_tracker; }
    // Back to following the tail (sending, opening, switching, stopping, regenerating).
    void resumeFollowingTail();
    // The jump button's action: an animated scroll (0.22 s) to the end.
    void jumpToLatest();
    void scrollToTail();
    // The session changed: follow and scroll to the end 0.05, 0.2 and 0.5 s later.
    void followTailAfterSessionChange();

    // The selected text of the message under selection; empty without one.
    QString selectedText() const;
    void copySelection();
    // The tooltip of what lies at a point of the viewport: a reply action's name, with its
    // shortcut on the latest reply (which the shortcuts act on).
    QString toolTipAt(QPoint viewportPos) const;
    static QKeySequence replyShortcut(ChatBubble::Action action);
    // The last settled text reply, which the reply shortcuts act on.
    std::optional<QUuid> latestReplyId() const;
    // Tests and pictures: the row of a message in the content's coordinates.
    QRectF rowRect(const QUuid& id) const;
    qreal contentHeight() const { return m_contentHeight; }
    int rowCount() const { return int(m_rows.size()); }
    // The rows laid out exactly (the others carry an estimate).
    int measuredRows() const;
    // Message rows the last sync made afresh (an append makes only the new ones).
    int rowsMadeInLastSync() const { return m_rowsMade; }
    // Rows whose bubble the last sync kept and gave a changed message (an append gives none).
    int rowsRefreshedInLastSync() const { return m_rowsRefreshed; }
    // Tests: the bubble of a message's row (null without the row).
    const ChatBubble* rowBubble(const QUuid& id) const { return m_bubbles.value(id).get(); }
    // A drag by the user to a scroll position (tests, pictures).
    void dragTo(int value);
    // Ends a running jump animation at once (pictures, tests).
    void finishAnimations();
    // The timing curve of the transcript's changes (follow, the jump button, the jump).
    static QEasingCurve easeOut();
    // Tests: the jump button's presence, 0 (gone) to 1 (shown), and whether it is on its way in.
    qreal jumpButtonPresence() const;
    bool jumpButtonShown() const;

    // What assistive technology reads (TranscriptAccessibility): the rows in order, a message's
    // id or the null id for the reply being produced; a row's message (nothing for the live
    // reply); the live reply's text so far; where a row lies on screen; a bubble's action.
    const TranscriptAccessibility::Keys& accessibleKeys() const;
    const AssistantMessage* accessibleMessage(const QUuid& key) const;
    const QString& liveReplyText() const;
    QRect accessibleRect(const QUuid& key) const;
    const QSet<QUuid>& accessibleSelection() const;
    void triggerAction(const QUuid& id, ChatBubble::Action action);
    void scrollToRow(const QUuid& key);

Q_SIGNALS:
    void action(const QUuid& messageID, ChatBubble::Action action, const QString& text);
    // A tap anywhere on the transcript (the input field lets go of focus).
    void tapped();
    void followingChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    enum class RowKind { message, streaming, sharedSending, placeholder, anchor };
    struct Row {
        RowKind kind = RowKind::message;
        QUuid id;
        qreal height = 0;
        bool measured = false;
        qreal y = 0;
        ChatBubble* bubble = nullptr; // a message row's, owned by m_bubbles
        // The revision of the message the bubble was last given: while the list's is the same,
        // the message is unchanged and the bubble is not offered it again.
        quint64 revision = 0;
    };

    qreal rowWidth() const;
    qreal paneWidth() const;
    ChatBubble::Inputs inputsFor(const AssistantMessage& message) const;
    // The same with the regenerable reply's id found once for a whole pass.
    ChatBubble::Inputs inputsFor(const AssistantMessage& message, const std::optional<QUuid>& regenerableId) const;
    qreal estimate(const Row& row) const;
    // What every bubble's inputs depend on beyond its own message.
    struct SharedInputs {
        bool streaming = false;
        bool sendingShared = false;
        bool sharedContext = false;
        bool selectionMode = false;
        QSet<QUuid> selected;
        std::optional<QUuid> speaking;
        QHash<QUuid, QString> imageToasts;
        qreal width = -1;
        friend bool operator==(const SharedInputs&, const SharedInputs&) = default;
    };
    SharedInputs sharedInputs() const;
    // Messages only added at the end since the last sync: the rows that were there stay, and
    // only the new ones (and those whose look changed) are laid out again.
    bool appendRows();
    void rebuildRows(bool opening);
    qreal measure(Row& row);
    void relayoutPositions();
    // Measures the rows in view (and keeps the top row where it was when rows above change).
    void measureVisible();
    void updateScrollRange();
    void reportSample();
    void applyDecision(const TranscriptScrollTracker::Decision& decision);
    void scrollToTailSoon();
    void phase(TranscriptScrollPhase phase);
    int rowAt(qreal contentY) const;
    void updateTicking();
    void paintPlaceholder(QPainter& painter, const QRectF& rect);
    void placeJumpButton(bool animated = false);
    void invalidateAll();
    TranscriptAccessibility::Keys rowKeys() const;
    // Tells the accessibility clients what the last sync changed.
    void announceRows();

    AIAssistantTab& m_tab;
    Presentation m_presentation;
    std::vector<Row> m_rows;
    QHash<QUuid, std::shared_ptr<ChatBubble>> m_bubbles;
    StreamingBubble m_streaming;
    qreal m_contentHeight = 0;
    qreal m_measuredWidth = -1;
    int m_messageCount = -1;
    SharedInputs m_lastInputs;
    int m_rowsMade = 0;
    int m_rowsRefreshed = 0;
    size_t m_firstChangedRow = 0; // the last append's first new or changed row
    std::optional<QUuid> m_regenerableId;
    bool m_wasStreaming = false;
    std::optional<qint64> m_sessionId;
    TranscriptScrollTracker m_tracker;
    TranscriptJumpButton* m_jump = nullptr;
    QVariantAnimation* m_jumpAnimation = nullptr;
    QTimer m_wheelRest;
    bool m_sliderDown = false;
    bool m_settingValue = false;
    TranscriptScrollSample m_lastSample{-1, false};

    // Dots and spinners turn only while shown.
    QBasicTimer m_tick;
    int m_tickInterval = 0;
    int m_phase = 0;

    // Presses and the selection (inside one message).
    QPointF m_pressPoint;
    bool m_dragged = false;
    std::optional<QUuid> m_pressRow;
    ChatBubble::Hit m_pressHit;
    std::optional<QUuid> m_selectionRow;
    std::optional<MarkdownLayout::Position> m_selectionAnchor;
    std::optional<MarkdownLayout::Selection> m_selection;
    std::optional<QString> m_copiedCode;

    // The rows the accessibility clients were told of; out of date while no client listens.
    mutable TranscriptAccessibility::Keys m_accessibleKeys;
    mutable bool m_accessibleKeysCurrent = false;
};

} // namespace wyvra
