/*
 * Builds the settings list from its own link rows, ready-made sections and the factories in
 * SettingsSlots, and opens pages through SettingsStack::pushFrom(). Sections are made once with
 * the view, pages anew at each click. Clearing the chat history runs in three steps:
 * confirmClearChatHistory() asks, clearChatHistory() clears the device and starts the deletion on
 * the server, and finishClearChatHistory() ends the busy state and reports a failure. A busy flag
 * shared by these steps keeps a second run from starting, and both alerts go through showAlert().
 */
#include "Wyvra/settings/SettingsView.h"

#include "Wyvra/appgroup/SharedFilesHistory.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantNotifications.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/keyboard/LanguagesPickerView.h"
#include "Wyvra/settings/AIModelsPage.h"
#include "Wyvra/settings/AISwitchSections.h"
#include "Wyvra/settings/AIUtilisationView.h"
#include "Wyvra/settings/CloudAISection.h"
#include "Wyvra/settings/LocationRequester.h"
#include "Wyvra/settings/SettingsAppFooter.h"
#include "Wyvra/settings/SettingsSlots.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "platform/notify/NotificationCenter.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The in-process name the assistant tab and the main view empty their chat lists on (the shell
// declares it; names are matched as text).

} // namespace

SettingsView::SettingsView(QWidget* parent)
    : ui::GroupedPage(parent)
{
    setObjectName(u"settingsView"_s);
    // The rows have to exist before restyle() is registered, as it works through them and their
    // tints.
    buildSections();
    ui::followAppearance(this, [this] { restyle(); });
    m_location = new LocationRequester(this);
}

void SettingsView::showEvent(QShowEvent* event)
{
    ui::GroupedPage::showEvent(event);
    // The position is asked for once the list is first on screen.
    if (!m_locationAsked && !event->spontaneous()) {
        // Remembered so that later shows do not ask again. Spontaneous shows come from the window
        // system, for example when a minimised window is restored, and do not count.
        m_locationAsked = true;
        m_location->start();
    }
}

SettingsView::~SettingsView()
{
    if (m_alert)
        m_alert->deleteLater();
}

// The order of the calls is the order on screen. Sections that come from slots are fixed from here
// on for this view.
void SettingsView::buildSections()
{
    QWidget* list = content();
    const SettingsSlots& slotted = SettingsSlots::shared();
    // Makes a link row whose click calls the given member function, and records it in the list
    // that restyle() goes through. A link row added without this helper would keep its old
    // colours.
    auto link = [this](ui::GroupedSection* section, const QString& name, const QString& symbol,
                       const QString& title, const QString& subtitle, void (SettingsView::*open)()) {
        auto* row = new settings::SettingsLinkRow(symbol, title, subtitle, section);
        row->setObjectName(name);
        connect(row, &QAbstractButton::clicked, this, open);
        section->addRow(row, true);
        m_links.append(row);
    };

    // 1. Profile.
    addSection()->addRow(slotted.profileRow(list));

    // 2. Cloud AI.
    addSection(new CloudAISection(list));

    // 3. Theme and AI models.
    auto* appearance = addSection();
    link(appearance, u"themeRow"_s, u"paintbrush.fill"_s, tr("Theme"), tr("Keyboard theme, synced across your devices"),
         &SettingsView::openTheme);
    link(appearance, u"keyboardLanguagesRow"_s, u"character.bubble"_s, tr("Keyboard Languages"),
         tr("The languages you type in and their order"), &SettingsView::openKeyboardLanguages);
    link(appearance, u"aiModelsRow"_s, u"cpu.fill"_s, tr("AI Models"), tr("Writing engine and image creator"),
         &SettingsView::openAIModels);

    // 4–6. Wyvra Suggests, voice, privacy.
    addSection(slotted.wyvraSuggests(list));
    addSection(slotted.voice(list));
    addSection(slotted.privacy(list));

    // 7–9. AI memory, web links, image studio.
    addSection(new AIMemorySection(list));
    addSection(new WebReadingSection(list));
    addSection(new ImageStudioSection(list));

    // 10. Integrations.
    link(addSection(), u"integrationsRow"_s, u"puzzlepiece.extension.fill"_s, tr("Integrations"),
         tr("Connect GitHub, Linear and Jira"), &SettingsView::openIntegrations);

    // 11. AI usage, laid out as the other links.
    link(addSection(), u"aiUsageRow"_s, u"chart.bar.xaxis"_s, tr("AI Utilisation"), tr("Day / week / month stats"),
         &SettingsView::openAIUsage);

    // 12. Clear chat history.
    {
        auto* section = addSection();
        // Built by hand because it is red and carries a spinner in place of a subtitle and
        // chevron. It is therefore not among the links, and its title is coloured through the
        // view's own tints.
        m_clearButton = new ui::RowButton(section);
        m_clearButton->setObjectName(u"clearChatHistoryButton"_s);
        m_clearButton->setAccessibleName(tr("Clear Chat History"));
        m_clearButton->row()->addWidget(
            settings::rowIcon(u"trash"_s, [] { return ui::SystemColors::current().red; }, m_clearButton), 0, Qt::AlignVCenter);
        QLabel* clearTitle = m_tints.label(tr("Clear Chat History"), settings::rowTitleFont(), ui::Tints::red(), m_clearButton);
        clearTitle->setObjectName(u"rowTitle"_s);
        m_clearButton->row()->addWidget(clearTitle, 1);
        m_clearSpinner = new ui::Spinner(16, m_clearButton);
        m_clearSpinner->setObjectName(u"clearingSpinner"_s);
        m_clearButton->row()->addWidget(m_clearSpinner, 0, Qt::AlignVCenter);
        connect(m_clearButton, &QAbstractButton::clicked, this, &SettingsView::confirmClearChatHistory);
        section->addRow(m_clearButton, true);
        // Gives the button and spinner their first state; without it the spinner's visibility
        // would not yet follow the busy flag.
        updateClearButton();
    }

    // 13. Feedback.
    link(addSection(), u"feedbackRow"_s, u"bubble.left.and.bubble.right.fill"_s, tr("Feedback"),
         tr("Report issues or suggest improvements"), &SettingsView::openFeedback);

    // 14. Updates.
    addSection(slotted.updates(list));

    // 15. The footer, on the list's own background without separators.
    auto* footer = addSection();
    footer->setPlain(true);
    footer->addRow(new SettingsAppFooter(footer), true);
}

void SettingsView::restyle()
{
    restyleList();
    m_tints.restyle();
    for (const auto& row : m_links) {
        if (row)
            row->restyle();
    }
}

QString SettingsView::clearHistoryMessage()
{
    return tr("This deletes your keyboard AI history on this device and every Assistant conversation in your Wyvra "
              "account, on all your devices. Notes, documents and your account are not affected. This cannot be undone.");
}

// The wording relies on clearChatHistory() clearing the device's history before it asks the
// server, so only the server part can be the one reported as failed.
QString SettingsView::clearHistoryErrorMessage()
{
    return tr("Your keyboard AI history was cleared, but we couldn't reach Wyvra to delete your Assistant "
              "conversations. Check your connection and try again.");
}

void SettingsView::showAlert(QMessageBox* alert)
{
    // An alert that is still there is removed first, so a new one takes its place and does not
    // pile up on it.
    if (m_alert)
        m_alert->deleteLater();
    m_alert = alert;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // open() returns at once and the answer arrives by signal, so callers connect their handlers
    // before they call showAlert().
    alert->open();
}

void SettingsView::confirmClearChatHistory()
{
    if (m_isClearingHistory)
        return;
    m_showClearHistory = true;
    auto* alert = new QMessageBox(QMessageBox::Warning, tr("Clear chat history?"), clearHistoryMessage(),
                                  QMessageBox::NoButton, this);
    ui::fitTitle(alert);
    alert->setObjectName(u"clearHistoryAlert"_s);
    auto* clear = alert->addButton(tr("Clear history"), QMessageBox::DestructiveRole);
    clear->setObjectName(u"clearHistoryConfirm"_s);
    auto* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so a hasty Return or Escape deletes
    // nothing.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The pressed button is compared with the one made above, so only that button starts the
    // deletion.
    connect(alert, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* pressed) {
        m_showClearHistory = false;
        if (pressed == clear)
            clearChatHistory();
    });
    // Closing the box by its window control can end it without a button click, so the flag is
    // reset here as well.
    connect(alert, &QDialog::rejected, this, [this] { m_showClearHistory = false; });
    showAlert(alert);
}

void SettingsView::clearChatHistory()
{
    // Tested again because time passes between the question and the answer, and a run may have
    // begun meanwhile.
    if (m_isClearingHistory)
        return;
    // Set before any work starts, so the button is already disabled while the deletion is under
    // way.
    m_isClearingHistory = true;
    updateClearButton();
    // The device's history goes first and does not wait for the server, so it is cleared even when
    // the request fails.
    WyvraDataService::clearHistory();
    // Not tied to the screen: the server part runs to its end and its outcome is still posted.
    QPointer<SettingsView> self(this);
    // The context object is the application: with the view as context, the callback would be
    // dropped together with the view. The guarded pointer tells the callback whether the view
    // still exists.
    QCoro::connect(ChatSessionsService::shared().deleteAllSessions(), qApp,
                   [self](const ChatSessionsService::DeleteAllOutcome& outcome) {
        if (self) {
            self->finishClearChatHistory(outcome.succeeded);
            return;
        }
        // With the view gone there is no button to reset and no alert to show, so only the
        // notification is left to do. A living view posts it in finishClearChatHistory(), so each
        // run posts it once.
        platform::NotificationCenter::shared().post(QString::fromLatin1(AssistantNotifications::chatHistoryCleared));
    });
}

// Only a failure while an auth token is present brings up the alert. With serverCleared false and
// no token the method ends quietly, just as it does after success.
void SettingsView::finishClearChatHistory(bool serverCleared)
{
    m_isClearingHistory = false;
    updateClearButton();
    // Posted before the outcome is looked at, because the device's history has been cleared in
    // either case and listeners have to hear of it.
    platform::NotificationCenter::shared().post(QString::fromLatin1(AssistantNotifications::chatHistoryCleared));
    if (serverCleared || !WyvraDataService::authToken())
        return;
    m_showClearHistoryError = true;
    auto* alert = new QMessageBox(QMessageBox::Warning, tr("Couldn't clear everything"), clearHistoryErrorMessage(),
                                  QMessageBox::NoButton, this);
    ui::fitTitle(alert);
    alert->setObjectName(u"clearHistoryErrorAlert"_s);
    auto* ok = alert->addButton(tr("OK"), QMessageBox::RejectRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    // finished is emitted however the box is closed, so this one handler is enough to reset the
    // flag.
    connect(alert, &QDialog::finished, this, [this] { m_showClearHistoryError = false; });
    showAlert(alert);
}

// Has to be called after each change of the busy flag, as nothing else keeps the button and
// spinner in step with it.
void SettingsView::updateClearButton()
{
    m_clearButton->setEnabled(!m_isClearingHistory);
    m_clearSpinner->setVisible(m_isClearingHistory);
}

void SettingsView::openTheme()
{
    // The page is made without a parent, because the stack takes it, or a new window does when
    // this view is in no stack. The other pages opened below are handed over the same way.
    SettingsStack::pushFrom(this, SettingsSlots::shared().themePage(nullptr), tr("Theme"));
}

void SettingsView::openKeyboardLanguages()
{
    auto* page = new LanguagesPickerView(LanguagesPickerView::Presentation::settings, {});
    // The stack is looked up when the function runs, not here, since the page is in no stack until
    // pushFrom() has taken it.
    page->setDismiss([page] {
        if (auto* stack = SettingsStack::of(page))
            stack->pop();
    });
    SettingsStack::pushFrom(this, page, tr("Keyboard languages"));
}

void SettingsView::openAIModels()
{
    SettingsStack::pushFrom(this, new AIModelsPage, AIModelsPage::title());
}

void SettingsView::openIntegrations()
{
    // With the default slot, this call also puts the GitHub card in place before the hub page is
    // made.
    SettingsStack::pushFrom(this, SettingsSlots::shared().integrationsPage(nullptr), tr("Integrations"));
}

void SettingsView::openAIUsage()
{
    SettingsStack::pushFrom(this, new AIUtilisationView, AIUtilisationView::title());
}

void SettingsView::openFeedback()
{
    SettingsStack::pushFrom(this, SettingsSlots::shared().feedbackPage(nullptr), tr("Feedback"));
}

} // namespace wyvra
