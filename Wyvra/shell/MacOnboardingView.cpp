/*
 * Builds the one-page welcome and runs the small state machine behind its offer to switch on Wyvra
 * Suggests. The constructor lays out a scrolling page over a fixed footer. From then on setSetup()
 * alone changes the state, and the button and the lines beneath it follow that state. Events drive
 * it: a press of the button, the page being shown, a status notice from the helper, and a delayed
 * check that the helper came up. What the helper has done is read back through WyvraDataService,
 * so the page can be shown at any time and still find its state. Each state change also refits the
 * spacing, because it changes which lines are visible.
 */
#include "Wyvra/shell/MacOnboardingView.h"

#include "Wyvra/shell/OnboardingFlag.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/shell/KeyboardSetupHelpView.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/WyvraLogo.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/KeyboardNavigation.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Setup = MacOnboardingView::WyvraSuggestsSetup;


// One scheduler for the whole process, handed out by reference so that setSchedulerForTesting()
// can replace it in place. Empty means that after() uses a Qt timer.
MacOnboardingView::Scheduler& scheduler()
{
    static MacOnboardingView::Scheduler current;
    return current;
}

// The timer is tied to `context`: if that object is destroyed before the delay ends, the work is
// dropped, so a lambda that captures the page does not outlive it. A replacement scheduler gets
// the same context and has to keep that rule itself.
void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)
{
    if (scheduler())
        scheduler()(delay, context, std::move(work));
    else
        QTimer::singleShot(delay, context, std::move(work));
}

// The seconds are scaled to milliseconds for the comparison, giving a limit of 10 × 1000 = 10000.
// A heartbeat 9999 ms old is fresh, one 10000 ms old is not, and a missing heartbeat counts as not
// fresh.
bool heartbeatIsFresh()
{
    const auto heartbeat = WyvraDataService::systemWideWritingHeartbeat();
    return heartbeat && heartbeat->msecsTo(platform::Clock::now()) < MacOnboardingView::freshHeartbeatSeconds * 1000;
}

struct Feature {
    const char* symbol;
    const char16_t* color; // empty: the accent
    const char* title;
    const char* subtitle;
};
constexpr std::array<Feature, 3> features{{
    {"sparkles", u"", QT_TRANSLATE_NOOP("MacOnboardingView", "Wyvra AI"),
     QT_TRANSLATE_NOOP("MacOnboardingView", "Ask anything, write, brainstorm, and research")},
    {"doc.text.fill", u"007AFF", QT_TRANSLATE_NOOP("MacOnboardingView", "Notes, Docs & Sketches"),
     QT_TRANSLATE_NOOP("MacOnboardingView", "Everything you create, synced across your devices")},
    {"lock.shield.fill", u"34C759", QT_TRANSLATE_NOOP("MacOnboardingView", "Private by design"),
     QT_TRANSLATE_NOOP("MacOnboardingView", "Your account, your data — the same as on your phone and tablet")},
}};

// The feature card: rows separated by dividers.
class FeatureCard final : public ui::GroupedCard {
public:
    // The card gets empty margins because each feature row brings its own padding, 16 at the sides
    // and 12 above and below.
    explicit FeatureCard(QWidget* parent)
        : ui::GroupedCard(QMargins(), 0, parent)
    {
    }

protected:
    // Finds the rows by object name among the direct children, so a row named differently gets no
    // divider. The base class paints first so that the lines lie on top of the card. The loop
    // starts at the second row and draws along its top edge: three rows give two lines. The indent
    // of 52 is the row's 16 margin plus the 36 wide icon, so a line starts where the icon ends.
    void paintEvent(QPaintEvent* event) override
    {
        ui::GroupedCard::paintEvent(event);
        QPainter p(this);
        // Dividers between the rows, indented 52 from the leading edge.
        const auto rows = findChildren<QWidget*>(u"featureRow"_s, Qt::FindDirectChildrenOnly);
        p.setPen(QPen(ui::SystemColors::current().separator, 0.5));
        for (int i = 1; i < rows.size(); ++i)
            p.drawLine(QPointF(52, rows[i]->y()), QPointF(width(), rows[i]->y()));
    }
};

} // namespace

// Affects only delays asked for after the call, and applies to every page in the process. Passing
// an empty function brings the Qt timer back.
void MacOnboardingView::setSchedulerForTesting(Scheduler scheduler_)
{
    scheduler() = std::move(scheduler_);
}

// The widgets must all exist before setSetup() runs at the end, since it touches the button and
// the three optional parts below it without null checks. The helper's real state is not read here
// but when the page is shown.
MacOnboardingView::MacOnboardingView(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(u"onboardingView"_s);
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(tr("Welcome to Wyvra"));
    ui::ringOnFocus(scroll);
    outer->addWidget(scroll);

    // Created without a parent; the scroll area takes ownership when setWidget() is called below,
    // once the page has its layout and contents.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(28);
    const QFont caption = ui::font(ui::TextStyle::caption);
    auto label = [this](const QString& text, const QFont& font, ui::Tints::Colour tone, QWidget* parent) {
        return m_labels.label(text, font, std::move(tone), parent);
    };
    auto centred = [column](QWidget* widget, int maxWidth) { ui::addCentred(column, widget, maxWidth); };

    column->addSpacing(40);
    // addSpacing() has just appended a spacer, so the last item is that spacer. The pointer is
    // kept because fitSpacing() shrinks it together with the column's spacing; an item added
    // between these two lines would break the lookup.
    m_topSpace = column->itemAt(column->count() - 1)->spacerItem();
    m_column = column;
    m_scroll = scroll;
    auto* logo = new ui::Canvas([](QPainter& p, const QRectF& area) {
        const QRectF tile(area.center().x() - 44, 4, 88, 88);
        ui::paintShadow(p, tile, 88 * 0.23, withOpacity(BrandTheme::accent(), 0.3), 20, QPointF(0, 6));
        ui::paintWyvraLogo(p, tile);
    });
    // Leaves the shadow room to paint: the 88 wide tile has 20 free on each side, and below its
    // end at 4 + 88 = 92 there remain 26, the shadow's 20 plus its downward offset of 6.
    logo->setFixedSize(128, 88 + 30);
    column->addWidget(logo, 0, Qt::AlignHCenter);

    auto* titleBlock = new QWidget(page);
    auto* titleColumn = new QVBoxLayout(titleBlock);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(10);
    auto* title = label(tr("Welcome to Wyvra"), ui::font(ui::TextStyle::largeTitle, QFont::Bold), ui::Tints::primary(), titleBlock);
    title->setAlignment(Qt::AlignHCenter);
    auto* subtitle = label(tr("Your AI assistant, notes, documents, and sketches — all in one place on your desktop."),
                           ui::font(ui::TextStyle::body), ui::Tints::secondary(), titleBlock);
    subtitle->setAlignment(Qt::AlignHCenter);
    titleColumn->addWidget(title);
    titleColumn->addWidget(subtitle);
    centred(titleBlock, 420);

    auto* card = new FeatureCard(page);
    // The cast is unchecked: it relies on the card's layout being a vertical box layout.
    auto* rows = static_cast<QVBoxLayout*>(card->layout());
    for (const auto& feature : features) {
        auto* row = new QWidget(card);
        // FeatureCard::paintEvent() looks the rows up by this name to place the dividers.
        row->setObjectName(u"featureRow"_s);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 12, 16, 12);
        line->setSpacing(14);
        const QString symbol = QString::fromLatin1(feature.symbol);
        const QString hex = QString::fromUtf16(feature.color);
        // The lambda holds its own copies of both strings, since it paints long after the loop has
        // ended. The accent is looked up at each paint rather than captured, so a row without its
        // own colour follows a changed accent at the next repaint.
        auto* icon = new ui::Canvas([symbol, hex](QPainter& p, const QRectF& area) {
            const QColor color = hex.isEmpty() ? BrandTheme::accent() : Color::fromHex(hex);
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(color, 0.15));
            p.drawEllipse(area);
            paintSymbol(p, area.adjusted(10, 10, -10, -10), symbol, color);
        });
        icon->setFixedSize(36, 36);
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(label(tr(feature.title), ui::font(ui::TextStyle::subheadline, QFont::Bold), ui::Tints::primary(), row));
        texts->addWidget(label(tr(feature.subtitle), caption, ui::Tints::secondary(), row));
        line->addLayout(texts, 1);
        rows->addWidget(row);
    }
    centred(card, 460);
    card->setMinimumWidth(std::min(460, 360));

    auto* setup = new QWidget(page);
    auto* setupColumn = new QVBoxLayout(setup);
    setupColumn->setContentsMargins(0, 4, 0, 0);
    setupColumn->setSpacing(10);
    auto* intro = new QHBoxLayout;
    intro->setSpacing(10);
    auto* badge = new ui::Canvas([](QPainter& p, const QRectF& area) {
        paintSymbol(p, area, u"text.badge.checkmark", BrandTheme::accent());
    });
    badge->setFixedSize(18, 18);
    intro->addWidget(badge, 0, Qt::AlignTop);
    intro->addWidget(label(tr("Wyvra Suggests works in every app on your desktop — mail, chat, anywhere. It needs your "
                              "desktop's accessibility support for the “Wyvra Assistant” helper. Password fields are "
                              "always skipped."),
                           caption, ui::Tints::secondary(), setup),
                     1);
    setupColumn->addLayout(intro);

    m_enableButton = new ui::ContentButton(setup);
    m_enableButton->setObjectName(u"enableButton"_s);
    m_enableButton->setLook([] {
        ui::ContentButton::Look look;
        const QColor accent = BrandTheme::accent();
        look.fill = [accent](const QRectF&) { return QBrush(withOpacity(accent, 0.12)); };
        look.foreground = accent;
        look.radius = 12;
        look.font = ui::font(ui::TextStyle::subheadline, QFont::DemiBold);
        look.paddingV = 11;
        look.paddingH = 16;
        look.spacing = 6;
        look.glyphSize = 15;
        look.maxWidth = 280;
        look.wraps = true;
        look.expanding = true;
        return look;
    });
    connect(m_enableButton, &QAbstractButton::clicked, this, &MacOnboardingView::enable);
    setupColumn->addWidget(m_enableButton, 0, Qt::AlignHCenter);

    m_didNotStart = label(tr("Wyvra Assistant didn't start. Try again, or reinstall Wyvra."), caption, ui::Tints::secondary(), setup);
    m_didNotStart->setObjectName(u"didNotStartCaption"_s);
    m_didNotStart->setAlignment(Qt::AlignHCenter);
    setupColumn->addWidget(m_didNotStart);

    // Starts empty; setSetup() has it filled each time the waiting state is applied.
    m_busLine = label({}, caption, ui::Tints::secondary(), setup);
    m_busLine->setObjectName(u"accessibilityBusLine"_s);
    m_busLine->setAlignment(Qt::AlignHCenter);
    setupColumn->addWidget(m_busLine);

    m_settingsButton = new ui::ContentButton(setup);
    m_settingsButton->setObjectName(u"accessibilitySettingsButton"_s);
    m_settingsButton->setText(tr("Open Accessibility Settings"));
    m_settingsButton->setSymbol(u"gearshape"_s);
    m_settingsButton->setLook([] {
        ui::ContentButton::Look look;
        look.foreground = BrandTheme::accent();
        look.font = ui::font(ui::TextStyle::caption);
        look.glyphSize = 12;
        look.spacing = 5;
        look.paddingV = 4;
        return look;
    });
    connect(m_settingsButton, &QAbstractButton::clicked, this, &MacOnboardingView::openAccessibilitySettings);
    setupColumn->addWidget(m_settingsButton, 0, Qt::AlignHCenter);
    setupColumn->addWidget(new NeedHelpLink(KeyboardSetupHelpView::Topic::macAccessibility, setup), 0, Qt::AlignHCenter);
    centred(setup, 460);

    column->addSpacing(12); // with the stack's spacing, at least 40 above "Get Started"
    column->addStretch(1);
    // "Get Started" stays in sight under the page, which scrolls above it in a short window.
    auto* footer = new QWidget(this);
    footer->setObjectName(u"onboardingFooter"_s);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(20, 12, 20, 50 - 28);
    auto* getStartedButton = new ui::ContentButton(footer);
    getStartedButton->setObjectName(u"getStartedButton"_s);
    getStartedButton->setText(tr("Get Started"));
    getStartedButton->setLook([] {
        ui::ContentButton::Look look;
        look.fill = ui::accentGradient;
        look.foreground = Qt::white;
        look.radius = 14;
        look.font = ui::font(ui::TextStyle::headline);
        look.paddingV = 14;
        look.maxWidth = 280;
        look.expanding = true;
        return look;
    });
    connect(getStartedButton, &QAbstractButton::clicked, this, &MacOnboardingView::getStarted);
    ui::setDefaultButtons(this, {getStartedButton});
    footerColumn->addWidget(getStartedButton, 0, Qt::AlignHCenter);
    getStartedButton->setMinimumWidth(280);
    m_enableButton->setMinimumWidth(280);
    outer->addWidget(footer);

    scroll->setWidget(page);
    ui::keepWholeHeight(scroll);
    // Neither the viewport nor the page fills its background, so the window colour that restyle()
    // sets on this view shows through behind the content.
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);

    // The helper's status notice, re-posted in this process by the application.
    platform::NotificationCenter::shared().observe(u"WyvraSystemWideWritingStatusChanged"_s, this,
                                                   [this](const auto&) { refreshWyvraSuggestsSetup(); });
    ui::followAppearance(this, [this] { restyle(); });
    // Gives the button its first text and hides the lines that belong to other states.
    setSetup(Setup::off);
}

// A new width can wrap the texts differently and a new height changes the room, so either one
// calls for a new fit.
void MacOnboardingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitSpacing();
}

// Every call starts again from the widest spacing, so a window that grows gets its loose layout
// back.
void MacOnboardingView::fitSpacing()
{
    // 28 between the items and 40 above them while the page fits; a shorter window draws them
    // closer (down to 8 and 8) before the page has to scroll.
    const int width = m_scroll->width();
    const int room = m_scroll->height();
    if (width <= 0 || room <= 0)
        return;
    // Tries 28, 24, 20, 16, 12 and 8 in turn and stops at the first that fits. At 8 it stops even
    // if the page is still too tall, and the scroll area takes over.
    for (int spacing = 28;; spacing -= 4) {
        if (m_column->spacing() != spacing) {
            m_column->setSpacing(spacing);
            // The top space shrinks faster than the spacing so that both reach 8 together. In
            // integer arithmetic, spacing 24 gives 40 - 32 / 5 = 34, and spacing 8 gives 40 - 160
            // / 5 = 8.
            m_topSpace->changeSize(0, 40 - (28 - spacing) * 8 / 5, QSizePolicy::Minimum, QSizePolicy::Fixed);
            // Changing a spacer that is already in a layout does not reset the layout's cached
            // sizes; without this the height measured next could be the old one.
            m_column->invalidate();
        }
        if (spacing <= 8 || m_column->totalHeightForWidth(width) <= room)
            break;
    }
}

bool MacOnboardingView::hasCompletedOnboarding() const
{
    return OnboardingFlag::shared().stored();
}

// Reads the state anew on each show, since the helper or the switch may have changed while the
// page was out of sight.
void MacOnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshWyvraSuggestsSetup();
}

// The only place that assigns the state, so the stored value and the widgets stay in step. Calling
// it with the current state is allowed and refreshes what is shown.
void MacOnboardingView::setSetup(Setup setup)
{
    m_wyvraSuggestsSetup = setup;
    switch (setup) {
    case Setup::off:
        m_enableButton->setText(tr("Enable Wyvra Suggests"));
        m_enableButton->setSymbol({});
        m_enableButton->setBusy(false);
        break;
    case Setup::waitingForGrant:
        m_enableButton->setText(tr("Requested — turn on accessibility in Settings"));
        m_enableButton->setBusy(true);
        break;
    case Setup::on:
        m_enableButton->setText(tr("Wyvra Suggests is on"));
        m_enableButton->setBusy(false);
        m_enableButton->setSymbol(u"checkmark.circle.fill"_s);
        break;
    case Setup::didNotStart:
        m_enableButton->setText(tr("Try Again"));
        m_enableButton->setSymbol({});
        m_enableButton->setBusy(false);
        break;
    }
    // Pressing is possible only where it starts an attempt; while waiting, a second press cannot
    // start another.
    m_enableButton->setEnabled(setup == Setup::off || setup == Setup::didNotStart);
    // Deferred to the event loop because the visibility changes come further down; measured right
    // here, the height would still be that of the previous state.
    QTimer::singleShot(0, this, [this] { fitSpacing(); }); // the lines shown changed the height
    m_enableButton->updateGeometry();
    m_didNotStart->setVisible(setup == Setup::didNotStart);
    m_settingsButton->setVisible(setup == Setup::waitingForGrant);
    // Linux asks no permission: while waiting, say whether the desktop's accessibility is on.
    m_busLine->setVisible(setup == Setup::waitingForGrant);
    // Runs on repeated entry too, so each status notice received while waiting brings the line up
    // to date.
    if (setup == Setup::waitingForGrant)
        KeyboardSetupHelpView::showAccessibilityBusLine(m_busLine);
}

// The order matters: the waiting state and the stored switches are set before the action runs. A
// status notice arriving from then on finds the switch on and keeps the page waiting; with the
// switch still off, refreshWyvraSuggestsSetup() would return it to off.
void MacOnboardingView::enable()
{
    setSetup(Setup::waitingForGrant);
    // Numbers the attempt so that an older check cannot judge a newer one. Say Enable is pressed
    // at 0 s, a refresh returns the page to off, and Enable is pressed again at 10 s: the check at
    // 20 s carries 1 while the counter is 2 and does nothing, and the one at 30 s decides.
    const int attempt = ++m_wyvraSuggestsAttempt;
    if (WyvraDataService::sharedDefaults()) {
        WyvraDataService::setSystemWideWritingCheck(true);
        WyvraDataService::setLiveWritingCheck(true);
    }
    if (m_actions.enableWyvraSuggests)
        m_actions.enableWyvraSuggests();
    after(helperStartCheckDelay, this, [this, attempt] { checkHelperStarted(attempt); });
}

// Acts only for the latest attempt and only while it is still waiting; if a refresh has meanwhile
// moved the page to on or off, that result stands.
void MacOnboardingView::checkHelperStarted(int attempt)
{
    if (attempt != m_wyvraSuggestsAttempt || m_wyvraSuggestsSetup != Setup::waitingForGrant)
        return;
    if (heartbeatIsFresh())
        return; // the helper runs; the page keeps waiting for accessibility
    setSetup(Setup::didNotStart);
}

// The stored switch is asked first: without it the state is off, whatever the heartbeat says. A
// fresh heartbeat then decides between on and waiting by the accessibility state, which also lifts
// a page out of "did not start" when the helper comes up late.
void MacOnboardingView::refreshWyvraSuggestsSetup()
{
    if (!WyvraDataService::sharedDefaults() || !WyvraDataService::systemWideWritingCheck()) {
        setSetup(Setup::off);
        return;
    }
    if (heartbeatIsFresh()) {
        setSetup(WyvraDataService::systemWideWritingAXTrusted() ? Setup::on : Setup::waitingForGrant);
        return;
    }
    // Without a fresh heartbeat, waiting and "did not start" are kept, because the helper may
    // still be starting and only checkHelperStarted() declares a failure. A page that was on falls
    // back to off, which makes the button usable again.
    if (m_wyvraSuggestsSetup == Setup::waitingForGrant || m_wyvraSuggestsSetup == Setup::didNotStart)
        setSetup(m_wyvraSuggestsSetup);
    else
        setSetup(Setup::off);
}

void MacOnboardingView::openAccessibilitySettings()
{
    KeyboardSetupHelpView::openAccessibilitySettings(this);
}

// Does not look at the setup state, so the user can leave at any point of it. The flag is set here
// only when no completion action was given; a supplied action has to set it itself, or
// hasCompletedOnboarding() stays false.
void MacOnboardingView::getStarted()
{
    if (m_actions.requestSpeechAuthorization)
        m_actions.requestSpeechAuthorization();
    ActivityTracker::shared().track(u"onboarding_completed"_s, u"mac"_s, {});
    // Comes after track() so that the completion event is among what is flushed.
    ActivityTracker::shared().flush();
    if (m_actions.completeOnboarding)
        m_actions.completeOnboarding();
    else
        OnboardingFlag::shared().set(true);
}

// Changes only the window colour in a copy of the current palette, leaving the other roles as they
// are, and then has the labels made through m_labels take their tones again.
void MacOnboardingView::restyle()
{
    const auto& colors = ui::SystemColors::current();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors.groupedBackground);
    setPalette(palette);
    m_labels.restyle();
}

} // namespace wyvra
