/*
 * Lays out and paints the chat as a column of rows in one scroll area, without a widget per
 * message. sync() brings the rows in line with the tab, by appending where it can and rebuilding
 * otherwise; heights are estimated first and measured once a row comes into view. Scroll bar,
 * wheel, keys and animations report phases and samples to the tracker, whose decisions come back
 * as deferred scrolls or a change of the jump button. Row positions are in content coordinates, so
 * each use on screen subtracts the scroll bar's value.
 */
#include "Wyvra/assistant/TranscriptView.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantSeams.h"
#include "Wyvra/assistant/ChatTruncation.h"
#include "Wyvra/richtext/StyledTextView.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/WyvraLogo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr int dotsIntervalMs = 400;
// The spinner is drawn in 12 steps, so one turn takes 12 times 80 ms, just under a second.
constexpr int spinnerIntervalMs = 80;
// Wheel, keys and track clicks have no release of their own; this long without another one counts
// as the end of the scroll.
constexpr int wheelRestMs = 160;
// The placeholders ("Opening chat…", the compact empty state) are at least the pane less this.
constexpr qreal placeholderMargin = 32;
constexpr int visibleChangeMs = 180;
constexpr int jumpMs = 220;

} // namespace

QEasingCurve TranscriptView::easeOut()
{
    // The usual ease-out timing curve (0, 0, 0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// The round jump-to-latest button over the transcript's bottom edge. It comes and goes by
// scaling from 0.85 about its centre with a fade, in an ease-out of 0.18 s.
class TranscriptJumpButton final : public QAbstractButton {
public:
    explicit TranscriptJumpButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(u"jumpToLatestButton"_s);
        setCursor(Qt::PointingHandCursor);
        // The circle sits at (8, 6) in the 52 by 52 widget: 8 are left on either side, 6 above and
        // 10 below, since the shadow falls 2 downwards.
        setFixedSize(36 + 16, 36 + 16); // room for the shadow
        m_transition.setDuration(visibleChangeMs);
        m_transition.setEasingCurve(TranscriptView::easeOut());
        connect(&m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_presence = value.toReal();
            update();
        });
        connect(&m_transition, &QVariantAnimation::finished, this, [this] {
            m_presence = m_shown ? 1 : 0; // exactly, whatever the curve gives at its end
            // Hiding waits for the end of the transition; done earlier, the fade out would not be
            // seen.
            if (!m_shown)
                hide();
            update();
        });
    }
    // Shows or hides the button, with the transition or at once.
    void present(bool shown, bool animated)
    {
        if (shown == m_shown)
            return;
        m_shown = shown;
        m_transition.stop();
        if (!animated) {
            m_presence = shown ? 1 : 0;
            setVisible(shown);
            update();
            return;
        }
        show();
        // Starting from the present value lets a reversal go on from where it stands: a button
        // fading out at 0.4 grows back from 0.4 to 1, without a leap.
        m_transition.setStartValue(m_presence);
        m_transition.setEndValue(shown ? 1.0 : 0.0);
        m_transition.start();
    }
    bool isShown() const { return m_shown; }
    qreal presence() const { return m_presence; }
    QVariantAnimation& transition() { return m_transition; }
    void setStreaming(bool streaming)
    {
        if (streaming == m_streaming)
            return;
        m_streaming = streaming;
        setAccessibleName(streaming ? QCoreApplication::translate("TranscriptView", "Jump to the reply")
                                    : QCoreApplication::translate("TranscriptView", "Jump to the latest message"));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& colors = ui::SystemColors::current();
        const QRectF circle(8, 6, 36, 36);
        const qreal scale = 0.85 + 0.15 * m_presence;
        painter.setOpacity(m_presence);
        // Moving the centre to the origin, scaling and moving back keeps the centre in place;
        // scaling alone would draw the button towards the widget's corner. Halfway through the
        // transition the scale is 0.925.
        painter.translate(circle.center());
        painter.scale(scale, scale);
        painter.translate(-circle.center());
        ui::paintShadow(painter, circle, 18, QColor::fromRgbF(0, 0, 0, 0.18f), 6, {0, 2});
        painter.setPen(QPen(withOpacity(colors.label, 0.08), 0.5));
        painter.setBrush(m_streaming ? BrandTheme::accent() : withOpacity(colors.secondaryGroupedBackground, 0.92));
        painter.drawEllipse(circle);
        paintSymbol(painter, QRectF(circle.center() - QPointF(7.5, 7.5), QSizeF(15, 15)), u"arrow.down",
                    m_streaming ? QColor(Qt::white) : colors.label);
    }

private:
    // Starts as true so that the setStreaming(false) of the view's constructor counts as a change
    // and sets the accessible name.
    bool m_streaming = true;
    bool m_shown = false;
    qreal m_presence = 0;
    QVariantAnimation m_transition;
};

TranscriptView::TranscriptView(AIAssistantTab& tab, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_tab(tab)
{
    setObjectName(u"transcript"_s);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setMouseTracking(true);
    // An opaque viewport lets a scroll move pixels instead of drawing everything again.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);

    m_jump = new TranscriptJumpButton(this);
    m_jump->setStreaming(false);
    m_jump->hide();
    connect(m_jump, &QAbstractButton::clicked, this, &TranscriptView::jumpToLatest);

    m_wheelRest.setSingleShot(true);
    m_wheelRest.setInterval(wheelRestMs);
    connect(&m_wheelRest, &QTimer::timeout, this, [this] { phase(TranscriptScrollPhase::idle); });

    QScrollBar* bar = verticalScrollBar();
    // The flag marks a drag of the slider, whose phases come from these three signals; the handler
    // for track and arrow clicks below stays out while it is set.
    connect(bar, &QScrollBar::sliderPressed, this, [this] {
        m_sliderDown = true;
        phase(TranscriptScrollPhase::touching);
    });
    connect(bar, &QScrollBar::sliderMoved, this, [this] { phase(TranscriptScrollPhase::dragging); });
    connect(bar, &QScrollBar::sliderReleased, this, [this] {
        m_sliderDown = false;
        phase(TranscriptScrollPhase::idle);
    });
    // Clicks on the bar's track and arrows move the content as a short drag would.
    connect(bar, &QScrollBar::actionTriggered, this, [this](int action) {
        if (m_sliderDown || action == QAbstractSlider::SliderNoAction || action == QAbstractSlider::SliderMove)
            return;
        phase(TranscriptScrollPhase::dragging);
        // A click on the track has no matching release here, so the rest timer brings the idle
        // phase that ends it.
        m_wheelRest.start();
    });

    ui::followAppearance(this, [this] { invalidateAll(); });
    TranscriptAccessibility::install();
    // Comes last because it fills the rows and uses the jump button, the timers and the
    // accessibility factory set up above.
    sync();
}

TranscriptView::~TranscriptView()
{
    // The table of items is keyed by this address, so the entry has to go before the address can
    // belong to another view.
    TranscriptAccessibility::forget(*this);
}

std::optional<qsizetype> TranscriptView::regenerableReplyIndex(const QList<AssistantMessage>& messages)
{
    // The engine's rule, which decides the regeneration itself; it reads only the last two.
    const qsizetype first = std::max<qsizetype>(0, messages.size() - 2);
    // The index found is relative to the slice, so the offset is added back: with 10 messages the
    // slice starts at 8, and a hit at 1 in it means message 9.
    const std::optional<qsizetype> index = ChatTruncation::regenerableReplyIndex(ChatTruncation::snapshot(messages.mid(first)));
    return index ? std::optional<qsizetype>(first + *index) : std::nullopt;
}

void TranscriptView::setPresentation(const Presentation& presentation)
{
    const bool selection = presentation.selectionMode != m_presentation.selectionMode;
    m_presentation = presentation;
    // Entering or leaving selection mode drops the marked text, as a press then has another
    // meaning.
    if (selection) {
        m_selection.reset();
        m_selectionRow.reset();
    }
    sync();
    viewport()->update(); // the flags and toasts may change rows above any new one
}

qreal TranscriptView::paneWidth() const
{
    return viewport()->width();
}

qreal TranscriptView::rowWidth() const
{
    // At least 1, so that a view without a size yet does not hand a zero or negative width to the
    // layout.
    return std::max<qreal>(1, viewport()->width() - 2 * paddingH);
}

ChatBubble::Inputs TranscriptView::inputsFor(const AssistantMessage& message) const
{
    // Looks the regenerable reply up for a single message. Loops over many rows use the other
    // overload with the id found once.
    const std::optional<qsizetype> index = regenerableReplyIndex(m_tab.messages);
    return inputsFor(message, index ? std::optional<QUuid>(m_tab.messages[*index].id) : std::nullopt);
}

ChatBubble::Inputs TranscriptView::inputsFor(const AssistantMessage& message, const std::optional<QUuid>& regenerableId) const
{
    const bool allowed = !m_tab.sharedContext && !m_tab.isStreaming && !m_tab.isSendingShared
        && !m_presentation.selectionMode;
    ChatBubble::Inputs inputs;
    inputs.selectionMode = m_presentation.selectionMode;
    inputs.isSelected = m_tab.selectedMessageIDs.contains(message.id);
    inputs.isSpeaking = m_tab.manualSpeakingMessageID == message.id;
    inputs.canSpeak = AIAssistantTab::canReadAloud();
    inputs.canEdit = allowed && message.isUser() && !message.senderName;
    // An empty regenerableId equals no message id, so without a reply to regenerate the button
    // stays off everywhere. Editing is limited to the user's own messages, those without a sender
    // name.
    if (allowed)
        inputs.canRegenerate = regenerableId == message.id;
    inputs.imageToast = m_presentation.imageToasts.value(message.id);
    return inputs;
}

// Makes the row list anew but takes over each bubble whose message is still there, and its height
// too where the layout still fits. Opening a chat gives a placeholder and the anchor alone.
// Bubbles of messages that are gone are let go with the old map.
void TranscriptView::rebuildRows(bool opening)
{
    std::vector<Row> rows;
    QHash<QUuid, std::shared_ptr<ChatBubble>> bubbles;
    QHash<QUuid, const Row*> previous;
    // These pointers lead into m_rows, so m_rows must stay untouched until the new list is
    // complete and moved in below.
    for (const Row& row : m_rows)
        if (row.kind == RowKind::message)
            previous.insert(row.id, &row);
    const bool sameWidth = m_measuredWidth == viewport()->width();
    const std::optional<qsizetype> regenerable = regenerableReplyIndex(m_tab.messages);
    m_regenerableId = regenerable ? std::optional<QUuid>(m_tab.messages[*regenerable].id) : std::nullopt;
    if (opening || (m_tab.messages.isEmpty() && !m_tab.isStreaming)) {
        rows.push_back({RowKind::placeholder, {}, 0, false, 0});
    }
    m_rowsMade = opening ? 0 : int(m_tab.messages.size());
    m_rowsRefreshed = 0;
    if (!opening) {
        const AssistantMessageList& messages = m_tab.messages;
        // Room for the appends to come: growing a long chat's rows right after it opened would
        // copy them all within a turn or two.
        rows.reserve(size_t(messages.size()) * 5 / 4 + 64);
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const AssistantMessage& message = messages[i];
            const Row* before = previous.value(message.id);
            std::shared_ptr<ChatBubble> bubble = before ? m_bubbles.value(message.id) : nullptr;
            // A message seen for the first time gets a new bubble; a known one is given its
            // message again only when the revision differs, which keeps its layout for unchanged
            // text.
            if (!bubble)
                bubble = std::make_shared<ChatBubble>(message);
            else if (before->revision != messages.revision(i)) {
                bubble->setMessage(message);
                ++m_rowsRefreshed;
            }
            bubbles.insert(message.id, bubble);
            Row row{RowKind::message, message.id, 0, false, 0, bubble.get(), messages.revision(i)};
            // The old height counts only if it was measured, the pane has the same width, and the
            // bubble is still laid out for the flags it would get now. Otherwise the row starts
            // over with an estimate.
            if (before && before->measured && sameWidth
                && bubble->isLaidOutFor(paneWidth(), rowWidth(), inputsFor(message, m_regenerableId))) {
                row.height = before->height;
                row.measured = true;
            }
            rows.push_back(row);
        }
        if (m_tab.isStreaming) {
            m_streaming.setImage(m_tab.streamingIsImage);
            m_streaming.setText(m_tab.stream.text());
            rows.push_back({RowKind::streaming, {}, 0, false, 0});
        }
        if (m_tab.isSendingShared)
            rows.push_back({RowKind::sharedSending, {}, 0, false, 0});
    }
    rows.push_back({RowKind::anchor, {}, anchorHeight, true, 0});
    // Has to come before the estimates, which look the bubbles up in this map by id.
    m_bubbles = std::move(bubbles);
    for (Row& row : rows)
        if (!row.measured)
            row.height = estimate(row);
    m_rows = std::move(rows);
    // Text marked in a message that has gone would point at nothing, so both parts of the
    // selection are cleared.
    if (m_selectionRow && !m_bubbles.contains(*m_selectionRow)) {
        m_selectionRow.reset();
        m_selection.reset();
    }
}

// Gathers what the bubbles read besides their own message. Comparing it with the copy kept from
// the last sync tells whether the flags have to be checked on all measured rows or just on the one
// or two tied to regeneration.
TranscriptView::SharedInputs TranscriptView::sharedInputs() const
{
    return {m_tab.isStreaming,     m_tab.isSendingShared,          m_tab.sharedContext.has_value(),
            m_presentation.selectionMode, m_tab.selectedMessageIDs, m_tab.manualSpeakingMessageID,
            m_presentation.imageToasts, qreal(viewport()->width())};
}

// Keeps the existing message rows and adds new ones behind them. It returns false before it has
// changed anything when the rows cannot be kept, and the caller then has to rebuild. That is so
// for an opening or empty chat, a list that starts with a placeholder, another width, removed
// messages, or a row whose place now holds another message.
bool TranscriptView::appendRows()
{
    const SharedInputs inputs = sharedInputs();
    if (m_tab.openingSessionId || m_tab.messages.isEmpty() || m_rows.empty() || m_rows.front().kind != RowKind::message
        || m_measuredWidth != viewport()->width())
        return false;
    const bool sameInputs = inputs == m_lastInputs;
    const std::optional<qsizetype> regenerable = regenerableReplyIndex(std::as_const(m_tab.messages));
    const std::optional<QUuid> regenerableId =
        regenerable ? std::optional<QUuid>(std::as_const(m_tab.messages)[*regenerable].id) : std::nullopt;
    // Message rows come first in the list, so this counts them: three messages, a live reply and
    // the anchor give 3. With four messages in the tab one row is then made; with two the rows
    // cannot be kept.
    size_t kept = 0;
    while (kept < m_rows.size() && m_rows[kept].kind == RowKind::message)
        ++kept;
    const qsizetype count = m_tab.messages.size();
    if (qsizetype(kept) > count)
        return false;
    const AssistantMessageList& messages = m_tab.messages;
    // A revision names one state of one message, its id too: only a changed message's id is read.
    for (size_t i = 0; i < kept; ++i) {
        const Row& row = m_rows[i];
        if (!row.bubble || (row.revision != messages.revision(qsizetype(i)) && row.id != messages[qsizetype(i)].id))
            return false;
    }
    size_t firstChanged = kept;
    const qreal viewTop = verticalScrollBar()->value();

    // The rows that stay: a changed look, or inputs that changed (the flags every bubble reads,
    // the reply that may be regenerated), are laid out again; the rest keeps its height. A row
    // whose message kept its revision is not offered it again: its bubble, scattered in memory,
    // is only reached when something it shows may have changed.
    m_rowsRefreshed = 0;
    for (size_t i = 0; i < kept; ++i) {
        Row& row = m_rows[i];
        const quint64 revision = messages.revision(qsizetype(i));
        // m_regenerableId still holds the reply of the last sync here, so both the row that loses
        // the button and the one that gains it are checked. It must not be updated before this
        // loop ends.
        const bool checkInputs = row.measured && (!sameInputs || row.id == regenerableId || row.id == m_regenerableId);
        if (row.revision == revision && !checkInputs)
            continue;
        const AssistantMessage& message = messages[qsizetype(i)];
        ChatBubble* bubble = row.bubble;
        bool stale = false;
        if (row.revision != revision) {
            // The bubble says whether its look changed. A new revision alone, without a visible
            // change, leaves the measured height standing.
            stale = bubble->setMessage(message);
            row.revision = revision;
            ++m_rowsRefreshed;
        }
        if (!stale && checkInputs)
            stale = !bubble->isLaidOutFor(paneWidth(), rowWidth(), inputsFor(message, regenerableId));
        // A stale row keeps its last height until it is measured again in view, so that the
        // rows below stay where they are drawn; only what is in view or below must be drawn again.
        if (stale)
            row.measured = false;
        if (stale && row.y + row.height >= viewTop)
            firstChanged = std::min(firstChanged, i);
    }
    // Cuts off the live reply, the shared send and the anchor, which are added again behind the
    // new messages.
    m_rows.resize(kept);
    m_rowsMade = int(count - qsizetype(kept));
    for (qsizetype i = qsizetype(kept); i < count; ++i) {
        const AssistantMessage& message = messages[i];
        auto bubble = std::make_shared<ChatBubble>(message);
        m_bubbles.insert(message.id, bubble);
        Row row{RowKind::message, message.id, 0, false, 0, bubble.get(), messages.revision(i)};
        row.height = estimate(row);
        m_rows.push_back(row);
    }
    m_regenerableId = regenerableId;
    // Then, as a rebuild makes them, the live reply, the shared send and the anchor.
    if (m_tab.isStreaming) {
        m_streaming.setImage(m_tab.streamingIsImage);
        m_streaming.setText(m_tab.stream.text());
        Row row{RowKind::streaming, {}, 0, false, 0};
        row.height = estimate(row);
        m_rows.push_back(row);
    }
    if (m_tab.isSendingShared)
        m_rows.push_back({RowKind::sharedSending, {}, estimate({RowKind::sharedSending, {}, 0, false, 0}), false, 0});
    m_rows.push_back({RowKind::anchor, {}, anchorHeight, true, 0});
    m_firstChangedRow = firstChanged;
    return true;
}

// Brings the view in line with the tab; call it after a change to messages, session or flags.
// Growth of the live reply's text alone goes through streamGrew(), which touches one row.
void TranscriptView::sync()
{
    const bool opening = m_tab.openingSessionId.has_value();
    const bool kept = appendRows();
    if (!kept)
        rebuildRows(opening);
    // Messages added at the end: what lies above the first new or changed row stays as drawn.
    const bool appended = kept && m_rowsMade > 0;
    // The order matters: positions come from the heights, the range from the content's height, and
    // measuring needs both to know which rows are in view. It repeats the first two steps itself
    // when a height changes.
    relayoutPositions();
    updateScrollRange();
    measureVisible();

    const int count = int(m_tab.messages.size());
    if (count != m_messageCount) {
        // The count is negative until the first sync, so filling a new view does not schedule a
        // scroll as if messages had just arrived.
        const bool first = m_messageCount < 0;
        m_messageCount = count;
        if (!first && m_tracker.followTail() && !m_tracker.jumpInFlight() && !m_tracker.userScrolling())
            scrollToTailSoon();
    }
    if (m_sessionId != m_tab.currentSessionId) {
        m_sessionId = m_tab.currentSessionId;
        followTailAfterSessionChange();
    }
    m_wasStreaming = m_tab.isStreaming;
    m_jump->setStreaming(m_tab.isStreaming);
    updateTicking();
    reportSample();
    if (appended && m_firstChangedRow < m_rows.size()) {
        // Starts one gap above the first changed row and is turned from content into viewport
        // coordinates. When that lies below the pane, nothing in view changed and nothing is
        // drawn.
        const int top = int(std::floor(m_rows[m_firstChangedRow].y - spacing)) - verticalScrollBar()->value();
        if (top < viewport()->height())
            viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
    } else {
        viewport()->update();
    }
    m_lastInputs = sharedInputs(); // after the scroll range, which may change the width
    announceRows();
}

// Placeholder, shared send and anchor have no key, so a key's position in this list can differ
// from the row's index.
TranscriptAccessibility::Keys TranscriptView::rowKeys() const
{
    TranscriptAccessibility::Keys keys;
    keys.reserve(m_rows.size());
    for (const Row& row : m_rows) {
        if (row.kind == RowKind::message)
            keys.push_back(row.id);
        else if (row.kind == RowKind::streaming)
            keys.push_back(QUuid());
    }
    return keys;
}

void TranscriptView::announceRows()
{
    // Nobody listens: the rows are read afresh when a client first asks.
    if (!QAccessible::isActive()) {
        m_accessibleKeysCurrent = false;
        return;
    }
    TranscriptAccessibility::Keys keys = rowKeys();
    // A client that has just appeared gets no events: there is no trustworthy earlier list to
    // compare with, so the present one becomes the starting point.
    if (!m_accessibleKeysCurrent) {
        m_accessibleKeys = std::move(keys);
        m_accessibleKeysCurrent = true;
        return;
    }
    // The new keys are in place before anything is announced, because a client may ask for the
    // children in answer to an event and has to find the new ones.
    const TranscriptAccessibility::Keys before = std::exchange(m_accessibleKeys, std::move(keys));
    TranscriptAccessibility::announceChanges(*this, before, m_accessibleKeys);
}

const TranscriptAccessibility::Keys& TranscriptView::accessibleKeys() const
{
    // The stored keys are relied on only while a client is active, as announceRows() keeps them up
    // to date just then. Otherwise each call reads the rows again.
    if (!m_accessibleKeysCurrent || !QAccessible::isActive()) {
        m_accessibleKeys = rowKeys();
        m_accessibleKeysCurrent = QAccessible::isActive();
    }
    return m_accessibleKeys;
}

const AssistantMessage* TranscriptView::accessibleMessage(const QUuid& key) const
{
    if (key.isNull())
        return nullptr;
    // The address points into a bubble that m_bubbles keeps alive, so it is for use at once and
    // must not be held across a sync.
    const auto bubble = m_bubbles.value(key);
    return bubble ? &bubble->message() : nullptr;
}

const QString& TranscriptView::liveReplyText() const
{
    return m_tab.stream.text();
}

QRect TranscriptView::accessibleRect(const QUuid& key) const
{
    for (const Row& row : m_rows) {
        const bool match = key.isNull() ? row.kind == RowKind::streaming : row.kind == RowKind::message && row.id == key;
        if (!match)
            continue;
        // Row positions count from the top of the content; taking off the scroll value gives the
        // place in the viewport, which is then mapped to the screen.
        const QRectF inView(paddingH, row.y - verticalScrollBar()->value(), rowWidth(), row.height);
        return QRect(viewport()->mapToGlobal(inView.topLeft().toPoint()), inView.size().toSize());
    }
    return {};
}

const QSet<QUuid>& TranscriptView::accessibleSelection() const
{
    return m_tab.selectedMessageIDs;
}

void TranscriptView::triggerAction(const QUuid& id, ChatBubble::Action action)
{
    // The parameter hides the signal of the same name, hence the explicit this.
    Q_EMIT this->action(id, action, {});
}

void TranscriptView::scrollToRow(const QUuid& key)
{
    for (const Row& row : m_rows) {
        const bool match = key.isNull() ? row.kind == RowKind::streaming : row.kind == RowKind::message && row.id == key;
        if (match) {
            // The move is framed as a drag so that following the tail gives way to it. Without the
            // phases a view at the tail would be pulled back to the end by the next sample.
            phase(TranscriptScrollPhase::dragging);
            verticalScrollBar()->setValue(int(row.y));
            phase(TranscriptScrollPhase::idle);
            return;
        }
    }
}

qreal TranscriptView::estimate(const Row& row) const
{
    switch (row.kind) {
    case RowKind::anchor:
        return anchorHeight;
    case RowKind::placeholder:
        return std::max<qreal>(0, viewport()->height() - placeholderMargin);
    case RowKind::sharedSending:
        return 24;
    case RowKind::streaming:
        return 40;
    case RowKind::message:
        break;
    }
    // About 9 points a character over the column's width, lines of 24 points, the bubble's
    // padding and the actions row: close enough for the scroll bar until the row is seen.
    const auto bubble = m_bubbles.value(row.id);
    if (!bubble)
        return 60;
    // With 340 left after the padding a line holds 40 characters. A text of 100 then takes 3
    // lines, which makes 24 + 72 + 28 = 124 for a user's message and 132 for a reply. A line break
    // adds half a line, as it leaves on average part of one unused.
    const qreal column = std::min(ChatBubble::columnLimit(paneWidth()), rowWidth()) - 32;
    const qreal perLine = std::max<qreal>(8, column / 8.5);
    const qsizetype length = bubble->message().content.size();
    const qreal lines = std::ceil(qreal(length) / perLine) + bubble->message().content.count(u'\n') * 0.5;
    if (bubble->message().image)
        return 300;
    return 24 + std::max<qreal>(1, lines) * 24 + (bubble->message().isUser() ? 28 : 36);
}

// Sets the true height and marks the row as measured, but moves nothing. If the height differs
// from before, the caller has to run relayoutPositions() and updateScrollRange().
qreal TranscriptView::measure(Row& row)
{
    switch (row.kind) {
    case RowKind::message: {
        const auto bubble = m_bubbles.value(row.id);
        row.height = bubble ? bubble->height(paneWidth(), rowWidth(), inputsFor(bubble->message())) : 0;
        break;
    }
    case RowKind::streaming:
        row.height = m_streaming.height(paneWidth(), rowWidth());
        break;
    case RowKind::placeholder:
        row.height = std::max<qreal>(0, viewport()->height() - placeholderMargin);
        break;
    case RowKind::sharedSending:
        row.height = 24;
        break;
    case RowKind::anchor:
        row.height = anchorHeight;
        break;
    }
    row.measured = true;
    return row.height;
}

void TranscriptView::relayoutPositions()
{
    qreal y = paddingTop;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i].y = y;
        y += m_rows[i].height;
        // The gap goes between rows and not after the last one, where the bottom padding follows.
        if (i + 1 < m_rows.size())
            y += spacing;
    }
    m_contentHeight = y + paddingBottom;
}

int TranscriptView::rowAt(qreal contentY) const
{
    // The last row that starts at or above the point.
    auto it = std::upper_bound(m_rows.begin(), m_rows.end(), contentY, [](qreal y, const Row& row) { return y < row.y; });
    if (it == m_rows.begin())
        return m_rows.empty() ? -1 : 0;
    return int(std::distance(m_rows.begin(), it)) - 1;
}

int TranscriptView::measuredRows() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.measured; }));
}

void TranscriptView::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    const int viewportHeight = viewport()->height();
    // A smaller range can move the bar's value, which calls scrollContentsBy(). The flag keeps
    // that from measuring while positions and range are being brought in line.
    m_settingValue = true;
    bar->setPageStep(viewportHeight);
    bar->setRange(0, std::max(0, int(std::ceil(m_contentHeight)) - viewportHeight));
    m_settingValue = false;
}

// Measures the rows in view and corrects the scroll position, so that what the user looks at stays
// put. It ends as soon as a pass finds nothing left to measure.
void TranscriptView::measureVisible()
{
    if (m_rows.empty() || viewport()->height() <= 0)
        return;
    m_measuredWidth = viewport()->width();
    QScrollBar* bar = verticalScrollBar();
    // True heights smaller than the estimates bring further rows into view, which the next pass
    // measures. The bound keeps one call from running on.
    for (int pass = 0; pass < 6; ++pass) {
        // Read before the heights change, since a new maximum would make a view that was at the
        // end look as if it were not.
        const bool atTail = bar->value() >= bar->maximum() && m_tracker.followTail();
        const qreal top = bar->value();
        const qreal bottom = top + viewport()->height();
        qreal shiftAbove = 0;
        bool changed = false;
        for (int i = std::max(0, rowAt(top)); i < int(m_rows.size()) && m_rows[size_t(i)].y < bottom; ++i) {
            Row& row = m_rows[size_t(i)];
            if (row.measured)
                continue;
            const qreal before = row.height;
            measure(row);
            changed = true;
            // Only a row that ends above the view's top shifts what is shown. One at 100 estimated
            // at 60, with the top at 162 in the gap below it, that turns out to be 90 high adds
            // 30, and the bar goes to 192.
            if (row.y + before <= top)
                shiftAbove += row.height - before;
        }
        if (!changed)
            break;
        relayoutPositions();
        updateScrollRange();
        m_settingValue = true;
        if (atTail)
            bar->setValue(bar->maximum());
        else if (shiftAbove != 0)
            bar->setValue(int(std::round(top + shiftAbove)));
        m_settingValue = false;
    }
}

void TranscriptView::invalidateAll()
{
    // The messages themselves have not changed, so a sync alone would keep the old heights; the
    // rows are marked here to be measured again. The anchor's height is fixed.
    for (Row& row : m_rows)
        if (row.kind != RowKind::anchor)
            row.measured = false;
    for (auto& bubble : m_bubbles)
        bubble->setMessage(bubble->message()); // restyles on the next measure
    sync();
    viewport()->update(); // every row's look, whatever the sync found
}

// The quick path for text arriving piece by piece: it updates the one live row and leaves the
// messages alone. Without a live row the text is stored and nothing is redrawn.
void TranscriptView::streamGrew()
{
    m_streaming.setText(m_tab.stream.text());
    // Searched from the end, where the live row stands with at most the shared send and the anchor
    // behind it.
    for (size_t i = m_rows.size(); i-- > 0;) {
        Row& row = m_rows[i];
        if (row.kind != RowKind::streaming)
            continue;
        const qreal before = row.height;
        measure(row);
        if (row.height != before) {
            // Only what lies below the live row moves; following the tail scrolls the rest.
            relayoutPositions();
            updateScrollRange();
            if (m_tracker.mayScrollToTail())
                scrollToTail();
            reportSample();
        }
        const int top = verticalScrollBar()->value();
        const QRectF dirty = m_streaming.dirtyRect();
        // Starts at the first part of the reply that changed and runs to the pane's bottom, so
        // rows pushed down are drawn again too. Text above it is left as drawn.
        viewport()->update(QRect(0, int(std::floor(row.y + dirty.top())) - top, viewport()->width(),
                                 viewport()->height()));
        break;
    }
    // The dots may give way to text with this piece, and their timer then has to stop.
    updateTicking();
    if (QAccessible::isActive())
        TranscriptAccessibility::announceStreamGrew(*this, accessibleKeys());
}

void TranscriptView::scrollToTail()
{
    QScrollBar* bar = verticalScrollBar();
    // The rows at the end are measured first, so the end is where it will stay.
    for (int pass = 0; pass < 6; ++pass) {
        // The flag keeps scrollContentsBy() from measuring as well; the loop does that itself,
        // once the bar is at the end.
        m_settingValue = true;
        bar->setValue(bar->maximum());
        m_settingValue = false;
        const int before = bar->maximum();
        measureVisible();
        // An unchanged maximum means the end has stopped moving. Otherwise the rows just measured
        // shifted it and the bar has to go there again.
        if (bar->maximum() == before)
            break;
    }
    m_settingValue = true;
    bar->setValue(bar->maximum());
    m_settingValue = false;
    reportSample();
}

void TranscriptView::scrollToTailSoon()
{
    // This view reports its scroll geometry and phases, so the samples bring the tail back on
    // the next turn; only the re-scroll once the new rows have settled is added here.
    QTimer::singleShot(350, this, [this] {
        // Asked again when the timer fires, as the user may have scrolled away within the 350 ms.
        if (m_tracker.followTail() && !m_tracker.userScrolling() && m_tracker.overflows())
            scrollToTail();
    });
}

void TranscriptView::resumeFollowingTail()
{
    // Read before the tracker clears it; afterwards there would be no telling whether the button
    // has to go and listeners have to hear of it.
    const bool wasShowing = m_tracker.showJumpToLatest();
    m_tracker.resumeFollowingTail();
    if (wasShowing) {
        placeJumpButton(false); // resuming is never animated
        Q_EMIT followingChanged();
    }
}

void TranscriptView::followTailAfterSessionChange()
{
    resumeFollowingTail();
    // Several tries, because rows of a newly shown chat are still being measured and the end moves
    // with them. Each does nothing when the content fits the pane, and a timer dies with the view.
    for (int delay : {50, 200, 500}) {
        QTimer::singleShot(delay, this, [this] {
            if (m_tracker.overflows())
                scrollToTail();
        });
    }
}

// Follows the tail again and slides there. The tracker holds back its own scrolls while the jump
// is in flight, so that they do not cut the animation short.
void TranscriptView::jumpToLatest()
{
    resumeFollowingTail();
    m_tracker.beginJump();
    QScrollBar* bar = verticalScrollBar();
    if (!m_jumpAnimation) {
        m_jumpAnimation = new QVariantAnimation(this);
        m_jumpAnimation->setDuration(jumpMs);
        m_jumpAnimation->setEasingCurve(easeOut());
        connect(m_jumpAnimation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
        connect(m_jumpAnimation, &QVariantAnimation::finished, this, [this] {
            if (m_tracker.followTail())
                scrollToTail();
        });
    }
    m_jumpAnimation->stop();
    // Has to follow beginJump(): this phase ends any scrolling by the user but leaves the jump
    // marked as in flight, whereas dragging or idle would clear the mark.
    phase(TranscriptScrollPhase::animating);
    m_jumpAnimation->setStartValue(bar->value());
    // The end as it is known now. Rows measured on the way can move it, so the finished handler
    // goes to the true tail, unless the user has scrolled off meanwhile.
    m_jumpAnimation->setEndValue(bar->maximum());
    m_jumpAnimation->start();
}

qreal TranscriptView::jumpButtonPresence() const
{
    return m_jump->presence();
}

bool TranscriptView::jumpButtonShown() const
{
    return m_jump->isShown();
}

// Takes the running animations to their final state at once. Each is set to its last moment first,
// so that its handlers see the end value before it is stopped.
void TranscriptView::finishAnimations()
{
    if (m_jump->transition().state() == QAbstractAnimation::Running) {
        m_jump->transition().setCurrentTime(m_jump->transition().duration());
        m_jump->transition().stop();
        m_jump->setVisible(m_jump->isShown());
    }
    if (m_jumpAnimation && m_jumpAnimation->state() == QAbstractAnimation::Running) {
        m_jumpAnimation->setCurrentTime(m_jumpAnimation->duration());
        m_jumpAnimation->stop();
        scrollToTail();
    }
}

// A whole drag in one call: the move counts as the user's, and the idle phase then decides whether
// the view follows the tail from there.
void TranscriptView::dragTo(int value)
{
    phase(TranscriptScrollPhase::dragging);
    verticalScrollBar()->setValue(value);
    phase(TranscriptScrollPhase::idle);
}

void TranscriptView::phase(TranscriptScrollPhase phase)
{
    applyDecision(m_tracker.handlePhase(phase));
}

void TranscriptView::reportSample()
{
    const qreal viewportHeight = viewport()->height();
    TranscriptScrollSample sample;
    // A pane without a size reports the empty sample, which neither overflows nor is away from the
    // tail, so nothing scrolls before the first layout. With content of 1000, a pane of 500 and
    // the bar at 300 the distance is 200.
    if (viewport()->width() > 0 && viewportHeight > 0) {
        sample.distanceFromTail = std::max<qreal>(0, m_contentHeight - (verticalScrollBar()->value() + viewportHeight));
        sample.overflows = m_contentHeight > viewportHeight;
    }
    if (sample == m_lastSample)
        return;
    // Stored before it is applied, so that a report made from within the decision's signal is
    // compared with this sample and not with an older one.
    m_lastSample = sample;
    applyDecision(m_tracker.handleSample(sample));
}

void TranscriptView::applyDecision(const TranscriptScrollTracker::Decision& decision)
{
    if (decision.visibleChanged) {
        placeJumpButton(true); // the scroll logic's changes ease out over 0.18 s
        Q_EMIT followingChanged();
    }
    if (decision.scrollToTail) {
        // Put off to the next turn, since samples arrive in the midst of scrolling and layout. The
        // tracker is asked again then, as a drag may have begun in between.
        QTimer::singleShot(0, this, [this] {
            if (m_tracker.mayScrollToTail())
                scrollToTail();
        });
    }
}

void TranscriptView::placeJumpButton(bool animated)
{
    if (m_tracker.showJumpToLatest() != m_jump->isShown())
        m_jump->present(m_tracker.showJumpToLatest(), animated && isVisible());
    const QRect area = viewport()->geometry();
    // The widget ends 4 above the pane's lower edge (12 less 8), and as the circle keeps 10 free
    // below it for the shadow, the circle itself ends about 14 above. The position is set on each
    // call, also when the button stays as it is.
    m_jump->move(area.center().x() - m_jump->width() / 2, area.bottom() - 12 - m_jump->height() + 8);
    m_jump->raise();
}

QRectF TranscriptView::rowRect(const QUuid& id) const
{
    for (const Row& row : m_rows)
        if (row.kind == RowKind::message && row.id == id)
            return QRectF(paddingH, row.y, rowWidth(), row.height);
    return {};
}

// Picks the tick that the rows need: the spinner's for an image being made or a chat being opened,
// the dots' while they show, and none otherwise or while the view is hidden.
void TranscriptView::updateTicking()
{
    int interval = 0;
    if (isVisible()) {
        for (const Row& row : m_rows) {
            if (row.kind == RowKind::streaming && (m_streaming.isImage() || m_streaming.showsDots()))
                interval = m_streaming.isImage() ? spinnerIntervalMs : dotsIntervalMs;
            if (row.kind == RowKind::placeholder && m_tab.openingSessionId)
                interval = spinnerIntervalMs;
        }
    }
    // An unchanged interval leaves the timer running. Starting it again with each piece of text
    // would keep putting the next tick off.
    if (interval == m_tickInterval)
        return;
    m_tickInterval = interval;
    if (interval == 0)
        m_tick.stop();
    else
        m_tick.start(interval, this);
}

void TranscriptView::timerEvent(QTimerEvent* event)
{
    // Other timers belong to the base class and must reach it.
    if (event->timerId() != m_tick.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    ++m_phase;
    viewport()->update();
}

void TranscriptView::paintPlaceholder(QPainter& painter, const QRectF& rect)
{
    const auto& colors = ui::SystemColors::current();
    const QColor accent = BrandTheme::accent();
    if (m_tab.openingSessionId) {
        const QFont font = ui::font(ui::TextStyle::subheadline);
        const qreal lineHeight = QFontMetricsF(font).height();
        const qreal total = 20 + 12 + lineHeight;
        // Spinner, gap and line are centred as one block; the text starts 32 below its top, after
        // the 20 of the spinner and the gap of 12.
        const qreal top = rect.center().y() - total / 2;
        ui::paintSpinner(painter, QRectF(rect.center().x() - 10, top, 20, 20), accent, m_phase % 12);
        painter.setFont(font);
        painter.setPen(colors.secondaryLabel);
        painter.drawText(QRectF(rect.left(), top + 32, rect.width(), lineHeight), Qt::AlignCenter,
                         tr("Opening chat…"));
        return;
    }
    // The compact empty state: the logo, "Ask anything" and the source that will answer.
    const QFont title = ui::font(ui::TextStyle::title2, QFont::Bold);
    const QFont label = ui::font(ui::TextStyle::caption, QFont::Bold);
    const qreal titleHeight = QFontMetricsF(title).height();
    const qreal labelHeight = QFontMetricsF(label).height();
    const qreal total = 64 + 16 + titleHeight + 4 + labelHeight;
    qreal y = rect.center().y() - total / 2;
    const QRectF logo(rect.center().x() - 32, y, 64, 64);
    // The rounded clip is for the logo alone and has to be undone before the texts are drawn.
    painter.save();
    painter.setClipPath(ui::roundedRect(logo, 16));
    ui::paintWyvraLogo(painter, logo);
    painter.restore();
    y += 64 + 16;
    painter.setFont(title);
    painter.setPen(colors.label);
    painter.drawText(QRectF(rect.left(), y, rect.width(), titleHeight), Qt::AlignCenter, tr("Ask anything"));
    y += titleHeight + 4;
    painter.setFont(label);
    const qreal textWidth = QFontMetricsF(label).horizontalAdvance(m_presentation.sourceText);
    const qreal symbol = 11;
    // Symbol, gap and text are centred together, so the left edge depends on the width of the
    // source's name.
    const qreal left = rect.center().x() - (symbol + 4 + textWidth) / 2;
    paintSymbol(painter, QRectF(left, y + (labelHeight - symbol) / 2, symbol, symbol), m_presentation.sourceSymbol, accent);
    painter.setPen(accent);
    painter.drawText(QRectF(left + symbol + 4, y, textWidth + 2, labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     m_presentation.sourceText);
}

void TranscriptView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    ui::fillRectInBands(painter, event->rect(), ui::SystemColors::current().groupedBackground);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal top = verticalScrollBar()->value();
    // The exposed area is moved into content coordinates, where the rows live: with the bar at
    // 300, the top 100 points of the pane are 300 to 400 here. The painter is shifted the other
    // way, so rows draw at their own y.
    const QRectF clip = QRectF(event->rect()).translated(0, top);
    painter.translate(0, -top);
    for (int i = std::max(0, rowAt(clip.top())); i < int(m_rows.size()); ++i) {
        Row& row = m_rows[size_t(i)];
        // Rows are in order, so the first one that starts below the exposed area ends the loop. A
        // long chat costs no more to paint than a short one.
        if (row.y > clip.bottom())
            break;
        if (!row.measured)
            measure(row);
        const QPointF origin(paddingH, row.y);
        switch (row.kind) {
        case RowKind::message:
            if (const auto bubble = m_bubbles.value(row.id)) {
                const bool selected = m_selectionRow == row.id && m_selection;
                std::optional<MarkdownLayout::Selection> selection;
                if (selected)
                    selection = m_selection;
                // Passed to each bubble that is painted, since the copied code is known to the
                // view and not to the bubble; an empty value takes the mark away again.
                bubble->markdown().setCopiedCard(m_copiedCode);
                bubble->paint(painter, origin, clip, selection);
            }
            break;
        case RowKind::streaming:
            m_streaming.paint(painter, origin, clip, m_phase);
            break;
        case RowKind::placeholder:
            paintPlaceholder(painter, QRectF(origin, QSizeF(rowWidth(), row.height)));
            break;
        case RowKind::sharedSending:
            ui::paintSpinner(painter, QRectF(origin.x() + 6, origin.y() + 2, 16, 16), BrandTheme::accent(), m_phase % 12);
            break;
        case RowKind::anchor:
            break;
        }
    }
}

void TranscriptView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Read before the new range is set, because the samples that causes could already change
    // whether the tail is followed.
    const bool atTail = m_tracker.followTail();
    // Line breaks depend on the width, so heights go back to estimates and the visible rows are
    // measured again. A change of height alone leaves the messages as they are; just the
    // placeholder, which fills the pane, has to follow it.
    if (viewport()->width() != m_measuredWidth) {
        for (Row& row : m_rows)
            if (row.kind != RowKind::anchor) {
                row.measured = false;
                row.height = estimate(row);
            }
    }
    for (Row& row : m_rows)
        if (row.kind == RowKind::placeholder)
            row.measured = false;
    relayoutPositions();
    updateScrollRange();
    measureVisible();
    if (atTail && m_tracker.overflows())
        scrollToTail();
    placeJumpButton();
    reportSample();
}

void TranscriptView::scrollContentsBy(int dx, int dy)
{
    const qreal before = m_contentHeight;
    // While the view sets the bar itself the caller takes care of measuring; doing it here too
    // would run measureVisible() inside itself.
    if (!m_settingValue)
        measureVisible();
    // What stays in view moves as pixels; only the uncovered strip is drawn again.
    if (m_contentHeight == before)
        viewport()->scroll(dx, dy);
    else
        viewport()->update();
    reportSample();
}

void TranscriptView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    updateTicking();
    // On screen: to the end now and once more when the first layout has settled.
    if (m_tracker.followTail()) {
        scrollToTail();
        QTimer::singleShot(200, this, [this] {
            if (m_tracker.followTail() && m_tracker.overflows())
                scrollToTail();
        });
    }
}

void TranscriptView::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    m_tick.stop();
    // Must be reset with the timer: updateTicking() returns early on an unchanged interval, and
    // the spinner would stand still when the view is shown again.
    m_tickInterval = 0;
}

void TranscriptView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
}

bool TranscriptView::viewportEvent(QEvent* event)
{
    // The bubbles' buttons are painted and not widgets, so their tips are found by position. Away
    // from a button the event is ignored and a tip still open is closed.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, viewport());
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

std::optional<QUuid> TranscriptView::latestReplyId() const
{
    // The newest finished text reply: the user's messages, notices, replies still streaming and
    // images are passed over.
    for (auto it = m_tab.messages.crbegin(); it != m_tab.messages.crend(); ++it)
        if (!it->isUser() && !it->isSystemNotice && !it->isStreaming && !it->image)
            return it->id;
    return std::nullopt;
}

QKeySequence TranscriptView::replyShortcut(ChatBubble::Action action)
{
    switch (action) {
    case ChatBubble::Action::copy: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
    case ChatBubble::Action::save: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    case ChatBubble::Action::regenerate: return QKeySequence(Qt::CTRL | Qt::Key_R);
    default: return {};
    }
}

QString TranscriptView::toolTipAt(QPoint viewportPos) const
{
    const qreal y = viewportPos.y() + verticalScrollBar()->value();
    const int index = rowAt(y);
    if (index < 0 || m_rows[size_t(index)].kind != RowKind::message)
        return {};
    const Row& row = m_rows[size_t(index)];
    const auto bubble = m_bubbles.value(row.id);
    if (!bubble)
        return {};
    using Action = ChatBubble::Action;
    // The hit test takes points relative to the row's upper left corner, so the side padding and
    // the row's y are taken off.
    const Action action = bubble->hitTest(QPointF(viewportPos.x() - paddingH, y - row.y)).action;
    QString title;
    switch (action) {
    case Action::copy: title = tr("Copy"); break;
    case Action::save: title = tr("Save as Document"); break;
    case Action::speak: title = m_tab.manualSpeakingMessageID == row.id ? tr("Stop Reading") : tr("Read Aloud"); break;
    case Action::regenerate: title = tr("Regenerate"); break;
    case Action::edit: title = tr("Edit"); break;
    default: return {};
    }
    // The shortcuts act on the latest reply, so only its buttons name them.
    const QKeySequence keys = replyShortcut(action);
    // An action without a shortcut, an older reply or an image gets the plain title. For the
    // latest reply it reads like "Copy (Ctrl+Shift+C)", in the platform's own notation.
    if (keys.isEmpty() || latestReplyId() != row.id || bubble->message().image)
        return title;
    return tr("%1 (%2)").arg(title, keys.toString(QKeySequence::NativeText));
}

void TranscriptView::wheelEvent(QWheelEvent* event)
{
    // Reported before the base class moves the bar, so that the samples of this step already count
    // as the user's. Each further step starts the rest timer over, and idle comes 160 ms after the
    // last.
    phase(TranscriptScrollPhase::coasting);
    QAbstractScrollArea::wheelEvent(event);
    m_wheelRest.start();
}

void TranscriptView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Framed like a wheel step: the phase comes before the move, and the rest timer ends it,
        // as keys send no phase when released.
        phase(TranscriptScrollPhase::dragging);
        QAbstractScrollArea::keyPressEvent(event);
        m_wheelRest.start();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

// Remembers what was pressed; buttons and links act on release, and only if the pointer hardly
// moved. The old press is cleared first, so that a press on empty space leaves nothing for the
// release to act on.
void TranscriptView::mousePressEvent(QMouseEvent* event)
{
    m_pressPoint = event->position();
    m_dragged = false;
    m_pressRow.reset();
    m_pressHit = {};
    if (event->button() != Qt::LeftButton)
        return;
    Q_EMIT tapped();
    const qreal y = event->position().y() + verticalScrollBar()->value();
    const int index = rowAt(y);
    if (index < 0)
        return;
    const Row& row = m_rows[size_t(index)];
    // rowAt() also gives the row above a gap, so a press below the row's end is turned away here.
    if (row.kind != RowKind::message || y > row.y + row.height)
        return;
    const auto bubble = m_bubbles.value(row.id);
    if (!bubble)
        return;
    m_pressRow = row.id;
    m_pressHit = bubble->hitTest(QPointF(event->position().x() - paddingH, y - row.y));
    if (m_pressHit.action == ChatBubble::Action::text || m_pressHit.action == ChatBubble::Action::link) {
        // Fixes the row and the point where marking starts. The selection stays empty until a drag
        // gives it an end, so a plain click removes the old one.
        m_selectionRow = row.id;
        m_selectionAnchor = bubble->markdown().positionAt(m_pressHit.point);
        m_selection.reset();
        viewport()->update();
    } else if (m_selection) {
        m_selection.reset();
        viewport()->update();
    }
}

void TranscriptView::mouseMoveEvent(QMouseEvent* event)
{
    const qreal y = event->position().y() + verticalScrollBar()->value();
    if (!(event->buttons() & Qt::LeftButton)) {
        // The pointer's shape says what a press would do.
        const int index = rowAt(y);
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (index >= 0 && m_rows[size_t(index)].kind == RowKind::message) {
            const Row& row = m_rows[size_t(index)];
            if (const auto bubble = m_bubbles.value(row.id)) {
                const auto hit = bubble->hitTest(QPointF(event->position().x() - paddingH, y - row.y));
                if (hit.action == ChatBubble::Action::text)
                    shape = Qt::IBeamCursor;
                else if (hit.action != ChatBubble::Action::none)
                    shape = Qt::PointingHandCursor;
            }
        }
        viewport()->setCursor(shape);
        return;
    }
    // The distance is the sum of both directions: 2 across and 2 down make 4 and count as a drag,
    // 3 in one direction does not. Once set, the flag stays until the next press, even if the
    // pointer returns.
    if ((event->position() - m_pressPoint).manhattanLength() > 3)
        m_dragged = true;
    if (!m_dragged || !m_selectionRow || !m_selectionAnchor)
        return;
    const auto bubble = m_bubbles.value(*m_selectionRow);
    const QRectF rect = rowRect(*m_selectionRow);
    if (!bubble || rect.isNull())
        return;
    // Marking stays within the row it began in: the pointer is taken relative to that row and then
    // to its text, wherever it is now.
    const QPointF inRow(event->position().x() - paddingH, y - rect.top());
    const auto end = bubble->markdown().positionAt(inRow - bubble->textRect().topLeft());
    MarkdownLayout::Selection selection;
    // A drag back towards the start puts the end before the anchor, so the two are sorted to keep
    // from ahead of to.
    selection.from = std::min(*m_selectionAnchor, end);
    selection.to = std::max(*m_selectionAnchor, end);
    m_selection = selection;
    viewport()->update();
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_dragged || !m_pressRow)
        return;
    // Copied before the press is cleared and before the signal goes out, as a listener may change
    // the rows.
    const QUuid id = *m_pressRow;
    const ChatBubble::Hit hit = m_pressHit;
    m_pressRow.reset();
    switch (hit.action) {
    case ChatBubble::Action::none:
    case ChatBubble::Action::text:
        // Marking text was dealt with by the press and the move, and a click on it has nothing
        // more to do.
        return;
    case ChatBubble::Action::link:
        openAllowedLink(hit.text);
        return;
    case ChatBubble::Action::copyCode: {
        QGuiApplication::clipboard()->setText(hit.text);
        // Kept for 1.2 seconds so that paintEvent() can pass it to the bubbles, then cleared and
        // drawn again.
        m_copiedCode = hit.text;
        viewport()->update();
        // A second press schedules its own reset; the first still fires at its time.
        QTimer::singleShot(1200, this, [this] {
            m_copiedCode.reset();
            viewport()->update();
        });
        return;
    }
    default:
        // The remaining actions are not carried out here; whoever listens to the signal gets the
        // message's id, the action and the text that goes with it.
        Q_EMIT action(id, hit.action, hit.text);
    }
}

QString TranscriptView::selectedText() const
{
    if (!m_selectionRow || !m_selection)
        return {};
    const auto bubble = m_bubbles.value(*m_selectionRow);
    return bubble ? bubble->markdown().selectedText(*m_selection) : QString();
}

void TranscriptView::copySelection()
{
    const QString text = selectedText();
    // Without marked text the clipboard keeps what it holds.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event)
{
    const qreal y = event->pos().y() - viewport()->y() + verticalScrollBar()->value();
    const int index = rowAt(y);
    if (index < 0 || m_rows[size_t(index)].kind != RowKind::message)
        return;
    // The id and the marked text are copied before the menu opens. exec() runs its own event loop,
    // in which a sync may replace the rows or drop the selection.
    const QUuid id = m_rows[size_t(index)].id;
    QMenu menu(this);
    // Text marked in another message does not count; the menu then asks for the whole message
    // through the signal.
    const QString selected = m_selectionRow == id ? selectedText() : QString();
    menu.addAction(symbolIcon(u"doc.on.doc"_s), tr("Copy"), this, [this, id, selected] {
        if (!selected.isEmpty())
            QGuiApplication::clipboard()->setText(selected);
        else
            Q_EMIT action(id, ChatBubble::Action::copy, {});
    });
    menu.exec(event->globalPos());
}

} // namespace wyvra
