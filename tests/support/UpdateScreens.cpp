/*
 * Builds the update sheet, the settings list and a plain window in a state given by name, sized
 * and laid out for a test to inspect. makeUpdateSheet and makeUpdateSettings put the shared
 * MacUpdateService into the phase that phaseOf picks before they create their view, and that phase
 * stays in the service after they return. makeUpdateWindow leaves the service alone and builds its
 * overlay or banner from the state itself. The three end in settleUpdateView, and the caller owns
 * the widget it gets back.
 */
#include "tests/support/UpdateScreens.h"

#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/settings/SettingsView.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/update/MacUpdatePromptModifier.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/MacUpdateSheet.h"
#include "Wyvra/update/MacUpdateView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

using Phase = UpdatePhase;

UpdateRelease sampleRelease(bool notes = true)
{
    UpdateRelease release{u"2.4"_s, u"240"_s, {}, u"ab"_s, {}, QUrl(u"https://wyvra.app/download/linux/Wyvra-2.4.tar.xz"_s), {}};
    if (notes)
        release.notes = {u"Replies start streaming sooner on slow connections."_s,
                         u"The library search finds words inside attachments."_s,
                         u"Dictation keeps punctuation you speak."_s, u"Fixes a crash when closing a chat mid-reply."_s};
    return release;
}

// The phase a state names; the same names serve the sheet and the settings section.
Phase phaseOf(const QString& state)
{
    if (state == u"available"_s)
        return Phase::available(sampleRelease());
    if (state == u"available-no-notes"_s)
        return Phase::available(sampleRelease(false));
    if (state == u"downloading"_s)
        return Phase::downloading(0.425);
    if (state == u"downloading-unknown"_s)
        return Phase::downloading();
    if (state == u"verifying"_s)
        return Phase::of(Phase::Kind::verifying);
    if (state == u"ready"_s)
        return Phase::readyToInstall(sampleRelease(), u"/tmp/Wyvra-2.4.tar.xz"_s);
    if (state == u"waiting"_s)
        return Phase::waitingToInstall(sampleRelease());
    if (state == u"installing"_s)
        return Phase::installing(sampleRelease());
    if (state == u"failed"_s)
        return Phase::failed(u"The update couldn't be downloaded. Please try again."_s);
    if (state == u"up-to-date"_s)
        return Phase::of(Phase::Kind::upToDate);
    // An unlisted name ends here without an error, so a misspelled state shows the idle view.
    // "auto-off" also lands here: it is no phase, and makeUpdateSettings reads it separately.
    return Phase::of(Phase::Kind::idle);
}

void settleUpdateView(QWidget& view, QSize size)
{
    view.resize(size);
    view.show();
    // Handling one layout request can post another for a parent or a child, so a single pass may
    // leave stale geometry. The number of passes is fixed: nothing here waits for timers or
    // animations to finish.
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

std::unique_ptr<QWidget> makeUpdateSheet(const QString& state, QSize size)
{
    MacUpdateService::shared().setPhase(phaseOf(state));
    auto sheet = std::make_unique<MacUpdateSheet>(MacUpdateService::shared());
    sheet->setAutoFillBackground(true);
    settleUpdateView(*sheet, size);
    return sheet;
}

std::unique_ptr<QWidget> makeUpdateSettings(const QString& state, QSize size)
{
    auto& updater = MacUpdateService::shared();
    // Written on every call, on as well as off, so that an earlier "auto-off" does not carry over
    // into the next screen.
    updater.setAutoInstallUpdates(state != u"auto-off"_s);
    updater.setPhase(phaseOf(state));
    auto* list = new SettingsView;
    auto stack = std::make_unique<SettingsStack>(list, u"Settings"_s);
    // The card's position below is only meaningful once the list has been laid out at its final
    // size, hence a first settling before the scroll and a second one after it.
    settleUpdateView(*stack, size);
    if (auto* section = list->findChild<QWidget*>(u"updateSettingsSection"_s)) {
        QWidget* card = section->parentWidget();
        // Leaves 60 pixels above the card: a card at y = 900 in the content scrolls to 840. The
        // scroll bar clamps the value to its range, so a card near either end simply sits as close
        // as it can.
        list->verticalScrollBar()->setValue(card->mapTo(list->widget(), QPoint(0, 0)).y() - 60);
    }
    settleUpdateView(*stack, size);
    return stack;
}

std::unique_ptr<QWidget> makeUpdateWindow(const QString& state, QSize size)
{
    auto root = std::make_unique<QWidget>();
    root->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(root.get());
    auto* words = new QLabel(u"Wyvra"_s, root.get());
    words->setAlignment(Qt::AlignCenter);
    column->addWidget(words);
    auto* button = new QPushButton(u"New Chat"_s, root.get());
    button->setObjectName(u"windowButton"_s);
    column->addWidget(button, 0, Qt::AlignCenter);
    // The callback holds the raw pointer because ownership of the window moves to the caller; the
    // widget's address stays the same through that move.
    ui::followAppearance(root.get(), [window = root.get()] {
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, ui::SystemColors::current().background);
        window->setPalette(palette);
    });
    root->resize(size);
    if (state == u"installing"_s) {
        // The overlay is not part of the column layout, so it gets its geometry by hand, after the
        // resize has given the root its final rectangle.
        auto* overlay = new MacInstallingOverlay(sampleRelease(), root.get());
        overlay->setGeometry(root->rect());
    } else {
        UpdateOutcome outcome;
        outcome.version = u"2.4"_s;
        // Only "updated" is a success. "rejected" has its own reason, and any other name gives the
        // postponed update.
        outcome.ok = state == u"updated"_s;
        if (outcome.ok)
            outcome.notes = sampleRelease().notes;
        else if (state == u"rejected"_s) {
            outcome.rejected = true;
            outcome.failureReason = u"The update wasn't signed by Wyvra, so it was not installed. The program folder doesn't match its signed list."_s;
        } else {
            outcome.failureReason = u"Wyvra was still running, so the update was postponed."_s;
        }
        auto* banner = new MacUpdateOutcomeBanner(outcome, [] {}, [] {}, root.get());
        // Stopped before settleUpdateView runs the event loop, so the banner cannot dismiss itself
        // while a test looks at it.
        banner->autoDismissTimer().stop();
        MacUpdatePromptModifier::placeBanner(*banner, *root);
    }
    settleUpdateView(*root, size);
    return root;
}

} // namespace wyvra::testing
