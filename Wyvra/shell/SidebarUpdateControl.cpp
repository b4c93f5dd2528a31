/*
 * Shows the update service's phase as one of four child widgets and turns a click into the next
 * step. Each phaseChanged leads to followPhase, which picks the look from shownKind, sets texts
 * and tooltip and hides the other three widgets. Clicks on the icon, pill and spinner all arrive
 * in clicked, which reads the phase afresh instead of trusting the look. The phase itself stays in
 * the service; the control keeps only m_look, on which current and sizeHint depend.
 */
#include "Wyvra/shell/SidebarUpdateControl.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/shell/ShellIconButton.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QHBoxLayout>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Kind = MacUpdateService::Phase::Kind;

// Touches only the updater, which must outlive the coroutine; the control may go away in between.
// The offer waits for the check to end, because it builds on the phase the check leaves behind.
QCoro::Task<void> userCheck(MacUpdateService* updater)
{
    co_await updater->checkForUpdates(true);
    co_await updater->offerUpdate(true);
}

// The pill and the capsule: accent text on a tinted capsule.
ui::ContentButton::Look capsuleLook(bool outlined)
{
    const QColor accent = BrandTheme::accent();
    ui::ContentButton::Look look;
    look.fill = [fill = withOpacity(accent, 0.16)](const QRectF&) { return QBrush(fill); };
    if (outlined)
        look.stroke = withOpacity(accent, 0.3);
    look.radius = 1000; // a capsule
    look.foreground = accent;
    look.font = ui::systemFont(11, QFont::DemiBold);
    look.paddingH = 8;
    look.paddingV = 4;
    look.spacing = 4;
    // The pill is the outlined one, and its glyph is a small dot; the capsule's busy glyph needs
    // more room.
    look.glyphSize = outlined ? 5 : 11;
    return look;
}

} // namespace

SidebarUpdateControl::SidebarUpdateControl(MacUpdateService& updater, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
    , m_iconButton(new ShellIconButton(u"arrow.triangle.2.circlepath"_s, 14, this))
    , m_pill(new ui::ContentButton(this))
    , m_capsule(new ui::ContentButton(this))
    , m_spinner(new ui::ContentButton(this))
{
    setObjectName(u"SidebarUpdateControl"_s);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* look : {static_cast<QWidget*>(m_iconButton), static_cast<QWidget*>(m_pill),
                          static_cast<QWidget*>(m_capsule), static_cast<QWidget*>(m_spinner)})
        layout->addWidget(look);

    m_pill->setLook([] { return capsuleLook(true); });
    m_pill->setGlyph([](QPainter& painter, const QRectF& box) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(BrandTheme::accent());
        painter.drawEllipse(box);
    });

    // Not a button: no pointer reaction, no hover, no click.
    m_capsule->setLook([] { return capsuleLook(false); });
    m_capsule->setText(tr("Updating"));
    m_capsule->setBusy(true);
    m_capsule->unsetCursor();
    m_capsule->setFocusPolicy(Qt::NoFocus);
    m_capsule->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_spinner->setLook([] {
        ui::ContentButton::Look look;
        look.foreground = ui::SystemColors::current().secondaryLabel;
        look.glyphSize = 14;
        look.glyphFrame = 30;
        look.fixedHeight = 24;
        return look;
    });
    m_spinner->setBusy(true);
    m_spinner->unsetCursor();
    // Unlike the capsule, the spinner stays a working button: during a download, a verification or
    // the wait to install, a click raises the update sheet.
    m_spinner->setFocusPolicy(Qt::TabFocus);

    connect(m_iconButton, &QAbstractButton::clicked, this, &SidebarUpdateControl::clicked);
    connect(m_pill, &QAbstractButton::clicked, this, &SidebarUpdateControl::clicked);
    connect(m_spinner, &QAbstractButton::clicked, this, &SidebarUpdateControl::clicked);
    connect(&m_updater, &MacUpdateService::phaseChanged, this, &SidebarUpdateControl::followPhase);
    // Only the visible widget needs a repaint; the hidden ones are painted anyway when they are
    // next shown.
    connect(&BrandTheme::shared(), &BrandTheme::themeIDChanged, this, [this] { current()->update(); });
    // The signal reports later changes only. Without this first call all four widgets would show
    // side by side.
    followPhase();
}

QWidget* SidebarUpdateControl::current() const
{
    switch (m_look) {
    case Look::iconButton:
        return m_iconButton;
    case Look::updatePill:
        return m_pill;
    case Look::installingCapsule:
        return m_capsule;
    case Look::spinnerButton:
        return m_spinner;
    }
    // Reached only if m_look holds a value outside the enum.
    return m_iconButton;
}

bool SidebarUpdateControl::updateHover() const
{
    // False under the other looks as well, since the icon button drops its hover when it is
    // hidden.
    return m_iconButton->isHovered();
}

QSize SidebarUpdateControl::sizeHint() const
{
    return current()->sizeHint();
}

void SidebarUpdateControl::followPhase()
{
    const auto& phase = m_updater.phase();
    QString tooltip;
    // The look follows the shown kind, not the raw phase: with a release available but no updater,
    // this is idle and the plain check icon appears.
    const Kind kind = shownKind();
    switch (kind) {
    case Kind::idle:
    case Kind::upToDate:
    case Kind::failed:
        m_look = Look::iconButton;
        m_iconButton->setSymbolName(kind == Kind::idle       ? u"arrow.triangle.2.circlepath"_s
                                    : kind == Kind::upToDate ? u"checkmark.circle"_s
                                                             : u"exclamationmark.arrow.triangle.2.circlepath"_s);
        // A failure explains itself in the tooltip. The up-to-date icon keeps the check text,
        // because a click on it checks again.
        tooltip = kind == Kind::failed ? phase.message : tr("Check for Updates");
        break;
    case Kind::available:
        m_look = Look::updatePill;
        m_pill->setText(tr("Update"));
        tooltip = tr("A new version of Wyvra is available — click to update");
        break;
    case Kind::readyToInstall:
        m_look = Look::updatePill;
        m_pill->setText(tr("Install"));
        tooltip = tr("Update downloaded and verified — click to install");
        break;
    case Kind::installing:
        m_look = Look::installingCapsule;
        tooltip = tr("Installing the update — Wyvra will reopen automatically");
        break;
    case Kind::checking:
    case Kind::downloading:
    case Kind::verifying:
    case Kind::waitingToInstall:
        m_look = Look::spinnerButton;
        tooltip = tr("Checking for updates…");
        break;
    }
    QWidget* shown = current();
    for (QWidget* look : {static_cast<QWidget*>(m_iconButton), static_cast<QWidget*>(m_pill),
                          static_cast<QWidget*>(m_capsule), static_cast<QWidget*>(m_spinner)}) {
        // Hidden widgets lose their tooltip and accessible name, so no text from an earlier phase
        // lingers on them.
        look->setVisible(look == shown);
        look->setToolTip(look == shown ? tooltip : QString());
        look->setAccessibleName(look == shown ? tooltip : QString());
    }
    // The capsule takes no pointer, so its tooltip is the control's own.
    setToolTip(m_look == Look::installingCapsule ? tooltip : QString());
    // sizeHint comes from the current widget, so the layout must be told to ask again. The signal
    // follows on every phase change, even when the look stays the same: from available to ready
    // only the pill's text, and with it the width, changes.
    updateGeometry();
    Q_EMIT lookChanged();
}

Kind SidebarUpdateControl::shownKind() const
{
    // A copy without the updater offers no installation: a release found stays a check.
    const Kind kind = m_updater.phase().kind;
    if ((kind == Kind::available || kind == Kind::readyToInstall) && !m_updater.hasUpdater())
        return Kind::idle;
    return kind;
}

void SidebarUpdateControl::clicked()
{
    // The two differ only when a found release is shown as idle for want of an updater. The user
    // then clicked a check button, so the click must not reach the install branch below.
    if (shownKind() != m_updater.phase().kind) {
        // The check's answer, as the menu gives it, says why nothing is installed.
        QCoro::connect(m_updater.checkFromMenu(), this, [] {});
        return;
    }
    switch (m_updater.phase().kind) {
    case Kind::idle:
    case Kind::upToDate:
    case Kind::failed:
        startUserCheck(m_updater);
        return;
    case Kind::available:
        m_updater.install();
        return;
    // Here the next step is taken in the sheet, so the click only raises it.
    case Kind::readyToInstall:
    case Kind::downloading:
    case Kind::verifying:
    case Kind::waitingToInstall:
        m_updater.setShowUpdateSheet(true);
        return;
    // There is nothing to do while a check runs, and the capsule shown during installation passes
    // no clicks on.
    case Kind::checking:
    case Kind::installing:
        return;
    }
}

void SidebarUpdateControl::startUserCheck(MacUpdateService& updater)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    userCheck(&updater);
}

} // namespace wyvra
