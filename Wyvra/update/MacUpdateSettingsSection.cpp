/*
 * Shows the update service's state as a section of the settings and passes the user's choices back
 * to it. The constructor builds the fixed rows once and connects the service's signals to
 * refresh(), which reads the current state anew and brings the switch, the note, the check button
 * and the status row into line with it. The status row alone is thrown away and built again each
 * time. Clicks call the service and don't touch the rows themselves; the change comes back as a
 * signal. The one piece of progress kept here is m_checking, which spans a check the user started.
 */
#include "Wyvra/update/MacUpdateSettingsSection.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/MacUpdateView.h"
#include "Wyvra/update/UpdateTexts.h"
#include "platform/network/Hosts.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Kind = UpdatePhase::Kind;

// The context is spelled out because these free functions have no tr() of their own. Translations
// are found by this context and the exact English words, so changing either loses them.
QString sectionText(const char* english)
{
    return QCoreApplication::translate("MacUpdateSettingsSection", english);
}

// Takes over the label and puts it beside a symbol as high as one line of its font. The symbol
// sits at the top, so it stays by the first line when the words wrap. The colour is a function,
// called at each painting, so a change of appearance shows without building the row again.
QWidget* symbolRow(const QString& symbol, QLabel* label, std::function<QColor()> colour, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const int size = QFontMetrics(label->font()).height();
    auto* icon = new ui::Canvas(
        [symbol, colour](QPainter& painter, const QRectF& box) { paintSymbol(painter, box, symbol, colour()); }, row);
    icon->setFixedSize(size, size);
    layout->addWidget(icon, 0, Qt::AlignTop);
    label->setParent(row);
    layout->addWidget(label, 1);
    return row;
}

// A row of the section as the settings list draws its rows: the icon tile, the title centred on
// it.
QWidget* titledRow(const QString& symbol, QLabel* label, std::function<QColor()> colour, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QWidget* tile = ui::iconTile(symbol, 30, 8, 16, 0.15, false, std::move(colour), row);
    tile->setObjectName(u"rowIcon"_s);
    layout->addWidget(tile, 0, Qt::AlignVCenter);
    label->setParent(row);
    label->setObjectName(u"rowTitle"_s);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    return row;
}

} // namespace

QString MacUpdateSettingsSection::headerText()
{
    return sectionText("Software Update");
}

QString MacUpdateSettingsSection::footerText()
{
    // The host is taken from the web address the program uses, so the sentence follows it if that
    // changes.
    const QString host = QUrl(platform::Hosts::web()).host();
    return sectionText("Wyvra updates itself from %1. It checks once a day, and installs new versions on its own unless you "
                "turn that off.")
        .arg(host);
}

// The service is held by reference and must outlive the section. The switch is made by the caller
// but becomes a child of the section, which then deletes it, so the caller must not.
MacUpdateSettingsSection::MacUpdateSettingsSection(MacUpdateService& updater, QAbstractButton* toggle, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
    , m_toggle(toggle)
{
    setObjectName(u"updateSettingsSection"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 10, 0, 10);
    m_column->setSpacing(12);
    const QFont body = ui::font(ui::TextStyle::body);
    const auto accent = [] { return BrandTheme::accent(); };
    const auto secondary = [] { return ui::SystemColors::current().secondaryLabel; };

    auto* versionRow = new QHBoxLayout;
    auto* versionLabel = ui::makeLabel(sectionText("Version"), body, {}, this);
    versionLabel->setWordWrap(false);
    versionRow->addWidget(titledRow(u"info.circle"_s, versionLabel, accent, this));
    versionRow->addStretch(1);
    auto* version = ui::makeLabel(MacUpdateService::installedVersionDisplay(), body, {}, this);
    version->setObjectName(u"installedVersion"_s);
    version->setWordWrap(false);
    versionRow->addWidget(version);
    m_column->addLayout(versionRow);

    auto* switchRow = new QHBoxLayout;
    auto* switchLabel = ui::makeLabel(sectionText("Install updates automatically"), body, {}, this);
    switchRow->addWidget(titledRow(u"arrow.down.app"_s, switchLabel, accent, this), 1);
    m_toggle->setParent(this);
    m_toggle->setObjectName(u"autoInstallSwitch"_s);
    m_toggle->setAccessibleName(switchLabel->text());
    m_toggle->setCheckable(true);
    // Set before toggled is connected, so filling in the first value stores nothing. With the
    // updater missing the switch shows off even when the stored choice is on.
    m_toggle->setChecked(m_updater.autoInstallUpdates() && !updaterMissing());
    switchRow->addWidget(m_toggle, 0, Qt::AlignVCenter);
    m_column->addLayout(switchRow);
    // Runs for the user's changes, since refresh() blocks the signal for its own. The comparison
    // avoids storing a value the service already has.
    connect(m_toggle, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_updater.autoInstallUpdates())
            m_updater.setAutoInstallUpdates(on);
    });

    // Created empty; refresh() gives it words and hides the whole row, symbol included, when there
    // are none.
    m_note = ui::makeLabel({}, ui::font(ui::TextStyle::caption), {}, this);
    m_note->setObjectName(u"preflightNote"_s);
    m_noteRow = symbolRow(u"info.circle"_s, m_note, secondary, this);
    m_column->addWidget(m_noteRow);

    // The button has no text of its own: its label, symbol and spinner are child widgets in a
    // layout. That is why it needs an accessible name, and why the label and the symbol row let
    // mouse events through, so that a click on them reaches the button.
    auto* check = new QPushButton(this);
    check->setObjectName(u"checkForUpdatesButton"_s);
    check->setAccessibleName(sectionText("Check for Updates"));
    check->setFlat(true);
    check->setCursor(Qt::PointingHandCursor);
    auto* checkRow = new QHBoxLayout(check);
    checkRow->setContentsMargins(0, 0, 0, 0);
    auto* checkLabel = ui::makeLabel(sectionText("Check for Updates"), body, {}, check);
    checkLabel->setWordWrap(false);
    checkLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* checkSymbol = titledRow(u"arrow.triangle.2.circlepath"_s, checkLabel, accent, check);
    checkSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    checkRow->addWidget(checkSymbol);
    checkRow->addStretch(1);
    m_checkSpinner = new UpdateSpinner(check);
    m_checkSpinner->hide();
    checkRow->addWidget(m_checkSpinner);
    // A push button takes its size hint from its own text and icon, not from a layout inside it,
    // so the height must be given. 30 is the size titledRow passes for its tile, and 4 more leaves
    // a little room around it.
    check->setMinimumHeight(30 + 4);
    check->setStyleSheet(u"QPushButton { border: none; text-align: left; }"_s);
    m_check = check;
    m_column->addWidget(check);
    connect(check, &QPushButton::clicked, this, &MacUpdateSettingsSection::checkForUpdates);

    // Covers the rows that last as long as the section. The labels of the status row register
    // their own followers in rebuildStatus, because they are replaced at each refresh.
    ui::followAppearance(this, [this, versionLabel, version, switchLabel, checkLabel] {
        const auto& colors = ui::SystemColors::current();
        ui::setTextColor(versionLabel, colors.label);
        ui::setTextColor(version, colors.secondaryLabel);
        ui::setTextColor(switchLabel, colors.label);
        ui::setTextColor(m_note, colors.secondaryLabel);
        ui::setTextColor(checkLabel, BrandTheme::accent());
    });
    // Connected directly, so refresh() can run in the middle of a click on one of the section's
    // own buttons; rebuildStatus is written with that in mind.
    connect(&m_updater, &MacUpdateService::phaseChanged, this, &MacUpdateSettingsSection::refresh);
    // The service tells before it stores the new value: read it once the change is done.
    connect(&m_updater, &MacUpdateService::autoInstallUpdatesChanged, this, &MacUpdateSettingsSection::refresh,
            Qt::QueuedConnection);
    // Fills in the note, the button states and the status row for the phase the service is already
    // in.
    refresh();
}

bool MacUpdateSettingsSection::updaterMissing() const
{
    return !m_updater.hasUpdater();
}

// Chooses one note by priority; an empty string hides the row. A missing updater comes first,
// whatever the switch says.
QString MacUpdateSettingsSection::noteText() const
{
    // Without the updater nothing can be installed at all: the switch is off and says why.
    if (updaterMissing())
        return UpdateTexts::updaterMissing();
    // With automatic installs off, nothing would be installed unasked, so the reasons against it
    // are not shown.
    if (!m_updater.autoInstallUpdates())
        return {};
    const auto reason = m_updater.preflightReason();
    if (!reason)
        return {};
    return *reason + u' ' + sectionText("Updates will download, then ask you to install them.");
}

// The words for the current phase, read live from the service. An empty text goes with idle and
// checking, for which rebuildStatus shows no row. Downloading and verifying have words here too,
// though rebuildStatus draws those two with rows of their own.
QString MacUpdateSettingsSection::statusText() const
{
    const UpdatePhase& phase = m_updater.phase();
    const QString version = phase.release ? phase.release->displayVersion() : QString();
    switch (phase.kind) {
    case Kind::upToDate: return sectionText("Wyvra is up to date.");
    case Kind::available: return sectionText("Wyvra %1 is available.").arg(version);
    case Kind::downloading: {
        // Without a known percentage the words stand alone; with 42 the text becomes "Downloading…
        // 42%".
        const auto percent = downloadPercent(phase.fraction);
        return percent ? sectionText("Downloading… ") + QString::number(*percent) + u'%' : sectionText("Downloading…");
    }
    case Kind::verifying: return sectionText("Checking the download…");
    case Kind::readyToInstall:
        return sectionText("Wyvra %1 is downloaded. Click Install to install it. Wyvra will close and reopen.").arg(version);
    case Kind::waitingToInstall:
        // What the install waits for is asked at the time of drawing, so the sentence is as fresh
        // as the last refresh.
        switch (MacUpdateService::installWait()) {
        case MacUpdateService::InstallWait::activity:
            return sectionText("Wyvra %1 will install when the current reply or voice conversation ends.").arg(version);
        case MacUpdateService::InstallWait::signIn:
            return sectionText("Wyvra %1 will install once you've signed in and finished setting up.").arg(version);
        case MacUpdateService::InstallWait::setup:
            return sectionText("Wyvra %1 will install once you've finished setting up.").arg(version);
        }
        return {};
    case Kind::installing: return sectionText("Installing Wyvra %1…").arg(version);
    case Kind::failed: return phase.message;
    case Kind::idle:
    case Kind::checking: return {};
    }
    return {};
}

void MacUpdateSettingsSection::refresh()
{
    // The same rule as in the constructor; the two must stay alike.
    const bool shownOn = m_updater.autoInstallUpdates() && !updaterMissing();
    if (m_toggle->isChecked() != shownOn) {
        // Without the blocker the toggled handler would take this for a choice. With the stored
        // value on and the updater missing, shownOn is false, and the handler would store "off"
        // over what the user had chosen.
        const QSignalBlocker blocker(m_toggle); // showing is not choosing
        m_toggle->setChecked(shownOn);
    }
    m_toggle->setEnabled(!updaterMissing());
    const QString note = noteText();
    m_note->setText(note);
    m_noteRow->setVisible(!note.isEmpty());
    const Kind kind = m_updater.phase().kind;
    // In these phases an update is already under way and a new check is refused. With
    // readyToInstall, available or failed the button stays usable, unless a check started here is
    // still running.
    const bool busyPhase = kind == Kind::downloading || kind == Kind::verifying || kind == Kind::waitingToInstall
                           || kind == Kind::installing;
    m_check->setEnabled(!m_checking && !busyPhase);
    m_checkSpinner->setVisible(m_checking);
    rebuildStatus();
}

// Replaces the status row with one for the current phase, or leaves none. It must work when called
// from a button inside the old row.
void MacUpdateSettingsSection::rebuildStatus()
{
    // Later, and out of the section at once: the phase may have changed inside a click of one of
    // this row's own buttons.
    if (m_status) {
        // Detaching takes the row out of the layout at once, while deleteLater waits for the event
        // loop, by which time the handler of the clicked button has returned. Deleting it here
        // would destroy that button during its own click.
        m_status->hide();
        m_status->setParent(nullptr);
        m_status->deleteLater();
        m_status = nullptr;
    }
    // A copy, so the row is built from one state even if the service moves on.
    const UpdatePhase phase = m_updater.phase();
    if (phase.kind == Kind::idle || phase.kind == Kind::checking)
        return;
    m_status = new QWidget(this);
    m_status->setObjectName(u"statusRow"_s);
    auto* block = new QVBoxLayout(m_status);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    const QFont subheadline = ui::font(ui::TextStyle::subheadline);
    const auto secondary = [] { return ui::SystemColors::current().secondaryLabel; };
    const auto plainText = [&](const QString& words) {
        auto* line = ui::makeLabel(words, subheadline, {}, m_status);
        line->setObjectName(u"statusText"_s);
        ui::followAppearance(line, [line] { ui::setTextColor(line, ui::SystemColors::current().secondaryLabel); });
        return line;
    };
    const auto symbolText = [&](const QString& symbol, const QString& words, std::function<QColor()> colour) {
        auto* line = ui::makeLabel(words, subheadline, {}, m_status);
        line->setObjectName(u"statusText"_s);
        ui::followAppearance(line, [line, colour] { ui::setTextColor(line, colour()); });
        return symbolRow(symbol, line, colour, m_status);
    };
    // This helper lives only for the present call and may refer to its locals. The action is
    // stored in the button and runs much later, so the actions passed in capture by value.
    const auto button = [&](const QString& title, const QString& name, std::function<void()> action) {
        auto* made = new BarButton(title, std::move(action), m_status);
        made->setObjectName(name);
        block->addWidget(made, 0, Qt::AlignLeft);
    };
    MacUpdateService* updater = &m_updater;
    switch (phase.kind) {
    case Kind::upToDate:
        block->addWidget(symbolText(u"checkmark.circle.fill"_s, statusText(), secondary));
        break;
    case Kind::available: {
        block->addWidget(symbolText(u"arrow.down.circle.fill"_s, statusText(), [] { return BrandTheme::accent(); }));
        // The available phase must carry a release, as it is read here without a check. The button
        // keeps its own copy and so downloads the release that was shown beside it.
        const UpdateRelease release = *phase.release;
        // Without the updater the note says why nothing is offered.
        if (!updaterMissing())
            button(sectionText("Download Update"), u"downloadUpdateButton"_s,
                   [this, updater, release] { QCoro::connect(updater->downloadRelease(release), this, [] {}); });
        break;
    }
    case Kind::downloading:
        block->setSpacing(6);
        addDownloadProgress(block, phase.fraction, m_status);
        break;
    case Kind::verifying:
        block->addWidget(verifyingRow(subheadline, m_status));
        break;
    case Kind::readyToInstall: {
        block->addWidget(plainText(statusText()));
        // openDiskImage compares this file with the one in the current phase. If the phase has
        // moved on since the button was made, it opens the staging folder instead of starting a
        // hand-off.
        const QString file = phase.file;
        if (!updaterMissing())
            button(sectionText("Install"), u"installButton"_s, [updater, file] { updater->openDiskImage(file); });
        break;
    }
    case Kind::waitingToInstall:
        block->addWidget(plainText(statusText()));
        button(sectionText("Cancel Update"), u"cancelUpdateButton"_s, [updater] { updater->cancelUpdate(); });
        break;
    case Kind::installing: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new UpdateSpinner(m_status), 0, Qt::AlignVCenter);
        row->addWidget(plainText(statusText()), 1);
        block->addLayout(row);
        break;
    }
    case Kind::failed:
        block->addWidget(symbolText(u"exclamationmark.triangle.fill"_s, statusText(), secondary));
        break;
    default:
        break;
    }
    // The row goes directly above the check button. The layout holds version, switch, note and
    // button at 0 to 3, so the row is inserted at 3 and the button moves to 4. The old row has
    // left the layout by now, so the place is the same each time.
    m_column->insertWidget(m_column->indexOf(m_check), m_status);
}

void MacUpdateSettingsSection::checkForUpdates()
{
    if (m_checking)
        return;
    // Set before refresh(), which reads it to disable the button and show the spinner; it also
    // makes a second call return early.
    m_checking = true;
    refresh();
    // The service is passed as an argument and not captured: a lambda's captures live in the
    // lambda object, a temporary that is gone at the end of this statement, while the coroutine
    // may still be suspended. Arguments are kept in the coroutine itself.
    QCoro::connect(
        [](MacUpdateService* service) -> QCoro::Task<void> {
            co_await service->checkForUpdates(true);
            co_await service->offerUpdate(true);
        }(&m_updater),
        this, [this] {
            // Runs after both the check and the offer have finished, so the spinner stays until
            // then. The callback is tied to the section and is not called once that has been
            // destroyed.
            m_checking = false;
            refresh();
        });
}

} // namespace wyvra
