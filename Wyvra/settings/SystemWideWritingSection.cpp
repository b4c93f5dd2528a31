/*
 * Draws a group of switches for a helper program and explains what keeps that helper from working.
 * A click goes to a setter, which writes the shared store, tells the helper where needed and ends
 * in rebuild(). Status flows the other way: refreshSystemWideStatus() copies the helper's keys
 * into fields on a program-made show, on activation, on the re-posted notification and shortly
 * after switching on, then also ends in rebuild(). Only rebuild() sets the checked states, the
 * visibility of rows and the texts, so a new path that changes state has to finish there.
 */
#include "Wyvra/settings/SystemWideWritingSection.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/desktop/AccessibilityBus.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace data = WyvraDataService;

namespace {

// The in-process re-post of the helper's status notification (the shell posts it).
constexpr auto statusChangedName = "WyvraSystemWideWritingStatusChanged";

} // namespace

// The rows are created once, here, and afterwards only shown, hidden and relabelled. The
// environment is moved into its field, so the body must use m_environment and not the emptied
// parameter.
SystemWideWritingSection::SystemWideWritingSection(Environment environment, QWidget* parent)
    : ui::GroupedSection(tr("Wyvra Suggests"), parent)
    , m_environment(std::move(environment))
    , m_desired(data::systemWideWritingCheck())
    , m_profileFill(data::macProfileFill())
    , m_imageAsk(data::macImageAsk())
    , m_trusted(data::systemWideWritingAXTrusted())
{
    setObjectName(u"wyvraSuggestsSection"_s);
    m_main = new settings::SwitchRow(u"text.badge.checkmark"_s, tr("Wyvra Suggests"), QString(), this);
    m_main->toggle()->setObjectName(u"wyvraSuggestsSwitch"_s);
    // The signal is clicked and not toggled because rebuild() calls setChecked(), which emits
    // toggled but not clicked. With toggled, each redraw that changes a switch would run its
    // setter again.
    connect(m_main->toggle(), &QAbstractButton::clicked, this, [this](bool on) { setSystemWideEnabled(on); });
    addRow(m_main);

    m_direct = new settings::SwitchRow(
        u"wand.and.stars"_s, tr("Direct suggests"),
        tr("Checks and suggests as you type. When off, click the Wyvra button or select text."), this);
    m_direct->toggle()->setObjectName(u"directSuggestsSwitch"_s);
    connect(m_direct->toggle(), &QAbstractButton::clicked, this, [this](bool on) { setDirectSuggests(on); });
    addRow(m_direct);

    m_profileFillRow = new settings::SwitchRow(u"person.text.rectangle"_s, tr("Fill my details"),
                                               tr("Offers your saved email, phone and links in matching form fields."), this);
    m_profileFillRow->toggle()->setObjectName(u"fillMyDetailsSwitch"_s);
    connect(m_profileFillRow->toggle(), &QAbstractButton::clicked, this, [this](bool on) { setMacProfileFill(on); });
    addRow(m_profileFillRow);

    m_imageAskRow = new settings::SwitchRow(
        u"paperclip"_s, tr("Ask about a photo"),
        tr("Click ＋ on Wyvra's pill beside a text field to attach a photo or file, then ask about it."), this);
    m_imageAskRow->toggle()->setObjectName(u"askAboutAPhotoSwitch"_s);
    connect(m_imageAskRow->toggle(), &QAbstractButton::clicked, this, [this](bool on) { setMacImageAsk(on); });
    addRow(m_imageAskRow);

    // The status line: an indicator beside the message, aligned to the top.
    m_status = new QWidget(this);
    m_status->setObjectName(u"systemWideStatusLine"_s);
    auto* statusRow = new QHBoxLayout(m_status);
    statusRow->setContentsMargins(0, 4, 0, 4);
    statusRow->setSpacing(10);
    auto* indicator = new QStackedWidget(m_status);
    indicator->setFixedSize(18, 18);
    auto* spinner = new ui::Spinner(16, indicator);
    spinner->setObjectName(u"waitingSpinner"_s);
    // The colour is picked while painting: red when the helper runs but has not seen the switch,
    // orange when it gives no recent heartbeat. rebuild() therefore has to request a repaint when
    // the state changes.
    auto* warning = new ui::Canvas([this](QPainter& p, const QRectF& box) {
        const auto& colors = ui::SystemColors::current();
        paintSymbol(p, box, u"exclamationmark.triangle.fill", m_helperAlive ? colors.red : colors.orange);
    }, indicator);
    warning->setObjectName(u"warningSymbol"_s);
    // The order of these two calls fixes the page numbers rebuild() uses: 0 is the spinner, 1 the
    // warning.
    indicator->addWidget(spinner);
    indicator->addWidget(warning);
    m_statusIcon = indicator;
    statusRow->addWidget(indicator, 0, Qt::AlignTop);
    m_statusText = m_tints.label(QString(), ui::font(ui::TextStyle::subheadline), ui::Tints::secondary(), m_status);
    m_statusText->setObjectName(u"statusMessage"_s);
    m_statusText->setWordWrap(true);
    statusRow->addWidget(m_statusText, 1, Qt::AlignTop);
    addRow(m_status);

    auto* open = new ui::RowButton(this);
    open->setObjectName(u"openAccessibilitySettingsButton"_s);
    open->setAccessibleName(tr("Open Accessibility Settings"));
    auto* gear = new ui::Canvas([](QPainter& p, const QRectF& box) {
        paintSymbol(p, box, u"gearshape", ui::SystemColors::current().blue);
    }, open);
    gear->setFixedSize(16, 16);
    open->row()->addWidget(gear, 0, Qt::AlignVCenter);
    open->row()->addWidget(m_tints.label(tr("Open Accessibility Settings"), ui::font(ui::TextStyle::body),
                                         ui::Tints::accent(), open), 1);
    connect(open, &QAbstractButton::clicked, this, &SystemWideWritingSection::openAccessibilitySettings);
    addRow(open, true);
    m_openSettings = open;

    if (m_environment.helpLink) {
        m_help = m_environment.helpLink(this);
        m_help->setObjectName(u"needHelpLink"_s);
        addRow(m_help);
    }

    // The observer only triggers a new reading; what the notification carries is ignored and the
    // store stays the one source of the status.
    platform::NotificationCenter::shared().observe(QString::fromLatin1(statusChangedName), this,
                                                   [this](const auto&) { refreshSystemWideStatus(); });
    // The user leaves Wyvra to change the desktop's accessibility settings, so the status is read
    // again when the application becomes active.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshSystemWideStatus();
    });
    // Labels made through m_tints take their colours again from there; the switch rows hold their
    // own and are restyled one by one. A switch row added to the section has to join this list.
    ui::followAppearance(this, [this] {
        restyle();
        m_tints.restyle();
        for (auto* row : {m_main, m_direct, m_profileFillRow, m_imageAskRow})
            row->restyle();
    });
    // Comes last because it touches the rows made above. The heartbeat has not been read yet, so
    // both helper flags are still false until the first show refreshes them.
    rebuild();
}

void SystemWideWritingSection::showEvent(QShowEvent* event)
{
    ui::GroupedSection::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only a show made by the program itself reads the status here.
    if (!event->spontaneous())
        refreshSystemWideStatus();
}

// The limit is exclusive: with 10 seconds allowed, a heartbeat 9,999 ms old counts as alive and
// one exactly 10,000 ms old does not.
bool SystemWideWritingSection::isAlive(const QDateTime& heartbeat, const QDateTime& now)
{
    // A heartbeat from the future counts as alive too.
    return heartbeat.msecsTo(now) < qint64(aliveHeartbeatSeconds * 1000);
}

void SystemWideWritingSection::setSystemWideEnabled(bool on)
{
    // This second setting follows the switch in both directions, while the system-wide one is
    // written in the branches below, in each case before the helper is told.
    data::setLiveWritingCheck(on);
    if (on) {
        data::setSystemWideWritingCheck(true);
        m_desired = true;
        // Drops the result of an earlier reading, so a heartbeat from before the switch was turned
        // on is not taken for an answer to it. The delayed refresh below sets the flag anew.
        m_helperAlive = false;
        // The environment's function posts the toggled notification itself, so it is posted here
        // only when there is no such function.
        if (m_environment.enable)
            m_environment.enable();
        else
            data::postSystemWideWritingToggled();
        // Gives the helper 1.5 seconds to start and write its keys. The section is the timer's
        // context object, so nothing is called if it is destroyed in the meantime.
        QTimer::singleShot(refreshAfterEnabling, this, &SystemWideWritingSection::refreshSystemWideStatus);
    } else {
        data::setSystemWideWritingCheck(false);
        m_desired = false;
        data::postSystemWideWritingToggled();
    }
    rebuild();
}

// This choice has no copy in a field: rebuild() and the footer read it from the store, so it must
// be written before the redraw.
void SystemWideWritingSection::setDirectSuggests(bool on)
{
    data::setDirectSuggests(on);
    data::postSystemWideWritingToggled();
    rebuild();
}

void SystemWideWritingSection::setMacProfileFill(bool on)
{
    // rebuild() draws this switch from the field and not from the store. Without this assignment
    // the switch would jump back to its old position right after the click. The photo switch below
    // works the same way.
    m_profileFill = on;
    data::setMacProfileFill(on);
    rebuild();
}

void SystemWideWritingSection::setMacImageAsk(bool on)
{
    m_imageAsk = on;
    data::setMacImageAsk(on);
    rebuild();
}

// Takes all status fields in one go before redrawing, so the message, the icon and the footer come
// from the same reading. The profile and photo choices are not part of it.
void SystemWideWritingSection::refreshSystemWideStatus()
{
    m_desired = data::systemWideWritingCheck();
    m_trusted = data::systemWideWritingAXTrusted();
    m_helperSawEnabled = data::helperSawEnabled();
    const auto heartbeat = data::systemWideWritingHeartbeat();
    // No stored heartbeat means not alive; the age is only computed when there is one.
    m_helperAlive = heartbeat && isAlive(*heartbeat, platform::Clock::now());
    rebuild();
}

void SystemWideWritingSection::openAccessibilitySettings()
{
    if (m_environment.openAccessibilitySettings)
        m_environment.openAccessibilitySettings();
    else
        platform::AccessibilityBus::openSettings();
}

QString SystemWideWritingSection::systemWideFooterText() const
{
    // The text for an active helper needs the switch in the store, the section's copy of it and
    // the permission together. If the switch is on but the permission is missing, the general text
    // below appears along with the status line; if the switch is off, it appears alone.
    if (data::systemWideWritingCheck() && m_desired && m_trusted) {
        return data::directSuggests()
            ? tr("Active in any app on your desktop — Wyvra automatically checks and suggests as you type. Password "
                 "fields are always skipped.")
            : tr("Active in any app on your desktop — click the floating Wyvra button to ask something, or select text "
                 "anywhere for Response, Research, Fix, Rephrase and more. Password fields are always skipped.");
    }
    // The desktop's wording: its accessibility support stands for the permission other systems ask.
    return tr("Wyvra helps you write in any app on your desktop — click a floating Wyvra button to ask, or select text "
              "for quick actions. Turning this on needs your desktop's accessibility support for “Wyvra Assistant” (a "
              "small separate helper process, not Wyvra itself). Password fields are always skipped.");
}

QString SystemWideWritingSection::statusLineText() const
{
    // The cases run from the most to the least that is known. Alive and switch seen leaves only
    // the permission to wait for; alive alone means the helper reads other settings. Without a
    // recent heartbeat the last message is used even if m_helperSawEnabled is true, as that flag
    // may be left from an earlier run.
    if (m_helperAlive && m_helperSawEnabled)
        return tr("Waiting for Accessibility permission, so suggestions can also work outside Wyvra…");
    if (m_helperAlive)
        // The helper runs but reads another app group: it was started as another user or from a
        // build with other settings; there is no signing setting to point at here.
        return tr("The helper can't see this app's shared settings. Make sure Wyvra Assistant runs as the same user "
                  "as Wyvra, then turn the toggle off and on again.");
    return tr("Everywhere-else suggestions couldn't reach the helper. Try turning the toggle off and on again.");
}

// Brings every row in line with the store and the fields. It writes no setting and emits no
// clicked signal, so it can be called after any change, and repeatedly.
void SystemWideWritingSection::rebuild()
{
    const bool stored = data::systemWideWritingCheck();
    m_main->toggle()->setChecked(stored);
    m_direct->toggle()->setChecked(data::directSuggests());
    m_profileFillRow->toggle()->setChecked(m_profileFill);
    m_imageAskRow->toggle()->setChecked(m_imageAsk);
    // The three detail switches are hidden while the main one is off; their values are kept and
    // show again when it is turned on.
    for (QWidget* row : {static_cast<QWidget*>(m_direct), static_cast<QWidget*>(m_profileFillRow),
                         static_cast<QWidget*>(m_imageAskRow)})
        row->setVisible(stored);
    // The status line, the settings button and the help link appear only while the helper is
    // wanted but lacks permission. The stored switch is read now, whereas the permission dates
    // from the last refresh.
    const bool waiting = stored && m_desired && !m_trusted;
    m_status->setVisible(waiting);
    m_openSettings->setVisible(waiting);
    if (m_help)
        m_help->setVisible(waiting);
    // The repaint is needed even when the page stays the same, because the warning can change from
    // orange to red without a change of page.
    static_cast<QStackedWidget*>(m_statusIcon)->setCurrentIndex(m_helperAlive && m_helperSawEnabled ? 0 : 1);
    m_statusIcon->update();
    m_statusText->setText(statusLineText());
    setFooter(systemWideFooterText());
}

} // namespace wyvra
