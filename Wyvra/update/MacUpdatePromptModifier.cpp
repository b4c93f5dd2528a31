/*
 * Shows the state of the update service on one window, as a sheet, an alert, an overlay and a
 * banner. The service's change signals drive the slots here, and closing the sheet or the alert
 * writes that back to the service, so the two stay in step. Timed steps are coroutines that may
 * outlive the object, so they check for it after waiting. The object is a child of the root widget
 * and goes with it.
 */
#include "Wyvra/update/MacUpdatePromptModifier.h"

#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/MacUpdateSheet.h"
#include "Wyvra/update/MacUpdateView.h"
#include "platform/time/Clock.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Kind = UpdatePhase::Kind;

QString promptText(const char* english)
{
    return QCoreApplication::translate("MacUpdatePromptModifier", english);
}

// Fades a widget in from nothing over `duration`.
void fadeIn(QWidget* widget, int duration)
{
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.0);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(duration);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // No start value is set, so the animation begins at the effect's current opacity, 0.
    animation->setEndValue(1.0);
    // The effect is dropped at the end, so the widget paints directly again instead of through it.
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

MacUpdatePromptModifier* MacUpdatePromptModifier::attach(QWidget& root, MacUpdateService& updater, Environment environment)
{
    return new MacUpdatePromptModifier(root, updater, std::move(environment));
}

MacUpdatePromptModifier::MacUpdatePromptModifier(QWidget& root, MacUpdateService& updater, Environment environment)
    : QObject(&root)
    , m_root(root)
    , m_updater(updater)
    , m_environment(std::move(environment))
    , m_appearedAt(platform::Clock::now())
{
    setObjectName(u"updatePrompt"_s);
    root.installEventFilter(this);
    connect(&updater, &MacUpdateService::showUpdateSheetChanged, this, &MacUpdatePromptModifier::showUpdateSheetChanged);
    connect(&updater, &MacUpdateService::menuCheckNoticeChanged, this, &MacUpdatePromptModifier::menuCheckNoticeChanged);
    connect(&updater, &MacUpdateService::phaseChanged, this, &MacUpdatePromptModifier::phaseChanged);
    // Signals report only later changes, so the state the service already has is applied by hand
    // here.
    phaseChanged();
    if (updater.showUpdateSheet())
        presentSheet();
    menuCheckNoticeChanged();
    // A QCoro task runs at once up to its first wait, so an outcome from the last update has its
    // banner before the constructor returns.
    QCoro::connect(start(), this, [] {});
}

QCoro::Task<void> MacUpdatePromptModifier::sleep(std::chrono::milliseconds duration)
{
    if (m_environment.sleep)
        co_await m_environment.sleep(duration);
    else
        co_await QCoro::sleepFor(duration);
}

QCoro::Task<void> MacUpdatePromptModifier::start()
{
    QPointer<MacUpdatePromptModifier> self(this);
    setOutcome(m_updater.readOutcome());
    co_await sleep(startDelay);
    // The window may have gone during the wait and taken this object with it; no member may be
    // touched before this check.
    if (!self)
        co_return;
    co_await m_updater.checkIfDue();
}

void MacUpdatePromptModifier::sceneBecameActive()
{
    // Activation soon after the start is ignored, since start() makes its own check then. The
    // limit itself still counts as too soon.
    if (m_appearedAt.secsTo(platform::Clock::now()) <= activationGrace.count())
        return;
    QCoro::connect(m_updater.checkIfDue(), this, [] {});
}

// ---- The sheet

void MacUpdatePromptModifier::showUpdateSheetChanged()
{
    if (!m_updater.showUpdateSheet()) {
        if (m_sheet)
            m_sheet->close();
        return;
    }
    presentSheet();
    // Asking for the sheet does not prove that it appeared, so each request is followed by a look
    // at the screen.
    QCoro::connect(retryPresentation(), this, [] {});
}

void MacUpdatePromptModifier::presentSheet()
{
    // A hidden or minimised window shows no sheet; the retry asks again until it can.
    if (m_sheet || !m_root.isVisible() || m_root.window()->isMinimized())
        return;
    auto* content = new MacUpdateSheet(m_updater);
    // The content's Show and Hide events tell whether the sheet is really on screen;
    // retryPresentation relies on that.
    content->installEventFilter(this);
    m_sheetContent = content;
    m_sheet = Sheet::present(&m_root, content, false);
    connect(m_sheet, &QDialog::finished, this, [this] {
        m_sheetOnScreen = false;
        // If the service withdrew the sheet, the flag is already off; only a sheet closed by the
        // user has to be reported.
        if (m_updater.showUpdateSheet())
            m_updater.setShowUpdateSheet(false);
    });
}

QCoro::Task<void> MacUpdatePromptModifier::retryPresentation()
{
    QPointer<MacUpdatePromptModifier> self(this);
    co_await sleep(sheetLook);
    if (!self || !m_updater.showUpdateSheet() || m_sheetOnScreen)
        co_return;
    // The flag goes off and later on again, so that showUpdateSheetChanged runs afresh, with a new
    // attempt and a new look.
    m_updater.setShowUpdateSheet(false);
    co_await sleep(sheetRetry);
    if (!self)
        co_return;
    // The phase may have moved on during the wait. In these four there is nothing to offer, so the
    // sheet stays away.
    switch (m_updater.phase().kind) {
    case Kind::idle:
    case Kind::checking:
    case Kind::upToDate:
    case Kind::installing:
        co_return;
    default:
        m_updater.setShowUpdateSheet(true);
    }
}

bool MacUpdatePromptModifier::eventFilter(QObject* watched, QEvent* event)
{
    // The overlay and the banner are in no layout, so they have to follow the window's size by
    // hand.
    if (watched == &m_root && event->type() == QEvent::Resize)
        place();
    if (watched == m_sheetContent && watched) {
        if (event->type() == QEvent::Show)
            m_sheetOnScreen = true;
        else if (event->type() == QEvent::Hide)
            m_sheetOnScreen = false;
    }
    return QObject::eventFilter(watched, event);
}

// ---- The menu check's alert

QString MacUpdatePromptModifier::alertTitle(const MenuCheckNotice& notice)
{
    switch (notice.kind) {
    case MenuCheckNotice::Kind::failed: return promptText("Couldn't Check for Updates");
    case MenuCheckNotice::Kind::cannotInstall: return promptText("Update Available");
    case MenuCheckNotice::Kind::upToDate: break;
    }
    return promptText("Wyvra Is Up to Date");
}

QString MacUpdatePromptModifier::alertMessage(const MenuCheckNotice& notice)
{
    if (notice.kind != MenuCheckNotice::Kind::upToDate)
        return notice.message;
    return promptText("You have the latest version, Wyvra %1.").arg(MacUpdateService::installedVersionDisplay());
}

void MacUpdatePromptModifier::menuCheckNoticeChanged()
{
    const auto& notice = m_updater.menuCheckNotice();
    if (!notice) {
        if (m_alert)
            m_alert->close();
        return;
    }
    // An alert that is still open takes the new text, so that alerts do not pile up.
    if (m_alert) {
        m_alert->setText(alertTitle(*notice));
        m_alert->setInformativeText(alertMessage(*notice));
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, alertTitle(*notice), alertTitle(*notice), QMessageBox::NoButton, &m_root);
    ui::fitTitle(box);
    box->setObjectName(u"menuCheckAlert"_s);
    box->setInformativeText(alertMessage(*notice));
    box->addButton(promptText("OK"), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QDialog::finished, this, [this] {
        m_alert = nullptr; // closing; the next notice opens a new alert
        // This can lead straight back to menuCheckNoticeChanged with no notice; m_alert is already
        // null by then, so the closing box is not closed a second time.
        m_updater.setMenuCheckNotice(std::nullopt);
    });
    m_alert = box;
    // open() returns at once, unlike exec(), so the service's signals keep arriving normally.
    box->open();
}

// ---- Overlay and banner

void MacUpdatePromptModifier::phaseChanged()
{
    const UpdatePhase& phase = m_updater.phase();
    // The overlay is built from the release, so an installing phase without one shows nothing.
    const bool installing = phase.kind == Kind::installing && phase.release;
    if (!installing) {
        delete m_overlay;
        return;
    }
    // A further signal for the version already shown keeps the overlay, which would otherwise fade
    // in again from the start.
    if (m_overlay && m_overlay->title().endsWith(phase.release->displayVersion()))
        return;
    delete m_overlay;
    m_overlay = new MacInstallingOverlay(*phase.release, &m_root);
    place();
    m_overlay->show();
    m_overlay->raise();
    m_overlay->setFocus();
    fadeIn(m_overlay, 200);
    // Raising the overlay put it over the banner, so the banner is brought back on top.
    if (m_banner)
        m_banner->raise();
}

void MacUpdatePromptModifier::setOutcome(std::optional<UpdateOutcome> outcome)
{
    m_outcome = std::move(outcome);
    if (!m_outcome) {
        // The banner's own dismiss callback can lead here, so it is deleted later, not while it is
        // still running.
        if (m_banner)
            m_banner->deleteLater();
        m_banner = nullptr;
        return;
    }
    MacUpdateService* updater = &m_updater;
    m_banner = new MacUpdateOutcomeBanner(
        *m_outcome, [updater] { updater->retryUpdate(); },
        [self = QPointer<MacUpdatePromptModifier>(this)] {
            // The banner may call this after the modifier is gone or the outcome is cleared;
            // either way nothing happens.
            if (self && self->m_outcome)
                self->setOutcome(std::nullopt);
        },
        &m_root);
    // Placed before the slide is set up, because the animation takes the resting position as its
    // end. A banner 60 high moves from -60 to 4.
    place();
    m_banner->show();
    m_banner->raise();
    // Slides in from the top edge.
    auto* slide = new QPropertyAnimation(m_banner, "pos", m_banner);
    slide->setDuration(350);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(QPoint(m_banner->x(), -m_banner->height()));
    slide->setEndValue(m_banner->pos());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void MacUpdatePromptModifier::place()
{
    if (m_overlay)
        m_overlay->setGeometry(m_root.rect());
    if (m_banner)
        placeBanner(*m_banner, m_root);
}

void MacUpdatePromptModifier::placeBanner(QWidget& banner, const QWidget& root)
{
    const int width = std::min(banner.maximumWidth(), root.width());
    // Wrapped text makes the height depend on the width, so the width is settled first. With a
    // maximum of 480 in a window of 900, the banner starts at 210; in a narrower window it fills
    // the width from 0.
    const int height = banner.hasHeightForWidth() ? banner.heightForWidth(width) : banner.sizeHint().height();
    // The card sits 12 below the top; the widget's own top margin of 8 is room for its shadow.
    banner.setGeometry((root.width() - width) / 2, 12 - 8, width, height);
}

} // namespace wyvra
