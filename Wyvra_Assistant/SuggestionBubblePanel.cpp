/*
 * Shows a suggested text in a floating panel, keeps the versions collected so far, and hands the
 * user's choice back through std::function callbacks. A new or newly chosen version goes through
 * showCurrentVersion, which ends the thinking and busy states, clears the status line and calls
 * relayout. relayout works out the width first, then the text height at that width, then the total
 * height, and passes both sizes to place, which picks the position. place hides the panel when
 * mayCover refuses the candidate positions, and show() is what brings it back. Moves by the user
 * come in through handleMove, and the position it stores is the first one place tries next time.
 */
#include "Wyvra_Assistant/SuggestionBubblePanel.h"

#include "Wyvra_Assistant/PillButtons.h"

#include "platform/text/Characters.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

namespace {

constexpr auto bubbleSecondaryColour = "rgba(128, 128, 140, 230)";
constexpr auto bubbleErrorColour = "rgb(255, 59, 48)";

QString accentRgba(double alpha)
{
    // alpha runs from 0 to 1 and is scaled to the 0 to 255 range used in the style sheets: 0.45 *
    // 255 = 114.75, rounded to 115.
    const QColor accent = wyvraAccent();
    return u"rgba(%1, %2, %3, %4)"_s.arg(accent.red()).arg(accent.green()).arg(accent.blue()).arg(int(std::lround(alpha * 255)));
}

QFont bubbleTextFont()
{
    // Both the text view and the measuring document in relayout take this font. If the two
    // differed, the fixed height would no longer fit the text.
    QFont font = QGuiApplication::font();
    font.setPixelSize(13);
    return font;
}

QString statusStyle(bool isError)
{
    return u"QLabel { color: %1; font-size: 11.5px; }"_s.arg(QLatin1StringView(isError ? bubbleErrorColour : bubbleSecondaryColour));
}

// Lays out the widget's descendants deepest first, then the widget itself.
void activateLayouts(QWidget* widget)
{
    // The recursion supplies the depth, so only direct children are listed here. Hidden children
    // and separate windows are left out along with everything below them.
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && !child->isHidden())
            activateLayouts(child);
    if (widget->layout())
        widget->layout()->activate();
}

// A copy of the callback is called, so that the engine may drop the bubble from inside it.
template<typename... Args>
void invoke(const std::function<void(Args...)>& callback, Args... args)
{
    // An unset callback makes the copy test false, so nothing is called.
    if (auto copy = callback)
        copy(args...);
}

} // namespace

// The spinner -------------------------------------------------------------------------------------

BusySpinner::BusySpinner() : m_timer(new QTimer(this))
{
    setFixedSize(14, 14);
    m_timer->setInterval(80);
    // A step of 30 degrees every 80 ms makes a full turn in 12 steps, or 960 ms; the modulo keeps
    // the angle between 0 and 330.
    QObject::connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
    // The explicit hide keeps the spinner hidden when its parent row is shown, until start() is
    // called.
    QWidget::hide();
}

void BusySpinner::start()
{
    m_timer->start();
    QWidget::show();
}

void BusySpinner::stop()
{
    m_timer->stop();
    QWidget::hide();
}

bool BusySpinner::isRunning() const
{
    return m_timer->isActive();
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(wyvraAccent(), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // QPainter counts angles in sixteenths of a degree, counterclockwise, so the minus sign makes
    // the arc turn clockwise. At 30 degrees the start is -480, and the span of 4320 leaves a
    // quarter of the circle open. The inset of 2 keeps the 2-pixel pen inside the widget.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

// The bubble ---------------------------------------------------------------------------------------

SuggestionBubblePanel::SuggestionBubblePanel(const QString& original, std::optional<QRect> anchor, std::optional<QPoint> pinnedTopLeft)
    : FloatingPanel(Input::clicks)
    , m_original(original)
    , m_anchor([&] {
        if (anchor)
            return *anchor;
        // Without an anchor a 300 by 20 rectangle at the middle of the visible area stands in for
        // one, so place needs no special case. With the 800 by 800 fallback the centre is (399,
        // 399) and the rectangle starts at (249, 399).
        const QRect area = visibleAreaAt(QPoint()).value_or(QRect(0, 0, 800, 800));
        return QRect(area.center().x() - 150, area.center().y(), 300, 20);
    }())
    , m_pinnedTopLeft(pinnedTopLeft)
{
    setWindowTitle(u"Wyvra suggests"_s);
    const QString accent = accentRgba(1.0);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Its size is set with its place, in one request: a resize of its own before the move left a
    // mapped bubble where the window manager had it.
    m_background = new QFrame;
    // The style sheet selects by this name. A rule for QFrame would also reach the labels and the
    // text view, which derive from it, and give them the border too.
    m_background->setObjectName(u"suggestionBubble"_s);
    m_background->setStyleSheet(u"#suggestionBubble { background: palette(window); border: 1px solid %1; border-radius: 14px; }"_s
                                    .arg(accentRgba(0.45)));
    outer->addWidget(m_background);
    m_stack = m_background;
    auto* stack = new QVBoxLayout(m_background);
    stack->setContentsMargins(12, 10, 12, 12);
    stack->setSpacing(8);

    // Header: a press anywhere on it but the dismiss button drags the panel.
    auto* header = new DragHandleView;
    header->onDragMove = [this] { handleMove(); };
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(6);
    auto* sparkles = new QLabel(u"✦"_s);
    sparkles->setStyleSheet(u"color: %1; font-size: 12px; font-weight: 600;"_s.arg(accent));
    m_headerTitle = new QLabel(u"Wyvra suggests"_s);
    m_headerTitle->setStyleSheet(u"color: %1; font-size: 12px; font-weight: 600;"_s.arg(accent));
    auto* grip = new QLabel(u"⠿"_s);
    grip->setToolTip(u"Drag to move"_s);
    grip->setStyleSheet(u"color: rgba(128, 128, 140, 150); font-size: 12px;"_s);
    grip->setCursor(Qt::OpenHandCursor);
    m_dismissButton = new BubbleButton(u"✕"_s);
    m_dismissButton->setToolTip(u"Dismiss"_s);
    m_dismissButton->setCursor(Qt::PointingHandCursor);
    m_dismissButton->setStyleSheet(u"QPushButton { border: none; color: rgba(128, 128, 140, 150); font-size: 12px; font-weight: 600; }"_s);
    QObject::connect(m_dismissButton, &QPushButton::clicked, this, [this] { dismissTapped(); });
    headerRow->addWidget(sparkles);
    headerRow->addWidget(m_headerTitle);
    headerRow->addStretch(1);
    headerRow->addWidget(grip);
    headerRow->addWidget(m_dismissButton);
    header->setPassthrough(m_dismissButton);
    stack->addWidget(header);

    // The text: neither editable nor selectable; it scrolls past the tallest height.
    auto* quote = new QFrame;
    quote->setObjectName(u"quoteBlock"_s);
    quote->setStyleSheet(u"#quoteBlock { background: rgba(128, 128, 128, 26); border-radius: 9px; }"_s);
    m_quoteBlock = quote;
    auto* quoteLayout = new QVBoxLayout(quote);
    quoteLayout->setContentsMargins(10, 8, 10, 8);
    m_textView = new QTextEdit;
    m_textView->setReadOnly(true);
    m_textView->setTextInteractionFlags(Qt::NoTextInteraction);
    m_textView->setFocusPolicy(Qt::NoFocus);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The measuring document in relayout also has no margin; the two must agree for the computed
    // height to fit.
    m_textView->document()->setDocumentMargin(0);
    m_textView->setStyleSheet(u"QTextEdit { background: transparent; }"_s);
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setFont(bubbleTextFont());
    // Only a starting height: relayout replaces it whenever the quote block is not hidden.
    m_textView->setFixedHeight(m_textHeight);
    quoteLayout->addWidget(m_textView);
    stack->addWidget(quote);

    // Status: spinner and a wrapping line.
    m_statusRow = new QWidget;
    auto* statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    m_spinner = new BusySpinner;
    m_statusLabel = new QLabel;
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setStyleSheet(statusStyle(false));
    statusLayout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    statusLayout->addWidget(m_statusLabel, 1);
    m_statusRow->hide();
    stack->addWidget(m_statusRow);

    // Tones: two rows of chips.
    m_tonesBox = new QWidget;
    auto* tones = new QVBoxLayout(m_tonesBox);
    tones->setContentsMargins(0, 0, 0, 0);
    tones->setSpacing(6);
    for (const QStringList& row : toneRows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        for (const QString& tone : row) {
            auto* chip = new PillButton(tone, PillButton::PillStyle::chip);
            QObject::connect(chip, &QPushButton::clicked, this, [this, tone] { toneChosen(tone); });
            line->addWidget(chip);
            m_toneChips << chip;
        }
        line->addStretch(1);
        tones->addLayout(line);
    }
    m_tonesBox->hide();
    stack->addWidget(m_tonesBox);

    // Actions.
    m_actionsRow = new QWidget;
    auto* actions = new QHBoxLayout(m_actionsRow);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    m_primaryButton = new PillButton(u"Apply"_s, PillButton::PillStyle::filled);
    m_copyButton = new PillButton(u"Copy"_s, PillButton::PillStyle::outline);
    auto* rephrase = new PillButton(u"Rephrase"_s, PillButton::PillStyle::outline);
    auto* tone = new PillButton(u"Tone"_s, PillButton::PillStyle::outline);
    auto* previous = new PillButton(u"‹"_s, PillButton::PillStyle::chip);
    previous->setToolTip(u"Previous version"_s);
    auto* next = new PillButton(u"›"_s, PillButton::PillStyle::chip);
    next->setToolTip(u"Next version"_s);
    m_versionLabel = new QLabel;
    m_versionLabel->setStyleSheet(u"QLabel { color: %1; font-size: 11px; font-weight: 500; }"_s.arg(QLatin1StringView(bubbleSecondaryColour)));
    QFont digits = m_versionLabel->font();
    digits.setStyleHint(QFont::Monospace);
    m_versionLabel->setFont(digits);
    QObject::connect(m_primaryButton, &QPushButton::clicked, this, [this] { performPrimaryAction(); });
    QObject::connect(m_copyButton, &QPushButton::clicked, this, [this] { copySuggestion(); });
    QObject::connect(rephrase, &QPushButton::clicked, this, [this] { rephraseTapped(); });
    QObject::connect(tone, &QPushButton::clicked, this, [this] { toneToggleTapped(); });
    QObject::connect(previous, &QPushButton::clicked, this, [this] { showPreviousVersion(); });
    QObject::connect(next, &QPushButton::clicked, this, [this] { showNextVersion(); });
    actions->addWidget(m_primaryButton);
    actions->addWidget(m_copyButton);
    actions->addWidget(rephrase);
    actions->addWidget(tone);
    actions->addStretch(1);
    actions->addWidget(previous);
    actions->addWidget(m_versionLabel);
    actions->addWidget(next);
    // setBusy disables these together with the tone chips and the version arrows. The dismiss
    // button is in none of the lists, so the panel can be dismissed while a rewrite runs.
    m_pillButtons = {m_primaryButton, m_copyButton, rephrase, tone};
    m_transformButtons = {rephrase, tone};
    // The order matters: updateVersionNav and keyPressEvent take index 0 as previous and index 1
    // as next.
    m_versionNavButtons = {previous, next};
    // Stays hidden until configure asks for it; the arrows and the version label wait for a second
    // version.
    m_copyButton->hide();
    previous->hide();
    next->hide();
    m_versionLabel->hide();
    stack->addWidget(m_actionsRow);

    m_background->setFixedWidth(m_width);
}

SuggestionBubblePanel::~SuggestionBubblePanel() = default;

std::shared_ptr<SuggestionBubblePanel> SuggestionBubblePanel::make(const QString& original, std::optional<QRect> anchor,
                                                                   std::optional<QPoint> pinnedTopLeft)
{
    return std::shared_ptr<SuggestionBubblePanel>(new SuggestionBubblePanel(original, anchor, pinnedTopLeft), [](SuggestionBubblePanel* panel) {
        panel->QWidget::hide();
        panel->deleteLater();
    });
}

void addSuggestionBubble(PanelFactory& panels)
{
    // The toast callback is copied when this function runs, so panels.showToast has to be set
    // before; a later change to it does not reach the bubbles made here.
    panels.makeBubble = [toast = panels.showToast](const QString& original, std::optional<QRect> anchor, std::optional<QPoint> pinnedTopLeft) {
        auto bubble = SuggestionBubblePanel::make(original, anchor, pinnedTopLeft);
        bubble->toast = toast;
        return std::shared_ptr<SuggestionBubble>(bubble);
    };
}

// The counterpart of invoke for callbacks without arguments; it calls a copy for the same reason.
void SuggestionBubblePanel::call(const std::function<void()>& callback) const
{
    if (auto copy = callback)
        copy();
}

// States ---------------------------------------------------------------------------------------------

void SuggestionBubblePanel::showThinking(const QString& text)
{
    m_isThinking = true;
    // Only the shown text is cleared, which makes relayout fall back to the 320 width. The
    // collected versions stay, so a following addVersion still adds to them and a following
    // setSuggestion overwrites the current one.
    m_currentSuggestion.clear();
    m_quoteBlock->hide();
    m_actionsRow->hide();
    m_tonesBox->hide();
    m_spinner->start();
    m_statusLabel->setStyleSheet(statusStyle(false));
    m_statusLabel->setText(text);
    m_statusRow->show();
    relayout();
}

// Replaces the text of the current version in place and keeps its label; only an empty list gets a
// new entry.
void SuggestionBubblePanel::setSuggestion(const QString& text)
{
    if (m_versions.isEmpty()) {
        m_versions = {{u"Suggestion"_s, text}};
        m_versionIndex = 0;
    } else {
        m_versions[m_versionIndex].second = text;
    }
    showCurrentVersion();
}

// The first text goes through setSuggestion, so it is labelled "Suggestion" and the label passed
// in is not used.
void SuggestionBubblePanel::addVersion(const QString& text, const QString& label)
{
    if (m_versions.isEmpty()) {
        setSuggestion(text);
        return;
    }
    // A text already in the list is selected again instead of being added twice, and it keeps its
    // old label. With versions A and B, adding A moves the index to 0 and the list stays two long.
    for (int i = 0; i < m_versions.size(); ++i) {
        if (m_versions[i].second == text) {
            m_versionIndex = i;
            showCurrentVersion();
            return;
        }
    }
    m_versions.append({label, text});
    m_versionIndex = int(m_versions.size()) - 1;
    showCurrentVersion();
}

// Needs an entry at m_versionIndex, as the lookup is not guarded: callers fill the list and set
// the index first.
void SuggestionBubblePanel::showCurrentVersion()
{
    m_currentSuggestion = m_versions[m_versionIndex].second;
    // Cleared before setBusy(false), which leaves the spinner alone while this flag is set.
    m_isThinking = false;
    m_spinner->stop();
    m_quoteBlock->show();
    m_actionsRow->show();
    setBusy(false);
    m_textView->setPlainText(m_currentSuggestion);
    m_textView->verticalScrollBar()->setValue(0);
    updateVersionNav();
    m_statusLabel->clear();
    m_statusLabel->setStyleSheet(statusStyle(false));
    m_statusRow->hide();
    // One pass: the text is measured at the width this pass chooses.
    relayout();
}

void SuggestionBubblePanel::updateVersionNav()
{
    QPushButton* previous = m_versionNavButtons[0];
    QPushButton* next = m_versionNavButtons[1];
    if (m_versions.size() < 2) {
        previous->hide();
        next->hide();
        m_versionLabel->hide();
        return;
    }
    previous->show();
    next->show();
    m_versionLabel->show();
    // With index 1 of three versions this reads "2/3 · " and the label. The label is filled in
    // last, so a percent sign followed by a digit inside it is not taken for a placeholder.
    m_versionLabel->setText(u"%1/%2 · %3"_s.arg(m_versionIndex + 1).arg(m_versions.size()).arg(m_versions[m_versionIndex].first));
    previous->setEnabled(m_versionIndex > 0);
    next->setEnabled(m_versionIndex < m_versions.size() - 1);
}

// Stops at the first version instead of wrapping round. The busy state is not checked here; button
// clicks and the arrow keys respect it through the button's enabled state.
void SuggestionBubblePanel::showPreviousVersion()
{
    if (m_versionIndex - 1 < 0 || m_versions.isEmpty())
        return;
    --m_versionIndex;
    showCurrentVersion();
}

void SuggestionBubblePanel::showNextVersion()
{
    if (m_versionIndex + 1 >= m_versions.size())
        return;
    ++m_versionIndex;
    showCurrentVersion();
}

void SuggestionBubblePanel::setBusy(bool busy, const QString& status)
{
    for (const auto& buttons : {m_pillButtons, m_toneChips, m_versionNavButtons}) {
        for (QPushButton* button : buttons)
            button->setEnabled(!busy);
    }
    // With an empty status the row keeps its text and visibility, and no new layout is needed.
    if (busy) {
        m_spinner->start();
        // The engine's own status line for the rewrite it runs.
        if (!status.isEmpty()) {
            m_statusLabel->setStyleSheet(statusStyle(false));
            m_statusLabel->setText(status);
            m_statusRow->show();
            relayout();
        }
        return;
    }
    // The loop above enabled both arrows, so the one at the end of the list has to be disabled
    // again: at the first of two versions, previous goes off and next stays on.
    updateVersionNav();
    // While showThinking is in effect the spinner belongs to it and must keep turning.
    if (!m_isThinking)
        m_spinner->stop();
}

void SuggestionBubblePanel::setStatus(const QString& text, bool isError)
{
    setStatusText(text, isError);
}

void SuggestionBubblePanel::setStatusText(const std::optional<QString>& text, bool isError)
{
    // An error ends the thinking state, but buttons disabled by setBusy stay disabled until
    // setBusy(false) or a version is shown.
    if (isError) {
        m_isThinking = false;
        m_spinner->stop();
    }
    m_statusLabel->setStyleSheet(statusStyle(isError));
    m_statusLabel->setText(text.value_or(QString()));
    // Only a missing text hides the row; an empty string still shows it, which is what setStatus
    // does with one.
    m_statusRow->setHidden(!text);
    relayout();
}

void SuggestionBubblePanel::configure(PrimaryAction primary, bool showTransforms, bool showCopy, const std::optional<QString>& title)
{
    m_primaryAction = primary;
    switch (primary) {
    case PrimaryAction::apply: m_primaryButton->setText(u"Apply"_s); break;
    // Both carry the same caption, but performPrimaryAction joins the texts differently for each.
    case PrimaryAction::insert:
    case PrimaryAction::append: m_primaryButton->setText(u"Insert"_s); break;
    case PrimaryAction::copy: m_primaryButton->setText(u"Copy"_s); break;
    }
    m_primaryButton->updateGeometry();
    // A second Copy button would be pointless beside a primary button that already copies.
    m_copyButton->setVisible(showCopy && primary != PrimaryAction::copy);
    for (QPushButton* button : m_transformButtons)
        button->setVisible(showTransforms);
    // Without a title the header keeps the one it had.
    if (title)
        m_headerTitle->setText(*title);
    // Which buttons are visible, and their captions, decide how wide the actions row must be.
    relayout();
}

// Layout and placement -------------------------------------------------------------------------------

int SuggestionBubblePanel::widthFor(qsizetype characters)
{
    // Each limit belongs to the wider step: 79 characters give 320, 80 give 400 and 200 give 480.
    return characters < 80 ? 320 : characters < 200 ? 400 : 480;
}

int SuggestionBubblePanel::textHeight() const
{
    return m_textHeight;
}

int SuggestionBubblePanel::stackWidth() const
{
    return m_width;
}

// Run this after any change to the text, the status or the visible rows. The order is fixed,
// because wrapping depends on the width and the panel's height depends on the wrapping.
void SuggestionBubblePanel::relayout()
{
    const int base = widthFor(platform::characterCount(m_currentSuggestion));
    // Buttons may just have been shown, hidden or renamed; the row's layout is brought up to date
    // before its size hint is read.
    m_actionsRow->layout()->activate();
    // The 24 covers the left and right margins of the stack. A 150-character text has a base of
    // 400; if the row asks for 430, the width becomes 454.
    const int actions = m_actionsRow->isHidden() ? 0 : m_actionsRow->sizeHint().width() + 24;
    m_width = std::min(std::max(base, actions), widestWidth);
    m_background->setFixedWidth(m_width);
    m_statusLabel->setMaximumWidth(std::max(0, m_width - 60));
    if (!m_quoteBlock->isHidden()) {
        int height = 20;
        // The stack margins take 24 and the quote block's own margins 20, so a 454 wide panel
        // leaves 410 for the text.
        const int textWidth = m_width - 44;
        if (!m_currentSuggestion.isEmpty() && textWidth > 0) {
            QTextDocument measure;
            measure.setDefaultFont(bubbleTextFont());
            measure.setDocumentMargin(0);
            measure.setPlainText(m_currentSuggestion);
            measure.setTextWidth(textWidth);
            height = int(std::ceil(measure.size().height())) + 2;
        }
        // A measured height of 50.4 becomes 51 + 2 = 53. Above 240 the view keeps that height and
        // scrolls.
        m_textHeight = std::clamp(height, shortestText, tallestText);
        m_textView->setFixedHeight(m_textHeight);
    }
    // The inner layouts first: each passes its new size up only once it has been laid out.
    activateLayouts(this);
    // The wrapping status label makes the height depend on the width, so a plain size hint could
    // be wrong for the width just chosen.
    const int laidOut = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(m_width) : sizeHint().height();
    const int height = std::max({laidOut, layout()->totalMinimumSize().height(), 44});
    place(m_width, height);
}

// Tries the screen under the proposed frame, then the anchor's, then the primary one. The result
// is null only when there is no screen at all, and place then skips its clamping.
QRect SuggestionBubblePanel::screenAreaFor(QRect proposed) const
{
    QScreen* screen = QGuiApplication::screenAt(proposed.center());
    if (!screen)
        screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void SuggestionBubblePanel::place(int width, int height)
{
    int x = 0;
    int y = 0;
    m_blocked = false;
    // Beside a visible pill neither the anchor nor the pinned position counts, and mayCover is not
    // asked, so the panel is never blocked here.
    if (attachedPill && attachedPill->isVisible()) {
        const QRect pill = attachedPill->geometry();
        const QRect v = visibleAreaAt(pill.center()).value_or(QRect(0, 0, 1440, 900));
        // The bubble goes above the pill if it fits with a gap of 2 to the pill and 6 to the top
        // of the area. With the pill at y 300 and the area at 0 there is room for 292: a height of
        // 250 lands at y 48, while 293 goes below the pill.
        if (height <= (pill.y() - 2) - (v.y() + 6))
            y = pill.y() - 2 - height;
        else
            y = pill.y() + pill.height() + 2;
        x = pill.x();
        // The outer max is applied last, so a bubble too wide for the area keeps its left edge
        // visible.
        x = std::max(v.x() + 6, std::min(x, v.x() + v.width() - width - 6));
        y = std::max(v.y() + 6, std::min(y, v.y() + v.height() - height - 6));
    } else if (attachedPill) {
        // The pill exists but is hidden: only the size changes and the bubble stays where it is.
        x = geometry().x();
        y = geometry().y();
    } else {
        // Where the user put it, else below the anchor, else above it: the first place it may cover.
        QList<QPoint> places;
        if (m_pinnedTopLeft)
            places.append(*m_pinnedTopLeft);
        places.append(QPoint(m_anchor.x(), m_anchor.y() + m_anchor.height() + 8));
        places.append(QPoint(m_anchor.x(), m_anchor.y() - 8 - height));
        // Assumed blocked until one candidate is accepted.
        m_blocked = true;
        for (qsizetype i = 0; i < places.size(); ++i) {
            int px = places[i].x();
            int py = places[i].y();
            const bool pinned = m_pinnedTopLeft && i == 0;
            const QRect v = screenAreaFor(QRect(px, py, width, height));
            if (!v.isNull()) {
                px = std::max(v.x() + 4, std::min(px, v.x() + v.width() - width - 4));
                // A place below the anchor that would run off the screen turns into the place
                // above it. With the anchor at y 700 and 20 high, a bubble of 200 would end at
                // 928; if the area ends at 900 it moves to 700 - 8 - 200 = 492. A pinned position
                // is not flipped, only pushed back inside.
                if (!pinned && py + height > v.y() + v.height())
                    py = m_anchor.y() - 8 - height;
                py = std::min(std::max(py, v.y() + 4), v.y() + v.height() - height - 4);
            }
            // The first candidate is kept as the fallback, so a blocked panel still gets its size
            // and a place while it stays hidden.
            if (i == 0) {
                x = px;
                y = py;
            }
            // The question is put for the clamped frame, the one the panel would really occupy.
            if (mayAskToCover(QRect(px, py, width, height))) {
                x = px;
                y = py;
                m_blocked = false;
                break;
            }
        }
    }
    // While this is set handleMove returns at once, so a placement by the panel itself is not
    // recorded as the user's choice.
    m_programmaticMove = true;
    setGeometry(x, y, width, height);
    m_programmaticMove = false;
    if (m_blocked)
        hide();
}

bool SuggestionBubblePanel::mayAskToCover(QRect frame)
{
    // Without the callback every place is allowed.
    if (!mayCover)
        return true;
    // Only an identical rectangle reuses an answer; a shift by one pixel or a new height asks
    // again. An answer holds for the life of the panel, since the list is never cleared.
    for (const auto& [asked, verdict] : m_coverVerdicts) {
        if (asked == frame)
            return verdict;
    }
    const bool verdict = mayCover(frame);
    m_coverVerdicts.append({frame, verdict});
    return verdict;
}

// Moves -----------------------------------------------------------------------------------------------

void SuggestionBubblePanel::handleMove()
{
    if (m_programmaticMove)
        return;
    // Beside a visible pill the drag moves the pill along, and the pinned position is left
    // untouched.
    if (attachedPill && attachedPill->isVisible()) {
        invoke<QRect>(followPill, geometry());
        // Checked again because followPill may have destroyed the pill; the QPointer is null then.
        if (attachedPill)
            invoke<QPoint>(onAttachedPillMove, attachedPill->geometry().topLeft());
        return;
    }
    m_pinnedTopLeft = geometry().topLeft();
    invoke<QPoint>(onUserMove, *m_pinnedTopLeft);
}

void SuggestionBubblePanel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        // With fewer than two versions the hidden arrows can still be enabled; the range checks in
        // the two show functions make the key do nothing then.
        if (m_versionNavButtons[0]->isEnabled())
            showPreviousVersion();
        break;
    case Qt::Key_Right:
        if (m_versionNavButtons[1]->isEnabled())
            showNextVersion();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter works only when the button itself could be clicked: not while thinking, hidden or
        // busy.
        if (!m_isThinking && !m_actionsRow->isHidden() && m_primaryButton->isEnabled())
            performPrimaryAction();
        break;
    case Qt::Key_Escape: dismissTapped(); break;
    // Returns before the accept below, so the base class decides what happens to other keys.
    default: FloatingPanel::keyPressEvent(event); return;
    }
    event->accept();
}

void SuggestionBubblePanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        FloatingPanel::mousePressEvent(event);
        return;
    }
    m_backgroundDrag.emplace(this, event->globalPosition().toPoint(), pos());
    event->accept();
}

void SuggestionBubblePanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_backgroundDrag)
        return;
    // The position is compared so that handleMove runs only for events that really moved the
    // panel.
    const QPoint before = pos();
    if (m_backgroundDrag->dragStep(event))
        m_backgroundDrag.reset();
    if (pos() != before)
        handleMove();
}

void SuggestionBubblePanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_backgroundDrag)
        m_backgroundDrag->dragStep(event);
    m_backgroundDrag.reset();
}

// Actions ---------------------------------------------------------------------------------------------

void SuggestionBubblePanel::performPrimaryAction()
{
    switch (m_primaryAction) {
    case PrimaryAction::apply: invoke<QString>(onApply, m_currentSuggestion); break;
    // The original, an empty line and then the suggestion: "Hi" and "Bye" become "Hi", a blank
    // line and "Bye".
    case PrimaryAction::insert: invoke<QString>(onApply, m_original + u"\n\n"_s + m_currentSuggestion); break;
    case PrimaryAction::append: invoke<QString>(onApply, joinForAppend(m_original, m_currentSuggestion)); break;
    case PrimaryAction::copy: copySuggestion(); break;
    }
}

QString SuggestionBubblePanel::joinForAppend(const QString& original, const QString& addition)
{
    QString rest = addition;
    const QString trimmed = original.trimmed();
    if (!trimmed.isEmpty() && rest.startsWith(trimmed))
        rest = rest.mid(trimmed.size());
    // Line breaks are not stripped: an addition that starts on a new line keeps its break and gets
    // no extra space.
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype from = 0;
    qsizetype to = rest.size();
    while (from < to && blank(rest[from]))
        ++from;
    while (to > from && blank(rest[to - 1]))
        --to;
    rest = rest.mid(from, to - from);
    // Nothing is left to add, so the original comes back unchanged; this also keeps rest.front()
    // below from reading an empty string.
    if (rest.isEmpty())
        return original;
    static const QString tight = u".,;:!?)"_s;
    const bool noSeparator = original.isEmpty() || original.back().isSpace() || rest.front().isSpace() || tight.contains(rest.front());
    return original + (noSeparator ? QString() : u" "_s) + rest;
}

void SuggestionBubblePanel::copySuggestion()
{
    if (copyText) {
        copyText(m_currentSuggestion);
    } else {
        // Created at the first copy without a copyText callback, then shared by all panels until
        // the program ends.
        static DesktopClipboard clipboard;
        clipboard.putPrivateText(m_currentSuggestion);
    }
    invoke<const QString&>(toast, u"Copied ✓"_s);
    // Comes last, because the callback may drop the bubble.
    call(onDismiss);
}

void SuggestionBubblePanel::rephraseTapped()
{
    m_tonesBox->hide();
    call(onRephrase);
}

void SuggestionBubblePanel::toneToggleTapped()
{
    m_tonesBox->setHidden(!m_tonesBox->isHidden());
    relayout();
}

void SuggestionBubblePanel::toneChosen(const QString& tone)
{
    m_tonesBox->hide();
    // The chip says "Formal", the callback receives "formal".
    invoke<QString>(onTone, tone.toLower());
}

void SuggestionBubblePanel::dismissTapped()
{
    // The panel does not hide itself here; that is left to whoever set the callback.
    call(onDismiss);
}

} // namespace wyvra::assistant
