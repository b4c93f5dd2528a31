/*
 * Shows the connected GitHub accounts and, in GithubChatPickerSheet, the same page inside a
 * navigation stack. The accounts, the connecting state and one error message live in the shared
 * review service; loading, load error and disconnect error live in the page. rebuild() draws the
 * whole list from both, so whoever changes a page field calls it afterwards, while changes in the
 * service arrive by its signal. The coroutines may outlive the page and look at a guarded pointer
 * before touching it again. The review callback travels down through GithubReposPage.
 */
#include "Wyvra/github/GithubInstallationsPage.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/github/GithubReposPage.h"
#include "Wyvra/github/GithubViewPieces.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/CloseQuestion.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Tints.h"
#include "Wyvra/ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace wyvra {

using github::errorText;
using github::textLabel;

// Nothing is requested here; appeared() does that. As isLoading starts out true, the first
// rebuild() says "Loading…" rather than that no account is connected, unless the service already
// holds some.
GithubInstallationsPage::GithubInstallationsPage(GithubReviewCallback onReviewTriggered, QWidget* parent)
    : GithubPage(parent), m_onReviewTriggered(std::move(onReviewTriggered))
{
    setObjectName(u"githubInstallationsPage"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    connect(&GithubReviewService::shared(), &GithubReviewService::changed, this, [this] { rebuild(); });
    rebuild();
}

void GithubInstallationsPage::appeared()
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without an
    // owner. That works because load() catches the request's errors itself.
    load();
}

QCoro::Task<> GithubInstallationsPage::load()
{
    // The page can be destroyed while the request is under way. From the await to the check of
    // self, no member may be read or written.
    QPointer<GithubInstallationsPage> self(this);
    isLoading = true;
    loadError.reset();
    rebuild();
    // Kept in a local because the catch block may run after the page is gone; tr() is static and
    // needs no object. The list itself is not taken from the call's result, as rebuild() reads it
    // from the service.
    std::optional<QString> failure;
    try {
        co_await GithubReviewService::shared().listInstallations();
    } catch (...) {
        failure = errorText(std::current_exception(), tr("Couldn't load your GitHub accounts. Please try again."));
    }
    if (!self)
        co_return;
    loadError = failure;
    isLoading = false;
    rebuild();
}

QCoro::Task<> GithubInstallationsPage::connectAccount()
{
    QPointer<GithubInstallationsPage> self(this);
    const bool connected = co_await GithubReviewService::shared().startInstall();
    // Without a connection there is nothing new to fetch, so the list stays as it is.
    if (connected && self)
        co_await load();
}

void GithubInstallationsPage::askToDisconnect(const GithubReviewService::Installation& installation)
{
    // Has to be set before the box is made, because disconnectTitle() reads the account name from
    // it.
    pendingDisconnect = installation;
    QMessageBox box(QMessageBox::Warning, disconnectTitle(),
                    tr("This removes the Wyvra app from that GitHub account and deletes its stored access. You can "
                       "connect it again at any time."),
                    QMessageBox::NoButton, this);
    box.setObjectName(u"githubDisconnectDialog"_s);
    QPushButton* confirm = box.addButton(tr("Disconnect"), QMessageBox::DestructiveRole);
    ui::addCancelButton(&box, tr("Cancel"));
    // exec() runs an event loop, so rebuild() can replace the row that asked while the question is
    // open. From here on the stored copy is used, not the reference passed in.
    box.exec();
    const std::optional<GithubReviewService::Installation> pending = pendingDisconnect;
    pendingDisconnect.reset();
    // Only the confirm button itself counts, so Cancel and closing the box both leave the account
    // connected.
    if (box.clickedButton() == confirm && pending)
        disconnect(*pending);
}

QString GithubInstallationsPage::disconnectTitle() const
{
    return tr("Disconnect %1?").arg(pendingDisconnect ? pendingDisconnect->accountLogin : tr("this account"));
}

// Takes the account by value so that the coroutine keeps its own copy across the await; the
// caller's local is gone by then. Within this class the name hides QObject::disconnect, which has
// to be written out in full to unhook a signal.
QCoro::Task<> GithubInstallationsPage::disconnect(GithubReviewService::Installation installation)
{
    QPointer<GithubInstallationsPage> self(this);
    // An error from an earlier attempt leaves the screen before the new one starts.
    disconnectError.reset();
    pendingDisconnect.reset();
    rebuild();
    std::optional<QString> failure;
    try {
        co_await GithubReviewService::shared().disconnect(installation.installationId);
    } catch (...) {
        failure = errorText(std::current_exception(), tr("Couldn't disconnect that GitHub account. Please try again."));
    }
    if (!self)
        co_return;
    // After a failure the accounts are not fetched again, so the rows stay and the message appears
    // below them. Only a success goes on to load().
    if (failure) {
        disconnectError = failure;
        rebuild();
        co_return;
    }
    co_await load();
}

void GithubInstallationsPage::openAccount(const GithubReviewService::Installation& installation)
{
    // The row of a suspended account is disabled as well; this check holds for calls that do not
    // come from a click.
    if (installation.isSuspended())
        return;
    // Outside a navigation stack there is nowhere to push the page, and nothing happens.
    if (GithubNavigation* navigation = GithubNavigation::of(this))
        navigation->push(new GithubReposPage(installation, m_onReviewTriggered));
}

QStringList GithubInstallationsPage::shownTexts() const
{
    QStringList texts;
    if (!m_list)
        return texts;
    // All label texts come first and all button texts after them, so a button's text does not
    // stand next to the labels of its row. isVisibleTo() asks whether a widget would show if the
    // list did, which lets this work while the page is off screen.
    for (const QLabel* label : m_list->findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && label->isVisibleTo(m_list))
            texts.append(label->text());
    }
    for (const QAbstractButton* button : m_list->findChildren<QAbstractButton*>()) {
        if (!button->text().isEmpty() && button->isVisibleTo(m_list))
            texts.append(button->text());
    }
    return texts;
}

void GithubInstallationsPage::rebuild()
{
    const GithubReviewService& github = GithubReviewService::shared();
    const ui::SystemColors& colours = ui::SystemColors::current();
    // The old list goes first, so the column holds one list at a time and m_list points at the
    // newest. The rows hold no state worth saving, since all they show comes from the service and
    // the page's fields.
    if (m_list) {
        // Gone from sight now; deleted once the event that rebuilt the list has returned.
        m_list->hide();
        m_column->removeWidget(m_list);
        m_list->deleteLater();
    }
    auto* page = new ui::GroupedPage(this);
    m_list = page;
    m_column->addWidget(page);

    // The accounts.
    if (loadError) {
        // A load error takes the place of the account rows, even if the service still holds
        // accounts. Retry calls load(), which clears the error before it asks again.
        ui::GroupedSection* section = page->addSection();
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->addWidget(textLabel(*loadError, ui::TextStyle::body, colours.secondaryLabel, box));
        auto* retry = new BarButton(tr("Retry"), [this] { load(); }, box);
        retry->setObjectName(u"githubRetry"_s);
        column->addWidget(retry, 0, Qt::AlignLeft);
        section->addRow(box);
    } else if (!github.installations.isEmpty()) {
        // Accounts already held stay on screen during a reload; "Loading…" appears only when there
        // are none.
        ui::GroupedSection* section = page->addSection(tr("Connected accounts"));
        for (const GithubReviewService::Installation& installation : github.installations) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* link = new ui::RowButton(row);
            link->setObjectName(u"githubAccount_"_s + installation.id);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(3);
            texts->addWidget(textLabel(installation.accountLogin, ui::TextStyle::body, colours.label, link, QFont::DemiBold));
            const QString kind = installation.isSuspended() ? tr("Suspended — manage on GitHub")
                                 : installation.isOrganization() ? tr("Organization")
                                                                 : tr("Personal account");
            texts->addWidget(textLabel(kind, ui::TextStyle::caption,
                                       installation.isSuspended() ? colours.orange : colours.secondaryLabel, link));
            link->row()->addLayout(texts, 1);
            if (!installation.isSuspended())
                link->addChevron();
            link->setEnabled(!installation.isSuspended());
            // The handlers capture a copy of the account, as the loop's reference does not outlast
            // this call.
            connect(link, &QAbstractButton::clicked, this, [this, installation] { openAccount(installation); });
            line->addWidget(link, 1);
            // A sibling of the link, not its child: disabling a widget disables its children, and
            // a suspended account must still offer Disconnect.
            auto* disconnectButton = new BarButton(tr("Disconnect"), BarButton::Role::destructive,
                                                   [this, installation] { askToDisconnect(installation); }, row);
            disconnectButton->setObjectName(u"githubDisconnect_"_s + installation.id);
            disconnectButton->setFont(ui::font(ui::TextStyle::caption, QFont::DemiBold));
            line->addWidget(disconnectButton);
            section->addRow(row);
        }
    } else {
        ui::GroupedSection* section = page->addSection();
        section->addRow(textLabel(isLoading ? tr("Loading…") : tr("No GitHub accounts connected yet."),
                                  ui::TextStyle::body, colours.secondaryLabel, nullptr));
    }

    // Connecting.
    ui::GroupedSection* connectSection = page->addSection();
    auto* connectRow = new ui::RowButton;
    connectRow->setObjectName(u"githubConnect"_s);
    if (github.isConnecting) {
        auto* spinner = new ui::Spinner(16, connectRow);
        connectRow->row()->addWidget(spinner);
        connectRow->row()->addSpacing(4);
    }
    auto* icon = new QLabel(connectRow);
    icon->setPixmap(symbolPixmap(u"plus.circle.fill", 18, ui::Tints::accent()(), devicePixelRatioF()));
    connectRow->row()->addWidget(icon);
    connectRow->row()->addWidget(textLabel(tr("Connect a GitHub account"), ui::TextStyle::body, ui::Tints::accent()(), connectRow), 1);
    // Stays off while a connection is under way, so a second one cannot be started from this row.
    connectRow->setEnabled(!github.isConnecting);
    connect(connectRow, &QAbstractButton::clicked, this, [this] { connectAccount(); });
    connectSection->addRow(connectRow);
    if (github.isConnecting) {
        // The browser tells us nothing when the user gives up there.
        auto* cancel = new BarButton(tr("Cancel"), BarButton::Role::cancel, [] { GithubReviewService::shared().cancelInstall(); });
        cancel->setObjectName(u"githubCancelConnect"_s);
        connectSection->addRow(cancel);
        connectSection->setFooter(tr("Finish connecting in your browser."));
    }

    // Both messages can show at once, the service's above the page's own, and neither depends on
    // which account section was drawn.
    for (const std::optional<QString>& message : {github.errorMessage, disconnectError}) {
        if (!message)
            continue;
        ui::GroupedSection* section = page->addSection();
        section->setPlain(true);
        section->addRow(textLabel(*message, ui::TextStyle::caption, colours.red, nullptr));
    }
}

GithubChatPickerSheet::GithubChatPickerSheet(GithubReviewCallback onTriggered, QWidget* parent) : QWidget(parent)
{
    setObjectName(u"githubChatPickerSheet"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both handlers below hold a guarded pointer, since they may be called when the sheet no
    // longer exists.
    QPointer<GithubChatPickerSheet> self(this);
    m_navigation = new GithubNavigation(new GithubInstallationsPage([self, onTriggered](const QString& runId,
                                                                                        const QString& label) {
        // The sheet is dismissed before the caller hears of the review. The caller is told even
        // when the sheet is already gone, because the handler has its own copy of the callback.
        if (self)
            Sheet::dismiss(self);
        if (onTriggered)
            onTriggered(runId, label);
    }),
                                        this);
    // Opened from the chat's source picker, it has its own way out on every page.
    auto* done = new BarButton(tr("Done"), [self] {
        if (self)
            Sheet::dismiss(self);
    });
    done->setObjectName(u"githubDone"_s);
    m_navigation->setTrailingButton(done);
    layout->addWidget(m_navigation);
}

} // namespace wyvra
