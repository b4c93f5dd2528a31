/*
 * Supplies the factories from which the settings screen gets some of its rows, sections and pages.
 * placeholders() makes a fresh table and shared() keeps one for the whole process, so a caller can
 * replace single entries there. Each factory makes a new widget for the parent it is given. The
 * integrations factory also installs the GitHub card on the hub page, and a click on that card
 * joins GitHub's own navigation to the settings stack, so that one bar serves both.
 */
#include "Wyvra/settings/SettingsSlots.h"

#include "Wyvra/github/GithubInstallationsPage.h"
#include "Wyvra/github/GithubIntegrationCard.h"
#include "Wyvra/github/GithubNavigation.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/integrations/IntegrationsHubPage.h"
#include "Wyvra/settings/FeedbackPage.h"
#include "Wyvra/settings/KeyboardPage.h"
#include "Wyvra/settings/PrivacySection.h"
#include "Wyvra/settings/SystemWideWritingSection.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/MacUpdateSettingsSection.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString notYet()
{
    return QCoreApplication::translate("SettingsSlots", "This part of Wyvra is not in this version yet.");
}

QString text(const char* source)
{
    return QCoreApplication::translate("SettingsSlots", source);
}

} // namespace

ui::GroupedSection* SettingsSlots::placeholderSection(const QString& header, QWidget* parent)
{
    auto* section = new ui::GroupedSection(header, parent);
    section->setObjectName(u"placeholder"_s);
    auto* line = ui::makeLabel(notYet(), ui::font(ui::TextStyle::subheadline), {}, section);
    line->setObjectName(u"notBuiltYet"_s);
    ui::followAppearance(line, [line] { ui::setTextColor(line, ui::SystemColors::current().secondaryLabel); });
    section->addRow(line);
    return section;
}

QWidget* SettingsSlots::placeholderPage(const QString& title, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(u"placeholder"_s);
    // A child widget does not paint its Window colour by default, so without this the palette set
    // below would not show.
    page->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* name = ui::makeLabel(title, ui::font(ui::TextStyle::title2, QFont::DemiBold), {}, page);
    name->setAlignment(Qt::AlignCenter);
    auto* line = ui::makeLabel(notYet(), ui::font(ui::TextStyle::subheadline), {}, page);
    line->setObjectName(u"notBuiltYet"_s);
    line->setAlignment(Qt::AlignCenter);
    ui::addCentred(column, name, 420);
    ui::addCentred(column, line, 420);
    column->addStretch(1);
    ui::followAppearance(page, [page, name, line] {
        const auto& colors = ui::SystemColors::current();
        // palette() returns a read-only reference, so the colour is changed on a copy and set
        // back; the other colours stay as they are.
        QPalette palette = page->palette();
        palette.setColor(QPalette::Window, colors.groupedBackground);
        page->setPalette(palette);
        ui::setTextColor(name, colors.label);
        ui::setTextColor(line, colors.secondaryLabel);
    });
    return page;
}

SettingsSlots SettingsSlots::placeholders()
{
    SettingsSlots made;
    made.profileRow = [](QWidget* parent) {
        // This slot yields a bare row, since the settings view puts it into a section of its own;
        // placeholderSection() would not fit here.
        auto* line = ui::makeLabel(text("Profile") + u" — "_s + notYet(), ui::font(ui::TextStyle::subheadline), {}, parent);
        line->setObjectName(u"profilePlaceholder"_s);
        ui::followAppearance(line, [line] { ui::setTextColor(line, ui::SystemColors::current().secondaryLabel); });
        return line;
    };
    // The shell puts the helper's enable routine and help link in place.
    made.wyvraSuggests = [](QWidget* parent) { return new SystemWideWritingSection({}, parent); };
    made.voice = [](QWidget* parent) { return placeholderSection(text("Voice"), parent); };
    made.privacy = [](QWidget* parent) { return new PrivacySection(parent); };
    made.updates = [](QWidget* parent) {
        auto* section = new ui::GroupedSection(MacUpdateSettingsSection::headerText(), parent);
        section->addRow(new MacUpdateSettingsSection(MacUpdateService::shared(), new ui::ToggleSwitch, section));
        section->setFooter(MacUpdateSettingsSection::footerText());
        return section;
    };
    made.themePage = [](QWidget* parent) { return new KeyboardPage(parent); };
    // The card factory is a static member of the hub page and is set before the page is made, so a
    // hub that asks for it while being built finds it. Each call sets it again to the same code.
    made.integrationsPage = [](QWidget* parent) {
        // GitHub heads the hub and leads to its accounts, pushed as the hub pushes its own pages.
        IntegrationsHubPage::githubCard = [](QWidget* cardParent) {
            auto* card = new GithubIntegrationCard(cardParent);
            QObject::connect(card, &QAbstractButton::clicked, card, [card] {
                // The GitHub pages lead on within their own stack (accounts, repositories,
                // pull requests), which also tells each page when it is on screen.
                auto* pages = new GithubNavigation(new GithubInstallationsPage);
                // The hook may be unset and must not be called then; the pages have no parent, so
                // show() opens them as a window.
                if (IntegrationsHubPage::push)
                    IntegrationsHubPage::push(card, pages, pages->title());
                else
                    pages->show();
                // On the settings' stack one bar serves: its title and Back follow GitHub's pages.
                if (SettingsStack* stack = SettingsStack::of(pages)) {
                    // of() walks up the parents, so the stack can be found only after the push
                    // above has put the pages into it.
                    pages->setBarShown(false);
                    // SettingsStack::pop() asks this function first. At depth 3 it pops one GitHub
                    // page and returns true, so the settings stack stays as it is; at depth 1 it
                    // returns false and the stack removes the whole GitHub entry.
                    stack->nest(pages, [pages] {
                        if (pages->depth() <= 1)
                            return false;
                        pages->pop();
                        return true;
                    });
                    // With the stack as context object, the connection ends when either the pages
                    // or the stack is destroyed, so the captured pointers are not used after that.
                    QObject::connect(pages, &GithubNavigation::topChanged, stack,
                                     [stack, pages] { stack->retitle(pages, pages->title()); });
                }
            });
            return card;
        };
        // GitHub is not in this list because it comes in through the card set above.
        return new IntegrationsHubPage({u"linear"_s, u"jira"_s}, parent);
    };
    made.feedbackPage = [](QWidget* parent) { return new FeedbackPage(parent); };
    return made;
}

SettingsSlots& SettingsSlots::shared()
{
    // Made on the first call. The settings view runs the section factories while it is being
    // built, so an entry replaced later affects only views made after that, whereas page entries
    // are looked up at each click.
    static SettingsSlots made = placeholders();
    return made;
}

} // namespace wyvra
